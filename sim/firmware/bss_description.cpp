/*
 * Converts a BSS description between its value form and the 73-byte layout, with multi-byte
 * numbers low byte first. Encoding also writes the fixed id and length bytes of the DS and IBSS
 * elements; decoding skips over those, so they do not have to match for the channel and ATIM
 * window to be read.
 */
#include "sim/firmware/bss_description.h"

#include <algorithm>

namespace orvanwl::fw {
namespace {

void putWord(std::span<uint8_t> out, size_t at, uint16_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

}  // namespace

std::array<uint8_t, desc::kLength> BssDescription::encode() const {
  // Offset 3 belongs to no field and keeps the 0 set here.
  std::array<uint8_t, desc::kLength> out{};
  putWord(out, desc::kBeaconPeriod, beaconPeriod);
  out[desc::kDtimPeriod] = dtimPeriod;
  putWord(out, desc::kCapability, capability);
  out[desc::kBssType] = bssType;
  std::copy(bssid.begin(), bssid.end(), out.begin() + desc::kBssid);
  out[desc::kSsid] = ssid.id;
  out[desc::kSsid + 1] = ssid.length;
  std::copy(ssid.bytes.begin(), ssid.bytes.end(), out.begin() + desc::kSsid + 2);
  out[desc::kDsElement] = 3;
  out[desc::kDsElement + 1] = 1;
  out[desc::kChannel] = channel;
  for (unsigned i = 0; i < 8; ++i) out[desc::kTimestamp + i] = uint8_t(timestamp >> (8 * i));
  out[desc::kIbssElement] = 6;
  out[desc::kIbssElement + 1] = 2;
  putWord(out, desc::kAtimWindow, atimWindow);
  std::copy(rates.begin(), rates.end(), out.begin() + desc::kRates);
  out[desc::kSignal] = uint8_t(signal);
  return out;
}

BssDescription BssDescription::decode(std::span<const uint8_t> bytes) {
  // Copying into a zeroed full-length array lets the fixed offsets below be read whatever the
  // input size. A 72-byte join request therefore decodes with signal 0, not the struct's default
  // of -40.
  std::array<uint8_t, desc::kLength> in{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), in.size()), in.begin());
  auto word = [&](size_t at) { return uint16_t(in[at] | in[at + 1] << 8); };
  BssDescription d;
  d.beaconPeriod = word(desc::kBeaconPeriod);
  d.dtimPeriod = in[desc::kDtimPeriod];
  d.capability = word(desc::kCapability);
  d.bssType = in[desc::kBssType];
  std::copy_n(in.begin() + desc::kBssid, 6, d.bssid.begin());
  d.ssid.id = in[desc::kSsid];
  d.ssid.length = in[desc::kSsid + 1];
  std::copy_n(in.begin() + desc::kSsid + 2, 32, d.ssid.bytes.begin());
  d.channel = in[desc::kChannel];
  d.timestamp = 0;
  // The cast comes before the shift because shifts of up to 56 bits do not fit an int.
  for (unsigned i = 0; i < 8; ++i) d.timestamp |= uint64_t(in[desc::kTimestamp + i]) << (8 * i);
  d.atimWindow = word(desc::kAtimWindow);
  std::copy_n(in.begin() + desc::kRates, d.rates.size(), d.rates.begin());
  d.signal = int8_t(in[desc::kSignal]);
  return d;
}

}  // namespace orvanwl::fw
