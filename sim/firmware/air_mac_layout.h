// The numbers and layouts of the firmware's 802.11 MAC engine (sim/firmware/air_mac.h) that the
// host sees: how it reads the time fields of the requests, the channels it scans, the results
// and statuses it reports, the site report, and what the MIB counters count.
//
// The BSS description a scan confirm carries (73 bytes at event offset 22) is laid out in
// sim/firmware/events.h (namespace desc): beacon period at 0, DTIM period at 2, capability at 4,
// BSS type at 6, BSSID at 7, SSID element at 13, DS element at 47 (channel at 49), the BSS's
// timestamp at 50 (8 bytes, the TSF of the beacon or probe response heard), IBSS element at 58
// (ATIM window at 60), supported-rates element at 62 (id, length, up to 8 rates) and the signal
// in dBm at 72. The engine fills every field from the beacon or probe response it heard.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/core/world.h"
#include "sim/firmware/reg_domains.h"

namespace orvanwl::fw::airmac {

// ---- time ------------------------------------------------------------------------------------
// Every time field of a request (scan channel times, authenticate and associate failure
// timeouts, beacon periods) counts 802.11 time units of 1024 us. The join timeout counts beacon
// periods of the BSS joined.
constexpr Micros kTimeUnit = 1024;
constexpr uint16_t kDefaultChannelTime = 100;      // TU per channel when the scan gives 0
constexpr uint16_t kDefaultJoinTimeout = 10;       // beacon periods when the join gives 0
constexpr uint16_t kDefaultBeaconPeriod = 100;     // TU when a start or description gives 0
constexpr uint16_t kDefaultFailureTimeout = 1000;  // TU when an authenticate/associate gives 0
constexpr unsigned kResyncBeaconPeriods = 2;       // a resync waits this long for a beacon
constexpr unsigned kDefaultBeaconLossLimit = 8;    // silent beacon periods before a disconnect
constexpr Micros kConfirmDelay = 50;               // start, site and resync confirms

constexpr Micros tu(uint32_t units) { return Micros(units) * kTimeUnit; }

// ---- scanning --------------------------------------------------------------------------------
// Each channel of the regulatory domain, in ascending order: tune, send a probe request (the
// request's SSID element; length 0 is the wildcard), listen for the minimum channel time
// (offset 6) and, when anything was heard on the channel, on up to the maximum channel time
// (offset 8). One ScanConfirm (result 0) per BSSID the first time it is heard in this scan,
// whatever its type (the host filters), then one ScanConfirm with result 2.
struct ChannelRange {
  uint8_t first;
  uint8_t last;
};
// An unknown domain scans the FCC channels.
constexpr ChannelRange channelsOf(uint8_t code) {
  const RegDomain* domain = regDomain(code);
  if (domain == nullptr) domain = regDomain(0x10);
  return {domain->firstChannel, domain->lastChannel};
}

// ---- management confirm results (ResultCode) ---------------------------------------------------
// 0 success; 1 (evt::kResultFailure) the request could not be carried out (channel out of
// 1..14, the peer never acknowledged); 3 (evt::kResultTimeout) no beacon or answer in time;
// 4 (evt::kResultRefused) the access point answered with a non-zero status, or deauthenticated
// or disassociated the station while it asked. The 802.11 status code of a refusal is not
// reported. An authenticate confirm also carries the algorithm at offset 4 and the peer at 8; an
// associate confirm carries the association id at offset 6.

// ---- disconnect indications ----------------------------------------------------------------
// A station associated with an access point posts evt::kDisconnect (type 0) after
// kDefaultBeaconLossLimit (configurable) beacon periods in a row in which it heard nothing of its
// access point: no beacon, no frame sent by it and no acknowledgement of a frame sent to it. It
// posts evt::kDeauthenticated (8) when the access point deauthenticates it and
// evt::kDisassociated (10) when it disassociates it.

// ---- TxConfirm statuses beyond evt:: -----------------------------------------------------------
constexpr uint8_t kTxNoNetwork = 3;  // not associated, joined or started (or scanning): not sent
constexpr uint8_t kTxAborted = 4;    // the radio left the channel before the frame was done

// ---- 802.11 codes the engine sends -------------------------------------------------------------
constexpr uint16_t kStatusUnsupportedAlgorithm = 13;
constexpr uint16_t kStatusTooManyStations = 17;
constexpr uint16_t kReasonNotAuthenticated = 6;  // class 2 frame from a station not authenticated
constexpr uint16_t kReasonNotAssociated = 7;     // class 3 frame from a station not associated
constexpr uint16_t kAidBits = 0xC000;            // set in the association id field on the air
constexpr uint16_t kMaxAid = 2007;

// ---- site report: 101 bytes at offset 6 of a SiteConfirm (result always 0)
// ------------------------- Statistics count from the last join or start; signal, noise and rate
// are those of the last beacon heard from the BSS (of the last frame heard at all for an access
// point).
namespace site {
constexpr size_t kBssid = 0;           // 6: current BSSID, zero when none
constexpr size_t kChannel = 6;         // 1: channel the radio is on
constexpr size_t kRole = 7;            // 1: kRole* below
constexpr size_t kState = 8;           // 1: kState* bits
constexpr size_t kSignal = 9;          // 1: dBm, signed
constexpr size_t kNoise = 10;          // 1: dBm, signed
constexpr size_t kRate = 11;           // 1: 500 kbit/s units
constexpr size_t kBeaconPeriod = 12;   // 2: TU
constexpr size_t kAssociationId = 14;  // 2: station: the id given by the access point
constexpr size_t kBeaconsHeard = 16;   // 4
constexpr size_t kBeaconsMissed = 20;  // 4: beacon periods that passed without one while associated
constexpr size_t kTxFrames = 24;       // 4: data frames acknowledged (or group frames sent)
constexpr size_t kTxRetries = 28;      // 4: retransmissions of data frames
constexpr size_t kTxFailures = 32;     // 4: data frames not sent
constexpr size_t kRxFrames = 36;       // 4: data frames handed to the host
constexpr size_t kDuplicates = 40;     // 4: frames dropped as duplicates
constexpr size_t kFcsErrors = 44;      // 4: damaged frames on the channel
constexpr size_t kAckFailures = 48;    // 4: expected ACKs that did not come
constexpr size_t kStations = 52;       // 2: access point: stations associated
constexpr size_t kSsidElement = 54;    // 34: SSID element of the BSS (id, length, 32 bytes)
constexpr size_t kLength = 101;        // bytes 88..100 are 0

constexpr uint8_t kRoleNone = 0;
constexpr uint8_t kRoleStation = 1;      // member of an infrastructure BSS
constexpr uint8_t kRoleIndependent = 2;  // member of an independent BSS
constexpr uint8_t kRoleAccessPoint = 3;

constexpr uint8_t kStateSynchronised = 0x01;
constexpr uint8_t kStateAuthenticated = 0x02;
constexpr uint8_t kStateAssociated = 0x04;
constexpr uint8_t kStateScanning = 0x08;
}  // namespace site

// ---- MIB counters 0x1D..0x28 (fw::mib), 32 bits each, since the firmware booted
// ----------------------
//   0x1D kTxFrames       data frames acknowledged, or group data frames sent
//   0x1E kTxFailures     data frames not sent: retry limit, no network, aborted, bad request
//   0x1F kRxFrames       data frames handed to the host (RxIndication)
//   0x20 kRxDropped      data frames received for the host but dropped (no room on the card)
//   0x21 kTxRetries      retransmissions of data frames
//   0x22 kRequestsServed request-queue entries the firmware handled
//   0x23 kEventsPosted   event-queue entries the firmware posted
//   0x24 kAckFailures    ACKs expected and not received, for every individually addressed frame
//                        (data and management); a missing CTS is an RTS failure instead
//   0x25 kRtsSuccesses   RTS frames answered by a CTS (frames whose MPDU with FCS is longer
//                        than the RTS threshold, MIB 0x15, go with RTS/CTS)
//   0x26 kRtsFailures    RTS frames that got no CTS (each is tried again like a retransmission)
//   0x27 kDuplicates     frames addressed to the card dropped as retransmitted duplicates
//   0x28 kFcsErrors      frames on the card's channel that arrived damaged (collisions)
// 0x1D..0x23 are counted by the firmware's host side, 0x24..0x28 by the engine.

}  // namespace orvanwl::fw::airmac
