// Request blocks as a host writes them, built from the firmware's decoded request forms
// (sim/firmware/management.h): what a host without a driver posts to the card, and what
// decodeManagement reads back. Every byte the layout does not name is 0.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/firmware/management.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw::block {

std::vector<uint8_t> start(const StartRequest& request);
std::vector<uint8_t> scan(const ScanRequest& request);
std::vector<uint8_t> join(const JoinRequest& request);
std::vector<uint8_t> authenticate(const AuthenticateRequest& request);
std::vector<uint8_t> associate(const AssociateRequest& request);
std::vector<uint8_t> deauthenticate(const DeauthenticateRequest& request);
std::vector<uint8_t> resync();
std::vector<uint8_t> site();

// The start request a host sends for a BSS of its own: beacon period, DTIM period 1, the
// words 8 and 2, the SSID, 1 and 2 Mbit/s both basic (twice), the channel.
// `independent` asks for an independent BSS instead of an access point.
StartRequest startRequest(std::string_view ssid, uint8_t channel, uint16_t beaconPeriod = 100,
                          bool independent = false);
// A scan over the whole regulatory domain, `channelTime` TU per channel, any SSID.
ScanRequest scanRequest(uint16_t channelTime = 100, uint8_t bssType = 0);

}  // namespace orvanwl::fw::block
