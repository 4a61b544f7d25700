// Small text forms shared by the timeline, the tables and the reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanwl::sim {

std::string macText(std::span<const uint8_t, 6> mac);
// "02:4f:57:00:00:01" (or with '-'), in either case; none when it is not one.
std::optional<std::array<uint8_t, 6>> parseMac(std::string_view text);
// Whether a MAC address is a group (multicast or broadcast) address.
inline bool isGroupAddress(const std::array<uint8_t, 6>& mac) { return (mac[0] & 1) != 0; }
// "0x0102" with `digits` hexadecimal digits.
std::string hexText(uint64_t value, int digits);
// Bytes from outside the program (an SSID, a text or a member name from a
// scenario file) as a person reads them on a terminal: printable ASCII as it
// is, every other byte, '"' and '\\' as \xNN, so that nothing in them can
// move the cursor, change colours or hide what follows.
std::string escapedText(std::string_view bytes);
// The same for a text that stands on a line of its own rather than between
// quotes (a scenario's description): '"' stays as it is.
std::string lineText(std::string_view bytes);
// An SSID as a person reads it: escapedText, quoted; "(none)" when empty.
std::string ssidText(std::span<const uint8_t> bytes);
std::string bytesText(std::span<const uint8_t> bytes, size_t limit = 32);
uint16_t le16(std::span<const uint8_t> bytes, size_t at);
uint32_t le32(std::span<const uint8_t> bytes, size_t at);

}  // namespace orvanwl::sim
