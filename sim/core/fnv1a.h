// FNV-1a, 64 bits: a quick hash of a run of bytes (names of random streams,
// the frames a run compares), not for anything an adversary chooses.
#pragma once

#include <cstdint>
#include <span>

namespace orvanwl {

constexpr uint64_t fnv1a(std::span<const uint8_t> bytes) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3ull;
  return hash;
}

}  // namespace orvanwl
