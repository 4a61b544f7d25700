// A computer with one card in it, a small stand-in for the card's firmware,
// and port helpers that talk to the card the way the driver's window does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/card/card.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"

namespace orvanwl::testing {

// Answers ready a fixed time after it is let run; records what the card told it.
class FakeProcessor : public CardProcessor {
 public:
  static constexpr Micros kBootDelay = 500;

  FakeProcessor(World& world, Card& card) : world_(world), card_(card) {}
  ~FakeProcessor() override { world_.cancel(boot_); }

  void processorStarted() override {
    ++started;
    boot_ = world_.after(kBootDelay, [this] { card_.answerReady(); });
  }
  void processorHeld() override {
    ++held;
    world_.cancel(boot_);
  }
  void hostWroteRam(uint16_t address) override { wrote.push_back({address, card_.ram()[address]}); }
  void hostReadsRam(uint16_t address) override {
    reads.push_back(address);
    if (onRead) onRead(address);
  }

  struct Written {
    uint16_t address;
    uint8_t value;  // the RAM byte when the card told the processor
    bool operator==(const Written&) const = default;
  };
  int started = 0;
  int held = 0;
  std::vector<Written> wrote;
  std::vector<uint16_t> reads;
  std::function<void(uint16_t)> onRead;

 private:
  World& world_;
  Card& card_;
  World::EventId boot_ = 0;
};

class CardTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kIo = 0x300;
  static constexpr uint32_t kIrq = 10;

  explicit CardTest(CardConfig config = {}) : card(world, bus, std::move(config)) {}

  void insert() {
    ASSERT_TRUE(card.insertDirect(kIo, kIrq));
    card.attachProcessor(&processor);
  }

  uint8_t in(uint32_t offset) { return bus.in(kIo + offset); }
  void out(uint32_t offset, uint8_t value) { bus.out(kIo + offset, value); }

  void select(uint8_t bank, uint8_t low, uint8_t high) {
    out(card_port::kBank, bank);
    out(card_port::kAddressLow, low);
    out(card_port::kAddressHigh, high);
  }
  void writeData(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) out(card_port::kData, b);
  }
  std::vector<uint8_t> readData(size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(in(card_port::kData));
    return bytes;
  }
  void writeControl(const std::vector<uint8_t>& values) {
    for (uint8_t v : values) out(card_port::kControl, v);
  }
  void startSequence() { writeControl({0x40, 0x80, 0x00, 0x40, 0x00}); }
  void startAndWaitReady() {
    startSequence();
    world.advance(FakeProcessor::kBootDelay);
  }
  bool lineAsserted() { return bus.interruptLine(kIrq).asserted(); }

  World world;
  Bus bus{world};
  Card card;
  FakeProcessor processor{world, card};
};

}  // namespace orvanwl::testing
