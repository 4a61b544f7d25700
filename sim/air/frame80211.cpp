/*
 * Turns 802.11 MAC frames into bytes and back, and builds the bodies and checksums that go with
 * them. The frame control word drives both directions: its type, subtype and DS flags fix the
 * header length, and that length decides which fields are written or read. Builders fill a Frame,
 * which becomes bytes only in serialize; parseInto reverses this after checking version, type and
 * size. The FCS stays outside that path, so a caller appends it after serializing and must check
 * and strip it before parsing. Nothing here keeps state between calls except the BodyWriter's
 * growing buffer.
 */
#include "sim/air/frame80211.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace orvanwl::dot11 {

namespace {

void putLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Does no bounds check: the caller must already know that offset + 2 is within the span. The peek,
// parse and read functions test the size first.
uint16_t le16At(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

MacAddress addressAt(std::span<const uint8_t> bytes, size_t offset) {
  MacAddress a;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), a.size(), a.begin());
  return a;
}

void putAddress(std::vector<uint8_t>& out, const MacAddress& a) {
  out.insert(out.end(), a.begin(), a.end());
}

constexpr uint8_t kDsMask = fc_flag::kToDs | fc_flag::kFromDs;

// Which address of a data frame holds DA, SA and BSSID, by DS flags (0..3).
struct DataAddressing {
  int destination, source, bssid;  // 1..4
};
// The row index is the DS bits themselves, ToDS being 1 and FromDS 2, so the order of the rows
// must follow those flag values.
constexpr std::array<DataAddressing, 4> kDataAddressing = {{
    {1, 2, 3},  // no DS flags
    {3, 2, 1},  // ToDS
    {1, 3, 2},  // FromDS
    {3, 4, 1},  // both: A1 = RA, A2 = TA; the BSSID slot names the receiver
}};

const MacAddress& addressNumber(const Frame& f, int n) {
  switch (n) {
    case 1:
      return f.addr1;
    case 2:
      return f.addr2;
    case 3:
      return f.addr3;
    default:
      return f.addr4;
  }
}

MacAddress& addressNumber(Frame& f, int n) {
  // Casting const away is allowed because the frame came in through a non-const reference; it lets
  // both overloads share one switch.
  return const_cast<MacAddress&>(addressNumber(static_cast<const Frame&>(f), n));
}

}  // namespace

std::string toString(const MacAddress& a) {
  // Twelve hex digits, five colons and the terminating zero make 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return text;
}

uint16_t FrameControl::value() const {
  // Version bits 0 and 1 stay zero, type goes to bits 2..3, subtype to 4..7 and flags to the high
  // byte. An ACK is (1 << 2) | (13 << 4) = 0x00D4, sent as D4 00. The masks keep an oversized
  // subtype out of the flags.
  return static_cast<uint16_t>(((static_cast<uint8_t>(type) & 0x03) << 2) |
                               ((subtype & 0x0F) << 4) | (flags << 8));
}

FrameControl FrameControl::from(uint16_t value) {
  FrameControl fc;
  fc.type = static_cast<FrameType>((value >> 2) & 0x03);
  fc.subtype = static_cast<uint8_t>((value >> 4) & 0x0F);
  fc.flags = static_cast<uint8_t>(value >> 8);
  return fc;
}

size_t headerLength(const FrameControl& fc) {
  switch (fc.type) {
    case FrameType::kControl:
      // Control subtypes other than ACK and CTS are all taken to carry a second address.
      return (fc.subtype == ctrl::kAck || fc.subtype == ctrl::kCts) ? header::kShortControlLength
                                                                    : header::kLongControlLength;
    case FrameType::kData:
      return (fc.flags & kDsMask) == kDsMask ? header::kFourAddressLength
                                             : header::kThreeAddressLength;
    default:
      return header::kThreeAddressLength;
  }
}

std::vector<uint8_t> serialize(const Frame& f) {
  size_t length = headerLength(f.fc);
  std::vector<uint8_t> out;
  out.reserve(length + f.body.size() + kFcsLength);  // with room for the FCS the air adds
  putLe16(out, f.fc.value());
  putLe16(out, f.durationId);
  putAddress(out, f.addr1);
  // The possible lengths 10, 16, 24 and 30 are nested: each longer header extends the shorter one,
  // so growing thresholds emit the right fields in air order.
  if (length >= header::kLongControlLength) putAddress(out, f.addr2);
  if (length >= header::kThreeAddressLength) {
    putAddress(out, f.addr3);
    putLe16(out, sequenceControl(f.sequenceNumber, f.fragmentNumber));
  }
  if (length >= header::kFourAddressLength) putAddress(out, f.addr4);
  out.insert(out.end(), f.body.begin(), f.body.end());
  return out;
}

std::optional<Frame> parse(std::span<const uint8_t> mpdu) {
  Frame f;
  if (!parseInto(mpdu, f)) return std::nullopt;
  return f;
}

bool parseInto(std::span<const uint8_t> mpdu, Frame& f) {
  auto fc = peekFrameControl(mpdu);
  if (!fc) return false;
  size_t length = headerLength(*fc);
  // Every check that can fail comes before the first write to f, which is what leaves it untouched
  // on failure.
  if (mpdu.size() < length) return false;
  // f may still hold an earlier frame. Without this reset, a short control frame would keep that
  // frame's addresses and sequence number.
  f.addr2 = f.addr3 = f.addr4 = MacAddress{};
  f.sequenceNumber = 0;
  f.fragmentNumber = 0;
  f.fc = *fc;
  f.durationId = le16At(mpdu, header::kDurationId);
  f.addr1 = addressAt(mpdu, header::kAddress1);
  if (length >= header::kLongControlLength) f.addr2 = addressAt(mpdu, header::kAddress2);
  if (length >= header::kThreeAddressLength) {
    f.addr3 = addressAt(mpdu, header::kAddress3);
    // For example, 0x1234 splits into sequence number 0x123 and fragment number 4.
    uint16_t sc = le16At(mpdu, header::kSequenceControl);
    f.sequenceNumber = static_cast<uint16_t>(sc >> 4);
    f.fragmentNumber = static_cast<uint8_t>(sc & 0x0F);
  }
  if (length >= header::kFourAddressLength) f.addr4 = addressAt(mpdu, header::kAddress4);
  // assign reuses the vector's capacity, so a Frame kept across calls seldom allocates. The span
  // must not point into f.body itself.
  f.body.assign(mpdu.begin() + static_cast<std::ptrdiff_t>(length), mpdu.end());
  return true;
}

std::optional<FrameControl> peekFrameControl(std::span<const uint8_t> mpdu) {
  if (mpdu.size() < header::kDurationId) return std::nullopt;
  uint16_t value = le16At(mpdu, header::kFrameControl);
  // Rejecting type 3 here means from() yields only the three declared frame types when reached
  // through this function.
  if ((value & 0x0003) != 0 || ((value >> 2) & 0x03) == 3) return std::nullopt;
  return FrameControl::from(value);
}

std::optional<MacAddress> peekAddress1(std::span<const uint8_t> mpdu) {
  return readAddress(mpdu, header::kAddress1);
}

Frame makeData(uint8_t dsFlags, const MacAddress& destination, const MacAddress& source,
               const MacAddress& bssid, std::vector<uint8_t> body, uint16_t sequenceNumber) {
  // Past this test dsFlags is 0, 1 or 2, so it can index the table directly. With ToDS the row is
  // {3, 2, 1}: the destination lands in addr3, the source in addr2 and the BSSID in addr1.
  if ((dsFlags & kDsMask) == kDsMask || (dsFlags & ~kDsMask) != 0) {
    throw std::invalid_argument("makeData: dsFlags must be none, ToDS or FromDS");
  }
  Frame f;
  f.fc = {FrameType::kData, data::kData, dsFlags};
  const auto& slots = kDataAddressing[dsFlags];
  addressNumber(f, slots.destination) = destination;
  addressNumber(f, slots.source) = source;
  addressNumber(f, slots.bssid) = bssid;
  f.sequenceNumber = sequenceNumber;
  f.body = std::move(body);
  return f;
}

// Masking the flags keeps the index within 0..3 whatever else is set, such as Retry. The frame
// type is not checked, so the caller must pass a data frame.
MacAddress dataDestination(const Frame& f) {
  return addressNumber(f, kDataAddressing[f.fc.flags & kDsMask].destination);
}
MacAddress dataSource(const Frame& f) {
  return addressNumber(f, kDataAddressing[f.fc.flags & kDsMask].source);
}
MacAddress dataBssid(const Frame& f) {
  return addressNumber(f, kDataAddressing[f.fc.flags & kDsMask].bssid);
}

Frame makeManagement(uint8_t subtype, const MacAddress& destination, const MacAddress& source,
                     const MacAddress& bssid, std::vector<uint8_t> body, uint16_t sequenceNumber) {
  Frame f;
  f.fc = {FrameType::kManagement, subtype, 0};
  f.addr1 = destination;
  f.addr2 = source;
  f.addr3 = bssid;
  f.sequenceNumber = sequenceNumber;
  f.body = std::move(body);
  return f;
}

// durationId keeps its default of 0, and serialize writes nothing past addr1 except the body,
// which is empty here.
Frame makeAck(const MacAddress& receiver) {
  Frame f;
  f.fc = {FrameType::kControl, ctrl::kAck, 0};
  f.addr1 = receiver;
  return f;
}

Frame makeRts(const MacAddress& receiver, const MacAddress& transmitter, uint16_t duration) {
  Frame f;
  f.fc = {FrameType::kControl, ctrl::kRts, 0};
  f.durationId = duration;
  f.addr1 = receiver;
  f.addr2 = transmitter;
  return f;
}

Frame makeCts(const MacAddress& receiver, uint16_t duration) {
  Frame f;
  f.fc = {FrameType::kControl, ctrl::kCts, 0};
  f.durationId = duration;
  f.addr1 = receiver;
  return f;
}

// ---- bodies ---------------------------------------------------------------------

BodyWriter& BodyWriter::le16(uint16_t value) {
  putLe16(out_, value);
  return *this;
}

BodyWriter& BodyWriter::le64(uint64_t value) {
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

BodyWriter& BodyWriter::bytes(std::span<const uint8_t> value) {
  out_.insert(out_.end(), value.begin(), value.end());
  return *this;
}

BodyWriter& BodyWriter::element(uint8_t id, std::span<const uint8_t> value) {
  // The length travels in one byte. Throwing before the first push_back leaves the body written so
  // far unchanged.
  if (value.size() > 255) throw std::length_error("information element longer than 255 bytes");
  out_.push_back(id);
  out_.push_back(static_cast<uint8_t>(value.size()));
  return bytes(value);
}

BodyWriter& BodyWriter::ssid(std::string_view ssid) {
  // This limit is tighter than the element's own 255. An empty SSID is accepted and becomes an
  // element of length 0.
  if (ssid.size() > element::kMaxSsidLength) throw std::length_error("SSID longer than 32 bytes");
  std::vector<uint8_t> value(ssid.begin(), ssid.end());
  return element(element::kSsid, value);
}

BodyWriter& BodyWriter::dsChannel(uint8_t channel) {
  const uint8_t value[] = {channel};
  return element(element::kDsParameterSet, value);
}

std::optional<uint16_t> readLe16(std::span<const uint8_t> bytes, size_t offset) {
  // Testing the offset first keeps the unsigned subtraction from wrapping; computing offset + 2
  // instead could overflow for a huge offset.
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return le16At(bytes, offset);
}

std::optional<uint64_t> readLe64(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 8) return std::nullopt;
  uint64_t value = 0;
  // The byte is widened before shifting, since shifts up to 56 do not fit an int.
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

std::optional<MacAddress> readAddress(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 6) return std::nullopt;
  return addressAt(bytes, offset);
}

// Walks id, length, value triples. The bytes 00 03 6C 61 62 03 01 06 give element 0 with three
// bytes, then element 3 with one, as the position moves 0, 5, 8. Empty input gives an empty list,
// not nullopt.
std::optional<std::vector<Element>> parseElements(std::span<const uint8_t> bytes) {
  std::vector<Element> elements;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) return std::nullopt;
    size_t length = bytes[at + 1];
    // The check above guarantees two bytes left, so this subtraction cannot wrap. One truncated
    // element discards the whole list, including those already read.
    if (bytes.size() - at - 2 < length) return std::nullopt;
    auto value = bytes.subspan(at + 2, length);
    elements.push_back({bytes[at], {value.begin(), value.end()}});
    at += 2 + length;
  }
  return elements;
}

// The whole list is parsed before the search, so damage after the wanted element also gives
// nullopt, the same answer as when the id is absent.
std::optional<std::vector<uint8_t>> findElement(std::span<const uint8_t> bytes, uint8_t id) {
  auto elements = parseElements(bytes);
  if (!elements) return std::nullopt;
  for (auto& e : *elements) {
    if (e.id == id) return std::move(e.value);
  }
  return std::nullopt;
}

// ---- FCS --------------------------------------------------------------------------

// The FCS is the CRC-32 of IEEE 802.3, which zlib computes.
uint32_t crc32(std::span<const uint8_t> bytes) {
  // With a null buffer zlib returns its starting value, which is also the result for empty input.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const Bytef* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // zlib takes its length as a uInt, which may be narrower than size_t, so longer input goes in
    // pieces of at most 1 GiB with the running CRC carried between them.
    uInt n = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = ::crc32(crc, data, n);
    data += n;
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

void appendFcs(std::vector<uint8_t>& mpdu) {
  // The CRC must be taken before the loop, as the vector grows while the four bytes are appended,
  // low byte first.
  uint32_t fcs = crc32(mpdu);
  for (int i = 0; i < 4; ++i) mpdu.push_back(static_cast<uint8_t>(fcs >> (8 * i)));
}

bool fcsValid(std::span<const uint8_t> mpdu) {
  if (mpdu.size() < kFcsLength) return false;
  size_t n = mpdu.size() - kFcsLength;
  uint32_t stored = 0;
  // Reassembles the bytes in the order appendFcs wrote them; both loops must keep the same byte
  // order.
  for (size_t i = 0; i < kFcsLength; ++i) stored |= static_cast<uint32_t>(mpdu[n + i]) << (8 * i);
  return crc32(mpdu.first(n)) == stored;
}

}  // namespace orvanwl::dot11
