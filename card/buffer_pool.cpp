// The pool of 256-byte card buffer blocks: a free list in card memory linked
// through each block's first word; the host keeps its head, tail and count.
#include <cstdint>

#include "card/card.h"
#include "card/card_layout.h"

bool GetBuffer256(PWLA_ADAPTER Adapter, uint16_t* Chain, uint32_t Size) {
  if (Size == 0) return false;  // nothing to hold: no chain
  uint32_t blocks = Size / WLA_BLOCK_PAYLOAD;
  if (Size % WLA_BLOCK_PAYLOAD != 0) blocks += 1;
  // Compared in 32 bits so that a huge size cannot wrap to a small count.
  if (blocks > Adapter->FreeBufferCount) return false;
  if (Adapter->FreeBufferHead == 0) return false;

  *Chain = Adapter->FreeBufferHead;
  for (uint32_t i = 0; i < blocks; ++i) {
    uint16_t block = Adapter->FreeBufferHead;
    uint16_t link = CardReadWord(Adapter, static_cast<uint16_t>(block + WLA_BLOCK_LINK));
    if (i + 1 == blocks) CardWriteWord(Adapter, static_cast<uint16_t>(block + WLA_BLOCK_LINK), 0);
    Adapter->FreeBufferCount = static_cast<uint16_t>(Adapter->FreeBufferCount - 1);
    Adapter->FreeBufferHead = link;
  }
  return true;
}

void FreeBuffer256(PWLA_ADAPTER Adapter, const uint16_t* Chain) {
  uint16_t first = *Chain;
  if (first == 0) return;
  if (Adapter->FreeBufferHead == 0) {
    Adapter->FreeBufferHead = first;
  } else {
    CardWriteWord(Adapter, static_cast<uint16_t>(Adapter->FreeBufferTail + WLA_BLOCK_LINK), first);
  }
  Adapter->FreeBufferTail = first;

  // Count the appended chain by walking it. Card memory holds at most
  // WLA_MAX_BLOCKS blocks, so a longer walk means the chain loops: it is cut
  // there so that the free list stays a list.
  for (uint32_t walked = 1;; ++walked) {
    uint16_t link =
        CardReadWord(Adapter, static_cast<uint16_t>(Adapter->FreeBufferTail + WLA_BLOCK_LINK));
    Adapter->FreeBufferCount = static_cast<uint16_t>(Adapter->FreeBufferCount + 1);
    if (link == 0) break;
    if (walked >= WLA_MAX_BLOCKS) {
      CardWriteWord(Adapter, static_cast<uint16_t>(Adapter->FreeBufferTail + WLA_BLOCK_LINK), 0);
      break;
    }
    Adapter->FreeBufferTail = link;
  }
}

void CardBuildFreeList(PWLA_ADAPTER Adapter) {
  // FreeBufferHead already holds the buffer area's base.
  uint16_t base = Adapter->FreeBufferHead;
  uint16_t count = static_cast<uint16_t>(Adapter->BufferAreaLength >> 8);
  Adapter->FreeBufferCount = count;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t block = static_cast<uint16_t>(base + WLA_BLOCK_SIZE * i);
    if (i + 1 == count) {
      CardWriteWord(Adapter, static_cast<uint16_t>(block + WLA_BLOCK_LINK), 0);
      Adapter->FreeBufferTail = block;
    } else {
      CardWriteWord(Adapter, static_cast<uint16_t>(block + WLA_BLOCK_LINK),
                    static_cast<uint16_t>(block + WLA_BLOCK_SIZE));
    }
  }
}
