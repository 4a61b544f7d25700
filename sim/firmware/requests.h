// Request blocks as the host writes them: the common head, the request codes,
// and the layout of every request the firmware reads. Offsets count from the
// start of the request's first buffer block; words are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanwl::fw::req {

// ---- head -------------------------------------------------------------------
constexpr uint16_t kLink = 0;
constexpr uint16_t kCode = 2;
constexpr uint16_t kBssType = 3;  // start and scan requests

// ---- codes --------------------------------------------------------------------
constexpr uint8_t kAssociate = 0x20;
constexpr uint8_t kAuthenticate = 0x21;
constexpr uint8_t kDeauthenticate = 0x22;
constexpr uint8_t kMibGet = 0x24;
constexpr uint8_t kJoin = 0x25;
constexpr uint8_t kScan = 0x28;
constexpr uint8_t kMibSet = 0x29;
constexpr uint8_t kStart = 0x2A;
constexpr uint8_t kData = 0x2B;
constexpr uint8_t kResync = 0x2C;
constexpr uint8_t kSite = 0x2D;

constexpr uint8_t kBssInfrastructure = 0;
constexpr uint8_t kBssIndependent = 1;

// Bytes of each request's block; 4 (the head) for a code the firmware does
// not know.
constexpr size_t blockLength(uint8_t code) {
  switch (code) {
    case kAssociate:
      return 16;
    case kAuthenticate:
      return 14;
    case kDeauthenticate:
      return 12;
    case kMibGet:
      return 6;
    case kJoin:
      return 108;
    case kScan:
      return 66;
    case kMibSet:
      return 8;
    case kStart:
      return 82;
    case kData:
      return 22;
    case kResync:
      return 4;
    case kSite:
      return 4;
    default:
      return 4;
  }
}
constexpr bool isManagement(uint8_t code) {
  return code == kAssociate || code == kAuthenticate || code == kDeauthenticate || code == kJoin ||
         code == kScan || code == kStart || code == kResync || code == kSite;
}

// ---- MIB get and set ---------------------------------------------------------------
constexpr uint16_t kMibId = 4;
constexpr uint16_t kMibValue = 6;  // set only; as many bytes as the item is wide

// ---- data request and its body chain ----------------------------------------------------
constexpr uint16_t kDataBodyChain = 4;
constexpr uint16_t kDataFrameLength = 6;  // body length + kFrameOverhead
constexpr uint16_t kDataDestination = 10;
constexpr uint16_t kDataSource = 16;
constexpr uint16_t kFrameOverhead = 28;
constexpr uint16_t kBodyLink = 0;
constexpr uint16_t kBodyFirstOffset = 52;
constexpr uint16_t kBodyFirstCapacity = 204;
constexpr uint16_t kBodyNextOffset = 2;
constexpr uint16_t kBodyNextCapacity = 254;
constexpr size_t kMaxBody = 2312;  // the largest 802.11 frame body

// ---- start request -------------------------------------------------------------------------
constexpr uint16_t kStartBeaconPeriod = 4;
constexpr uint16_t kStartDtimPeriod = 6;
constexpr uint16_t kStartWord8 = 8;
constexpr uint16_t kStartWord10 = 10;
constexpr uint16_t kStartSsid = 12;  // SSID element: id, length, 32 bytes
constexpr uint16_t kStartRates = 46;
constexpr uint16_t kStartRates2 = 56;
constexpr uint16_t kRatesElementLength = 10;
constexpr uint16_t kStartDsElement = 74;  // 3, 1, channel
constexpr uint16_t kStartChannel = 76;
constexpr uint16_t kStartIbssElement = 77;  // 6, 2, ATIM window
constexpr uint16_t kStartAtimWindow = 79;

// ---- scan request -----------------------------------------------------------------------------
constexpr uint16_t kScanWord4 = 4;
constexpr uint16_t kScanMinChannelTime = 6;
constexpr uint16_t kScanMaxChannelTime = 8;
constexpr uint16_t kScanSsid = 30;

// ---- join request
// --------------------------------------------------------------------------------
constexpr uint16_t kJoinTimeout = 16;
constexpr uint16_t kJoinDescription = 36;  // the first 72 bytes of a BSS description
constexpr uint16_t kJoinDescriptionLength = 72;

// ---- authenticate, associate, deauthenticate
// ----------------------------------------------------------
constexpr uint16_t kAuthAlgorithm = 4;
constexpr uint16_t kAuthTimeout = 6;
constexpr uint16_t kAuthPeer = 8;
constexpr uint16_t kAssocTimeout = 4;
constexpr uint16_t kAssocCapability = 6;
constexpr uint16_t kAssocListenInterval = 8;
constexpr uint16_t kAssocPeer = 10;
constexpr uint16_t kDeauthReason = 4;
constexpr uint16_t kDeauthPeer = 6;

constexpr size_t kSsidElementLength = 34;

}  // namespace orvanwl::fw::req
