// NDIS statuses by name, as a configuration utility shows them:
// "NDIS_STATUS_INVALID_LENGTH (0xC0010014)".
#pragma once

#include <cstdint>
#include <string>

namespace orvanwl::sim {

// "NDIS_STATUS_INVALID_LENGTH", or none for a status this table does not know.
const char* ndisStatusName(uint32_t status);
// "NDIS_STATUS_INVALID_LENGTH (0xC0010014)", "NDIS_STATUS_SUCCESS", or "0x12345678".
std::string ndisStatusText(uint32_t status);
// As the runner's timeline words it: "invalid length (0xC0010014)", "success",
// or "0x12345678".
std::string ndisStatusWords(uint32_t status);

}  // namespace orvanwl::sim
