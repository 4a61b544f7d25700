#include <gtest/gtest.h>

#include "sim/firmware/ram_map.h"
#include "tests/firmware/bench.h"

namespace orvanwl::test {
namespace {

namespace ram = fw::ram;

TEST(Boot, AnswersReadyAfterTheBootDelayOnly) {
  Bench b;
  b.port.startSequence();  // the processor runs from the fifth write, 11 us before its end
  EXPECT_EQ(b.port.readBank(), 0x00);
  b.run(80);  // 93 us after the start
  EXPECT_EQ(b.port.readBank(), 0x00);
  b.run(20);
  EXPECT_EQ(b.port.readBank(), card_bank::kReady);
  EXPECT_EQ(b.firmware.imageInfo().revision, 0x0102);
}

TEST(Boot, PublishesTheControlBlockAndHandsEveryRequestEntryToTheHost) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  const ControlBlock& cb = *b.cb;
  EXPECT_EQ(cb.requestBase, ram::kRequestQueue);
  EXPECT_EQ(cb.requestLength, 16 * 4);
  EXPECT_EQ(cb.eventBase, ram::kEventQueue);
  EXPECT_EQ(cb.eventLength, 64 * 4);
  EXPECT_EQ(cb.bufferBase, ram::kHostBufferArea);
  EXPECT_EQ(cb.bufferLength, 96 * 256);
  EXPECT_EQ(cb.bssBase, ram::kBssIndex);
  EXPECT_EQ(cb.bssLength, 16 * 2);

  // The host's buffer area holds none of the fixed words.
  auto inArea = [&](uint32_t a) {
    return a >= cb.bufferBase && a < cb.bufferBase + cb.bufferLength;
  };
  for (uint32_t a :
       {uint32_t(ram::kForwardMark), uint32_t(ram::kForwardMark + 1), uint32_t(ram::kHangCheckWord),
        uint32_t(ram::kControlBlock), uint32_t(ram::kControlBlockEnd - 1)})
    EXPECT_FALSE(inArea(a)) << a;

  Bytes requests = b.port.read(cb.requestBase, cb.requestLength);
  for (size_t i = 0; i < requests.size(); i += 4) {
    EXPECT_EQ(Le16(requests, i), 0) << i;
    EXPECT_EQ(requests[i + 3], ram::kHostOwned) << i;
  }
  EXPECT_EQ(b.port.read(cb.eventBase, cb.eventLength), Bytes(cb.eventLength, 0));
  EXPECT_EQ(b.port.read(cb.bssBase, cb.bssLength), Bytes(cb.bssLength, 0));
}

TEST(Boot, QueueAndPoolSizesFollowTheConfiguration) {
  FirmwareConfig config;
  config.requestEntries = 3;
  config.eventEntries = 5;
  config.hostBufferBlocks = 1;
  config.bssIndexHeads = 0;
  Bench b(config);
  ASSERT_TRUE(b.bringUp());
  EXPECT_EQ(b.cb->requestLength, 12);
  EXPECT_EQ(b.cb->eventLength, 20);
  EXPECT_EQ(b.cb->bufferLength, 0x0100);
  EXPECT_EQ(b.cb->bssLength, 0);
  config.eventEntries = 65;
  EXPECT_THROW(Bench{config}, std::invalid_argument);
}

TEST(Boot, HangWordStaysConstantAndNonZero) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  uint16_t first = b.port.readWord(ram::kHangCheckWord);
  EXPECT_NE(first, 0);
  b.run(10'000'000);
  EXPECT_EQ(b.port.readWord(ram::kHangCheckWord), first);
}

TEST(Boot, CardClockCountsMicrosecondsSinceBootWhenRead) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  // The processor was let run by the fifth write of the start sequence, 44 us
  // into it; the low half is taken when its read begins, 3 us into the transfer.
  Micros before = b.world.now();
  uint64_t first = b.port.readClock();
  EXPECT_EQ(first, before - 44 + 3);
  b.run(1'000'000);
  uint64_t second = b.port.readClock();
  EXPECT_GE(second - first, 1'000'000u);
  EXPECT_LE(second - first, 1'000'030u);
}

TEST(Boot, ClockCanBeSetAndFrozen) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  b.firmware.setCardClock(0x1'0000'03E7, /*frozen=*/true);
  b.run(5000);
  EXPECT_EQ(b.port.readClock(), 0x1'0000'03E7u);
  b.firmware.setCardClock(0x2'0000'0000);
  b.run(100);
  EXPECT_EQ(b.port.readClock(), 0x2'0000'0000u + 100 + 3);
}

TEST(Boot, ClockHalvesReadOneAfterTheOtherAgree) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  // The low half wraps between the two reads.
  // Each read takes 14 us, its first data byte 3 us in.
  b.firmware.setCardClock(0xFFFF'FFFC);
  EXPECT_EQ(b.port.readClock(), 0xFFFF'FFFCull + 3);
  b.run(2000);
  EXPECT_EQ(b.port.readClock(), 0xFFFF'FFFCull + 14 + 2000 + 3);
}

TEST(Boot, ClockReadAfterACopiedReadElsewhereBeginsAnew) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  // Two bytes of the clock, then a string read far from it (one copy), then
  // the clock's third byte: a read of its own, so a new sample.
  b.firmware.setCardClock(0xFFF0);
  EXPECT_EQ(b.port.read(ram::kCardClock, 2), (Bytes{0xF3, 0xFF}));
  EXPECT_EQ(b.port.readString(ram::kRequestQueue, 4).size(), 4u);
  b.run(1000);
  EXPECT_EQ(b.port.readByte(ram::kCardClock + 2), 0x01);  // 0xFFF0 + 1,000 us and more
}

TEST(Boot, StartModeIsReadAtTheFirstManagementRequest) {
  struct Case {
    uint8_t byte;
    fw::StartMode mode;
  };
  for (Case c : {Case{.byte = 0x41, .mode = fw::StartMode::Station},
                 Case{.byte = 0x42, .mode = fw::StartMode::AccessPoint}}) {
    Bench b;
    ASSERT_TRUE(b.bringUp(c.byte));
    ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
    b.run(1000);
    EXPECT_FALSE(b.firmware.startModeByte().has_value());       // a MIB request does not read it
    ASSERT_TRUE(b.queues->post(Bytes{0, 0, req::kResync, 0}));  // resync
    b.run(1000);
    EXPECT_EQ(b.firmware.startModeByte(), c.byte);
    EXPECT_EQ(b.firmware.startMode(), c.mode);
    // Later requests do not read it again.
    b.port.writeByte(ram::kStartMode, c.byte ^ 0x03);
    ASSERT_TRUE(b.queues->post(Bytes{0, 0, req::kResync, 0}));
    b.run(1000);
    EXPECT_EQ(b.firmware.startModeByte(), c.byte);
  }
}

TEST(Boot, RejectedImagesNeverAnswerReady) {
  for (Bytes image : {Bytes{}, fw::image::buildCorrupt(0x0102), Bytes(0x8000, 0x00)}) {
    Bench b(FirmwareConfig{}, image);
    EXPECT_FALSE(b.bringUp());
    EXPECT_EQ(b.firmware.state(), Firmware::State::Rejected);
    EXPECT_EQ(b.card.readRam(ram::kControlBlock, 0x24), Bytes(0x24, 0));
  }
}

TEST(Boot, HoldingTheProcessorStopsEverythingAndAStartBeginsAfresh) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  ASSERT_TRUE(b.queues->postData({1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, Bytes(100, 0xAB)));
  b.run(200);  // the request is taken; its confirm would follow after the air time
  b.port.writeControl(0x40);
  EXPECT_EQ(b.firmware.state(), Firmware::State::Off);
  b.run(100'000);
  b.card.setRamWord(uint16_t(ram::kRequestQueue + 2), 0);  // entry 0 left card-owned
  ASSERT_TRUE(b.bringUp());
  EXPECT_EQ(b.firmware.boots(), 2u);
  EXPECT_EQ(b.card.readRam(uint16_t(ram::kRequestQueue + 3), 1)[0], ram::kHostOwned);
  EXPECT_EQ(b.queues->drain().size(), 0u);  // the old transmission is never confirmed
}

TEST(Boot, DestroyingTheFirmwareCancelsItsWork) {
  World world;
  Bus bus(world);
  CardConfig config;
  config.flashImage = fw::image::build(1);
  Card card(world, bus, config);
  card.insertDirect(0x300, 5);
  {
    Firmware firmware(card);
    PortHost(bus, 0x300).startSequence();
  }
  world.advance(1'000'000);
  EXPECT_EQ(card.readRam(0x0482, 2), Bytes(2, 0));
}

}  // namespace
}  // namespace orvanwl::test
