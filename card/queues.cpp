// The request and event queues: rings of 4-byte entries in card memory whose
// positions the host keeps in the adapter record.
#include <cstdint>

#include "card/card.h"
#include "card/card_layout.h"

namespace {

bool EntryReady(uint8_t Flags, WLA_ENTRY_RULE Rule) {
  if (Rule == WlaEntryExact80) return Flags == WLA_ENTRY_READY_EXACT;
  return (Flags & WLA_ENTRY_HOST_OWNED) != 0;
}

uint8_t EntryFlags(PWLA_ADAPTER Adapter, uint16_t Entry) {
  return CardReadByte(Adapter, static_cast<uint16_t>(Entry + WLA_ENTRY_FLAGS));
}

}  // namespace

uint16_t CardAdvanceQueuePosition(uint16_t Position, uint16_t Base, uint16_t End) {
  // 32-bit sum: a position near the top of card memory must not wrap past End.
  uint32_t next = static_cast<uint32_t>(Position) + WLA_ENTRY_SIZE;
  if (next >= End) return Base;
  return static_cast<uint16_t>(next);
}

bool CardRequestSlotFree(PWLA_ADAPTER Adapter) {
  return (EntryFlags(Adapter, Adapter->RequestQueuePut) & WLA_ENTRY_HOST_OWNED) != 0;
}

void CardPostRequest(PWLA_ADAPTER Adapter, uint16_t Chain) {
  uint16_t entry = Adapter->RequestQueuePut;
  CardWriteWord(Adapter, static_cast<uint16_t>(entry + WLA_ENTRY_BLOCK_ADDRESS), Chain);
  // Clearing the flags hands the entry to the card: strictly after the address.
  CardWriteWord(Adapter, static_cast<uint16_t>(entry + WLA_ENTRY_RELEASE), 0);
  Adapter->RequestQueuePut =
      CardAdvanceQueuePosition(entry, Adapter->RequestQueueBase, Adapter->RequestQueueEnd);
}

bool CardReclaimRequest(PWLA_ADAPTER Adapter, WLA_ENTRY_RULE Rule) {
  uint16_t entry = Adapter->RequestQueueReclaim;
  if (entry == Adapter->RequestQueuePut) return false;
  if (!EntryReady(EntryFlags(Adapter, entry), Rule)) return false;
  uint16_t chain = CardReadWord(Adapter, static_cast<uint16_t>(entry + WLA_ENTRY_BLOCK_ADDRESS));
  FreeBuffer256(Adapter, &chain);
  Adapter->RequestQueueReclaim =
      CardAdvanceQueuePosition(entry, Adapter->RequestQueueBase, Adapter->RequestQueueEnd);
  return true;
}

bool CardPeekEvent(PWLA_ADAPTER Adapter, WLA_ENTRY_RULE Rule, uint16_t* BlockAddress) {
  uint16_t entry = Adapter->EventQueueGet;
  if (!EntryReady(EntryFlags(Adapter, entry), Rule)) return false;
  *BlockAddress = CardReadWord(Adapter, static_cast<uint16_t>(entry + WLA_ENTRY_BLOCK_ADDRESS));
  return true;
}

void CardReturnEvent(PWLA_ADAPTER Adapter) {
  uint16_t entry = Adapter->EventQueueGet;
  CardWriteWord(Adapter, static_cast<uint16_t>(entry + WLA_ENTRY_RELEASE), 0);
  Adapter->EventQueueGet =
      CardAdvanceQueuePosition(entry, Adapter->EventQueueBase, Adapter->EventQueueEnd);
}
