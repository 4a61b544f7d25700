// What the driver's error-log entries mean, by error code and value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvanwl::sim {

// "unsupported configuration (0xC0001391), 0x0C: the card did not answer
// ready after five start sequences"
std::string describeErrorLogEntry(uint32_t code, const std::vector<uint32_t>& values);

}  // namespace orvanwl::sim
