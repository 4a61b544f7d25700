// Utility answers in words: the bytes an OID query returned, decoded for the
// OIDs whose layout is known (site table, site report, configuration record,
// BSS table, addresses, counters), as a value or as table lines.
#pragma once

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

std::string regDomainName(uint8_t code);
std::string flashChipName(uint16_t id);

}  // namespace orvanwl::sim
