// Card bring-up: the start sequence, the mode byte, the control block, the
// buffer pool, the station address by polling, the interrupt, and the first
// management request.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"
#include "card/request_layout.h"
#include "driver/lifecycle.h"
#include "ndis.h"

namespace {

bool CardRestart(PWLA_ADAPTER Adapter);

void LogBringUpFailure(PWLA_ADAPTER Adapter, uint32_t Site) {
  NdisWriteErrorLogEntry(Adapter->MiniportAdapterHandle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION,
                         1, Site);
}

void ControlStep(PWLA_ADAPTER Adapter, uint8_t Value) {
  CardWriteControl(Adapter, Value);
  KeStallExecutionProcessor(WLA_START_STEP_US);
}

// The first request after a restart: a network of our own, or a scan.
bool PostFirstRequest(PWLA_ADAPTER Adapter) {
  if (Adapter->NetworkType == WLA_NETWORK_TYPE_OWN) return MgmtStart(Adapter);
  return MgmtScan(Adapter, WLA_BRING_UP_SCAN_TIME);
}

// CardInitialize and CardReset differ only in their error-log values.
// A restart whose card runs but whose first request could not be posted is
// tried again by a later hang check (RestartPending); one whose card does not
// come up is not.
bool BringUp(PWLA_ADAPTER Adapter, uint32_t RestartSite, uint32_t FirstRequestSite) {
  // The connection starts anew: a follow-up the old one could not post is
  // not wanted any more.
  CardCancelRetries(Adapter);
  if (!CardRestart(Adapter)) {
    LogBringUpFailure(Adapter, RestartSite);
    return false;
  }
  for (uint32_t attempt = 0; attempt < WLA_FIRST_REQUEST_TRIES; ++attempt) {
    if (PostFirstRequest(Adapter)) return true;
  }
  LogBringUpFailure(Adapter, FirstRequestSite);
  Adapter->RestartPending = 1;
  return false;
}

}  // namespace

bool Full_Reset_188(PWLA_ADAPTER Adapter) {
  bool ready = false;
  for (uint32_t attempt = 0; attempt < WLA_START_ATTEMPTS && !ready; ++attempt) {
    ControlStep(Adapter, WLA_CONTROL_HOLD_RESET);
    ControlStep(Adapter, WLA_CONTROL_START_STEP);
    ControlStep(Adapter, WLA_CONTROL_RUN);
    ControlStep(Adapter, WLA_CONTROL_HOLD_RESET);
    ControlStep(Adapter, WLA_CONTROL_RUN);
    (void)CardReadBank(Adapter);
    for (uint32_t poll = 0; poll < WLA_READY_POLLS; ++poll) {
      KeStallExecutionProcessor(WLA_READY_POLL_US);
      CardWriteBank(Adapter, 0x00);
      KeStallExecutionProcessor(WLA_READY_POLL_US);
      if (CardReadBank(Adapter) == WLA_BANK_READY) {
        ready = true;
        break;
      }
    }
  }
  // The firmware publishes its control block during this wait.
  for (uint32_t i = 0; i < WLA_SETTLE_WAITS; ++i) KeStallExecutionProcessor(WLA_SETTLE_WAIT_US);
  return ready;
}

namespace {

bool CardRestart(PWLA_ADAPTER Adapter) {
  if (!Full_Reset_188(Adapter)) {
    LogBringUpFailure(Adapter, WLA_ERR_SITE_FULL_RESET);
    return false;
  }
  CardWriteByte(Adapter, WLA_CARD_START_MODE,
                Adapter->NetworkType == WLA_NETWORK_TYPE_OWN ? WLA_START_MODE_OWN_NETWORK
                                                             : WLA_START_MODE_STATION);

  Adapter->CardStatusByte = CardReadByte(Adapter, WLA_CARD_STATUS_BYTE);
  Adapter->RequestQueueBase = CardReadWord(Adapter, WLA_CARD_REQUEST_QUEUE_BASE);
  Adapter->RequestQueueEnd = CardReadWord(Adapter, WLA_CARD_REQUEST_QUEUE_LENGTH);
  Adapter->EventQueueBase = CardReadWord(Adapter, WLA_CARD_EVENT_QUEUE_BASE);
  Adapter->EventQueueEnd = CardReadWord(Adapter, WLA_CARD_EVENT_QUEUE_LENGTH);
  Adapter->FreeBufferHead = CardReadWord(Adapter, WLA_CARD_BUFFER_AREA_BASE);
  Adapter->BufferAreaLength = CardReadWord(Adapter, WLA_CARD_BUFFER_AREA_LENGTH);
  Adapter->BssIndexBase = CardReadWord(Adapter, WLA_CARD_BSS_INDEX_BASE);
  Adapter->BssIndexLength = CardReadWord(Adapter, WLA_CARD_BSS_INDEX_LENGTH);

  Adapter->RequestQueueEnd =
      static_cast<uint16_t>(Adapter->RequestQueueEnd + Adapter->RequestQueueBase);
  Adapter->RequestQueuePut = Adapter->RequestQueueBase;
  Adapter->RequestQueueReclaim = Adapter->RequestQueueBase;
  Adapter->EventQueueEnd = static_cast<uint16_t>(Adapter->EventQueueEnd + Adapter->EventQueueBase);
  Adapter->EventQueueGet = Adapter->EventQueueBase;

  CardBuildFreeList(Adapter);

  if (!CardReadEthernetAddress(Adapter)) {
    LogBringUpFailure(Adapter, WLA_ERR_SITE_ADDRESS);
    return false;
  }

  uint8_t control = CardReadControl(Adapter);
  CardWriteControl(Adapter, static_cast<uint8_t>(control | WLA_CONTROL_INTERRUPT_ENABLE |
                                                 WLA_CONTROL_INTERRUPT));

  std::memset(Adapter->BssTable, 0, sizeof(Adapter->BssTable));
  std::memset(Adapter->CurrentSsidElement, 0, sizeof(Adapter->CurrentSsidElement));
  std::memset(Adapter->CurrentBssid, 0, sizeof(Adapter->CurrentBssid));
  // The firmware runs and keeps its hang-check word now: the hang check's
  // first comparison is with this word, so a firmware that hangs before the
  // first check is found by it.
  Adapter->HangCheckSample = CardReadWord(Adapter, WLA_CARD_HANG_CHECK_WORD);
  return true;
}

}  // namespace

bool CardReadEthernetAddress(PWLA_ADAPTER Adapter) {
  uint8_t rts[2];
  WlaPutLe16(rts, Adapter->RTSThreshold);
  (void)CardSetMib(Adapter, WLA_MIB_RTS_THRESHOLD, sizeof(rts), rts);
  (void)CardGetMib(Adapter, WLA_MIB_REG_DOMAIN);
  (void)CardGetMib(Adapter, WLA_MIB_STATION_ADDRESS);

  // The card's interrupt is still disabled: the answers are polled for.
  bool arrived = false;
  for (uint32_t pass = 0; pass < WLA_ADDRESS_POLL_PASSES && !arrived; ++pass) {
    uint16_t block = 0;
    if (CardPeekEvent(Adapter, WlaEntryBit7, &block)) {
      uint8_t type = CardReadByte(Adapter, static_cast<uint16_t>(block + WLA_EVENT_TYPE_OFFSET));
      if (type == WLA_EVENT_MIB_CONFIRM) {
        uint8_t confirm[WLA_MIB_CONFIRM_LENGTH];
        CardWindowRead(Adapter, block, confirm, sizeof(confirm));
        // The poll stores only the two answers it asked for, by the same
        // rule as the event drain.
        uint16_t id = WlaGetLe16(confirm + WLA_MIB_CONFIRM_ID);
        if (WlaGetLe16(confirm + WLA_MIB_CONFIRM_STATUS) == 0 &&
            (id == WLA_MIB_STATION_ADDRESS || id == WLA_MIB_REG_DOMAIN)) {
          CardStoreMibConfirm(Adapter, confirm);
          arrived = arrived || id == WLA_MIB_STATION_ADDRESS;
        }
      }
      CardReturnEvent(Adapter);
    }
    (void)CardReclaimRequest(Adapter, WlaEntryBit7);
  }

  std::memcpy(Adapter->CurrentAddress, Adapter->PermanentAddress, sizeof(Adapter->CurrentAddress));
  return arrived;
}

bool CardInitialize(PWLA_ADAPTER Adapter) {
  DbgPrint("Card initial\n");
  return BringUp(Adapter, WLA_ERR_SITE_INIT_RESTART, WLA_ERR_SITE_INIT_FIRST_REQUEST);
}

void CardCancelRetries(PWLA_ADAPTER Adapter) {
  Adapter->RestartPending = 0;
  Adapter->FollowUpPending = 0;
}

bool CardReset(PWLA_ADAPTER Adapter) {
  return BringUp(Adapter, WLA_ERR_SITE_RESET_RESTART, WLA_ERR_SITE_RESET_FIRST_REQUEST);
}
