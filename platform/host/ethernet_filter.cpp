/*
 * Decides from the destination address and the filter bits whether a frame is passed on, testing
 * the widest permission first and then one address class after another.
 */
#include "platform/host/ethernet_filter.h"

#include <algorithm>
#include <cstring>

namespace orvanwl {

bool EthernetFilter::accepts(const MacAddress& destination) const {
  using namespace packet_type;
  if (filter_ & kPromiscuous) return true;
  bool group = (destination[0] & 0x01) != 0;
  if (!group) return (filter_ & kDirected) && destination == station_;
  bool broadcast =
      std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0xFF; });
  // Settled before the multicast tests, so a filter of 0x04 alone refuses broadcast.
  if (broadcast) return (filter_ & kBroadcast) != 0;
  if (filter_ & kAllMulticast) return true;
  return (filter_ & kMulticast) &&
         std::find(multicast_.begin(), multicast_.end(), destination) != multicast_.end();
}

std::vector<MacAddress> EthernetFilter::parseList(const uint8_t* bytes, size_t length) {
  std::vector<MacAddress> out;
  // A trailing partial address is dropped: 14 bytes give two addresses.
  for (size_t at = 0; at + 6 <= length; at += 6) {
    MacAddress a;
    std::memcpy(a.data(), bytes + at, 6);
    out.push_back(a);
  }
  return out;
}

}  // namespace orvanwl
