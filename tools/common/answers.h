// Utility answers in words: the bytes an OID query returned, decoded for the
// OIDs whose layout is known (site table, site report, configuration record,
// BSS table, addresses, counters), as a value or as table lines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvanwl::sim {

struct DecodedAnswer {
  std::string summary;             // one line: "3 sites", "value 42"
  std::vector<std::string> lines;  // a table or fields, when there is one
};

DecodedAnswer decodeAnswer(uint32_t oid, std::span<const uint8_t> bytes);

// One record of the site table (the answer of the OID_WLA_SCAN query).
struct SiteEntry {
  std::array<uint8_t, 6> bssid{};
  std::vector<uint8_t> ssid;
  unsigned channel = 0;
  uint16_t capability = 0;
  uint16_t beaconPeriod = 0;  // TU
  int signalDbm = 0;
};
std::vector<SiteEntry> siteEntries(std::span<const uint8_t> bytes);
// "0x0001 ESS"
std::string capabilityText(uint16_t capability);

std::string regDomainName(uint8_t code);
std::string flashChipName(uint16_t id);

}  // namespace orvanwl::sim
