// The hang check, the reset handler, and the halt handler with its shutdown.
#include <cstdint>

#include "card/card.h"
#include "card/card_layout.h"
#include "driver/driver.h"
#include "driver/lifecycle.h"
#include "events/events.h"
#include "ndis.h"
#include "transmit/transmit.h"

BOOLEAN WLACheckForHang(NDIS_HANDLE MiniportAdapterContext) {
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  if (adapter->NetworkType == WLA_NETWORK_TYPE_OWN) (void)GetTable(adapter);
  // A restart that could not post its first request left the adapter with
  // nothing to move it on: ask for a reset, which restarts it again (one
  // restart per check).
  if (adapter->RestartPending != 0) return TRUE;

  uint16_t word = CardReadWord(adapter, WLA_CARD_HANG_CHECK_WORD);
  if (adapter->HangCheckSample != 0 && adapter->HangCheckSample != word) {
    // Changed: report it once; the next check takes a fresh sample.
    adapter->HangCheckSample = 0;
    return TRUE;
  }
  if (adapter->HangCheckSample == 0) adapter->HangCheckSample = word;
  // The firmware runs: a connection request that found no room before is
  // posted again now.
  WLARetryFollowUp(adapter);
  return FALSE;
}

NDIS_STATUS WLAReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext) {
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  *AddressingReset = TRUE;
  adapter->Disconnected = 1;
  adapter->ResetInProgress = 1;
  DbgPrint("WLAReset\n");
  CardWriteControl(adapter, WLA_CONTROL_HOLD_RESET);

  // Frames still waiting are not sent; each is completed once as failed.
  WLAFlushSendQueue(adapter, NDIS_STATUS_FAILURE);
  adapter->SendQueueHead = nullptr;
  adapter->SendQueueTail = nullptr;

  KeStallExecutionProcessor(WLA_RESET_WAIT_US);
  // The restart rebuilds the queues and the pool: what was outstanding is
  // abandoned.
  bool up = CardReset(adapter);
  adapter->ResetInProgress = 0;
  return up ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

namespace {

VOID WLAShutdown(PWLA_ADAPTER Adapter) {
  if (Adapter->NetworkType != WLA_NETWORK_TYPE_INDEPENDENT) (void)MgmtDeauthetication(Adapter);
}

}  // namespace

VOID WLAHalt(NDIS_HANDLE MiniportAdapterContext) {
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  adapter->InterruptArmed = 0;
  DbgPrint("WLAHalt\n");
  adapter->Disconnected = 1;
  adapter->ResetInProgress = 1;
  WLAShutdown(adapter);
  CardWriteControl(adapter, WLA_CONTROL_HOLD_RESET);
  NdisMDeregisterInterrupt(&adapter->Interrupt);
  KeStallExecutionProcessor(WLA_HALT_WAIT_US);
  NdisMDeregisterIoPortRange(adapter->MiniportAdapterHandle, adapter->IoBaseAddress,
                             WLA_PORT_RANGE_LENGTH,
                             reinterpret_cast<PVOID>(static_cast<uintptr_t>(adapter->IoPort)));

  // Packets still queued are completed once as failed before the record goes.
  WLAFlushSendQueue(adapter, NDIS_STATUS_FAILURE);

  if (WLAMiniportBlock.AdapterList == adapter) {
    WLAMiniportBlock.AdapterList = adapter->NextAdapter;
  } else {
    for (PWLA_ADAPTER p = WLAMiniportBlock.AdapterList; p != nullptr; p = p->NextAdapter) {
      if (p->NextAdapter == adapter) {
        p->NextAdapter = adapter->NextAdapter;
        break;
      }
    }
  }
  NdisFreeMemory(adapter, sizeof(WLA_ADAPTER), 0);
}
