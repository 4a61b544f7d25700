/*
 * Turns bytes and numbers into readable text, parses MAC addresses, and reads little-endian
 * integers out of byte spans. The two public escaping functions share one helper, and ssidText
 * puts quotes round escapedText. No state is kept between calls.
 */
#include "tools/common/format.h"

#include <charconv>
#include <cstdio>

namespace orvanwl::sim {

std::optional<std::array<uint8_t, 6>> parseMac(std::string_view text) {
  std::array<uint8_t, 6> out{};
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    size_t at = i * 3;
    if (i > 0 && text[at - 1] != ':' && text[at - 1] != '-') return std::nullopt;
    unsigned byte = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, byte, 16);
    // from_chars may stop early without an error, so the end is compared too: "2:" reads as 2 but
    // ends one character short and is refused.
    if (error != std::errc() || end != text.data() + at + 2) return std::nullopt;
    out[i] = uint8_t(byte);
  }
  return out;
}

std::string macText(std::span<const uint8_t, 6> mac) {
  char text[24];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// `digits` is a least width, not a limit: 0x12345 with 4 digits gives "0x12345".
std::string hexText(uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

namespace {
std::string escaped(std::string_view bytes, bool quoted) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    // A backslash is escaped in both modes, so an escape in the output cannot be confused with the
    // same characters in the input.
    if (b >= 0x20 && b < 0x7F && (b != '"' || !quoted) && b != '\\') {
      out += c;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      out += esc;
    }
  }
  return out;
}
}  // namespace

std::string escapedText(std::string_view bytes) { return escaped(bytes, true); }

std::string lineText(std::string_view bytes) { return escaped(bytes, false); }

std::string ssidText(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "(none)";
  return "\"" +
         escapedText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) +
         "\"";
}

std::string bytesText(std::span<const uint8_t> bytes, size_t limit) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    if (i > 0) out += ' ';
    out += b;
  }
  if (bytes.size() > limit) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Out of range gives 0, which a caller cannot tell from a stored zero, so the length has to be
// checked first where that matters.
uint16_t le16(std::span<const uint8_t> bytes, size_t at) {
  if (at + 2 > bytes.size()) return 0;
  return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

uint32_t le32(std::span<const uint8_t> bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  // Each byte is widened before its shift: promoted only to int, a high byte shifted by 24 would
  // reach the sign bit.
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

}  // namespace orvanwl::sim
