// The firmware's MIB: the items it answers, their widths, defaults and
// counters, and the status codes of its MIB confirms.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/firmware/types.h"

namespace orvanwl::fw::mib {

constexpr uint16_t kStationAddress = 0x13;  // 6 bytes, read only
constexpr uint16_t kRtsThreshold = 0x15;    // 2 bytes
constexpr uint16_t kRegDomain = 0x2B;       // 1 byte, read only
constexpr uint16_t kDefaultChannel = 0x59;  // 1 byte
constexpr uint16_t kSsid = 0x5A;            // 34 bytes: element id, length, 32 bytes
constexpr uint16_t kNetworkType = 0x5C;     // 1 byte

// Counters, 4 bytes each, read only.
constexpr uint16_t kFirstCounter = 0x1D;
constexpr uint16_t kTxFrames = 0x1D;        // data frames sent
constexpr uint16_t kTxFailures = 0x1E;      // data frames not sent
constexpr uint16_t kRxFrames = 0x1F;        // data frames received and indicated
constexpr uint16_t kRxDropped = 0x20;       // data frames received but dropped (no room)
constexpr uint16_t kTxRetries = 0x21;       // retransmissions
constexpr uint16_t kRequestsServed = 0x22;  // request-queue entries handled
constexpr uint16_t kEventsPosted = 0x23;    // event-queue entries posted
constexpr uint16_t kAckFailures = 0x24;
constexpr uint16_t kRtsSuccesses = 0x25;
constexpr uint16_t kRtsFailures = 0x26;
constexpr uint16_t kDuplicates = 0x27;
constexpr uint16_t kFcsErrors = 0x28;
constexpr uint16_t kLastCounter = 0x28;

constexpr uint16_t kDefaultRtsThreshold = 2347;  // off

constexpr uint16_t kStatusSuccess = 0;
constexpr uint16_t kStatusUnknownId = 1;
constexpr uint16_t kStatusReadOnly = 2;

struct Answer {
  uint16_t status = kStatusSuccess;
  std::vector<uint8_t> value;  // the item's value after the request
};

class Table {
 public:
  Table(const MacAddress& stationAddress, uint8_t regDomain);

  // Back to the values after boot: defaults, counters 0.
  void reset();
  static std::optional<size_t> width(uint16_t id);

  Answer get(uint16_t id) const;
  // Takes the item's width in bytes from `value` (missing bytes are 0).
  Answer set(uint16_t id, std::span<const uint8_t> value);

  void count(uint16_t counter, uint32_t n = 1);
  void setCounter(uint16_t counter, uint32_t value);
  uint32_t counter(uint16_t counter) const;
  // A writable or read-only item's value, as get() would answer it (empty for
  // an unknown id).
  std::vector<uint8_t> value(uint16_t id) const;
  // A writable or read-only item's stored bytes, without a copy (empty for a
  // counter or an unknown id); good until the item is set or the table reset.
  std::span<const uint8_t> item(uint16_t id) const;

 private:
  MacAddress stationAddress_;
  uint8_t regDomain_;
  std::map<uint16_t, std::vector<uint8_t>> items_;  // everything but the counters
  // The counters, kFirstCounter on: every radio counts what it hears.
  std::array<uint32_t, kLastCounter - kFirstCounter + 1> counters_{};
};

}  // namespace orvanwl::fw::mib
