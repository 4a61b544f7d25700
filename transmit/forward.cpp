// The relay of network type 10: a received frame, left whole in the frame
// buffer by the receive path, is sent out again by the same data request as a
// packet, with its source address kept. Its body chain is marked in the
// card's forward word.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card_layout.h"
#include "driver/wla.h"
#include "transmit/frame_layout.h"

bool CardForwardPacket(PWLA_ADAPTER Adapter) {
  const uint8_t* frame = Adapter->RxFrameBuffer;
  uint16_t typeOrLength =
      static_cast<uint16_t>((frame[WLA_ETH_TYPE] << 8) | frame[WLA_ETH_TYPE + 1]);
  bool converted = WLAFramesConverted(Adapter);
  bool lengthForm = converted && typeOrLength <= WLA_ETH_MAX_LENGTH_FIELD;

  // The whole frame as it lies in the buffer; never more than the buffer.
  uint32_t dataLength = Adapter->RxFrameDataLength;
  uint32_t headerPart = lengthForm ? WLA_ETH_HEADER : WLA_ETH_ADDRESSES;
  if (dataLength > WLA_RX_FRAME_BUFFER_SIZE - headerPart) return false;
  uint32_t length = dataLength + headerPart;

  if (!CardRequestSlotFree(Adapter)) return false;
  uint16_t request = 0;
  if (!GetBuffer256(Adapter, &request, WLA_DATA_REQUEST_LENGTH)) return false;
  uint16_t body = 0;
  if (!GetBuffer256(Adapter, &body, length + WLA_BODY_CHAIN_EXTRA_RELAY)) {
    FreeBuffer256(Adapter, &request);
    return false;
  }
  CardWriteWord(Adapter, WLA_CARD_FORWARD_MARK, body);

  uint32_t source = 0;
  uint32_t bodyLength = length;
  uint16_t write = static_cast<uint16_t>(body + WLA_BODY_FIRST_OFFSET);
  uint32_t room = WLA_BODY_FIRST_ROOM;
  if (lengthForm) {
    source = WLA_ETH_HEADER;
    bodyLength = length - WLA_ETH_HEADER;
  } else if (converted) {
    source = WLA_ETH_ADDRESSES;
    CardWindowWrite(Adapter, write, WLA_SNAP_HEADER, WLA_SNAP_HEADER_LENGTH);
    write = static_cast<uint16_t>(write + WLA_SNAP_HEADER_LENGTH);
    room -= WLA_SNAP_HEADER_LENGTH;
    bodyLength = length - WLA_ETH_ADDRESSES + WLA_SNAP_HEADER_LENGTH;
  }

  uint16_t block = body;
  uint32_t remaining = length - source;
  while (remaining != 0) {
    uint32_t piece = remaining < room ? remaining : room;
    CardWindowWrite(Adapter, write, frame + source, piece);
    source += piece;
    remaining -= piece;
    room -= piece;
    write = static_cast<uint16_t>(write + piece);
    if (room == 0 && remaining != 0) {
      block = CardReadWord(Adapter, static_cast<uint16_t>(block + WLA_BLOCK_LINK));
      if (block == 0) break;  // the chain was sized for the whole body
      write = static_cast<uint16_t>(block + WLA_BODY_NEXT_OFFSET);
      room = WLA_BODY_NEXT_ROOM;
    }
  }

  uint8_t requestBlock[WLA_DATA_REQUEST_LENGTH] = {};
  requestBlock[WLA_DATA_REQUEST_CODE] = WLA_DATA_REQUEST_TRANSMIT;
  WlaPutLe16(requestBlock + WLA_DATA_REQUEST_BODY, body);
  WlaPutLe16(requestBlock + WLA_DATA_REQUEST_FRAME_LENGTH,
             static_cast<uint16_t>(bodyLength + WLA_FRAME_LENGTH_ADD));
  std::memcpy(requestBlock + WLA_DATA_REQUEST_DESTINATION, frame, 6);
  std::memcpy(requestBlock + WLA_DATA_REQUEST_SOURCE, frame + 6, 6);
  CardWindowWrite(Adapter, request, requestBlock, sizeof(requestBlock));
  CardPostRequest(Adapter, request);
  return true;
}
