// Air time and the distributed coordination timing of the 2 Mbit/s DSSS air.
//
// Every frame starts with the long PLCP preamble and header (192 us at
// 1 Mbit/s), then carries its MPDU, FCS included, at its own rate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/core/world.h"

namespace orvanwl {

// The two DSSS rates. The value is the rate in units of 500 kbit/s, as the
// supported-rates element and the radiotap header write it.
enum class Rate : uint8_t { k1Mbps = 2, k2Mbps = 4 };

namespace dcf {
constexpr Micros kPlcpTime = 192;      // long preamble and PLCP header
constexpr Micros kRxStartDelay = 192;  // from a frame's first bit to the PHY's start of reception
constexpr Micros kSlot = 20;
constexpr Micros kSifs = 10;
constexpr Micros kDifs = kSifs + 2 * kSlot;  // 50
constexpr unsigned kCwMin = 31;
constexpr unsigned kCwMax = 1023;
// Transmission attempts of a frame up to the RTS threshold (its RTSs included),
// and of a longer one, before it is given up.
constexpr unsigned kShortRetryLimit = 7;
constexpr unsigned kLongRetryLimit = 4;
constexpr size_t kAckBytes = 14;  // ACK with its FCS
constexpr size_t kCtsBytes = 14;  // CTS with its FCS
constexpr size_t kRtsBytes = 20;  // RTS with its FCS
// An RTS threshold above the largest MPDU: RTS/CTS is never used.
constexpr unsigned kRtsThresholdOff = 2347;
// How long a sender waits after its frame (or RTS) for the start of the ACK
// (or CTS) before the attempt counts as failed: 222.
constexpr Micros kAckTimeout = kSifs + kSlot + kRxStartDelay;
constexpr Micros kCtsTimeout = kAckTimeout;
// The random delay before an independent network's beacon: 0 to twice CWmin slots.
constexpr unsigned kBeaconDelayWindow = 2 * kCwMin;
}  // namespace dcf

// Air time of an MPDU of `bytes` octets (FCS included) sent at `rate`.
constexpr Micros airTime(size_t bytes, Rate rate) {
  // 8 bits per byte at rate * 500 kbit/s: 16 / (rate in 500 kbit/s) us per byte.
  return dcf::kPlcpTime + static_cast<Micros>(bytes) * 16 / static_cast<uint8_t>(rate);
}

constexpr Micros ackTime(Rate rate) { return airTime(dcf::kAckBytes, rate); }
constexpr Micros ctsTime(Rate rate) { return airTime(dcf::kCtsBytes, rate); }
constexpr Micros rtsTime(Rate rate) { return airTime(dcf::kRtsBytes, rate); }

namespace dcf {
// After a frame received with a bad FCS a sender defers this long instead of
// DIFS, so that the ACK it could not read (at 1 Mbit/s) has time: 364.
constexpr Micros kEifs = kSifs + ackTime(Rate::k1Mbps) + kDifs;
}  // namespace dcf

}  // namespace orvanwl
