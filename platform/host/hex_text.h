// A number as the host's messages show it: 0x and upper-case hex digits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvanwl {

inline std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace orvanwl
