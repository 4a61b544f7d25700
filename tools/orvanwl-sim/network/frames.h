// The Ethernet frames the traffic generator sends, and how it recognises
// them when they arrive.
//
// Every generated frame carries a marker: the four bytes "OWSM", the flow
// (the traffic item), a sequence number and the world time it was sent, so
// that a receiver can tell which flow a frame belongs to and how long it
// took. Echo requests and replies are ICMP over IPv4, streams and broadcasts
// UDP over IPv4 (to the discard port), all in Ethernet II frames: a capture
// shows them as such. Single frames take one of the Ethernet forms:
//   ethernet-ii  type 0x88B5 (local experimental), then the marker;
//   802.3-llc    length, LLC E0 E0 03, then the marker;
//   802.3-snap   length, LLC AA AA 03 with OUI 00-00-00 and type 0x88B5;
//   novell-raw   length, FF FF, then the marker.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/world.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

using IpAddress = std::array<uint8_t, 4>;

namespace frame_layout {
constexpr size_t kHeader = 14;
constexpr size_t kTypeOffset = 12;
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint16_t kTypeExperimental = 0x88B5;
constexpr uint16_t kLargestLength = 1500;  // type values above are Ethernet II types
constexpr size_t kIpHeader = 20;
constexpr size_t kIcmpHeader = 8;
constexpr size_t kUdpHeader = 8;
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr uint16_t kDiscardPort = 9;
constexpr uint16_t kSourcePortBase = 40000;
constexpr size_t kMarkerSize = 19;
constexpr size_t kMarkerSearch = 64;  // the marker lies within the first bytes of a frame
}  // namespace frame_layout

struct Marker {
  uint16_t flow = 0;
  uint32_t sequence = 0;
  Micros sent = 0;
  uint8_t kind = 0;
};

// What a received frame was.
struct ParsedFrame {
  enum class Kind { Other, EchoRequest, EchoReply, Udp, Plain };
  Kind kind = Kind::Other;
  Mac destination{};
  Mac source{};
  IpAddress sourceIp{};
  IpAddress destinationIp{};
  Marker marker;
  FrameForm form = FrameForm::EthernetII;
};

struct Endpoints {
  Mac destination{};
  Mac source{};
  IpAddress sourceIp{};
  IpAddress destinationIp{};
};

// A frame of `size` bytes (header included).
std::vector<uint8_t> echoRequest(const Endpoints& e, const Marker& m, size_t size);
// The reply to an echo request `request` (its addresses swapped, type 0).
std::vector<uint8_t> echoReply(const std::vector<uint8_t>& request);
std::vector<uint8_t> udpFrame(const Endpoints& e, const Marker& m, size_t size);
std::vector<uint8_t> formFrame(FrameForm form, const Endpoints& e, const Marker& m, size_t size);

std::optional<ParsedFrame> parseFrame(const std::vector<uint8_t>& frame);
FrameForm formOf(const std::vector<uint8_t>& frame);
std::string formName(FrameForm form);

}  // namespace orvanwl::sim
