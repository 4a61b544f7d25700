// Bytes for the tests: byte strings, counting patterns, little-endian reads
// and Ethernet frames, written once for every test folder.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <vector>

namespace orvanwl::test {

using Bytes = std::vector<uint8_t>;

// The parts one after the other.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// n bytes counting from `first` in steps of `step` (wrapping at 256).
inline Bytes Pattern(size_t n, uint8_t first = 0, uint8_t step = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + step * i);
  return b;
}

// The little-endian 16-, 32- and 64-bit words at `at`; out of range throws, as
// std::vector::at does, so a short buffer fails the test.
inline uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  if (at + 2 > b.size()) throw std::out_of_range("Le16 past the end");
  return uint16_t(b[at] | b[at + 1] << 8);
}
inline uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  if (at + 4 > b.size()) throw std::out_of_range("Le32 past the end");
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

inline uint64_t Le64(std::span<const uint8_t> b, size_t at) {
  return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32;
}

// `value` as two little-endian bytes.
inline Bytes Le16Bytes(uint16_t value) { return {uint8_t(value), uint8_t(value >> 8)}; }

// An Ethernet frame: destination, source, type or length, then data.
inline Bytes EthernetFrame(const std::array<uint8_t, 6>& dest, const std::array<uint8_t, 6>& src,
                           uint16_t type, const Bytes& data) {
  // Sized once and filled in place (g++ 12 at -O2 misreads growing inserts
  // into a small vector as out of bounds).
  Bytes f(14 + data.size());
  std::copy(dest.begin(), dest.end(), f.begin());
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = uint8_t(type >> 8);
  f[13] = uint8_t(type);
  std::copy(data.begin(), data.end(), f.begin() + 14);
  return f;
}

}  // namespace orvanwl::test
