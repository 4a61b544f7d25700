// The event drain: takes the card's events one at a time, dispatches each by
// its type, gives the entry back, and between events takes back the blocks of
// requests the card has finished.
#include <cstdint>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/request_layout.h"
#include "events/event_layout.h"
#include "events/events.h"
#include "ndis.h"
#include "transmit/transmit.h"

namespace {

void HandleTxConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_TX_CONFIRM_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  uint16_t chain = WlaGetLe16(event + WLA_TX_CONFIRM_CHAIN);
  FreeBuffer256(Adapter, &chain);
  if (event[WLA_TX_CONFIRM_STATUS] == 0) {
    Adapter->XmitOkCount += 1;
  } else {
    Adapter->XmitErrorCount += 1;
  }
  // Blocks have come back: packets waiting for room can go now.
  WLADoNextSend(Adapter);
}

void HandleMibConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_MIB_CONFIRM_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  if (WlaGetLe16(event + WLA_MIB_CONFIRM_STATUS) != 0) return;
  CardStoreMibConfirm(Adapter, event);
}

void DispatchEvent(PWLA_ADAPTER Adapter, uint8_t EventType, uint16_t BlockAddress) {
  switch (EventType) {
    case WLA_EVENT_TX_CONFIRM:
      HandleTxConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_RX_INDICATION:
      WLAHandleRxIndication(Adapter, BlockAddress);
      break;
    case WLA_EVENT_MIB_CONFIRM:
      HandleMibConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_DISCONNECT_0:
    case WLA_EVENT_DISCONNECT_8:
    case WLA_EVENT_DISCONNECT_10:
    case WLA_EVENT_ASSOCIATE_CONFIRM:
    case WLA_EVENT_AUTHENTICATE_CONFIRM:
    case WLA_EVENT_JOIN_CONFIRM:
    case WLA_EVENT_SCAN_CONFIRM:
    case WLA_EVENT_START_CONFIRM:
    case WLA_EVENT_RESYNC_CONFIRM:
    case WLA_EVENT_SITE_CONFIRM:
      WLAHandleConnectionEvent(Adapter, EventType, BlockAddress);
      break;
    default:
      // Not an event the host acts on; it is still given back.
      break;
  }
}

}  // namespace

BOOLEAN WLAConfirmDpc(PWLA_ADAPTER Adapter) {
  Adapter->ReceiveIndicated = 0;
  for (uint32_t pass = 0; pass < WLA_DRAIN_MAX_PASSES; ++pass) {
    if (Adapter->ResetInProgress != 0) break;
    bool active = false;

    uint16_t block = 0;
    if (CardPeekEvent(Adapter, WlaEntryExact80, &block)) {
      uint8_t type = CardReadByte(Adapter, static_cast<uint16_t>(block + WLA_EVENT_TYPE_OFFSET));
      DispatchEvent(Adapter, type, block);
      // Only now does the entry, with the event's blocks, go back to the card.
      CardReturnEvent(Adapter);
      active = true;
    }
    if (CardReclaimRequest(Adapter, WlaEntryExact80)) active = true;
    if (!active) break;
  }

  if (Adapter->ReceiveIndicated != 0) {
    PNDIS_MINIPORT_BLOCK miniport =
        static_cast<PNDIS_MINIPORT_BLOCK>(Adapter->MiniportAdapterHandle);
    EthFilterDprIndicateReceiveComplete(miniport->EthDB);
    Adapter->ReceiveIndicated = 0;
  }
  return TRUE;
}
