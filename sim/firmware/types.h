// Small value types the firmware's layouts share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvanwl::fw {

using MacAddress = std::array<uint8_t, 6>;
using EventBlock = std::vector<uint8_t>;  // bytes from offset 0 of an event block

// An SSID information element as the requests and descriptions carry it: id,
// length and room for 32 bytes. The length byte is kept as it came.
struct SsidElement {
  uint8_t id = 0;
  uint8_t length = 0;
  std::array<uint8_t, 32> bytes{};

  static SsidElement of(std::string_view ssid) {
    SsidElement e;
    e.length = uint8_t(std::min<size_t>(ssid.size(), e.bytes.size()));
    std::copy_n(ssid.begin(), e.length, e.bytes.begin());
    return e;
  }
  // The SSID bytes, cut to the 32 there is room for.
  std::span<const uint8_t> ssid() const {
    return std::span<const uint8_t>(bytes).first(std::min<size_t>(length, bytes.size()));
  }
  bool operator==(const SsidElement&) const = default;
};

}  // namespace orvanwl::fw
