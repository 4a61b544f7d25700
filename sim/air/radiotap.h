// The radiotap header in front of every captured frame (link type 127).
//
// Layout (little-endian), 24 bytes:
//   0 version 0, 1 pad, 2 header length, 4 present bits,
//   8 TSFT: world time in us when the MPDU's first bit arrived (after the PLCP),
//  16 flags (FCS at end; bad FCS for corrupted frames), 17 rate (500 kbit/s units),
//  18 channel frequency in MHz, 20 channel flags (CCK, 2 GHz),
//  22 antenna signal dBm, 23 antenna noise dBm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/air/air.h"

namespace orvanwl::radiotap {

constexpr int kLinkType = 127;  // IEEE 802.11 with radiotap header

namespace present {
constexpr uint32_t kTsft = 1u << 0;
constexpr uint32_t kFlags = 1u << 1;
constexpr uint32_t kRate = 1u << 2;
constexpr uint32_t kChannel = 1u << 3;
constexpr uint32_t kAntennaSignalDbm = 1u << 5;
constexpr uint32_t kAntennaNoiseDbm = 1u << 6;
}  // namespace present

namespace flag {
constexpr uint8_t kFcsAtEnd = 0x10;
constexpr uint8_t kBadFcs = 0x40;
}  // namespace flag

namespace channel_flag {
constexpr uint16_t kCck = 0x0020;
constexpr uint16_t k2Ghz = 0x0080;
}  // namespace channel_flag

namespace offset {
constexpr size_t kVersion = 0;
constexpr size_t kLength = 2;
constexpr size_t kPresent = 4;
constexpr size_t kTsft = 8;
constexpr size_t kFlags = 16;
constexpr size_t kRate = 17;
constexpr size_t kChannelFrequency = 18;
constexpr size_t kChannelFlags = 20;
constexpr size_t kAntennaSignal = 22;
constexpr size_t kAntennaNoise = 23;
constexpr size_t kHeaderLength = 24;
}  // namespace offset

// Centre frequency of a 2.4 GHz channel in MHz: 2412 + 5 (ch - 1), 2484 for 14.
uint16_t channelFrequency(int channel);

// The radiotap header for `frame`.
std::vector<uint8_t> header(const AirFrame& frame);
// The header followed by the frame's bytes (FCS included): one captured packet.
std::vector<uint8_t> packet(const AirFrame& frame);

}  // namespace orvanwl::radiotap
