// The OIDs a scenario can name, with the numbers the adapter answers to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::sim {

// The name of `oid` ("OID_WLA_SCAN"), or its number in hexadecimal.
std::string oidName(uint32_t oid);
// A name of the table, or a number ("0x00020106", "131334").
std::optional<uint32_t> oidByName(std::string_view text);
// Every name of the table, in its order.
std::vector<std::string_view> oidNames();

}  // namespace orvanwl::sim
