// The BSS description of a scan confirm, as a value, and its 73 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/firmware/events.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw {

struct BssDescription {
  uint16_t beaconPeriod = 100;
  uint8_t dtimPeriod = 1;
  uint16_t capability = desc::kCapabilityEss;
  uint8_t bssType = 0;
  MacAddress bssid{};
  SsidElement ssid;
  uint8_t channel = 1;
  uint64_t timestamp = 0;
  uint16_t atimWindow = 0;
  std::array<uint8_t, 10> rates{1, 4, 0x82, 0x84, 0x0B, 0x16, 0, 0, 0, 0};
  int8_t signal = -40;

  std::array<uint8_t, desc::kLength> encode() const;
  // Reads a description from its first bytes; bytes past the span read 0 (a
  // join request carries only the first 72).
  static BssDescription decode(std::span<const uint8_t> bytes);
  bool operator==(const BssDescription&) const = default;
};

}  // namespace orvanwl::fw
