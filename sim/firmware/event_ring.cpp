/*
 * Carries events from a waiting list into the ring entries the host reads. Enqueuing only builds
 * the event bytes; flush later posts from the front of the list, taking blocks from the pool,
 * writing them and handing the entry over. An entry can be reused only after collectReturned has
 * seen the host give it back, so that call has to come before a flush that needs the entry. The
 * pool is shared by reference and must outlive the ring.
 */
#include "sim/firmware/event_ring.h"

#include <algorithm>
#include <span>

#include "sim/firmware/events.h"
#include "sim/firmware/ram_map.h"

namespace orvanwl::fw {

EventRing::EventRing(RamView ram, BlockPool& pool, unsigned entries)
    : ram_(ram), pool_(pool), entries_(std::clamp(entries, 1u, ram::kMaxEventEntries)) {}

bool EventRing::contains(uint16_t a) const { return a >= base() && a < base() + length(); }
uint16_t EventRing::entryAddress(unsigned i) const {
  return uint16_t(base() + i * ram::kEntrySize);
}

// The entries' block lists are dropped without being given to the pool, so blocks still posted
// stay taken there until the pool itself is reset.
void EventRing::reset() {
  ram_.fill(base(), length(), 0);
  for (Entry& e : entries_) e = Entry{};
  put_ = 0;
  waiting_.clear();
}

void EventRing::enqueue(EventBlock block) {
  // Posting writes an event into exactly one block, so anything past 256 bytes is cut here.
  if (block.size() > ram::kBlockSize) block.resize(ram::kBlockSize);
  waiting_.push_back(Waiting{std::move(block), std::nullopt});
}

void EventRing::enqueue(ReceivedFrame frame) {
  EventBlock block(evt::kRxIndicationLength);
  block[evt::kType] = evt::kRxIndication;
  // The reported length includes the overhead: a 100-byte body gives 128.
  uint16_t length = uint16_t(frame.body.size() + evt::kRxOverhead);
  block[evt::kRxFrameLength] = uint8_t(length);
  block[evt::kRxFrameLength + 1] = uint8_t(length >> 8);
  block[evt::kRxRate] = frame.rate;
  block[evt::kRxSignal] = uint8_t(frame.signal);
  block[evt::kRxChannel] = frame.channel;
  std::copy(frame.destination.begin(), frame.destination.end(),
            block.begin() + evt::kRxDestination);
  std::copy(frame.source.begin(), frame.source.end(), block.begin() + evt::kRxSource);
  // The frame address in the indication is still 0 at this point; post fills it in once the
  // frame's blocks are known.
  waiting_.push_back(Waiting{std::move(block), std::move(frame)});
}

size_t EventRing::waitingFrames() const {
  return size_t(std::count_if(waiting_.begin(), waiting_.end(),
                              [](const Waiting& w) { return w.frame.has_value(); }));
}

void EventRing::collectReturned() {
  for (unsigned i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    uint16_t at = entryAddress(i);
    // The posted check matters because an entry that was never used also has both bytes 0 after a
    // reset.
    if (e.posted && ram_.byte(uint16_t(at + ram::kEntryZero)) == 0 &&
        ram_.byte(uint16_t(at + ram::kEntryFlags)) == 0) {
      pool_.give(e.blocks);
      e.posted = false;
      e.blocks.clear();  // its room stays for the next event
    }
  }
}

size_t EventRing::flush() {
  size_t posted = 0;
  // An event leaves the list only after it was posted, so one that has to wait keeps its place and
  // later events do not overtake it.
  while (!waiting_.empty() && post(waiting_.front())) {
    waiting_.pop_front();
    ++posted;
  }
  return posted;
}

bool EventRing::post(Waiting& event) {
  Entry& entry = entries_[put_];
  if (entry.posted) return false;  // the ring is full: wait for the host
  // A 300-byte body needs 2 blocks: 210 bytes fit the first and 90 go into the second. The event
  // itself takes one more.
  size_t frameBlocks = event.frame ? rxblock::blocksFor(event.frame->body.size()) : 0;
  if (pool_.freeCount() < 1 + frameBlocks) return false;
  // The blocks go straight into the entry's list (empty while it is free).
  std::vector<uint16_t>& blocks = entry.blocks;
  blocks.clear();
  EventBlock& bytes = event.block;
  if (event.frame) {
    if (!pool_.takeInto(frameBlocks, event.frame->placement, blocks)) return false;
    writeFrame(*event.frame, blocks);
    bytes[evt::kRxFrameAddress] = uint8_t(blocks[0]);
    bytes[evt::kRxFrameAddress + 1] = uint8_t(blocks[0] >> 8);
  }
  // The event's block is taken after the frame's, so it is last in the list. If it cannot be had,
  // the frame's blocks go back, because the event stays queued and a later attempt takes new ones.
  if (!pool_.takeInto(1, Placement::Lowest, blocks)) {
    pool_.give(blocks);
    blocks.clear();
    return false;
  }
  uint16_t block = blocks.back();
  ram_.fill(block, ram::kBlockSize, 0);
  ram_.write(block, bytes);
  // The block is complete: name it in the entry, then hand the entry over.
  uint16_t at = entryAddress(put_);
  ram_.setWord(uint16_t(at + ram::kEntryBlockAddress), block);
  ram_.setByte(uint16_t(at + ram::kEntryZero), 0);
  ram_.setByte(uint16_t(at + ram::kEntryFlags), ram::kHostOwned);
  entry.posted = true;
  put_ = (put_ + 1) % unsigned(entries_.size());
  return true;
}

void EventRing::writeFrame(const ReceivedFrame& frame, const std::vector<uint16_t>& blocks) {
  std::span<const uint8_t> body(frame.body);
  // For a 500-byte body the three blocks carry 210, 251 and 39 bytes, and the last one's link is
  // 0. An empty body still gets one block, which holds the receive information and the header.
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint16_t b = blocks[i];
    ram_.fill(b, ram::kBlockSize, 0);
    ram_.setWord(uint16_t(b + rxblock::kLink), i + 1 < blocks.size() ? blocks[i + 1] : 0);
    ram_.setByte(uint16_t(b + rxblock::kIndex), uint8_t(i));
    size_t offset = i == 0 ? rxblock::kFirstBody : rxblock::kNextBody;
    size_t capacity = i == 0 ? rxblock::kFirstCapacity : rxblock::kNextCapacity;
    if (i == 0) {
      ram_.setByte(uint16_t(b + rxblock::kInfo), frame.rxInfo);
      ram_.write(uint16_t(b + rxblock::kHeader), frame.header);
    }
    size_t n = std::min(capacity, body.size());
    ram_.write(uint16_t(b + offset), body.first(n));
    body = body.subspan(n);
  }
}

}  // namespace orvanwl::fw
