// The BSS index in card RAM: an array of chain heads, each heading a chain of
// BSS nodes, one node per station of the card's own BSS with the time it was
// last heard (card-clock microseconds).
//
// BssNode (a 32-byte slot in the node area; the host reads 21 bytes):
//   0  2  Next: card address of the next node of the chain; 0 ends it
//   2  6  StationAddress
//   8  2  association id
//  10  2  NodeWord (the firmware keeps the station's capability here)
//  12  8  LastHeard, 64 bits
//  20  1  NodeByte (the firmware keeps the station's rate here, 500 kbit/s units)
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/firmware/ram_view.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw {

namespace node {
constexpr uint16_t kNext = 0;
constexpr uint16_t kStation = 2;
constexpr uint16_t kAssociationId = 8;
constexpr uint16_t kWord = 10;
constexpr uint16_t kLastHeard = 12;
constexpr uint16_t kByte = 20;
constexpr uint16_t kLength = 21;
}  // namespace node

struct BssNode {
  MacAddress station{};
  uint16_t associationId = 0;
  uint16_t nodeWord = 0;
  uint64_t lastHeard = 0;
  uint8_t nodeByte = 0;
  bool operator==(const BssNode&) const = default;
};

class BssIndex {
 public:
  BssIndex(RamView ram, unsigned heads);

  unsigned heads() const { return heads_; }
  // Empties the index: every head 0, every node slot free.
  void clear();
  // The head a station's node goes to by default.
  unsigned headFor(const MacAddress& station) const;
  // Appends a node at the end of a chain (by default the station's own);
  // returns its card address, or 0 when the node area is full or there are no
  // heads.
  uint16_t add(const BssNode& node, std::optional<unsigned> head = std::nullopt);
  // Removes the first node of the station; false when there is none.
  bool remove(const MacAddress& station);
  // Card address of the first node of the station, 0 when there is none.
  uint16_t find(const MacAddress& station) const;
  bool setLastHeard(const MacAddress& station, uint64_t lastHeard);
  // Every node as the host would walk the index: head order, chain order.
  std::vector<BssNode> nodes() const;
  size_t size() const;

 private:
  BssNode read(uint16_t address) const;
  uint16_t headAddress(unsigned head) const;
  uint16_t findInChain(unsigned head, const MacAddress& station) const;

  RamView ram_;
  unsigned heads_;
  // The free node slots' addresses, ascending and each once (a set kept in
  // one vector: clear() at every boot refills it without allocating).
  std::vector<uint16_t> freeSlots_;
};

}  // namespace orvanwl::fw
