// Little-endian access to card RAM. Addresses are 16 bits and wrap, so every
// address the host or a block link gives is inside the 64 KiB.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace orvanwl::fw {

class RamView {
 public:
  static constexpr size_t kSize = 0x10000;

  explicit RamView(std::span<uint8_t, kSize> ram) : ram_(ram) {}

  uint8_t byte(uint16_t address) const { return ram_[address]; }
  void setByte(uint16_t address, uint8_t value) { ram_[address] = value; }

  uint16_t word(uint16_t address) const {
    return uint16_t(byte(address) | byte(next(address, 1)) << 8);
  }
  void setWord(uint16_t address, uint16_t value) {
    setByte(address, uint8_t(value));
    setByte(next(address, 1), uint8_t(value >> 8));
  }
  void setQuad(uint16_t address, uint64_t value) {
    for (unsigned i = 0; i < 8; ++i) setByte(next(address, i), uint8_t(value >> (8 * i)));
  }
  uint64_t quad(uint16_t address) const {
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i) value |= uint64_t(byte(next(address, i))) << (8 * i);
    return value;
  }

  void read(uint16_t address, std::span<uint8_t> out) const {
    eachRun(address, out.size(), [&](uint16_t at, size_t done, size_t run) {
      std::memcpy(out.data() + done, ram_.data() + at, run);
    });
  }
  std::vector<uint8_t> bytes(uint16_t address, size_t count) const {
    std::vector<uint8_t> out(count);
    read(address, out);
    return out;
  }
  void write(uint16_t address, std::span<const uint8_t> in) {
    eachRun(address, in.size(), [&](uint16_t at, size_t done, size_t run) {
      std::memcpy(ram_.data() + at, in.data() + done, run);
    });
  }
  void fill(uint16_t address, size_t count, uint8_t value) {
    eachRun(address, count,
            [&](uint16_t at, size_t, size_t run) { std::memset(ram_.data() + at, value, run); });
  }

  static uint16_t next(uint16_t address, size_t offset) { return uint16_t(address + offset); }

 private:
  // Calls `f(at, done, run)` for each stretch of `count` bytes from `address`
  // that does not wrap from 0xFFFF to 0.
  template <typename F>
  static void eachRun(uint16_t address, size_t count, F f) {
    for (size_t done = 0; done < count;) {
      uint16_t at = next(address, done);
      size_t run = std::min(count - done, kSize - at);
      f(at, done, run);
      done += run;
    }
  }

  std::span<uint8_t, kSize> ram_;
};

}  // namespace orvanwl::fw
