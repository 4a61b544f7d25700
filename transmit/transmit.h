// The transmit path: the send queue, LLC conversion, the copy of a packet to
// the card and the data request. Calls the card only.
#pragma once

#include <cstdint>

#include "driver/adapter.h"

// ---- transmit/llc.cpp ---------------------------------------------------------
// True when frames are converted (LLC conversion rule).
bool WLAFramesConverted(PWLA_ADAPTER Adapter);
// ---- transmit/send_queue.cpp --------------------------------------------------
NDIS_STATUS WLASend(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT Flags);
bool WLADoNextSend(PWLA_ADAPTER Adapter);
// Completes every packet still on the send queue and empties it.
void WLAFlushSendQueue(PWLA_ADAPTER Adapter, NDIS_STATUS Status);
// ---- transmit/data_request.cpp -------------------------------------------
// A write position in a frame body chain: the body starts at byte 52 of the
// first block (204 bytes there) and goes on from byte 2 of each further block.
struct WLA_BODY_WRITER {
  uint16_t Block;
  uint16_t Write;
  uint32_t Room;
  uint32_t Written;
};
void CardBodyStart(WLA_BODY_WRITER* Writer, uint16_t Body);
// Writes Count bytes on, one window transfer per block they touch; returns
// how many fit (fewer only when the chain ends early).
uint32_t CardBodyWrite(PWLA_ADAPTER Adapter, WLA_BODY_WRITER* Writer, const uint8_t* Data,
                       uint32_t Count);
// Writes the data request for a complete body chain and posts it; Addresses
// is the destination and the source (12 bytes).
void CardPostDataRequest(PWLA_ADAPTER Adapter, uint16_t Request, uint16_t Body, uint32_t BodyLength,
                         const uint8_t* Addresses);
// ---- transmit/copy_down.cpp ---------------------------------------------------
bool CardCopyDownPacket(PWLA_ADAPTER Adapter, PNDIS_PACKET Packet);
// ---- transmit/forward.cpp -----------------------------------------------------
bool CardForwardPacket(PWLA_ADAPTER Adapter);
