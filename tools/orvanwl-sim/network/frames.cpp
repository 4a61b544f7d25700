/*
 * Builds the test frames the traffic sends and recognises them on arrival. Each builder lays down
 * the Ethernet header, then any protocol headers, then a marker followed by a filler pattern, and
 * computes checksums last because they cover bytes written before. parseFrame() goes the other
 * way: it classifies the frame, finds the marker and gives nothing for frames without one.
 * Multi-byte fields are big-endian throughout. The builders do not check that the marker fits, so
 * the caller must choose a large enough size.
 */
#include "tools/orvanwl-sim/network/frames.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvanwl::sim {

namespace {

using namespace frame_layout;

constexpr uint8_t kMagic[4] = {'O', 'W', 'S', 'M'};
constexpr uint8_t kIpVersionLength = 0x45;
constexpr uint8_t kIpTtl = 64;
constexpr uint16_t kIpDontFragment = 0x4000;
constexpr uint8_t kLlcIpx[3] = {0xE0, 0xE0, 0x03};
constexpr uint8_t kLlcSnap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr uint8_t kNovellRaw[2] = {0xFF, 0xFF};

void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v >> 8);
  f[at + 1] = uint8_t(v);
}
uint16_t get16(const std::vector<uint8_t>& f, size_t at) {
  return uint16_t(f[at] << 8 | f[at + 1]);
}

// Layout from `at`: magic 0 to 3, flow 4 and 5, sequence 6 to 9, send time 10 to 17, kind 18. The
// frame must hold at least these 19 bytes after `at`; getMarker() reads the same offsets, so both
// change together.
void putMarker(std::vector<uint8_t>& f, size_t at, const Marker& m) {
  std::memcpy(&f[at], kMagic, 4);
  put16(f, at + 4, m.flow);
  for (int i = 0; i < 4; ++i) f[at + 6 + i] = uint8_t(m.sequence >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) f[at + 10 + i] = uint8_t(m.sent >> (56 - 8 * i));
  f[at + 18] = m.kind;
  // The rest of the frame: a pattern that changes with the sequence number.
  // Byte i is uint8_t(i + sequence): a run of 256 repeats, so one run is
  // built and copied along.
  size_t from = at + kMarkerSize;
  if (from >= f.size()) return;
  // Copied in runs of up to 256 from a table of two rounds of 0..255.
  static constexpr auto kRounds = [] {
    std::array<uint8_t, 512> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i);
    return t;
  }();
  // The start index is at most 255 and a run at most 256 bytes, so the copy stays within the 512
  // entries. Stepping by 256 leaves the start index unchanged. In an echo frame the filler begins
  // at byte 61; with sequence 300 that byte is 361 - 256 = 105.
  for (size_t i = from; i < f.size(); i += 256)
    std::memcpy(&f[i], &kRounds[uint8_t(i + m.sequence)], std::min<size_t>(256, f.size() - i));
}

std::optional<Marker> getMarker(const std::vector<uint8_t>& f, size_t at) {
  // The length is tested first, so the comparison never reads past the end, and a marker cut off
  // by the frame's end counts as none.
  if (at + kMarkerSize > f.size() || std::memcmp(&f[at], kMagic, 4) != 0) return std::nullopt;
  Marker m;
  m.flow = get16(f, at + 4);
  for (int i = 0; i < 4; ++i) m.sequence = m.sequence << 8 | f[at + 6 + i];
  for (int i = 0; i < 8; ++i) m.sent = m.sent << 8 | f[at + 10 + i];
  m.kind = f[at + 18];
  return m;
}

// The Internet checksum: the complement of the ones' complement sum of 16-bit words. An odd last
// byte counts as the high half of a word padded with zero.
uint16_t checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += uint32_t(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(~sum);
}

std::vector<uint8_t> ethernet(const Mac& destination, const Mac& source, uint16_t typeOrLength,
                              size_t size) {
  // Never shorter than the header, so the writes below fit. The zero fill also supplies the fields
  // that later steps leave alone, such as the UDP checksum.
  std::vector<uint8_t> f(std::max(size, kHeader), 0);
  std::copy(destination.begin(), destination.end(), f.begin());
  std::copy(source.begin(), source.end(), f.begin() + 6);
  put16(f, kTypeOffset, typeOrLength);
  return f;
}

// An IPv4 frame of `size` bytes carrying `protocol`; the caller fills the payload.
std::vector<uint8_t> ipv4(const Endpoints& e, uint8_t protocol, size_t size, uint16_t id) {
  std::vector<uint8_t> f = ethernet(e.destination, e.source, kTypeIpv4, size);
  size_t ip = kHeader;
  f[ip] = kIpVersionLength;
  // The IP length leaves out the Ethernet header: a frame of 100 bytes states 86.
  put16(f, ip + 2, uint16_t(size - kHeader));
  put16(f, ip + 4, id);
  put16(f, ip + 6, kIpDontFragment);
  f[ip + 8] = kIpTtl;
  f[ip + 9] = protocol;
  std::copy(e.sourceIp.begin(), e.sourceIp.end(), f.begin() + ip + 12);
  std::copy(e.destinationIp.begin(), e.destinationIp.end(), f.begin() + ip + 16);
  return f;
}

void sealIp(std::vector<uint8_t>& f) {
  // The field lies inside the bytes being summed, so it must be zero while the sum is taken. This
  // matters for a reply, which starts with the request's checksum in place.
  put16(f, kHeader + 10, 0);
  put16(f, kHeader + 10, checksum(&f[kHeader], kIpHeader));
}

void sealIcmp(std::vector<uint8_t>& f) {
  size_t icmp = kHeader + kIpHeader;
  put16(f, icmp + 2, 0);
  put16(f, icmp + 2, checksum(&f[icmp], f.size() - icmp));
}

}  // namespace

// Needs a size of at least 61: 14 + 20 + 8 bytes of headers and the 19 of the marker. The
// identifier and the ICMP sequence hold only the low 16 bits of the sequence number; the marker
// holds all 32.
std::vector<uint8_t> echoRequest(const Endpoints& e, const Marker& m, size_t size) {
  std::vector<uint8_t> f = ipv4(e, kIcmp, size, uint16_t(m.sequence));
  size_t icmp = kHeader + kIpHeader;
  f[icmp] = kEchoRequest;
  put16(f, icmp + 4, m.flow);
  put16(f, icmp + 6, uint16_t(m.sequence));
  putMarker(f, icmp + kIcmpHeader, m);
  sealIcmp(f);
  sealIp(f);
  return f;
}

std::vector<uint8_t> echoReply(const std::vector<uint8_t>& request) {
  // The copy keeps the marker, including the request's send time, so the requester can measure the
  // round trip from the reply.
  std::vector<uint8_t> f = request;
  std::swap_ranges(f.begin(), f.begin() + 6, f.begin() + 6);
  std::swap_ranges(f.begin() + kHeader + 12, f.begin() + kHeader + 16, f.begin() + kHeader + 16);
  f[kHeader + kIpHeader] = kEchoReply;
  sealIcmp(f);
  sealIp(f);
  return f;
}

std::vector<uint8_t> udpFrame(const Endpoints& e, const Marker& m, size_t size) {
  std::vector<uint8_t> f = ipv4(e, kUdp, size, uint16_t(m.sequence));
  size_t udp = kHeader + kIpHeader;
  put16(f, udp, uint16_t(kSourcePortBase + m.flow));
  put16(f, udp + 2, kDiscardPort);
  put16(f, udp + 4, uint16_t(size - udp));
  putMarker(f, udp + kUdpHeader, m);  // checksum 0: none, as IPv4 allows
  sealIp(f);
  return f;
}

std::vector<uint8_t> formFrame(FrameForm form, const Endpoints& e, const Marker& m, size_t size) {
  // Capped because formOf() takes a larger value for an Ethernet II type: 1600 bytes would give
  // 1586, and 1500 is written instead.
  uint16_t length = uint16_t(std::min<size_t>(size - kHeader, kLargestLength));
  std::vector<uint8_t> f;
  switch (form) {
    case FrameForm::EthernetII:
      f = ethernet(e.destination, e.source, kTypeExperimental, size);
      putMarker(f, kHeader, m);
      break;
    case FrameForm::Llc:
      f = ethernet(e.destination, e.source, length, size);
      std::memcpy(&f[kHeader], kLlcIpx, sizeof kLlcIpx);
      putMarker(f, kHeader + sizeof kLlcIpx, m);
      break;
    case FrameForm::Snap:
      f = ethernet(e.destination, e.source, length, size);
      std::memcpy(&f[kHeader], kLlcSnap, sizeof kLlcSnap);
      put16(f, kHeader + sizeof kLlcSnap, kTypeExperimental);
      putMarker(f, kHeader + sizeof kLlcSnap + 2, m);
      break;
    case FrameForm::NovellRaw:
      f = ethernet(e.destination, e.source, length, size);
      std::memcpy(&f[kHeader], kNovellRaw, sizeof kNovellRaw);
      putMarker(f, kHeader + sizeof kNovellRaw, m);
      break;
  }
  return f;
}

FrameForm formOf(const std::vector<uint8_t>& f) {
  // A frame too short for a header also lands here, so the later tests can rely on the type field
  // being present.
  if (f.size() < kHeader || get16(f, kTypeOffset) > kLargestLength) return FrameForm::EthernetII;
  if (f.size() >= kHeader + 2 && f[kHeader] == 0xAA && f[kHeader + 1] == 0xAA)
    return FrameForm::Snap;
  if (f.size() >= kHeader + 2 && f[kHeader] == 0xFF && f[kHeader + 1] == 0xFF)
    return FrameForm::NovellRaw;
  return FrameForm::Llc;
}

std::string formName(FrameForm form) {
  switch (form) {
    case FrameForm::EthernetII:
      return "ethernet-ii";
    case FrameForm::Llc:
      return "802.3-llc";
    case FrameForm::Snap:
      return "802.3-snap";
    case FrameForm::NovellRaw:
      return "novell-raw";
  }
  return "?";
}

std::optional<ParsedFrame> parseFrame(const std::vector<uint8_t>& f) {
  if (f.size() < kHeader) return std::nullopt;
  ParsedFrame p;
  std::copy_n(f.begin(), 6, p.destination.begin());
  std::copy_n(f.begin() + 6, 6, p.source.begin());
  p.form = formOf(f);
  // The layer 4 offset assumes an IP header of 20 bytes without options, as ipv4() builds it.
  // Checksums are not verified. An IPv4 frame that is too short for this branch falls through to
  // the marker search.
  if (get16(f, kTypeOffset) == kTypeIpv4 && f.size() >= kHeader + kIpHeader + 8) {
    size_t ip = kHeader;
    std::copy_n(f.begin() + ip + 12, 4, p.sourceIp.begin());
    std::copy_n(f.begin() + ip + 16, 4, p.destinationIp.begin());
    size_t l4 = ip + kIpHeader;
    if (f[ip + 9] == kIcmp) {
      auto m = getMarker(f, l4 + kIcmpHeader);
      if (!m) return std::nullopt;
      p.marker = *m;
      if (f[l4] == kEchoRequest)
        p.kind = ParsedFrame::Kind::EchoRequest;
      else if (f[l4] == kEchoReply)
        p.kind = ParsedFrame::Kind::EchoReply;
      else
        return std::nullopt;
      return p;
    }
    if (f[ip + 9] == kUdp) {
      auto m = getMarker(f, l4 + kUdpHeader);
      if (!m) return std::nullopt;
      p.marker = *m;
      p.kind = ParsedFrame::Kind::Udp;
      return p;
    }
    // Other IP protocols are turned away here and never reach the search below.
    return std::nullopt;
  }
  size_t end = std::min(f.size(), kMarkerSearch);
  // The forms put the marker at byte 14, 16, 17 or 22, so a scan finds it without decoding the
  // form. The last start tried is byte 60, and getMarker() checks that the whole marker fits.
  for (size_t at = kHeader; at + 4 <= end; ++at) {
    if (auto m = getMarker(f, at)) {
      p.marker = *m;
      p.kind = ParsedFrame::Kind::Plain;
      return p;
    }
  }
  return std::nullopt;
}

}  // namespace orvanwl::sim
