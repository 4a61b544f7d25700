// Building and reading IEEE 802.11 MAC frames: frame control, addresses,
// sequence control, management bodies with information elements, the FCS.
//
// Frames here are whole MPDUs without the FCS unless a function says
// otherwise; every multi-byte field is little-endian on the air.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::dot11 {

using MacAddress = std::array<uint8_t, 6>;

constexpr MacAddress kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Group (multicast or broadcast) addresses have the individual/group bit set.
constexpr bool isGroup(const MacAddress& address) { return (address[0] & 0x01) != 0; }
// Whether two addresses are the same: six bytes compared in two loads, where
// the arrays' own comparison calls memcmp (every radio compares the address of
// every frame it hears).
inline bool sameAddress(const MacAddress& a, const MacAddress& b) {
  uint32_t a4, b4;
  uint16_t a2, b2;
  std::memcpy(&a4, a.data(), 4);
  std::memcpy(&b4, b.data(), 4);
  std::memcpy(&a2, a.data() + 4, 2);
  std::memcpy(&b2, b.data() + 4, 2);
  return a4 == b4 && a2 == b2;
}
// The address as a number (a node's name for its random streams).
constexpr uint64_t asNumber(const MacAddress& address) {
  uint64_t n = 0;
  for (uint8_t b : address) n = (n << 8) | b;
  return n;
}

// "02:00:00:00:00:01".
std::string toString(const MacAddress& address);

enum class FrameType : uint8_t { kManagement = 0, kControl = 1, kData = 2 };

// Subtypes of management frames.
namespace mgmt {
constexpr uint8_t kAssociationRequest = 0;
constexpr uint8_t kAssociationResponse = 1;
constexpr uint8_t kReassociationRequest = 2;
constexpr uint8_t kReassociationResponse = 3;
constexpr uint8_t kProbeRequest = 4;
constexpr uint8_t kProbeResponse = 5;
constexpr uint8_t kBeacon = 8;
constexpr uint8_t kAtim = 9;
constexpr uint8_t kDisassociation = 10;
constexpr uint8_t kAuthentication = 11;
constexpr uint8_t kDeauthentication = 12;
}  // namespace mgmt

// Subtypes of control frames.
namespace ctrl {
constexpr uint8_t kPsPoll = 10;
constexpr uint8_t kRts = 11;
constexpr uint8_t kCts = 12;
constexpr uint8_t kAck = 13;
constexpr uint8_t kCfEnd = 14;
}  // namespace ctrl

// Subtypes of data frames.
namespace data {
constexpr uint8_t kData = 0;
constexpr uint8_t kNull = 4;
}  // namespace data

// Flag bits of frame control (its second byte).
namespace fc_flag {
constexpr uint8_t kToDs = 0x01;
constexpr uint8_t kFromDs = 0x02;
constexpr uint8_t kMoreFragments = 0x04;
constexpr uint8_t kRetry = 0x08;
constexpr uint8_t kPowerManagement = 0x10;
constexpr uint8_t kMoreData = 0x20;
constexpr uint8_t kProtected = 0x40;
constexpr uint8_t kOrder = 0x80;
}  // namespace fc_flag

// Field offsets and lengths of the MAC header.
namespace header {
constexpr size_t kFrameControl = 0;
constexpr size_t kDurationId = 2;
constexpr size_t kAddress1 = 4;
constexpr size_t kAddress2 = 10;
constexpr size_t kAddress3 = 16;
constexpr size_t kSequenceControl = 22;
constexpr size_t kAddress4 = 24;
constexpr size_t kShortControlLength = 10;  // ACK, CTS: frame control, duration, RA
constexpr size_t kLongControlLength = 16;   // RTS, PS-Poll, CF-End: plus TA
constexpr size_t kThreeAddressLength = 24;  // management and data frames
constexpr size_t kFourAddressLength = 30;   // data frames with ToDS and FromDS
}  // namespace header

constexpr size_t kFcsLength = 4;
constexpr size_t kMaxMpduLength = 2346;  // FCS included

struct FrameControl {
  FrameType type = FrameType::kData;
  uint8_t subtype = 0;
  uint8_t flags = 0;  // fc_flag bits

  uint16_t value() const;  // protocol version 0
  static FrameControl from(uint16_t value);
  bool has(uint8_t flag) const { return (flags & flag) != 0; }
  bool is(FrameType t, uint8_t s) const { return type == t && subtype == s; }
  bool operator==(const FrameControl&) const = default;
};

// Length of the MAC header a frame with this frame control carries.
size_t headerLength(const FrameControl& fc);

// A MAC frame taken apart. Addresses the frame type does not carry stay zero.
struct Frame {
  FrameControl fc;
  uint16_t durationId = 0;
  MacAddress addr1{};
  MacAddress addr2{};
  MacAddress addr3{};
  MacAddress addr4{};
  uint16_t sequenceNumber = 0;  // 12 bits
  uint8_t fragmentNumber = 0;   // 4 bits
  std::vector<uint8_t> body;

  bool operator==(const Frame&) const = default;
};

// The MPDU (without FCS) of `frame`: the header its type carries, then the body.
std::vector<uint8_t> serialize(const Frame& frame);
// Takes an MPDU (without FCS) apart; nullopt when it is shorter than its header
// or its protocol version is not 0.
std::optional<Frame> parse(std::span<const uint8_t> mpdu);
// The same into `into`, whose body keeps its room; false (and `into` as it
// was) where parse gives nullopt.
bool parseInto(std::span<const uint8_t> mpdu, Frame& into);

// Reads frame control and address 1 of an MPDU that may be too short.
std::optional<FrameControl> peekFrameControl(std::span<const uint8_t> mpdu);
std::optional<MacAddress> peekAddress1(std::span<const uint8_t> mpdu);

// Sequence control: fragment number in bits 0..3, sequence number above.
constexpr uint16_t sequenceControl(uint16_t sequenceNumber, uint8_t fragmentNumber) {
  return static_cast<uint16_t>(((sequenceNumber & 0x0FFF) << 4) | (fragmentNumber & 0x0F));
}

// A data frame. `dsFlags` (fc_flag::kToDs / kFromDs) chooses where the
// destination, source and BSSID go:
//   none: A1 = DA, A2 = SA, A3 = BSSID (independent network)
//   ToDS: A1 = BSSID, A2 = SA, A3 = DA (station to access point)
//   FromDS: A1 = DA, A2 = BSSID, A3 = SA (access point to station)
// Both DS flags (a wireless bridge) is not built here.
Frame makeData(uint8_t dsFlags, const MacAddress& destination, const MacAddress& source,
               const MacAddress& bssid, std::vector<uint8_t> body, uint16_t sequenceNumber = 0);
// The destination, source and BSSID of a data frame by its DS flags.
MacAddress dataDestination(const Frame& frame);
MacAddress dataSource(const Frame& frame);
MacAddress dataBssid(const Frame& frame);

// A management frame: A1 = DA, A2 = SA, A3 = BSSID.
Frame makeManagement(uint8_t subtype, const MacAddress& destination, const MacAddress& source,
                     const MacAddress& bssid, std::vector<uint8_t> body,
                     uint16_t sequenceNumber = 0);

// An ACK to `receiver` (Duration 0: nothing follows it).
Frame makeAck(const MacAddress& receiver);
// An RTS from `transmitter` to `receiver` and the CTS that answers it; the
// Duration fields cover what follows them in the exchange.
Frame makeRts(const MacAddress& receiver, const MacAddress& transmitter, uint16_t duration);
Frame makeCts(const MacAddress& receiver, uint16_t duration);

// ---- management bodies --------------------------------------------------------

// Information element identifiers.
namespace element {
constexpr uint8_t kSsid = 0;
constexpr uint8_t kSupportedRates = 1;
constexpr uint8_t kFhParameterSet = 2;
constexpr uint8_t kDsParameterSet = 3;
constexpr uint8_t kCfParameterSet = 4;
constexpr uint8_t kTim = 5;
constexpr uint8_t kIbssParameterSet = 6;
constexpr uint8_t kChallengeText = 16;
constexpr size_t kMaxSsidLength = 32;
}  // namespace element

// Capability information bits.
namespace capability {
constexpr uint16_t kEss = 0x0001;
constexpr uint16_t kIbss = 0x0002;
constexpr uint16_t kCfPollable = 0x0004;
constexpr uint16_t kCfPollRequest = 0x0008;
constexpr uint16_t kPrivacy = 0x0010;
}  // namespace capability

// Supported-rates values: the rate in 500 kbit/s units, bit 7 when basic.
namespace rate_code {
constexpr uint8_t kBasic = 0x80;
constexpr uint8_t k1Mbps = 0x02;
constexpr uint8_t k2Mbps = 0x04;
}  // namespace rate_code

// Offsets of the fixed fields in management frame bodies.
namespace body {
// Beacon and probe response.
constexpr size_t kTimestamp = 0;  // 8 bytes
constexpr size_t kBeaconInterval = 8;
constexpr size_t kBeaconCapability = 10;
constexpr size_t kBeaconElements = 12;
// Authentication.
constexpr size_t kAuthAlgorithm = 0;
constexpr size_t kAuthSequence = 2;
constexpr size_t kAuthStatus = 4;
constexpr size_t kAuthElements = 6;
// Association and reassociation request (reassociation adds the current AP).
constexpr size_t kAssocRequestCapability = 0;
constexpr size_t kAssocRequestListenInterval = 2;
constexpr size_t kAssocRequestElements = 4;
constexpr size_t kReassocRequestCurrentAp = 4;
constexpr size_t kReassocRequestElements = 10;
// Association and reassociation response.
constexpr size_t kAssocResponseCapability = 0;
constexpr size_t kAssocResponseStatus = 2;
constexpr size_t kAssocResponseAid = 4;
constexpr size_t kAssocResponseElements = 6;
// Deauthentication and disassociation.
constexpr size_t kReasonCode = 0;
}  // namespace body

// Authentication algorithms and common status and reason codes.
constexpr uint16_t kAuthOpenSystem = 0;
constexpr uint16_t kAuthSharedKey = 1;
constexpr uint16_t kStatusSuccess = 0;
constexpr uint16_t kStatusUnspecifiedFailure = 1;
constexpr uint16_t kReasonUnspecified = 1;
constexpr uint16_t kReasonLeaving = 3;

struct Element {
  uint8_t id = 0;
  std::vector<uint8_t> value;
  bool operator==(const Element&) const = default;
};

// Builds a frame body field by field.
class BodyWriter {
 public:
  BodyWriter& le16(uint16_t value);
  BodyWriter& le64(uint64_t value);
  BodyWriter& bytes(std::span<const uint8_t> value);
  BodyWriter& address(const MacAddress& value) { return bytes(value); }
  // An information element; at most 255 value bytes (std::length_error beyond).
  BodyWriter& element(uint8_t id, std::span<const uint8_t> value);
  BodyWriter& ssid(std::string_view ssid);
  BodyWriter& rates(std::span<const uint8_t> codes) {
    return element(element::kSupportedRates, codes);
  }
  BodyWriter& dsChannel(uint8_t channel);
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// Bounded little-endian reads: nullopt when the field runs past the end.
std::optional<uint16_t> readLe16(std::span<const uint8_t> bytes, size_t offset);
std::optional<uint64_t> readLe64(std::span<const uint8_t> bytes, size_t offset);
std::optional<MacAddress> readAddress(std::span<const uint8_t> bytes, size_t offset);

// The information elements in `bytes`; nullopt when the last one runs past the end.
std::optional<std::vector<Element>> parseElements(std::span<const uint8_t> bytes);
// The value of the first element `id` in a well-formed element list.
std::optional<std::vector<uint8_t>> findElement(std::span<const uint8_t> bytes, uint8_t id);

// ---- frame check sequence -------------------------------------------------------

// The IEEE CRC-32 of `bytes` (the value the FCS carries).
uint32_t crc32(std::span<const uint8_t> bytes);
// Appends the FCS of `mpdu` to it.
void appendFcs(std::vector<uint8_t>& mpdu);
// True when the last four bytes are the FCS of the bytes before them.
bool fcsValid(std::span<const uint8_t> mpduWithFcs);

}  // namespace orvanwl::dot11
