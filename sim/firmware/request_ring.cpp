/*
 * Walks the request entries in card RAM from a position kept outside it: nextPosted finds the
 * entry there, blockOf gives its block address, and finish moves the position on.
 */
#include "sim/firmware/request_ring.h"

#include <algorithm>

#include "sim/firmware/ram_map.h"

namespace orvanwl::fw {

RequestRing::RequestRing(RamView ram, unsigned entries)
    : ram_(ram), held_(std::clamp(entries, 1u, ram::kMaxRequestEntries)) {}

bool RequestRing::contains(uint16_t a) const { return a >= base() && a < base() + length(); }
uint16_t RequestRing::entryAddress(unsigned i) const {
  return uint16_t(base() + i * ram::kEntrySize);
}

void RequestRing::reset() {
  for (unsigned i = 0; i < held_.size(); ++i) {
    uint16_t at = entryAddress(i);
    ram_.setWord(uint16_t(at + ram::kEntryBlockAddress), 0);
    ram_.setByte(uint16_t(at + ram::kEntryZero), 0);
    ram_.setByte(uint16_t(at + ram::kEntryFlags), ram::kHostOwned);
    held_[i] = false;
  }
  get_ = 0;
}

std::optional<unsigned> RequestRing::nextPosted() const {
  // A held entry stops the queue when the ring comes round to it, even if its flags byte reads 0;
  // only reset clears the mark.
  if (held_[get_]) return std::nullopt;
  if (ram_.byte(uint16_t(entryAddress(get_) + ram::kEntryFlags)) != 0) return std::nullopt;
  return get_;
}

uint16_t RequestRing::blockOf(unsigned entry) const {
  return ram_.word(uint16_t(entryAddress(entry) + ram::kEntryBlockAddress));
}

void RequestRing::finish(unsigned entry, bool release) {
  if (release)
    ram_.setByte(uint16_t(entryAddress(entry) + ram::kEntryFlags), ram::kHostOwned);
  else
    held_[entry] = true;
  // With 4 entries, finishing entry 3 wraps to 0.
  get_ = (entry + 1) % unsigned(held_.size());
}

}  // namespace orvanwl::fw
