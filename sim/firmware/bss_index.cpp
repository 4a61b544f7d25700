/*
 * Keeps the stations of the card's own BSS as linked chains inside card RAM, where the host can
 * walk them too. Heads and nodes hold plain card addresses with 0 as the end, while the list of
 * free slots lives outside card RAM in freeSlots_. add() moves a slot from that list to the end of
 * a chain and remove() puts it back, so the two must change together. Lookups walk the chains in
 * RAM afresh and cache nothing.
 */
#include "sim/firmware/bss_index.h"

#include <algorithm>

#include "sim/firmware/ram_map.h"

namespace orvanwl::fw {

BssIndex::BssIndex(RamView ram, unsigned heads)
    : ram_(ram), heads_(std::min(heads, ram::kMaxBssIndexHeads)) {
  freeSlots_.reserve(ram::kMaxBssNodes);
  clear();
}

// Zeroes the area for the largest head count, not just heads_, so no old head stays behind.
void BssIndex::clear() {
  ram_.fill(ram::kBssIndex, ram::kMaxBssIndexHeads * 2, 0);
  ram_.fill(ram::kBssNodes, ram::kMaxBssNodes * ram::kBssNodeSlot, 0);
  freeSlots_.clear();
  for (unsigned i = 0; i < ram::kMaxBssNodes; ++i)
    freeSlots_.push_back(uint16_t(ram::kBssNodes + i * ram::kBssNodeSlot));
}

uint16_t BssIndex::headAddress(unsigned head) const { return uint16_t(ram::kBssIndex + 2 * head); }

// The last address byte picks the chain: with 8 heads, a station ending in 0x2B (43) goes to head
// 3.
unsigned BssIndex::headFor(const MacAddress& station) const {
  return heads_ == 0 ? 0 : station[5] % heads_;
}

// Does not look for an existing node: adding a station twice gives it two.
uint16_t BssIndex::add(const BssNode& n, std::optional<unsigned> head) {
  if (heads_ == 0 || freeSlots_.empty()) return 0;
  // An explicit head past the end wraps round: 9 with 8 heads becomes 1.
  unsigned h = head.value_or(headFor(n.station)) % heads_;
  uint16_t slot = *freeSlots_.begin();
  freeSlots_.erase(freeSlots_.begin());
  // Zeroing the slot also clears its Next word, which makes the new node the end of its chain.
  ram_.fill(slot, ram::kBssNodeSlot, 0);
  ram_.write(uint16_t(slot + node::kStation), n.station);
  ram_.setWord(uint16_t(slot + node::kAssociationId), n.associationId);
  ram_.setWord(uint16_t(slot + node::kWord), n.nodeWord);
  ram_.setQuad(uint16_t(slot + node::kLastHeard), n.lastHeard);
  ram_.setByte(uint16_t(slot + node::kByte), n.nodeByte);
  // Append at the chain's end.
  uint16_t link = headAddress(h);
  // link is the address of the word to change, either the head or a node's Next, so an empty chain
  // needs no case of its own. The guard bounds the walk should the links in RAM form a loop.
  for (unsigned guard = 0; ram_.word(link) != 0 && guard < ram::kMaxBssNodes; ++guard)
    link = uint16_t(ram_.word(link) + node::kNext);
  ram_.setWord(link, slot);
  return slot;
}

bool BssIndex::remove(const MacAddress& station) {
  for (unsigned h = 0; h < heads_; ++h) {
    uint16_t link = headAddress(h);
    for (unsigned guard = 0; ram_.word(link) != 0 && guard < ram::kMaxBssNodes; ++guard) {
      uint16_t at = ram_.word(link);
      if (read(at).station == station) {
        // Unlink before the fill below, which wipes the Next word needed here.
        ram_.setWord(link, ram_.word(uint16_t(at + node::kNext)));
        ram_.fill(at, ram::kBssNodeSlot, 0);
        auto place = std::lower_bound(freeSlots_.begin(), freeSlots_.end(), at);
        // Inserting in order keeps the list ascending, so add() takes the lowest free slot; the
        // comparison keeps an address from being listed twice.
        if (place == freeSlots_.end() || *place != at) freeSlots_.insert(place, at);
        return true;
      }
      link = uint16_t(at + node::kNext);
    }
  }
  return false;
}

uint16_t BssIndex::findInChain(unsigned head, const MacAddress& station) const {
  uint16_t at = ram_.word(headAddress(head));
  for (unsigned guard = 0; at != 0 && guard < ram::kMaxBssNodes; ++guard) {
    MacAddress there;
    ram_.read(uint16_t(at + node::kStation), there);
    if (there == station) return at;
    at = ram_.word(uint16_t(at + node::kNext));
  }
  return 0;
}

uint16_t BssIndex::find(const MacAddress& station) const {
  // A station's node is on its own chain unless it was added to another:
  // look there first (the access point looks a station up for every frame).
  unsigned own = headFor(station) % heads_;
  if (uint16_t at = findInChain(own, station)) return at;
  for (unsigned h = 0; h < heads_; ++h) {
    if (h == own) continue;
    if (uint16_t at = findInChain(h, station)) return at;
  }
  return 0;
}

bool BssIndex::setLastHeard(const MacAddress& station, uint64_t lastHeard) {
  uint16_t at = find(station);
  if (at == 0) return false;
  ram_.setQuad(uint16_t(at + node::kLastHeard), lastHeard);
  return true;
}

std::vector<BssNode> BssIndex::nodes() const {
  std::vector<BssNode> out;
  for (unsigned h = 0; h < heads_; ++h) {
    uint16_t at = ram_.word(headAddress(h));
    for (unsigned guard = 0; at != 0 && guard < ram::kMaxBssNodes; ++guard) {
      out.push_back(read(at));
      at = ram_.word(uint16_t(at + node::kNext));
    }
  }
  return out;
}

// Counts the slots taken, without walking the chains.
size_t BssIndex::size() const { return ram::kMaxBssNodes - freeSlots_.size(); }

BssNode BssIndex::read(uint16_t at) const {
  BssNode n;
  ram_.read(uint16_t(at + node::kStation), n.station);
  n.associationId = ram_.word(uint16_t(at + node::kAssociationId));
  n.nodeWord = ram_.word(uint16_t(at + node::kWord));
  n.lastHeard = ram_.quad(uint16_t(at + node::kLastHeard));
  n.nodeByte = ram_.byte(uint16_t(at + node::kByte));
  return n;
}

}  // namespace orvanwl::fw
