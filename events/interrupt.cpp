// The card's interrupt: the service routine that claims it, the deferred
// handler that acknowledges it and drains the event queue, and the enable and
// disable handlers NDIS calls around them.
#include <cstdint>

#include "card/card.h"
#include "card/card_layout.h"
#include "events/events.h"
#include "ndis.h"

VOID WLAIsr(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
            NDIS_HANDLE MiniportAdapterContext) {
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  BOOLEAN ours = FALSE;
  if (adapter->InterruptArmed != 0) {
    // The line is shared: the status is read first and the card is masked
    // only when the request is its own, so another device's interrupt leaves
    // the card's enable bit alone. Only the control register is touched; a
    // window transfer may be in progress on another processor.
    uint8_t status = CardReadControl(adapter);
    if ((status & WLA_CONTROL_INTERRUPT) != 0) {
      CardWriteControl(adapter, WLA_CONTROL_RUN);
      ours = TRUE;
    }
  }
  *InterruptRecognized = ours;
  *QueueMiniportHandleInterrupt = ours;
}

VOID WLAHandleInterrupt(NDIS_HANDLE MiniportAdapterContext) {
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  uint8_t value = CardReadControl(adapter);
  if ((value & WLA_CONTROL_INTERRUPT) == 0) return;
  // Acknowledge before draining, with the interrupt kept disabled: an event
  // posted during the drain raises the request again, and NDIS re-enables the
  // interrupt once this handler has returned.
  CardWriteControl(adapter, static_cast<uint8_t>((value & ~WLA_CONTROL_INTERRUPT_ENABLE) |
                                                 WLA_CONTROL_INTERRUPT));
  WLAConfirmDpc(adapter);
}

VOID WLAEnableInterrupt(NDIS_HANDLE MiniportAdapterContext) {
  CardWriteControl(static_cast<PWLA_ADAPTER>(MiniportAdapterContext), WLA_CONTROL_INTERRUPT_ENABLE);
}

VOID WLADisableInterrupt(NDIS_HANDLE MiniportAdapterContext) {
  CardWriteControl(static_cast<PWLA_ADAPTER>(MiniportAdapterContext), WLA_CONTROL_RUN);
}
