// The copy-down: one Ethernet frame from an NDIS packet becomes a data request
// for the card. The frame is converted by the LLC conversion rule and copied
// straight from the packet's buffers into a chain of card blocks; the request
// block names the chain, the frame length and the addresses.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"
#include "ndis.h"
#include "transmit/frame_layout.h"
#include "transmit/transmit.h"

namespace {

uint32_t Smaller(uint32_t A, uint32_t B) { return A < B ? A : B; }

// A read position in a packet: the current buffer and the offset in it.
struct WLA_PACKET_CURSOR {
  PNDIS_BUFFER Buffer;
  const uint8_t* Data;
  uint32_t Length;
  uint32_t Offset;
};

void CursorLoad(WLA_PACKET_CURSOR* Cursor, PNDIS_BUFFER Buffer) {
  Cursor->Buffer = Buffer;
  Cursor->Data = nullptr;
  Cursor->Length = 0;
  Cursor->Offset = 0;
  if (Buffer == nullptr) return;
  PVOID address = nullptr;
  UINT length = 0;
  NdisQueryBuffer(Buffer, &address, &length);
  Cursor->Data = static_cast<const uint8_t*>(address);
  Cursor->Length = address != nullptr ? length : 0;
}

// Moves past used-up and empty buffers; false when the packet has no more.
bool CursorReady(WLA_PACKET_CURSOR* Cursor) {
  while (Cursor->Buffer != nullptr && Cursor->Offset >= Cursor->Length) {
    PNDIS_BUFFER next = nullptr;
    NdisGetNextBuffer(Cursor->Buffer, &next);
    CursorLoad(Cursor, next);
  }
  return Cursor->Buffer != nullptr;
}

// Copies (Destination not null) or skips up to Count bytes across buffers;
// returns how many there were.
uint32_t CursorTake(WLA_PACKET_CURSOR* Cursor, uint8_t* Destination, uint32_t Count) {
  uint32_t taken = 0;
  while (taken < Count && CursorReady(Cursor)) {
    uint32_t piece = Smaller(Cursor->Length - Cursor->Offset, Count - taken);
    if (Destination != nullptr) {
      std::memcpy(Destination + taken, Cursor->Data + Cursor->Offset, piece);
    }
    Cursor->Offset += piece;
    taken += piece;
  }
  return taken;
}

}  // namespace

bool CardCopyDownPacket(PWLA_ADAPTER Adapter, PNDIS_PACKET Packet) {
  PNDIS_BUFFER first = nullptr;
  UINT total = 0;
  NdisQueryPacket(Packet, nullptr, nullptr, &first, &total);
  if (total == 0) return true;
  // A frame shorter than an Ethernet header, or longer than the card's
  // length fields can describe, is finished with without being sent.
  if (total < WLA_ETH_HEADER || total > WLA_MAX_PACKET_LENGTH) return true;

  // The header may be spread over several buffers.
  WLA_PACKET_CURSOR cursor;
  CursorLoad(&cursor, first);
  uint8_t header[WLA_ETH_HEADER];
  WLA_PACKET_CURSOR headerCursor = cursor;
  if (CursorTake(&headerCursor, header, sizeof(header)) < sizeof(header)) return true;
  uint16_t typeOrLength =
      static_cast<uint16_t>((header[WLA_ETH_TYPE] << 8) | header[WLA_ETH_TYPE + 1]);

  if (!CardRequestSlotFree(Adapter)) return false;
  uint16_t request = 0;
  if (!GetBuffer256(Adapter, &request, WLA_DATA_REQUEST_LENGTH)) return false;
  uint16_t body = 0;
  if (!GetBuffer256(Adapter, &body, total + WLA_BODY_CHAIN_EXTRA_SEND)) {
    FreeBuffer256(Adapter, &request);
    return false;
  }

  // SNAP form: the addresses are dropped and the type follows the SNAP
  // header; length form: the whole header is dropped; raw: nothing is.
  WLA_BODY_WRITER writer;
  CardBodyStart(&writer, body);
  uint32_t skipped = 0;
  if (WLAFramesConverted(Adapter)) {
    if (typeOrLength > WLA_ETH_MAX_LENGTH_FIELD) {
      skipped = WLA_ETH_ADDRESSES;
      CardBodyWrite(Adapter, &writer, WLA_SNAP_HEADER, WLA_SNAP_HEADER_LENGTH);
    } else {
      skipped = WLA_ETH_HEADER;
    }
  }
  CursorTake(&cursor, nullptr, skipped);

  // Piece by piece, each straight from a packet buffer into the chain; never
  // beyond the packet's total length.
  uint32_t remaining = total - skipped;
  while (remaining != 0 && CursorReady(&cursor)) {
    uint32_t piece = Smaller(cursor.Length - cursor.Offset, remaining);
    uint32_t written = CardBodyWrite(Adapter, &writer, cursor.Data + cursor.Offset, piece);
    cursor.Offset += written;
    remaining -= written;
    if (written < piece) break;  // the chain was sized for the whole body
  }

  // The body is complete before the request names it.
  CardPostDataRequest(Adapter, request, body, writer.Written, header);
  return true;
}
