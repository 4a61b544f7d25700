// Event blocks as the firmware writes them: the event types, the layout of
// every event, the received-frame blocks and the BSS description that scan
// confirms carry. Offsets count from the start of the event's block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanwl::fw::evt {

// ---- head -----------------------------------------------------------------------
constexpr uint16_t kType = 2;

// ---- types ------------------------------------------------------------------------
constexpr uint8_t kDisconnect = 0;  // the BSS was lost
constexpr uint8_t kTxConfirm = 1;
constexpr uint8_t kRxIndication = 2;
constexpr uint8_t kAssociateConfirm = 3;
constexpr uint8_t kAuthenticateConfirm = 5;
constexpr uint8_t kDeauthenticated = 8;  // a disconnect: the peer deauthenticated us
constexpr uint8_t kDisassociated = 10;   // a disconnect: the peer disassociated us
constexpr uint8_t kMibConfirm = 11;
constexpr uint8_t kJoinConfirm = 12;
constexpr uint8_t kScanConfirm = 16;
constexpr uint8_t kStartConfirm = 18;
constexpr uint8_t kResyncConfirm = 19;
constexpr uint8_t kSiteConfirm = 20;

// ---- result codes of the management confirms ----------------------------------------
constexpr uint16_t kResultSuccess = 0;
constexpr uint16_t kResultFailure = 1;
constexpr uint16_t kResultScanComplete = 2;  // scan confirm: no description, the scan is over
constexpr uint16_t kResultTimeout = 3;
constexpr uint16_t kResultRefused = 4;

// ---- TxConfirm ------------------------------------------------------------------------
constexpr uint16_t kTxChain = 4;
constexpr uint16_t kTxStatus = 6;
constexpr uint16_t kTxRetries = 7;
constexpr size_t kTxConfirmLength = 10;
constexpr uint8_t kTxSent = 0;
constexpr uint8_t kTxNoAck = 1;       // retry limit reached
constexpr uint8_t kTxBadRequest = 2;  // the request or its body chain did not fit the layout

// ---- MibConfirm --------------------------------------------------------------------------
constexpr uint16_t kMibStatus = 4;
constexpr uint16_t kMibId = 6;
constexpr uint16_t kMibValue = 8;
constexpr size_t kMibConfirmLength = 108;

// ---- management confirms -------------------------------------------------------------------
constexpr uint16_t kResult = 4;         // associate, join, scan, start, site confirms
constexpr uint16_t kAssociationId = 6;  // associate confirm
constexpr size_t kAssociateConfirmLength = 8;
constexpr uint16_t kAuthAlgorithm = 4;  // authenticate confirm
constexpr uint16_t kAuthResult = 6;
constexpr uint16_t kAuthPeer = 8;
constexpr size_t kAuthenticateConfirmLength = 14;
constexpr size_t kResultConfirmLength = 6;  // join and start confirms
constexpr uint16_t kScanDescription = 22;
constexpr size_t kScanConfirmLength = 96;
constexpr uint16_t kSiteReport = 6;
constexpr size_t kSiteReportLength = 101;
constexpr size_t kSiteConfirmLength = 108;
constexpr size_t kHeadOnlyLength = 4;  // disconnects and the resync confirm

// ---- RxIndication
// --------------------------------------------------------------------------------
constexpr uint16_t kRxFrameAddress = 4;
constexpr uint16_t kRxFrameLength = 6;  // body length + 28
constexpr uint16_t kRxRate = 8;         // in 500 kbit/s units
constexpr uint16_t kRxSignal = 9;       // dBm, signed
constexpr uint16_t kRxChannel = 10;
constexpr uint16_t kRxDestination = 11;
constexpr uint16_t kRxSource = 17;
constexpr size_t kRxIndicationLength = 24;
constexpr uint16_t kRxOverhead = 28;

}  // namespace orvanwl::fw::evt

// The blocks of a received frame (each 256 bytes, the firmware's own).
namespace orvanwl::fw::rxblock {
constexpr uint16_t kLink = 2;    // next block of the frame; 0 in the last
constexpr uint16_t kIndex = 4;   // the block's position in its chain, from 0
constexpr uint16_t kInfo = 7;    // first block: the receive information byte
constexpr uint16_t kHeader = 8;  // first block: the 24-byte 802.11 MAC header as received
constexpr size_t kHeaderLength = 24;
constexpr uint16_t kFirstBody = 46;
constexpr size_t kFirstCapacity = 210;
constexpr uint16_t kNextBody = 5;
constexpr size_t kNextCapacity = 251;
constexpr size_t kMaxBody = 2312;

// Blocks a body of `length` bytes takes.
constexpr size_t blocksFor(size_t length) {
  return length <= kFirstCapacity
             ? 1
             : 1 + (length - kFirstCapacity + kNextCapacity - 1) / kNextCapacity;
}
}  // namespace orvanwl::fw::rxblock

// The BSS description a scan confirm carries at offsets 22..94 (73 bytes).
// Offsets here count from the start of the description (event offset - 22).
// A join request sends its first 72 bytes back.
namespace orvanwl::fw::desc {
constexpr uint16_t kBeaconPeriod = 0;  // 2
constexpr uint16_t kDtimPeriod = 2;    // 1
constexpr uint16_t kCapability = 4;    // 2: bit 0 ESS, bit 1 IBSS
constexpr uint16_t kBssType = 6;       // 1: 0 infrastructure, 1 independent
constexpr uint16_t kBssid = 7;         // 6
constexpr uint16_t kSsid = 13;         // 34: SSID element id, length, 32 bytes
constexpr uint16_t kDsElement = 47;    // 3: 3, 1, channel
constexpr uint16_t kChannel = 49;
constexpr uint16_t kTimestamp = 50;    // 8: the BSS's timer when heard
constexpr uint16_t kIbssElement = 58;  // 4: 6, 2, ATIM window
constexpr uint16_t kAtimWindow = 60;   // 2
constexpr uint16_t kRates = 62;        // 10: supported-rates element
constexpr uint16_t kSignal = 72;       // 1: signal in dBm, signed (not sent back by a join)
constexpr size_t kLength = 73;
constexpr uint16_t kCapabilityEss = 0x0001;
constexpr uint16_t kCapabilityIbss = 0x0002;
}  // namespace orvanwl::fw::desc
