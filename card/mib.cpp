// The request path every card command takes (slot check, buffer chain, block
// write, post), the two MIB requests, and the storing of MIB confirms.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/request_layout.h"

namespace {

// The card counters 0x1D to 0x28, in identifier order.
uint32_t WLA_ADAPTER::*const kMibCounterFields[] = {
    &WLA_ADAPTER::MibValue1D, &WLA_ADAPTER::MibValue1E, &WLA_ADAPTER::MibValue1F,
    &WLA_ADAPTER::MibValue20, &WLA_ADAPTER::MibValue21, &WLA_ADAPTER::MibValue22,
    &WLA_ADAPTER::MibValue23, &WLA_ADAPTER::MibValue24, &WLA_ADAPTER::MibValue25,
    &WLA_ADAPTER::MibValue26, &WLA_ADAPTER::MibValue27, &WLA_ADAPTER::MibValue28,
};
static_assert(sizeof(kMibCounterFields) / sizeof(kMibCounterFields[0]) ==
              WLA_MIB_COUNTER_LAST - WLA_MIB_COUNTER_FIRST + 1);

}  // namespace

bool CardSubmitRequest(PWLA_ADAPTER Adapter, const void* Block, uint32_t Length) {
  // A request block lies in one buffer block.
  if (Length == 0 || Length > WLA_REQ_MAX_LENGTH) return false;
  if (!CardRequestSlotFree(Adapter)) return false;
  uint16_t chain = 0;
  if (!GetBuffer256(Adapter, &chain, Length)) return false;
  CardWindowWrite(Adapter, chain, Block, Length);
  CardPostRequest(Adapter, chain);
  return true;
}

bool CardSetMib(PWLA_ADAPTER Adapter, uint16_t MibId, uint32_t ValueLength, const void* Value) {
  // The block has room for two value bytes; a longer value is not sent.
  if (ValueLength > WLA_MIB_SET_VALUE_MAX) return false;
  uint8_t block[WLA_MIB_SET_LENGTH] = {};
  block[WLA_REQ_CODE] = WLA_REQ_MIB_SET;
  WlaPutLe16(block + WLA_MIB_REQ_ID, MibId);
  if (Value != nullptr && ValueLength != 0) {
    std::memcpy(block + WLA_MIB_REQ_VALUE, Value, ValueLength);
  }
  return CardSubmitRequest(Adapter, block, sizeof(block));
}

bool CardGetMib(PWLA_ADAPTER Adapter, uint16_t MibId) {
  uint8_t block[WLA_MIB_GET_LENGTH] = {};
  block[WLA_REQ_CODE] = WLA_REQ_MIB_GET;
  WlaPutLe16(block + WLA_MIB_REQ_ID, MibId);
  return CardSubmitRequest(Adapter, block, sizeof(block));
}

void CardStoreMibConfirm(PWLA_ADAPTER Adapter, const uint8_t* Confirm108) {
  if (WlaGetLe16(Confirm108 + WLA_MIB_CONFIRM_STATUS) != 0) return;
  const uint8_t* value = Confirm108 + WLA_MIB_CONFIRM_VALUE;
  uint16_t id = WlaGetLe16(Confirm108 + WLA_MIB_CONFIRM_ID);
  switch (id) {
    case WLA_MIB_STATION_ADDRESS:
      std::memcpy(Adapter->PermanentAddress, value, sizeof(Adapter->PermanentAddress));
      break;
    case WLA_MIB_RTS_THRESHOLD:
      Adapter->RTSThreshold = WlaGetLe16(value);
      break;
    case WLA_MIB_REG_DOMAIN:
      Adapter->RegDomain = value[0];
      break;
    case WLA_MIB_DEFAULT_CHANNEL:
      Adapter->DefaultChannel = value[0];
      break;
    case WLA_MIB_SSID_ELEMENT:
      // The whole element as the card sends it; its users cut a length byte
      // above 32.
      Adapter->SsidElementId = value[0];
      Adapter->SsidLength = value[1];
      std::memcpy(Adapter->Ssid, value + 2, sizeof(Adapter->Ssid));
      break;
    case WLA_MIB_NETWORK_TYPE:
      Adapter->NetworkType = value[0];
      break;
    default:
      if (id >= WLA_MIB_COUNTER_FIRST && id <= WLA_MIB_COUNTER_LAST) {
        Adapter->*kMibCounterFields[id - WLA_MIB_COUNTER_FIRST] = WlaGetLe32(value);
      }
      break;
  }
}
