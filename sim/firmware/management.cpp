/*
 * Turns a raw request block into a typed body. decodeManagement() checks the code, Reader copies
 * the block to the exact length of that code's layout, and decodeBody() picks the fields from the
 * copy. Because the copy has its full length, a short block needs no further checks.
 */
#include "sim/firmware/management.h"

#include <algorithm>

#include "sim/firmware/requests.h"

namespace orvanwl::fw {
namespace {

// The block padded with zeros to its layout's length.
class Reader {
 public:
  // A longer block is cut at `length`. The readers below do not check offsets, so the length must
  // suit the code whose fields are read.
  Reader(std::span<const uint8_t> block, size_t length) : bytes_(length) {
    std::copy_n(block.begin(), std::min(block.size(), length), bytes_.begin());
  }
  uint8_t byte(size_t at) const { return bytes_[at]; }
  uint16_t word(size_t at) const { return uint16_t(bytes_[at] | bytes_[at + 1] << 8); }
  MacAddress address(size_t at) const {
    MacAddress a;
    std::copy_n(bytes_.begin() + at, a.size(), a.begin());
    return a;
  }
  SsidElement ssid(size_t at) const {
    SsidElement e;
    e.id = bytes_[at];
    e.length = bytes_[at + 1];
    std::copy_n(bytes_.begin() + at + 2, e.bytes.size(), e.bytes.begin());
    return e;
  }
  template <size_t N>
  std::array<uint8_t, N> array(size_t at) const {
    std::array<uint8_t, N> a;
    std::copy_n(bytes_.begin() + at, N, a.begin());
    return a;
  }
  // A view into this reader's own bytes, valid only while the reader lives.
  std::span<const uint8_t> span(size_t at, size_t count) const {
    return std::span<const uint8_t>(bytes_).subspan(at, count);
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The code must have passed isManagement() already: whatever has no case of its own comes out as a
// SiteRequest. A new request type therefore needs a case here.
ManagementBody decodeBody(uint8_t code, const Reader& r) {
  using namespace req;
  switch (code) {
    case kStart: {
      StartRequest s;
      s.bssType = r.byte(kBssType);
      s.beaconPeriod = r.word(kStartBeaconPeriod);
      s.dtimPeriod = r.word(kStartDtimPeriod);
      s.word8 = r.word(kStartWord8);
      s.word10 = r.word(kStartWord10);
      s.ssid = r.ssid(kStartSsid);
      s.rates = r.array<10>(kStartRates);
      s.rates2 = r.array<10>(kStartRates2);
      s.channel = r.byte(kStartChannel);
      s.atimWindow = r.word(kStartAtimWindow);
      return s;
    }
    case kScan: {
      ScanRequest s;
      s.bssType = r.byte(kBssType);
      s.word4 = r.word(kScanWord4);
      s.minChannelTime = r.word(kScanMinChannelTime);
      s.maxChannelTime = r.word(kScanMaxChannelTime);
      s.ssid = r.ssid(kScanSsid);
      return s;
    }
    case kJoin: {
      JoinRequest j;
      j.timeout = r.word(kJoinTimeout);
      j.description = BssDescription::decode(r.span(kJoinDescription, kJoinDescriptionLength));
      return j;
    }
    case kAuthenticate:
      // These initialisers go by the member order of the struct; two swapped words would still
      // compile.
      return AuthenticateRequest{r.word(kAuthAlgorithm), r.word(kAuthTimeout),
                                 r.address(kAuthPeer)};
    case kAssociate:
      return AssociateRequest{r.word(kAssocTimeout), r.word(kAssocCapability),
                              r.word(kAssocListenInterval), r.address(kAssocPeer)};
    case kDeauthenticate:
      return DeauthenticateRequest{r.word(kDeauthReason), r.address(kDeauthPeer)};
    case kResync:
      return ResyncRequest{};
    default:
      return SiteRequest{};
  }
}

}  // namespace

std::optional<ManagementRequest> decodeManagement(std::span<const uint8_t> block) {
  // The size is tested first so that the code byte exists: it sits at offset 2, so a 2-byte block
  // is refused.
  if (block.size() <= req::kCode || !req::isManagement(block[req::kCode])) return std::nullopt;
  uint8_t code = block[req::kCode];
  Reader reader(block, req::blockLength(code));
  // The block kept is the padded copy, so it has the layout's length even when the host's was
  // shorter.
  return ManagementRequest{code, reader.bytes(), decodeBody(code, reader)};
}

}  // namespace orvanwl::fw
