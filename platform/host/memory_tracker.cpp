#include "platform/host/memory_tracker.h"

#include <algorithm>
#include <cstring>

namespace orvanwl {

void* MemoryTracker::allocate(UINT length, UINT flags, std::optional<AdapterId> owner, Micros now) {
  ++calls_;
  // The stream is drawn from on every allocation while the probability is
  // set, so which allocations fail depends on the seed and the call order only.
  bool unlucky = failProbability_ > 0 && failStream_.unit() < failProbability_;
  if (failEvery_ || calls_ == failAt_ || failNext_ != 0 || unlucky) {
    if (failNext_ != 0) --failNext_;
    ++failures_;
    return nullptr;
  }
  // Exactly `length` bytes, so an access past the end is an overrun the
  // sanitizers report (new[] of 0 gives a unique pointer with no bytes).
  std::unique_ptr<uint8_t[]> memory(new uint8_t[length]);
  std::memset(memory.get(), kFreshFill, length);
  void* address = memory.get();
  Allocation info{address, length, flags, owner, now, calls_};
  blocks_.emplace(address, Block{std::move(memory), info});
  return address;
}

void MemoryTracker::failWithProbability(double probability, uint64_t seed) {
  failProbability_ = probability;
  failStream_ = RandomStream(seed, "allocation failures", 0);
}

std::optional<std::string> MemoryTracker::free(const void* address, UINT length, UINT flags) {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) {
    return "NdisFreeMemory of memory that was not allocated (or was freed already), length " +
           std::to_string(length);
  }
  Allocation info = it->second.info;
  std::memset(it->second.memory.get(), kFreedFill, info.length);
  blocks_.erase(it);
  if (length != info.length) {
    return "NdisFreeMemory with length " + std::to_string(length) + " of an allocation of " +
           std::to_string(info.length) + " bytes";
  }
  if (flags != info.flags) {
    return "NdisFreeMemory with flags " + std::to_string(flags) + " of an allocation made with " +
           std::to_string(info.flags);
  }
  return std::nullopt;
}

namespace {
// In the order they were made, whatever the addresses.
void byAge(std::vector<Allocation>& list) {
  std::sort(list.begin(), list.end(),
            [](const Allocation& a, const Allocation& b) { return a.serial < b.serial; });
}
}  // namespace

std::vector<Allocation> MemoryTracker::live() const {
  std::vector<Allocation> out;
  for (const auto& [address, block] : blocks_) out.push_back(block.info);
  byAge(out);
  return out;
}

std::vector<Allocation> MemoryTracker::liveOwnedBy(std::optional<AdapterId> owner) const {
  std::vector<Allocation> out;
  for (const auto& [address, block] : blocks_)
    if (block.info.owner == owner) out.push_back(block.info);
  byAge(out);
  return out;
}

uint64_t MemoryTracker::liveBytes() const {
  uint64_t total = 0;
  for (const auto& [address, block] : blocks_) total += block.info.length;
  return total;
}

std::optional<Allocation> MemoryTracker::find(const void* address) const {
  auto it = blocks_.find(address);
  if (it == blocks_.end()) return std::nullopt;
  return it->second.info;
}

}  // namespace orvanwl
