/*
 * Lays requests out as the bytes the card reads. Writer starts from a zeroed block of the length
 * its request code calls for, each builder chains its fields onto it, and take() moves the result
 * out. startRequest() and scanRequest() prepare decoded forms that start() and scan() then encode.
 * The offsets are shared with decodeManagement(), so a field added on one side needs its
 * counterpart on the other.
 */
#include "sim/firmware/mac_request_blocks.h"

#include <algorithm>
#include <array>
#include <span>

#include "sim/firmware/requests.h"

namespace orvanwl::fw::block {
namespace {

// Offsets are not checked, so a field must lie inside the layout of the code given to the
// constructor. After take() the writer is empty.
class Writer {
 public:
  explicit Writer(uint8_t code, uint8_t requestByte = 0) : bytes_(req::blockLength(code)) {
    bytes_[req::kCode] = code;
    bytes_[req::kBssType] = requestByte;
  }
  Writer& word(size_t at, uint16_t value) {
    bytes_[at] = uint8_t(value);
    bytes_[at + 1] = uint8_t(value >> 8);
    return *this;
  }
  Writer& byte(size_t at, uint8_t value) {
    bytes_[at] = value;
    return *this;
  }
  template <typename Range>
  Writer& copy(size_t at, const Range& range) {
    std::copy(std::begin(range), std::end(range), bytes_.begin() + long(at));
    return *this;
  }
  // Copies the whole fixed-size name field whatever the length byte says, so bytes behind the name
  // travel too.
  Writer& ssid(size_t at, const SsidElement& e) {
    return byte(at, e.id).byte(at + 1, e.length).copy(at + 2, e.bytes);
  }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// A supported-rates element: id 1, length 2, then rates in 500 kbit/s units with the top bit
// marking a basic rate. 0x82 is thus 2 units, 1 Mbit/s, and 0x84 is 4 units, 2 Mbit/s. The zeros
// fill the field.
constexpr std::array<uint8_t, 10> kBothRatesBasic = {1, 2, 0x82, 0x84, 0, 0, 0, 0, 0, 0};

}  // namespace

// The id and length bytes of the DS element (3, 1) and the IBSS element (6, 2) are written here
// because StartRequest keeps just their values. An infrastructure start carries the IBSS element
// too.
std::vector<uint8_t> start(const StartRequest& r) {
  return Writer(req::kStart, r.bssType)
      .word(req::kStartBeaconPeriod, r.beaconPeriod)
      .word(req::kStartDtimPeriod, r.dtimPeriod)
      .word(req::kStartWord8, r.word8)
      .word(req::kStartWord10, r.word10)
      .ssid(req::kStartSsid, r.ssid)
      .copy(req::kStartRates, r.rates)
      .copy(req::kStartRates2, r.rates2)
      .byte(req::kStartDsElement, 3)
      .byte(req::kStartDsElement + 1, 1)
      .byte(req::kStartChannel, r.channel)
      .byte(req::kStartIbssElement, 6)
      .byte(req::kStartIbssElement + 1, 2)
      .word(req::kStartAtimWindow, r.atimWindow)
      .take();
}

std::vector<uint8_t> scan(const ScanRequest& r) {
  return Writer(req::kScan, r.bssType)
      .word(req::kScanWord4, r.word4)
      .word(req::kScanMinChannelTime, r.minChannelTime)
      .word(req::kScanMaxChannelTime, r.maxChannelTime)
      .ssid(req::kScanSsid, r.ssid)
      .take();
}

std::vector<uint8_t> join(const JoinRequest& r) {
  // Encoded in full, then cut below, because the request leaves out the final signal byte.
  auto description = r.description.encode();
  return Writer(req::kJoin)
      .word(req::kJoinTimeout, r.timeout)
      .copy(req::kJoinDescription,
            std::span<const uint8_t>(description).first(req::kJoinDescriptionLength))
      .take();
}

std::vector<uint8_t> authenticate(const AuthenticateRequest& r) {
  return Writer(req::kAuthenticate)
      .word(req::kAuthAlgorithm, r.algorithm)
      .word(req::kAuthTimeout, r.timeout)
      .copy(req::kAuthPeer, r.peer)
      .take();
}

std::vector<uint8_t> associate(const AssociateRequest& r) {
  return Writer(req::kAssociate)
      .word(req::kAssocTimeout, r.timeout)
      .word(req::kAssocCapability, r.capability)
      .word(req::kAssocListenInterval, r.listenInterval)
      .copy(req::kAssocPeer, r.peer)
      .take();
}

std::vector<uint8_t> deauthenticate(const DeauthenticateRequest& r) {
  return Writer(req::kDeauthenticate)
      .word(req::kDeauthReason, r.reason)
      .copy(req::kDeauthPeer, r.peer)
      .take();
}

std::vector<uint8_t> resync() { return Writer(req::kResync).take(); }

std::vector<uint8_t> site() { return Writer(req::kSite).take(); }

StartRequest startRequest(std::string_view ssid, uint8_t channel, uint16_t beaconPeriod,
                          bool independent) {
  StartRequest r;
  r.bssType = independent ? req::kBssIndependent : req::kBssInfrastructure;
  r.beaconPeriod = beaconPeriod;
  r.dtimPeriod = 1;
  r.word8 = 8;
  r.word10 = 2;
  r.ssid = SsidElement::of(ssid);
  r.rates = kBothRatesBasic;
  r.rates2 = kBothRatesBasic;
  r.channel = channel;
  return r;
}

ScanRequest scanRequest(uint16_t channelTime, uint8_t bssType) {
  ScanRequest r;
  r.bssType = bssType;
  r.word4 = 16;
  r.minChannelTime = channelTime;
  r.maxChannelTime = channelTime;
  return r;
}

}  // namespace orvanwl::fw::block
