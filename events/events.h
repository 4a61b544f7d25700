// The card's events: the interrupt, the event drain, connection handling and
// receive. Calls the transmit path and the card.
#pragma once

#include <cstdint>

#include "driver/adapter.h"

// ---- events/interrupt.cpp -----------------------------------------------------
VOID WLAIsr(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
            NDIS_HANDLE MiniportAdapterContext);
VOID WLAHandleInterrupt(NDIS_HANDLE MiniportAdapterContext);
VOID WLAEnableInterrupt(NDIS_HANDLE MiniportAdapterContext);
VOID WLADisableInterrupt(NDIS_HANDLE MiniportAdapterContext);
// ---- events/event_drain.cpp ---------------------------------------------------
BOOLEAN WLAConfirmDpc(PWLA_ADAPTER Adapter);
// ---- events/connection.cpp ----------------------------------------------------
// Dispatches a management confirm or disconnect indication by event type.
void WLAHandleConnectionEvent(PWLA_ADAPTER Adapter, uint8_t EventType, uint16_t BlockAddress);
// Posts again the follow-up request the connection handling could not post
// (FollowUpPending), by the same rule; called by the hang check.
void WLARetryFollowUp(PWLA_ADAPTER Adapter);
// ---- events/receive.cpp -------------------------------------------------------
void WLAHandleRxIndication(PWLA_ADAPTER Adapter, uint16_t BlockAddress);
NDIS_STATUS WLATransferData(PNDIS_PACKET Packet, PUINT BytesTransferred,
                            NDIS_HANDLE MiniportAdapterContext, NDIS_HANDLE MiniportReceiveContext,
                            UINT ByteOffset, UINT BytesToTransfer);
