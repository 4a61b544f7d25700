// What the copy-down and the relay share: writing a frame body into its card
// chain, block by block, and the data request that hands the chain to the
// card.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"
#include "transmit/frame_layout.h"
#include "transmit/transmit.h"

void CardBodyStart(WLA_BODY_WRITER* Writer, uint16_t Body) {
  Writer->Block = Body;
  Writer->Write = static_cast<uint16_t>(Body + WLA_BODY_FIRST_OFFSET);
  Writer->Room = WLA_BODY_FIRST_ROOM;
  Writer->Written = 0;
}

uint32_t CardBodyWrite(PWLA_ADAPTER Adapter, WLA_BODY_WRITER* Writer, const uint8_t* Data,
                       uint32_t Count) {
  uint32_t done = 0;
  while (done < Count) {
    if (Writer->Room == 0) {
      // The block is full: the body goes on in the next block of the chain.
      uint16_t next = CardReadWord(Adapter, static_cast<uint16_t>(Writer->Block + WLA_BLOCK_LINK));
      if (next == 0) break;  // the chain was sized for the whole body
      Writer->Block = next;
      Writer->Write = static_cast<uint16_t>(next + WLA_BODY_NEXT_OFFSET);
      Writer->Room = WLA_BODY_NEXT_ROOM;
    }
    uint32_t piece = Count - done < Writer->Room ? Count - done : Writer->Room;
    CardWindowWrite(Adapter, Writer->Write, Data + done, piece);
    Writer->Write = static_cast<uint16_t>(Writer->Write + piece);
    Writer->Room -= piece;
    Writer->Written += piece;
    done += piece;
  }
  return done;
}

void CardPostDataRequest(PWLA_ADAPTER Adapter, uint16_t Request, uint16_t Body, uint32_t BodyLength,
                         const uint8_t* Addresses) {
  uint8_t block[WLA_DATA_REQUEST_LENGTH] = {};
  block[WLA_DATA_REQUEST_CODE] = WLA_DATA_REQUEST_TRANSMIT;
  WlaPutLe16(block + WLA_DATA_REQUEST_BODY, Body);
  WlaPutLe16(block + WLA_DATA_REQUEST_FRAME_LENGTH,
             static_cast<uint16_t>(BodyLength + WLA_FRAME_LENGTH_ADD));
  std::memcpy(block + WLA_DATA_REQUEST_DESTINATION, Addresses, 6);
  std::memcpy(block + WLA_DATA_REQUEST_SOURCE, Addresses + 6, 6);
  CardWindowWrite(Adapter, Request, block, sizeof(block));
  CardPostRequest(Adapter, Request);
}
