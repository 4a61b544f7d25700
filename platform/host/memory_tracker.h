// The memory the driver allocates with NdisAllocateMemory.
//
// Each allocation is real heap memory of exactly the length asked for (so the
// sanitizers see an overrun), filled with kFreshFill rather than zeros: a
// driver that relies on fresh memory being zero reads 0xCD. Each is tracked
// with its length, flags, the adapter whose handler asked for it, and the
// time. A free must name a live allocation with its own length and flags;
// freed memory is filled with kFreedFill before it goes back to the heap.
//
// Fault injection: failNth(n) makes the n-th allocation from now fail (1 =
// the next one), once; failNext(n) makes the next n allocations fail;
// failEvery(true) makes every allocation fail until it is switched off;
// failWithProbability(p, seed) makes each allocation fail with probability p,
// drawn from a stream of its own seeded with `seed` (the same seed fails the
// same allocations; 0 switches it off), as a low-resources simulation does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ndis.h"
#include "platform/host/error_log.h"
#include "sim/core/random_stream.h"
#include "sim/core/world.h"

namespace orvanwl {

struct Allocation {
  const void* address;
  UINT length;
  UINT flags;
  std::optional<AdapterId> owner;  // the adapter whose handler allocated it
  Micros time;
  uint64_t serial;  // 1 for the first allocation of the host
};

class MemoryTracker {
 public:
  static constexpr uint8_t kFreshFill = 0xCD;
  static constexpr uint8_t kFreedFill = 0xDD;

  // Null when a fault is injected.
  void* allocate(UINT length, UINT flags, std::optional<AdapterId> owner, Micros now);
  // An error text when the free is wrong: an unknown address (nothing is
  // freed), or a length or flags other than the allocation's (the memory is
  // freed all the same).
  std::optional<std::string> free(const void* address, UINT length, UINT flags);

  void failNth(uint64_t n) { failAt_ = n == 0 ? 0 : calls_ + n; }
  void failNext(uint64_t n) { failNext_ = n; }
  void failEvery(bool on) { failEvery_ = on; }
  void failWithProbability(double probability, uint64_t seed);
  void clearFaults() {
    failAt_ = 0;
    failNext_ = 0;
    failEvery_ = false;
    failProbability_ = 0;
  }

  uint64_t calls() const { return calls_; }
  uint64_t failures() const { return failures_; }
  std::vector<Allocation> live() const;
  std::vector<Allocation> liveOwnedBy(std::optional<AdapterId> owner) const;
  size_t liveCount() const { return blocks_.size(); }
  uint64_t liveBytes() const;
  std::optional<Allocation> find(const void* address) const;

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> memory;
    Allocation info;
  };
  std::map<const void*, Block> blocks_;
  uint64_t calls_ = 0;
  uint64_t failures_ = 0;
  uint64_t failAt_ = 0;    // the call number that fails; 0: none
  uint64_t failNext_ = 0;  // allocations still to fail, from the next one on
  bool failEvery_ = false;
  double failProbability_ = 0;  // each allocation fails with this probability
  RandomStream failStream_{0, "allocation failures", 0};
};

}  // namespace orvanwl
