// The 802.11 DSSS timing the air and the firmware must keep, as the standard
// writes it: the tests compare the code's air times with these numbers, so
// a wrong constant in the code fails a test instead of moving both sides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanwl::test::dsss {

constexpr uint64_t kSlot = 20;       // us
constexpr uint64_t kSifs = 10;       // us
constexpr uint64_t kDifs = 50;       // SIFS and two slots
constexpr uint64_t kPreamble = 192;  // long PLCP preamble and header, at 1 Mbit/s
constexpr unsigned kCwMin = 31;
constexpr unsigned kCwMax = 1023;
constexpr size_t kAckBytes = 14;  // with the FCS
constexpr size_t kCtsBytes = 14;
constexpr size_t kRtsBytes = 20;
constexpr size_t kMacHeader = 24;  // data and management frames
// aShortRetryLimit and aLongRetryLimit: attempts of a frame up to the RTS
// threshold (its RTSs included) and of a longer one.
constexpr unsigned kShortRetryLimit = 7;
constexpr unsigned kLongRetryLimit = 4;

// Air time of `bytes` octets (FCS included) at `mbps` (1 or 2): the preamble
// and header, then 8 us a byte at 1 Mbit/s, 4 at 2.
constexpr uint64_t AirTime(size_t bytes, unsigned mbps) { return kPreamble + bytes * 8 / mbps; }

constexpr uint64_t kAck1Mbps = 304;  // 192 + 14 * 8
constexpr uint64_t kAck2Mbps = 248;  // 192 + 14 * 4
static_assert(AirTime(kAckBytes, 1) == kAck1Mbps && AirTime(kAckBytes, 2) == kAck2Mbps);

// ACKTimeout and CTSTimeout: SIFS + slot + aPHY-RX-START-Delay (192 with the
// long preamble), counted from the end of the frame (or RTS).
constexpr uint64_t kAckTimeout = 222;
static_assert(kAckTimeout == kSifs + kSlot + kPreamble);
// EIFS: SIFS + an ACK at 1 Mbit/s + DIFS.
constexpr uint64_t kEifs = 364;
static_assert(kEifs == kSifs + kAck1Mbps + kDifs);
// An independent network's beacon waits 0 to twice CWmin slots.
constexpr unsigned kBeaconDelayWindow = 62;
// A beacon's or probe response's Timestamp is the timer when its first bit
// is on the air: after the preamble and header and the MAC header at 1 Mbit/s.
constexpr uint64_t kTimestampAfterStart = kPreamble + kMacHeader * 8;  // 384

}  // namespace orvanwl::test::dsss
