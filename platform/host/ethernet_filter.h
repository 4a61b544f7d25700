// The Ethernet filter of one adapter: which received frames reach the bound
// protocols, by destination address, as NDIS applies the packet filter and
// the multicast list that were last set successfully.
//   directed (0x01): the station's own address;
//   multicast (0x02): a group address on the multicast list;
//   all multicast (0x04): any group address (broadcast excepted);
//   broadcast (0x08): FF-FF-FF-FF-FF-FF;
//   promiscuous (0x20): everything.
// A filter of 0 lets nothing through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanwl {

using MacAddress = std::array<uint8_t, 6>;

namespace packet_type {
constexpr uint32_t kDirected = 0x01;
constexpr uint32_t kMulticast = 0x02;
constexpr uint32_t kAllMulticast = 0x04;
constexpr uint32_t kBroadcast = 0x08;
constexpr uint32_t kPromiscuous = 0x20;
}  // namespace packet_type

class EthernetFilter {
 public:
  void setPacketFilter(uint32_t filter) { filter_ = filter; }
  uint32_t packetFilter() const { return filter_; }
  void setMulticastList(std::vector<MacAddress> list) { multicast_ = std::move(list); }
  void setStationAddress(const MacAddress& address) { station_ = address; }
  const MacAddress& stationAddress() const { return station_; }

  bool accepts(const MacAddress& destination) const;

  // The multicast list as the set request carries it: 6 bytes per address.
  static std::vector<MacAddress> parseList(const uint8_t* bytes, size_t length);

 private:
  uint32_t filter_ = 0;
  std::vector<MacAddress> multicast_;
  MacAddress station_{};
};

}  // namespace orvanwl
