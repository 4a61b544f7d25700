/*
 * Builds and checks flash images that hold a boot block followed by a firmware area with a header
 * and a CRC-32. build fills the area and stores the check last, and validate recomputes it through
 * the same helper, so the two agree on which bytes are covered. buildCorrupt starts from a good
 * image and damages one covered byte. Words and longer values are stored little-endian.
 */
#include "sim/firmware/image.h"

#include <array>
#include <stdexcept>
#include <string>

namespace orvanwl::fw::image {
namespace {

// Table for the reflected CRC-32, which shifts right and takes the low bit first. For n = 128
// seven shifts bring the bit down to 1 and the eighth applies the polynomial, giving 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

uint16_t wordAt(std::span<const uint8_t> bytes, size_t at) {
  return uint16_t(bytes[at] | bytes[at + 1] << 8);
}
uint32_t quadAt(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t(wordAt(bytes, at)) | uint32_t(wordAt(bytes, at + 2)) << 16;
}
void putWord(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}
void putQuad(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  putWord(bytes, at, uint16_t(value));
  putWord(bytes, at + 2, uint16_t(value >> 16));
}

// CRC of the firmware area with the check field taken as zero.
uint32_t firmwareCheck(std::span<const uint8_t> firmware) {
  constexpr size_t kCheckAt = kCheckOffset - kFirmwareBase;
  constexpr std::array<uint8_t, 4> kZero{};
  // Computed in three chained pieces: the 8 bytes before the check field, four zeros in its place,
  // then everything from byte 12 on. The stored check thus never affects its own result.
  uint32_t crc = crc32(firmware.first(kCheckAt));
  crc = crc32(kZero, crc);
  return crc32(firmware.subspan(kCheckAt + 4), crc);
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // Inverting on entry undoes the inversion on exit, so a result can be passed back in to
  // continue: crc32(b, crc32(a)) equals the CRC of a followed by b. An empty span returns crc
  // unchanged.
  crc = ~crc;
  for (uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<uint8_t> build(uint16_t revision, size_t size) {
  if (size < kMinImageSize || size > kMaxImageSize) {
    throw std::invalid_argument("image size " + std::to_string(size) + " is outside " +
                                std::to_string(kMinImageSize) + ".." +
                                std::to_string(kMaxImageSize));
  }
  std::vector<uint8_t> bytes(size);
  // Boot block: a fixed pattern, the same for every revision.
  for (size_t i = 0; i < kFirmwareBase; ++i) bytes[i] = uint8_t(0x31 + 7 * i);
  // Firmware body: a pattern that depends on the revision.
  uint32_t state = 0x2545F491u ^ revision;
  // Starts behind the header, whose fields are written below. For a header-only image the loop
  // does not run.
  for (size_t i = kFirmwareBase + kHeaderSize; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = uint8_t(state >> 24);
  }
  putWord(bytes, kMagicOffset, kMagic);
  bytes[kFormatOffset] = kFormat;
  bytes[kFormatOffset + 1] = 0;
  putWord(bytes, kRevisionOffset, revision);
  // Fits in 16 bits because of the size check above: the largest image gives 0x10000 - 0x4000 =
  // 0xC000.
  putWord(bytes, kLengthOffset, uint16_t(size - kFirmwareBase));
  putQuad(bytes, kCheckOffset, 0);
  putQuad(bytes, kCheckOffset + 4, 0);
  std::span<const uint8_t> firmware(bytes.data() + kFirmwareBase, size - kFirmwareBase);
  // Must come after all other writes to the firmware area, since a later change there would make
  // validate report BadCheck.
  putQuad(bytes, kCheckOffset, firmwareCheck(firmware));
  return bytes;
}

std::vector<uint8_t> buildCorrupt(uint16_t revision, size_t size) {
  std::vector<uint8_t> bytes = build(revision, size);
  // The last firmware byte; in a header-only image that is a header byte
  // the check covers.
  bytes[size - 1] ^= 0x5A;
  return bytes;
}

Info validate(std::span<const uint8_t> flash) {
  Info info;
  // Info starts out as TooShort, and returning here keeps the header reads below inside the span.
  if (flash.size() < kMinImageSize) return info;
  info.revision = wordAt(flash, kRevisionOffset);
  info.length = wordAt(flash, kLengthOffset);
  info.check = quadAt(flash, kCheckOffset);
  // The first failing test decides the verdict. The length test has to come before the CRC, which
  // takes a subspan of that length: 0xC000 in a 0x8000-byte flash would end at 0x10000, so it is
  // BadLength. Revision, length and check are filled in even for a rejected image.
  if (wordAt(flash, kMagicOffset) != kMagic) {
    info.verdict = Verdict::BadMagic;
  } else if (flash[kFormatOffset] != kFormat) {
    info.verdict = Verdict::BadFormat;
  } else if (info.length < kHeaderSize || kFirmwareBase + info.length > flash.size()) {
    info.verdict = Verdict::BadLength;
  } else if (firmwareCheck(flash.subspan(kFirmwareBase, info.length)) != info.check) {
    info.verdict = Verdict::BadCheck;
  } else {
    info.verdict = Verdict::Accepted;
  }
  return info;
}

std::string_view describe(Verdict verdict) {
  switch (verdict) {
    case Verdict::Accepted:
      return "accepted";
    case Verdict::TooShort:
      return "too short for a firmware header";
    case Verdict::BadMagic:
      return "no firmware header (bad magic)";
    case Verdict::BadFormat:
      return "unknown header format";
    case Verdict::BadLength:
      return "firmware length out of range";
    case Verdict::BadCheck:
      return "check value does not match";
  }
  return "unknown";
}

}  // namespace orvanwl::fw::image
