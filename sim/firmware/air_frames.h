// The 802.11 management frame bodies the MAC engine sends, and what it reads out of the ones it
// hears: beacons and probe responses become BSS descriptions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/air/frame80211.h"
#include "sim/firmware/bss_description.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw::air {

// What a BSS announces in its beacons and probe responses.
struct BssParameters {
  MacAddress bssid{};
  SsidElement ssid;
  uint8_t channel = 1;
  uint16_t beaconPeriod = 100;  // TU
  uint16_t capability = 0;
  uint8_t dtimPeriod = 1;
  uint16_t atimWindow = 0;
  std::vector<uint8_t> rates;  // supported-rates values, bit 7 for a basic rate

  bool independent() const { return (capability & dot11::capability::kIbss) != 0; }
};

// Beacon and probe response: timestamp, interval, capability, SSID, rates, DS parameter set,
// then a TIM (infrastructure) or an IBSS parameter set (independent).
std::vector<uint8_t> beaconBody(const BssParameters& bss, uint64_t timestamp);
std::vector<uint8_t> probeRequestBody(const SsidElement& ssid, std::span<const uint8_t> rates);
std::vector<uint8_t> authenticationBody(uint16_t algorithm, uint16_t sequence, uint16_t status);
std::vector<uint8_t> associationRequestBody(uint16_t capability, uint16_t listenInterval,
                                            const SsidElement& ssid,
                                            std::span<const uint8_t> rates);
std::vector<uint8_t> associationResponseBody(uint16_t capability, uint16_t status,
                                             uint16_t associationId,
                                             std::span<const uint8_t> rates);
std::vector<uint8_t> reasonBody(uint16_t reason);

// A beacon or probe response taken apart; nullopt when its fixed fields or elements do not
// parse. `channelHeard` stands in for a missing DS parameter set.
struct HeardBss {
  BssParameters bss;
  uint64_t timestamp = 0;
};
std::optional<HeardBss> readBeacon(const dot11::Frame& frame, uint8_t channelHeard);

// The scan confirm's description of a BSS heard at `signalDbm`.
BssDescription describe(const HeardBss& heard, int signalDbm);
// The parameters a join request's description names.
BssParameters fromDescription(const BssDescription& description);

// The SSID element of an association request, or nullopt when it has none.
std::optional<SsidElement> requestedSsid(std::span<const uint8_t> elements);
bool sameSsid(const SsidElement& a, const SsidElement& b);

// The supported-rates values of a rates element as the start request and the descriptions carry
// it: id, length, values (at most 8, within the element's room).
std::vector<uint8_t> ratesOf(std::span<const uint8_t> element);

}  // namespace orvanwl::fw::air
