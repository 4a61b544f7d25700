// The codes the tests speak to the card and to the driver, written once for
// every test folder: the card's request codes and the private OIDs a
// utility asks. They are the values the card and the utility know, written
// as numbers rather than taken from the code under test, so that a wrong
// constant there fails a test here.
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"

namespace orvanwl::test {

// Request codes, as the card takes them (byte 2 of a request block).
namespace req {
constexpr uint8_t kAssociate = 0x20;
constexpr uint8_t kAuthenticate = 0x21;
constexpr uint8_t kDeauthenticate = 0x22;
constexpr uint8_t kMibGet = 0x24;
constexpr uint8_t kJoin = 0x25;
constexpr uint8_t kScan = 0x28;
constexpr uint8_t kMibSet = 0x29;
constexpr uint8_t kStart = 0x2A;
constexpr uint8_t kTransmit = 0x2B;  // a data request
constexpr uint8_t kResync = 0x2C;
constexpr uint8_t kSite = 0x2D;
}  // namespace req

// OIDs, as a utility asks them.
namespace oid {
constexpr uint32_t kXmitOk = 0x00020101;
constexpr uint32_t kXmitError = 0x00020103;
constexpr uint32_t kScan = 0x00020106;
constexpr uint32_t kSiteReport = 0x00020107;
constexpr uint32_t kReset = 0x00020108;
constexpr uint32_t kFlashWrite = 0x00020110;
constexpr uint32_t kChannel = 0x00020114;
constexpr uint32_t kRelayMode = 0x00020116;
constexpr uint32_t kBssTable = 0x00030105;
constexpr uint32_t kBssid = 0x01020208;
constexpr uint32_t kSsid = 0x01020209;
}  // namespace oid

// A MIB get request block for item `id`: link, code, item.
inline Bytes MibGetRequest(uint16_t id) {
  return {0, 0, req::kMibGet, 0, uint8_t(id), uint8_t(id >> 8)};
}

// A MIB set request block writing the 16-bit `value` to item `id`.
inline Bytes MibSetRequest(uint16_t id, uint16_t value) {
  return {
      0, 0, req::kMibSet, 0, uint8_t(id), uint8_t(id >> 8), uint8_t(value), uint8_t(value >> 8)};
}

}  // namespace orvanwl::test
