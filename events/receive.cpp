// The receive path: each received frame becomes an Ethernet frame (header
// from the event's addresses and the body, SNAP header removed where there is
// one), its header and lookahead part are indicated through the Ethernet
// filter, the rest is fetched on request by transfer data, and in network
// type 10 frames for a group or a known station are relayed.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"
#include "driver/lifecycle.h"
#include "events/event_layout.h"
#include "events/events.h"
#include "ndis.h"
#include "transmit/frame_layout.h"
#include "transmit/transmit.h"

namespace {

enum WLA_RX_FORM { WlaRxSnapForm, WlaRxLengthForm, WlaRxRawForm };

uint32_t Smaller(uint32_t A, uint32_t B) { return A < B ? A : B; }

uint16_t NextBlock(PWLA_ADAPTER Adapter, uint16_t Block) {
  return CardReadWord(Adapter, static_cast<uint16_t>(Block + WLA_RX_BLOCK_LINK));
}

// Reads Count bytes of the frame being received, from body position Position
// on, following the block chain: at most one block's part per transfer.
void ReadFrameBytes(PWLA_ADAPTER Adapter, uint32_t Position, uint8_t* Destination, uint32_t Count) {
  uint16_t block = Adapter->RxFrameBlock;
  while (Position >= WLA_BLOCK_SIZE) {
    block = NextBlock(Adapter, block);
    Position -= WLA_RX_NEXT_BODY_LENGTH;
  }
  while (Count != 0) {
    uint32_t piece = Smaller(WLA_BLOCK_SIZE - Position, Count);
    CardWindowRead(Adapter, static_cast<uint16_t>(block + Position), Destination, piece);
    Destination += piece;
    Count -= piece;
    if (Count == 0) break;
    block = NextBlock(Adapter, block);
    Position = WLA_RX_NEXT_BODY;
  }
}

bool IsGroupAddress(const uint8_t* Address) { return (Address[0] & 0x01) != 0; }

PETH_FILTER EthernetFilter(PWLA_ADAPTER Adapter) {
  return static_cast<PNDIS_MINIPORT_BLOCK>(Adapter->MiniportAdapterHandle)->EthDB;
}

}  // namespace

void WLAHandleRxIndication(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_RX_EVENT_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  uint16_t frame = WlaGetLe16(event + WLA_RX_EVENT_FRAME);
  uint16_t lengthField = WlaGetLe16(event + WLA_RX_EVENT_LENGTH_FIELD);

  WLA_RX_FORM form = WlaRxRawForm;
  if (WLAFramesConverted(Adapter)) {
    uint8_t snap[WLA_SNAP_HEADER_LENGTH];
    CardWindowRead(Adapter, static_cast<uint16_t>(frame + WLA_RX_FIRST_BODY), snap, 4);
    CardWindowRead(Adapter, static_cast<uint16_t>(frame + WLA_RX_FIRST_BODY + 4), snap + 4, 2);
    form = std::memcmp(snap, WLA_SNAP_HEADER, sizeof(snap)) == 0 ? WlaRxSnapForm : WlaRxLengthForm;
  }

  uint32_t start = WLA_RX_RAW_START;
  uint32_t header = WLA_RX_HEADER_WITH_TYPE;
  uint32_t overhead = WLA_RX_RAW_OVERHEAD;
  if (form == WlaRxSnapForm) {
    start = WLA_RX_SNAP_START;
    overhead = WLA_RX_SNAP_OVERHEAD;
  } else if (form == WlaRxLengthForm) {
    start = WLA_RX_LENGTH_START;
    header = WLA_RX_HEADER_WITH_LENGTH;
    overhead = WLA_RX_LENGTH_OVERHEAD;
  }
  // A frame too short for its form, or whose Ethernet form would not fit the
  // frame buffer, is dropped: not indicated, not relayed (the drain still
  // gives its entry back).
  if (lengthField < overhead) return;
  uint32_t dataLength = lengthField - overhead;
  if (header + dataLength > WLA_RX_FRAME_BUFFER_SIZE) return;

  uint8_t* buffer = Adapter->RxFrameBuffer;
  std::memcpy(buffer, event + WLA_RX_EVENT_DESTINATION, 6);
  std::memcpy(buffer + 6, event + WLA_RX_EVENT_SOURCE, 6);
  Adapter->RxFrameDataLength = dataLength;
  if (form == WlaRxSnapForm) {
    Adapter->RxLengthForm = 0;
  } else if (form == WlaRxLengthForm) {
    Adapter->RxLengthForm = 1;
    uint16_t length = static_cast<uint16_t>(lengthField - WLA_FRAME_LENGTH_BIAS);
    buffer[12] = static_cast<uint8_t>(length >> 8);
    buffer[13] = static_cast<uint8_t>(length);
  }
  Adapter->RxFrameBlock = frame;

  // Lookahead copy: six bytes beyond the lookahead, kept inside the buffer.
  uint32_t lookahead = Smaller(dataLength, Adapter->CurrentLookahead);
  uint32_t copied = Smaller(lookahead + WLA_RX_LOOKAHEAD_EXTRA, WLA_RX_FRAME_BUFFER_SIZE - header);
  ReadFrameBytes(Adapter, start, buffer + header, copied);

  // A frame to relay is completed to the whole converted frame first.
  bool relay = false;
  if (Adapter->NetworkType == WLA_NETWORK_TYPE_OWN) {
    relay = IsGroupAddress(buffer) || CheckTable(Adapter, buffer);
    if (relay && lookahead < dataLength && copied < dataLength) {
      ReadFrameBytes(Adapter, start + copied, buffer + header + copied, dataLength - copied);
    }
  }

  // Frames of types 38 38 and 38 39 carry the first block's info byte in the
  // host copy only.
  if (buffer[12] == WLA_INFO_TYPE_HIGH) {
    uint8_t info = CardReadByte(Adapter, static_cast<uint16_t>(frame + WLA_RX_BLOCK_INFO_BYTE));
    if (buffer[13] == WLA_INFO_TYPE_AT_15) {
      buffer[15] = info;
    } else if (buffer[13] == WLA_INFO_TYPE_AT_14) {
      buffer[14] = info;
    }
  }

  uint32_t total = lookahead + header;
  PCHAR address = reinterpret_cast<PCHAR>(buffer);
  if (total < WLA_ETHERNET_HEADER) {
    EthFilterDprIndicateReceive(EthernetFilter(Adapter), Adapter, address, buffer, total, nullptr,
                                0, 0);
  } else if (total < WLA_SHORT_FRAME_LIMIT) {
    // A short frame is reported as a minimum-size Ethernet frame.
    EthFilterDprIndicateReceive(EthernetFilter(Adapter), Adapter, address, buffer,
                                WLA_ETHERNET_HEADER, buffer + WLA_ETHERNET_HEADER,
                                WLA_SHORT_FRAME_DATA, WLA_SHORT_FRAME_DATA);
  } else {
    EthFilterDprIndicateReceive(EthernetFilter(Adapter), Adapter, address, buffer,
                                WLA_ETHERNET_HEADER, buffer + WLA_ETHERNET_HEADER,
                                total - WLA_ETHERNET_HEADER,
                                dataLength + header - WLA_ETHERNET_HEADER);
  }
  Adapter->ReceiveIndicated = 1;

  if (relay) CardForwardPacket(Adapter);
}

NDIS_STATUS WLATransferData(PNDIS_PACKET Packet, PUINT BytesTransferred,
                            NDIS_HANDLE MiniportAdapterContext, NDIS_HANDLE MiniportReceiveContext,
                            UINT ByteOffset, UINT BytesToTransfer) {
  (void)MiniportAdapterContext;
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportReceiveContext);
  uint32_t dataLength = adapter->RxFrameDataLength;

  // Where the data after the Ethernet header starts, and how much of it the
  // frame holds: in the SNAP and raw forms the type bytes belong to the header.
  uint32_t position = WLA_XFER_RAW_START;
  bool typeInData = true;
  if (WLAFramesConverted(adapter)) {
    if (adapter->RxLengthForm == 0) {
      position = WLA_XFER_SNAP_START;
    } else {
      position = WLA_XFER_LENGTH_START;
      typeInData = false;
    }
  }
  uint32_t limit = dataLength;
  if (typeInData) {
    if (dataLength < WLA_XFER_TYPE_BYTES) {
      *BytesTransferred = 0;
      return NDIS_STATUS_FAILURE;
    }
    limit = dataLength - WLA_XFER_TYPE_BYTES;
  }
  // An offset past the frame's data is refused; a count past its end is cut.
  if (ByteOffset > limit) {
    *BytesTransferred = 0;
    return NDIS_STATUS_FAILURE;
  }
  uint32_t count = BytesToTransfer;
  if (count > limit - ByteOffset) count = limit - ByteOffset;
  position += ByteOffset;

  uint16_t block = adapter->RxFrameBlock;
  while (position >= WLA_BLOCK_SIZE) {
    block = NextBlock(adapter, block);
    position -= WLA_RX_NEXT_BODY_LENGTH;
  }

  PNDIS_BUFFER buffer = nullptr;
  NdisQueryPacket(Packet, nullptr, nullptr, &buffer, nullptr);
  if (buffer == nullptr) return NDIS_STATUS_FAILURE;
  PVOID virtualAddress = nullptr;
  UINT bufferLength = 0;
  NdisQueryBuffer(buffer, &virtualAddress, &bufferLength);
  uint32_t bufferOffset = 0;
  uint32_t room = WLA_BLOCK_SIZE - position;

  uint32_t left = count;
  while (left != 0) {
    uint32_t chunk = Smaller(Smaller(bufferLength - bufferOffset, room), left);
    if (chunk != 0) {
      CardWindowRead(adapter, static_cast<uint16_t>(block + position),
                     static_cast<uint8_t*>(virtualAddress) + bufferOffset, chunk);
      position += chunk;
      bufferOffset += chunk;
      room -= chunk;
      left -= chunk;
    }
    if (left == 0) break;
    if (bufferOffset >= bufferLength) {
      PNDIS_BUFFER next = nullptr;
      NdisGetNextBuffer(buffer, &next);
      if (next == nullptr) return NDIS_STATUS_FAILURE;
      buffer = next;
      NdisQueryBuffer(buffer, &virtualAddress, &bufferLength);
      bufferOffset = 0;
    }
    if (room == 0) {
      block = NextBlock(adapter, block);
      position = WLA_RX_NEXT_BODY;
      room = WLA_RX_NEXT_BODY_LENGTH;
    }
  }
  *BytesTransferred = count;
  return NDIS_STATUS_SUCCESS;
}
