// The relay of network type 10: a received frame, left whole in the frame
// buffer by the receive path, is sent out again by the same data request as a
// packet, with its source address kept. Its body chain is marked in the
// card's forward word.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"
#include "transmit/frame_layout.h"
#include "transmit/transmit.h"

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

  // SNAP form: the addresses are dropped and the type follows the SNAP
  // header; length form: the whole header is dropped; raw: nothing is.
  WLA_BODY_WRITER writer;
  CardBodyStart(&writer, body);
  uint32_t source = 0;
  if (lengthForm) {
    source = WLA_ETH_HEADER;
  } else if (converted) {
    source = WLA_ETH_ADDRESSES;
    CardBodyWrite(Adapter, &writer, WLA_SNAP_HEADER, WLA_SNAP_HEADER_LENGTH);
  }
  CardBodyWrite(Adapter, &writer, frame + source, length - source);
  CardPostDataRequest(Adapter, request, body, writer.Written, frame);
  return true;
}
