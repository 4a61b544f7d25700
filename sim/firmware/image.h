// The firmware image in the card's program flash, and the check the firmware
// makes before it boots from it.
//
// An image is the flash contents from flash address 0. The first 16 KiB sector
// is the boot block; the firmware proper starts at 0x4000 with a 16-byte
// header:
//
//   0x4000  2  magic 0x574F ("OW")
//   0x4002  1  header format, 1
//   0x4003  1  0
//   0x4004  2  revision word (what the host reads as the firmware revision)
//   0x4006  2  firmware length in bytes from 0x4000, header included (16..0xC000)
//   0x4008  4  check: CRC-32 (IEEE 802.3) of the firmware bytes 0x4000 up to
//              0x4000 + length, the four check bytes counted as 0
//   0x400C  4  0
//
// The boot block is not covered by the check, so the firmware sector alone can
// be rewritten with a new revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvanwl::fw::image {

constexpr uint32_t kFirmwareBase = 0x4000;
constexpr uint32_t kMagicOffset = 0x4000;
constexpr uint16_t kMagic = 0x574F;
constexpr uint32_t kFormatOffset = 0x4002;
constexpr uint8_t kFormat = 1;
constexpr uint32_t kRevisionOffset = 0x4004;
constexpr uint32_t kLengthOffset = 0x4006;
constexpr uint32_t kCheckOffset = 0x4008;
constexpr uint32_t kHeaderSize = 16;

constexpr size_t kMinImageSize = kFirmwareBase + kHeaderSize;
constexpr size_t kMaxImageSize = 0x10000;
constexpr size_t kDefaultImageSize = 0x8000;

enum class Verdict { Accepted, TooShort, BadMagic, BadFormat, BadLength, BadCheck };

struct Info {
  Verdict verdict = Verdict::TooShort;
  uint16_t revision = 0;
  uint16_t length = 0;  // firmware length from 0x4000
  uint32_t check = 0;   // the stored check value
  bool accepted() const { return verdict == Verdict::Accepted; }
};

// An accepted image of `size` bytes (kMinImageSize..kMaxImageSize) for
// `revision`. Throws std::invalid_argument for a size out of range.
std::vector<uint8_t> build(uint16_t revision, size_t size = kDefaultImageSize);
// The same image with one firmware byte changed after the check was made: the
// firmware rejects it (BadCheck).
std::vector<uint8_t> buildCorrupt(uint16_t revision, size_t size = kDefaultImageSize);
// Checks flash contents (from flash address 0; bytes past the span count as
// absent).
Info validate(std::span<const uint8_t> flash);

std::string_view describe(Verdict verdict);
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace orvanwl::fw::image
