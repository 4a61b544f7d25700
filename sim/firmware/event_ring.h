// The event queue, card side: events wait here until the entry at the
// firmware's position is free again, then go out in ring order, each into a
// block of the firmware's own (a received frame also into its block chain).
// An entry's blocks come back once the host gives the entry back.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/firmware/block_pool.h"
#include "sim/firmware/mac.h"
#include "sim/firmware/ram_map.h"
#include "sim/firmware/ram_view.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw {

class EventRing {
 public:
  EventRing(RamView ram, BlockPool& pool, unsigned entries);

  unsigned entries() const { return unsigned(entries_.size()); }
  uint16_t base() const { return ram::kEventQueue; }
  uint16_t length() const { return uint16_t(entries_.size() * ram::kEntrySize); }
  bool contains(uint16_t address) const;

  // Clears the ring in card RAM: every entry the firmware's, nothing waiting.
  void reset();
  void enqueue(EventBlock block);
  void enqueue(ReceivedFrame frame);
  // Takes back the blocks of every posted entry the host has given back
  // (bytes 2 and 3 written 0).
  void collectReturned();
  // Posts waiting events in order while the next entry is free and blocks
  // are there; returns how many went out.
  size_t flush();

  size_t waiting() const { return waiting_.size(); }
  size_t waitingFrames() const;

 private:
  struct Waiting {
    EventBlock block;
    std::optional<ReceivedFrame> frame;
  };
  struct Entry {
    bool posted = false;
    std::vector<uint16_t> blocks;
  };
  uint16_t entryAddress(unsigned index) const;
  bool post(Waiting& event);
  void writeFrame(const ReceivedFrame& frame, const std::vector<uint16_t>& blocks);

  RamView ram_;
  BlockPool& pool_;
  std::vector<Entry> entries_;
  unsigned put_ = 0;
  std::deque<Waiting> waiting_;
};

}  // namespace orvanwl::fw
