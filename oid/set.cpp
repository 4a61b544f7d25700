// The set handler: the packet filter, the lookahead and the multicast list
// from the platform, and the requests by which a configuration utility drives
// the adapter (scan, site report, restart, relay mode, network settings and
// the firmware update).
#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "ndis.h"
#include "oid/oid.h"
#include "oid/wla_oids.h"
#include "transmit/transmit.h"

namespace {

NDIS_STATUS DispatchSetPacketFilter(PWLA_ADAPTER Adapter);

// Tries of a request to the card before the set handler gives up.
constexpr uint32_t kRequestTries = 3000;

// Utility operations, as kept in UtilityRequest.
constexpr uint8_t kUtilityNone = 0;
constexpr uint8_t kUtilityScan = 0x28;
constexpr uint8_t kUtilitySiteReport = 0x2D;

constexpr uint8_t kRelayNetworkType = 10;

uint16_t LoadLe16(const uint8_t* Source) {
  return static_cast<uint16_t>(Source[0] | Source[1] << 8);
}

uint32_t LoadLe32(const uint8_t* Source) {
  return static_cast<uint32_t>(Source[0]) | static_cast<uint32_t>(Source[1]) << 8 |
         static_cast<uint32_t>(Source[2]) << 16 | static_cast<uint32_t>(Source[3]) << 24;
}

// The outcome of one request, with what the caller is told it read and
// still needs.
struct SetOutcome {
  NDIS_STATUS Status;
  uint32_t Read;
  uint32_t Needed;
};

SetOutcome Refuse(NDIS_STATUS Status) { return {Status, 0, 0}; }

SetOutcome TooShort(uint32_t Needed) { return {NDIS_STATUS_INVALID_LENGTH, 0, Needed}; }

// A request that was applied; its effects stay even when the card did not
// take it (Status then a failure).
SetOutcome Applied(NDIS_STATUS Status, uint32_t Length) { return {Status, Length, 0}; }

SetOutcome SetPacketFilter(PWLA_ADAPTER Adapter, const uint8_t* Buffer, uint32_t Length) {
  if (Length != 4) {
    return Refuse(NDIS_STATUS_INVALID_LENGTH);
  }
  uint32_t Filter = LoadLe32(Buffer);
  if ((Filter & 0xFFFF & WLA_UNSUPPORTED_PACKET_TYPES) != 0) {
    return {NDIS_STATUS_NOT_SUPPORTED, 4, 0};
  }
  Adapter->PacketFilter = Filter;
  return Applied(DispatchSetPacketFilter(Adapter), Length);
}

SetOutcome SetMulticastList(PWLA_ADAPTER Adapter, const uint8_t* Buffer, uint32_t Length) {
  if (Length % WLA_MULTICAST_ADDRESS_SIZE != 0) {
    return Refuse(NDIS_STATUS_INVALID_LENGTH);
  }
  uint32_t Capacity = Adapter->MulticastListMax * WLA_MULTICAST_ADDRESS_SIZE;
  if (Capacity > WLA_MULTICAST_LIST_SIZE) {
    Capacity = WLA_MULTICAST_LIST_SIZE;
  }
  if (Length > Capacity) {
    return {NDIS_STATUS_MULTICAST_FULL, 0, Capacity};
  }
  if (Length > 0) {
    memcpy(Adapter->MulticastList, Buffer, Length);
  }
  return Applied(NDIS_STATUS_SUCCESS, Length);
}

// Scan for networks on behalf of a utility: the descriptions found collect
// in the site table. Sends are dropped until the card is restarted.
SetOutcome UtilityScan(PWLA_ADAPTER Adapter, const uint8_t* Buffer, uint32_t Length) {
  if (Length < WLA_SCAN_REQUEST_LENGTH) {
    return TooShort(WLA_SCAN_REQUEST_LENGTH);
  }
  uint16_t ScanTime = LoadLe16(Buffer);
  Adapter->Disconnected = 1;
  Adapter->UtilityRequest = kUtilityScan;
  // The utility takes the adapter over: a restart that failed before, or a
  // connection request that was not posted, is not tried again behind its
  // back.
  CardCancelRetries(Adapter);
  for (uint32_t Try = 0; Try < kRequestTries; ++Try) {
    if (MgmtScan(Adapter, ScanTime)) {
      return Applied(NDIS_STATUS_SUCCESS, Length);
    }
  }
  return Applied(NDIS_STATUS_FAILURE, Length);
}

// A site report: resynchronise first; the resync confirm asks for the report.
SetOutcome UtilitySiteReport(PWLA_ADAPTER Adapter, uint32_t Length) {
  Adapter->Disconnected = 1;
  Adapter->UtilityRequest = kUtilitySiteReport;
  CardCancelRetries(Adapter);
  for (uint32_t Try = 0; Try < kRequestTries; ++Try) {
    if (MgmtResync(Adapter)) {
      return Applied(NDIS_STATUS_SUCCESS, Length);
    }
  }
  return Applied(NDIS_STATUS_FAILURE, Length);
}

// Restarts the card and the connection from the start. The card restarts
// empty: no transmit confirmation will come to feed the send queue again, so
// the frames waiting in it are completed now as failed, not sent, as the
// reset handler completes them.
SetOutcome UtilityReset(PWLA_ADAPTER Adapter, uint32_t Length) {
  Adapter->UtilityRequest = kUtilityNone;
  Adapter->Disconnected = 1;
  WLAFlushSendQueue(Adapter, NDIS_STATUS_FAILURE);
  return Applied(CardReset(Adapter) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE, Length);
}

// Takes the network settings of a configuration record; they are used at the
// next card restart and by the next management requests.
SetOutcome SetConfiguration(PWLA_ADAPTER Adapter, const uint8_t* Buffer, uint32_t Length) {
  if (Length < WLA_CONFIG_SET_LENGTH) {
    return TooShort(WLA_CONFIG_SET_LENGTH);
  }
  if (Buffer[WLA_CONFIG_SSID_LENGTH] > WLA_SSID_SIZE) {
    return Refuse(NDIS_STATUS_INVALID_DATA);
  }
  Adapter->DefaultChannel = Buffer[WLA_CONFIG_DEFAULT_CHANNEL];
  Adapter->NetworkType = Buffer[WLA_CONFIG_NETWORK_TYPE];
  Adapter->SsidElementId = Buffer[WLA_CONFIG_SSID_ELEMENT_ID];
  Adapter->SsidLength = Buffer[WLA_CONFIG_SSID_LENGTH];
  memcpy(Adapter->Ssid, Buffer + WLA_CONFIG_SSID, WLA_CONFIG_SSID_SIZE);
  Adapter->RTSThreshold = LoadLe16(Buffer + WLA_CONFIG_RTS_THRESHOLD);
  return Applied(NDIS_STATUS_SUCCESS, Length);
}

SetOutcome FlashWrite(PWLA_ADAPTER Adapter, const uint8_t* Buffer, uint32_t Length) {
  if (Length < WLA_FLASH_REQUEST_HEAD_SIZE) {
    return TooShort(WLA_FLASH_REQUEST_HEAD_SIZE);
  }
  uint32_t Count = LoadLe32(Buffer + WLA_FLASH_REQUEST_COUNT);
  if (Length - WLA_FLASH_REQUEST_HEAD_SIZE < Count) {
    uint32_t Needed = Count > UINT32_MAX - WLA_FLASH_REQUEST_HEAD_SIZE
                          ? UINT32_MAX
                          : Count + WLA_FLASH_REQUEST_HEAD_SIZE;
    return TooShort(Needed);
  }
  // The update holds the card in reset until the utility restarts it.
  CardCancelRetries(Adapter);
  return Applied(CardFlashUpdate(Adapter, Buffer, Length), Length);
}

SetOutcome Dispatch(PWLA_ADAPTER Adapter, NDIS_OID Oid, const uint8_t* Buffer, uint32_t Length,
                    bool* KeepCallerCounts) {
  switch (Oid) {
    case OID_GEN_CURRENT_PACKET_FILTER:
      return SetPacketFilter(Adapter, Buffer, Length);
    case OID_GEN_CURRENT_LOOKAHEAD: {
      if (Length != 4) {
        return Refuse(NDIS_STATUS_INVALID_LENGTH);
      }
      uint32_t Lookahead = LoadLe32(Buffer);
      if (Lookahead > WLA_MAXIMUM_LOOKAHEAD) {
        *KeepCallerCounts = true;
        return Refuse(NDIS_STATUS_INVALID_LENGTH);
      }
      Adapter->CurrentLookahead = Lookahead;
      return Applied(NDIS_STATUS_SUCCESS, Length);
    }
    case OID_802_3_MULTICAST_LIST:
      return SetMulticastList(Adapter, Buffer, Length);
    case OID_WLA_SCAN:
      return UtilityScan(Adapter, Buffer, Length);
    case OID_WLA_SITE_REPORT:
      return UtilitySiteReport(Adapter, Length);
    case OID_WLA_RESET:
      return UtilityReset(Adapter, Length);
    case OID_WLA_RELAY_MODE:
      Adapter->NetworkType = kRelayNetworkType;
      return UtilityReset(Adapter, Length);
    case OID_WLA_SET_CONFIGURATION:
      return SetConfiguration(Adapter, Buffer, Length);
    case OID_WLA_FLASH_WRITE:
      return FlashWrite(Adapter, Buffer, Length);
    default:
      return Refuse(NDIS_STATUS_INVALID_OID);
  }
}

}  // namespace

NDIS_STATUS WLASetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                              PVOID InformationBuffer, ULONG InformationBufferLength,
                              PULONG BytesRead, PULONG BytesNeeded) {
  PWLA_ADAPTER Adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  bool KeepCallerCounts = false;
  SetOutcome Outcome = Dispatch(Adapter, Oid, static_cast<const uint8_t*>(InformationBuffer),
                                InformationBufferLength, &KeepCallerCounts);
  if (!KeepCallerCounts) {
    *BytesRead = Outcome.Read;
    *BytesNeeded = Outcome.Needed;
  }
  return Outcome.Status;
}

namespace {

NDIS_STATUS DispatchSetPacketFilter(PWLA_ADAPTER Adapter) {
  // The filter is applied by the platform's Ethernet filter on receive; the
  // card receives every frame, so nothing goes to the card.
  (void)Adapter;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace
