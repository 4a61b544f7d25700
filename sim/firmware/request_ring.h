// The request queue, card side: the firmware takes posted entries (flags byte
// 0, written by the host) in ring order from its own position and, once done
// with an entry's block, hands the entry back with the flags byte 0x80.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/firmware/ram_map.h"
#include "sim/firmware/ram_view.h"

namespace orvanwl::fw {

class RequestRing {
 public:
  RequestRing(RamView ram, unsigned entries);

  unsigned entries() const { return unsigned(held_.size()); }
  uint16_t base() const { return ram::kRequestQueue; }
  uint16_t length() const { return uint16_t(held_.size() * ram::kEntrySize); }
  bool contains(uint16_t address) const;

  // Every entry the host's (flags 0x80, block address 0); position at the start.
  void reset();
  // The entry at the firmware's position when the host has posted it.
  std::optional<unsigned> nextPosted() const;
  uint16_t blockOf(unsigned entry) const;
  // Done with the entry at the position: moves on; with `release` the entry
  // goes back to the host, otherwise it stays the card's for good.
  void finish(unsigned entry, bool release);

 private:
  uint16_t entryAddress(unsigned index) const;

  RamView ram_;
  std::vector<bool> held_;  // finished but never given back
  unsigned get_ = 0;
};

}  // namespace orvanwl::fw
