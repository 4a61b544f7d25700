// The host copy of the card's station table: rebuilt from card memory by
// GetTable, consulted by CheckTable.
#include <cstdint>
#include <cstring>

#include "card/bss_layout.h"
#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"

// Flattens the card's linked station nodes into a host array and answers membership queries from
// that copy. GetTable samples the card clock once, walks the index chains and has BssAgeMs turn
// last-heard stamps into ages. CheckTable searches the stored rows without reading the card, so
// the ages it tests stay frozen until GetTable runs again.
uint32_t BssAgeMs(uint32_t ClockLow, uint32_t ClockHigh, uint32_t NodeLow, uint32_t NodeHigh) {
  // A node stamped after the clock was sampled has just been heard.
  if (NodeHigh > ClockHigh || (NodeHigh == ClockHigh && NodeLow > ClockLow)) return 0;
  uint32_t deltaLow = ClockLow - NodeLow;
  uint32_t deltaHigh = ClockHigh - NodeHigh;
  // Borrow from the high half: clock 1:1000 against node 0:4294966296 gives deltaLow 2000 by
  // unsigned wrap and deltaHigh 0, hence 2 ms.
  if (NodeLow > ClockLow) deltaHigh -= 1;
  return deltaHigh * WLA_MS_PER_2_32_US + deltaLow / 1000;
}

bool GetTable(PWLA_ADAPTER Adapter) {
  uint32_t clockLow = CardReadDword(Adapter, WLA_CARD_CLOCK_LOW);
  uint32_t clockHigh = CardReadDword(Adapter, WLA_CARD_CLOCK_HIGH);

  uint16_t count = 0;
  if (Adapter->BssIndexLength >= 2) {
    uint16_t heads = static_cast<uint16_t>(Adapter->BssIndexLength / 2);
    for (uint16_t i = 0; i < heads; ++i) {
      uint16_t node = CardReadWord(Adapter, static_cast<uint16_t>(Adapter->BssIndexBase + 2 * i));
      // Zero ends a chain; the count limit keeps writes inside BssTable and also stops a chain
      // that loops.
      while (node != 0 && count < WLA_BSS_TABLE_ENTRIES) {
        uint8_t* entry = Adapter->BssTable[count];
        CardWindowRead(Adapter, static_cast<uint16_t>(node + WLA_BSS_NODE_STATION),
                       entry + WLA_BSS_ENTRY_STATION, 6);
        CardWindowRead(Adapter, static_cast<uint16_t>(node + WLA_BSS_NODE_WORD),
                       entry + WLA_BSS_ENTRY_WORD, 2);
        CardWindowRead(Adapter, static_cast<uint16_t>(node + WLA_BSS_NODE_BYTE),
                       entry + WLA_BSS_ENTRY_BYTE, 1);
        uint32_t heardLow =
            CardReadDword(Adapter, static_cast<uint16_t>(node + WLA_BSS_NODE_LAST_HEARD_LOW));
        uint32_t heardHigh =
            CardReadDword(Adapter, static_cast<uint16_t>(node + WLA_BSS_NODE_LAST_HEARD_HIGH));
        WlaPutLe32(entry + WLA_BSS_ENTRY_AGE_MS,
                   BssAgeMs(clockLow, clockHigh, heardLow, heardHigh));
        node = CardReadWord(Adapter, static_cast<uint16_t>(node + WLA_BSS_NODE_NEXT));
        ++count;
      }
    }
  }
  // Rows past this count keep their older contents, so readers must stop at it.
  Adapter->BssTableCount = count;
  return true;
}

bool CheckTable(PWLA_ADAPTER Adapter, const uint8_t* StationAddress) {
  uint16_t count = Adapter->BssTableCount;
  if (count > WLA_BSS_TABLE_ENTRIES) count = WLA_BSS_TABLE_ENTRIES;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = Adapter->BssTable[i];
    // An age of exactly 300000 ms still passes. A stale row is skipped rather than ending the
    // search, since a later row may match.
    if (WlaGetLe32(entry + WLA_BSS_ENTRY_AGE_MS) > WLA_BSS_MAX_AGE_MS) continue;
    if (std::memcmp(entry + WLA_BSS_ENTRY_STATION, StationAddress, 6) == 0) return true;
  }
  return false;
}
