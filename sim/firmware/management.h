// Management requests, decoded from their blocks. The firmware hands them to
// its MAC engine (sim/firmware/mac.h) in this form; the raw block stays with
// them for whoever wants a byte the decoding does not name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "sim/firmware/bss_description.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw {

struct StartRequest {
  uint8_t bssType = 0;  // 0 infrastructure, 1 independent
  uint16_t beaconPeriod = 0;
  uint16_t dtimPeriod = 0;
  uint16_t word8 = 0;   // sent as 8 by the host
  uint16_t word10 = 0;  // sent as 2 by the host
  SsidElement ssid;
  std::array<uint8_t, 10> rates{};
  std::array<uint8_t, 10> rates2{};
  uint8_t channel = 0;
  uint16_t atimWindow = 0;
};

struct ScanRequest {
  uint8_t bssType = 0;
  uint16_t word4 = 0;  // sent as 16 by the host
  uint16_t minChannelTime = 0;
  uint16_t maxChannelTime = 0;
  SsidElement ssid;
};

struct JoinRequest {
  uint16_t timeout = 0;        // in beacon periods
  BssDescription description;  // its last byte (the signal) is not in the request
};

struct AuthenticateRequest {
  uint16_t algorithm = 0;
  uint16_t timeout = 0;
  MacAddress peer{};
};

struct AssociateRequest {
  uint16_t timeout = 0;
  uint16_t capability = 0;
  uint16_t listenInterval = 0;
  MacAddress peer{};
};

struct DeauthenticateRequest {
  uint16_t reason = 0;
  MacAddress peer{};
};

struct ResyncRequest {};
struct SiteRequest {};

using ManagementBody =
    std::variant<StartRequest, ScanRequest, JoinRequest, AuthenticateRequest, AssociateRequest,
                 DeauthenticateRequest, ResyncRequest, SiteRequest>;

struct ManagementRequest {
  uint8_t code = 0;
  std::vector<uint8_t> block;  // the request's bytes, as long as its layout
  ManagementBody body;
};

// Decodes a management request block; nullopt when the code at offset 2 is
// not a management request. Missing bytes read as 0.
std::optional<ManagementRequest> decodeManagement(std::span<const uint8_t> block);

}  // namespace orvanwl::fw
