// Named random streams.
//
// Every random choice in the world comes from a stream named after its
// purpose and the node that makes it ("backoff" of the radio at this address,
// "loss" at that receiver). Each stream is its own generator seeded from the
// world's seed, the purpose and the node, so a new draw in one place shifts
// no other stream: adding a station leaves the other stations' back-offs as
// they were, and the same seed gives the same run.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>

namespace orvanwl {

class RandomStream {
 public:
  RandomStream(uint64_t seed, std::string_view purpose, uint64_t node);

  uint64_t next() { return generator_(); }
  uint64_t operator()() { return generator_(); }
  // Uniform in [0, bound], the same on every platform.
  uint64_t upTo(uint64_t bound) { return bound == UINT64_MAX ? next() : next() % (bound + 1); }
  // Uniform in [0, 1) from 53 random bits, the same on every platform.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  // The seed a stream of `purpose` and `node` starts from.
  static uint64_t derive(uint64_t seed, std::string_view purpose, uint64_t node);

 private:
  std::mt19937_64 generator_;
};

}  // namespace orvanwl
