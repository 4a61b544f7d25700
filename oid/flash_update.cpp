// The firmware update: rewrites the card's program flash while the card's
// processor is held in reset. Every flash access is one window transfer in
// flash space. The new firmware runs only after the next card restart.
#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "ndis.h"
#include "oid/flash_commands.h"
#include "oid/oid.h"
#include "oid/wla_oids.h"

namespace {

uint32_t LoadLe32(const uint8_t* Source) {
  return static_cast<uint32_t>(Source[0]) | static_cast<uint32_t>(Source[1]) << 8 |
         static_cast<uint32_t>(Source[2]) << 16 | static_cast<uint32_t>(Source[3]) << 24;
}

void FlashWriteByte(PWLA_ADAPTER Adapter, uint16_t Address, uint8_t Value) {
  CardWindowWrite(Adapter, Address, &Value, 1, true);
}

uint8_t FlashReadByte(PWLA_ADAPTER Adapter, uint16_t Address) {
  uint8_t Value = 0;
  CardWindowRead(Adapter, Address, &Value, 1, true);
  return Value;
}

void FlashCommand(PWLA_ADAPTER Adapter, uint8_t Command) {
  FlashWriteByte(Adapter, WLA_FLASH_COMMAND_CELL_1, WLA_FLASH_UNLOCK_1);
  FlashWriteByte(Adapter, WLA_FLASH_COMMAND_CELL_2, WLA_FLASH_UNLOCK_2);
  FlashWriteByte(Adapter, WLA_FLASH_COMMAND_CELL_1, Command);
}

// Page mode: one 128-byte page write per page, starting at the start
// address; the last page is filled past the data with erased bytes. Each
// page's data is read back after the chip's write time. True when every
// byte read back as written.
bool ProgramPages(PWLA_ADAPTER Adapter, uint32_t Start, const uint8_t* Data, uint32_t Count) {
  bool Verified = true;
  uint8_t Page[WLA_FLASH_PAGE_SIZE];
  uint8_t ReadBack[WLA_FLASH_PAGE_SIZE];
  for (uint32_t Offset = 0; Offset < Count;) {
    uint32_t Remaining = Count - Offset;
    uint32_t Chunk = Remaining < WLA_FLASH_PAGE_SIZE ? Remaining : WLA_FLASH_PAGE_SIZE;
    uint16_t Address = static_cast<uint16_t>(Start + Offset);
    memcpy(Page, Data + Offset, Chunk);
    memset(Page + Chunk, WLA_FLASH_ERASED_BYTE, WLA_FLASH_PAGE_SIZE - Chunk);

    FlashCommand(Adapter, WLA_FLASH_COMMAND_PROGRAM);
    CardWindowWrite(Adapter, Address, Page, WLA_FLASH_PAGE_SIZE, true);
    KeStallExecutionProcessor(WLA_FLASH_PAGE_WAIT);

    CardWindowRead(Adapter, Address, ReadBack, Chunk, true);
    if (memcmp(ReadBack, Page, Chunk) != 0) {
      Verified = false;
    }
    if (Remaining <= WLA_FLASH_PAGE_SIZE) {
      break;
    }
    Offset += WLA_FLASH_PAGE_SIZE;
  }
  return Verified;
}

// Erases the 16 KB sector at the start address and checks it byte by byte;
// a byte that does not read erased restarts the check after a wait. False
// when the check gave up.
bool EraseSector(PWLA_ADAPTER Adapter, uint32_t Start) {
  uint16_t Sector = static_cast<uint16_t>(Start);
  FlashCommand(Adapter, WLA_FLASH_COMMAND_ERASE);
  FlashWriteByte(Adapter, WLA_FLASH_COMMAND_CELL_1, WLA_FLASH_UNLOCK_1);
  FlashWriteByte(Adapter, WLA_FLASH_COMMAND_CELL_2, WLA_FLASH_UNLOCK_2);
  FlashWriteByte(Adapter, Sector, WLA_FLASH_COMMAND_SECTOR_ERASE);
  KeStallExecutionProcessor(WLA_FLASH_ERASE_WAIT);

  uint32_t Misses = 0;
  uint32_t Offset = 0;
  while (Offset < WLA_FLASH_SECTOR_SIZE) {
    if (FlashReadByte(Adapter, static_cast<uint16_t>(Sector + Offset)) != WLA_FLASH_ERASED_BYTE) {
      ++Misses;
      if (Misses > WLA_FLASH_ERASE_MISS_LIMIT) {
        return false;
      }
      KeStallExecutionProcessor(WLA_FLASH_ERASE_MISS_WAIT);
      Offset = 0;
      continue;
    }
    ++Offset;
  }
  return true;
}

// Programs one byte and reads it back until it holds the value; a byte that
// never does is programmed again, a bounded number of times.
bool ProgramByte(PWLA_ADAPTER Adapter, uint16_t Address, uint8_t Value) {
  for (uint32_t Try = 0; Try < WLA_FLASH_BYTE_TRIES; ++Try) {
    FlashCommand(Adapter, WLA_FLASH_COMMAND_PROGRAM);
    FlashWriteByte(Adapter, Address, Value);
    KeStallExecutionProcessor(WLA_FLASH_BYTE_WAIT);
    for (uint32_t Read = 0; Read < WLA_FLASH_BYTE_READ_BACKS; ++Read) {
      if (FlashReadByte(Adapter, Address) == Value) {
        return true;
      }
    }
  }
  return false;
}

// Sector-erase chips: byte programming from the start address on. Stops at
// the first byte that never read back.
bool ProgramBytes(PWLA_ADAPTER Adapter, uint32_t Start, const uint8_t* Data, uint32_t Count) {
  for (uint32_t Offset = 0; Offset < Count; ++Offset) {
    if (!ProgramByte(Adapter, static_cast<uint16_t>(Start + Offset), Data[Offset])) {
      return false;
    }
  }
  return true;
}

}  // namespace

NDIS_STATUS CardFlashUpdate(PWLA_ADAPTER Adapter, const uint8_t* Request, uint32_t RequestLength) {
  if (RequestLength < WLA_FLASH_REQUEST_HEAD_SIZE) {
    return NDIS_STATUS_INVALID_LENGTH;
  }
  uint32_t Start = LoadLe32(Request + WLA_FLASH_REQUEST_ADDRESS);
  uint32_t Count = LoadLe32(Request + WLA_FLASH_REQUEST_COUNT);
  if (RequestLength - WLA_FLASH_REQUEST_HEAD_SIZE < Count) {
    return NDIS_STATUS_INVALID_LENGTH;
  }
  const uint8_t* Data = Request + WLA_FLASH_REQUEST_DATA;

  // Sends are dropped from now on, and the card's processor stops: it must
  // not run from a flash that is being rewritten.
  Adapter->Disconnected = 1;
  CardWriteControl(Adapter, WLA_FLASH_HOLD_CARD_IN_RESET);

  bool KnownChip = Adapter->FlashId == WLA_FLASH_ID_PAGE_MODE ||
                   Adapter->FlashId == WLA_FLASH_ID_SECTOR_2001 ||
                   Adapter->FlashId == WLA_FLASH_ID_SECTOR_6E01;
  if (!KnownChip) {
    return NDIS_STATUS_FAILURE;
  }
  uint32_t End = Start + Count;
  if (!(Start < End)) {
    // Nothing to program: fine when nothing was asked, a failure when the
    // address range runs past the 32-bit end.
    return Count == 0 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
  }

  bool Done;
  if (Adapter->FlashId == WLA_FLASH_ID_PAGE_MODE) {
    Done = ProgramPages(Adapter, Start, Data, Count);
  } else {
    Done = true;
    if (Start % WLA_FLASH_SECTOR_SIZE == 0) {
      Done = EraseSector(Adapter, Start);
    }
    if (Done) {
      Done = ProgramBytes(Adapter, Start, Data, Count);
    }
  }
  return Done ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}
