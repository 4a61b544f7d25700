/*
 * Turns a frame from the air into one capture packet: header() fills a fixed 24-byte block by
 * offset, and packet() appends the frame's bytes to it.
 */
#include "sim/air/radiotap.h"

namespace orvanwl::radiotap {

namespace {

// Lowest byte first whatever the host's byte order; `out` must already hold at + bytes, since
// nothing grows here.
void putLe(std::vector<uint8_t>& out, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint16_t channelFrequency(int channel) {
  // Channel 14 is off the 5 MHz grid, which would give 2477.
  if (channel == 14) return 2484;
  return static_cast<uint16_t>(2412 + 5 * (channel - 1));
}

std::vector<uint8_t> header(const AirFrame& frame) {
  std::vector<uint8_t> h(offset::kHeaderLength, 0);
  h[offset::kVersion] = 0;
  putLe(h, offset::kLength, offset::kHeaderLength, 2);
  putLe(h, offset::kPresent,
        present::kTsft | present::kFlags | present::kRate | present::kChannel |
            present::kAntennaSignalDbm | present::kAntennaNoiseDbm,
        4);
  // Skips the 192 us PLCP: a start of 1000 is stamped 1192.
  putLe(h, offset::kTsft, frame.start + dcf::kPlcpTime, 8);
  h[offset::kFlags] = static_cast<uint8_t>(flag::kFcsAtEnd | (frame.corrupted ? flag::kBadFcs : 0));
  h[offset::kRate] = static_cast<uint8_t>(frame.rate);
  putLe(h, offset::kChannelFrequency, channelFrequency(frame.channel), 2);
  putLe(h, offset::kChannelFlags, channel_flag::kCck | channel_flag::k2Ghz, 2);
  // Stored as a two's complement byte: -40 dBm becomes 0xD8.
  h[offset::kAntennaSignal] = static_cast<uint8_t>(static_cast<int8_t>(frame.signalDbm));
  h[offset::kAntennaNoise] = static_cast<uint8_t>(static_cast<int8_t>(frame.noiseDbm));
  return h;
}

std::vector<uint8_t> packet(const AirFrame& frame) {
  std::vector<uint8_t> p = header(frame);
  p.insert(p.end(), frame.bytes.begin(), frame.bytes.end());
  return p;
}

}  // namespace orvanwl::radiotap
