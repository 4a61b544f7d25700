// The regulatory domains the firmware knows, each written once: its code (as
// the card's attribute memory and OID_WLA_REG_DOMAIN give it), its name, and
// the channels it scans. The firmware's scan, the scenario runner's parser
// and its answers read this table. (The driver keeps its own table: it may
// not include the card model's code.)
#pragma once

#include <cstdint>
#include <string_view>

namespace orvanwl::fw {

struct RegDomain {
  uint8_t code;
  std::string_view name;
  uint8_t firstChannel;
  uint8_t lastChannel;
};

inline constexpr RegDomain kRegDomains[] = {
    {0x10, "FCC", 1, 11},    {0x20, "IC", 1, 11},      {0x30, "ETSI", 1, 13},
    {0x31, "Spain", 10, 11}, {0x32, "France", 10, 13}, {0x40, "MKK", 14, 14},
};

// The domain of `code`, or none for a code the table does not hold.
constexpr const RegDomain* regDomain(uint8_t code) {
  for (const RegDomain& d : kRegDomains)
    if (d.code == code) return &d;
  return nullptr;
}

}  // namespace orvanwl::fw
