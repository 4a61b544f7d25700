// The card memory window: every byte between host and card memory goes
// through the bank, address and data registers at IoPort + 1 .. + 4.
#include <cstdint>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/card_layout.h"
#include "ndis.h"

namespace {

// IoPort + Offset is a port number, not a memory address. It is widened through uintptr_t because
// the port calls take a pointer type, and it must not be dereferenced.
PUCHAR WindowPort(PWLA_ADAPTER Adapter, uint32_t Offset) {
  return reinterpret_cast<PUCHAR>(static_cast<uintptr_t>(Adapter->IoPort + Offset));
}

// Bank, address low, address high: always all three, in this order.
void SetCardAddress(PWLA_ADAPTER Adapter, uint16_t CardAddress, bool FlashSpace) {
  // The shift by 12 brings address bit 15 down to bit 3: for 0x9234 it gives 0x9, from which the
  // mask picks what belongs in the bank register. The low register then gets 0x34, and the high
  // one gets 0x92 less the bits its mask drops.
  uint8_t bank = static_cast<uint8_t>((CardAddress >> 12) & WLA_BANK_ADDRESS_BIT15);
  if (FlashSpace) bank |= WLA_BANK_FLASH_SPACE;
  WRITE_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_BANK), bank);
  WRITE_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_ADDRESS_LOW),
                   static_cast<uint8_t>(CardAddress & 0xFF));
  WRITE_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_ADDRESS_HIGH),
                   static_cast<uint8_t>((CardAddress >> 8) & WLA_ADDRESS_HIGH_MASK));
}

}  // namespace

void CardWindowRead(PWLA_ADAPTER Adapter, uint16_t CardAddress, void* Buffer, uint32_t Count,
                    bool FlashSpace) {
  // The address writes and the transfer must run as one unit. An interrupt handler that used the
  // window in between would move the address, and the rest of the transfer would reach the wrong
  // card bytes. The saved state lets a caller that already had interrupts off keep them off.
  BOOLEAN enabled = KeDisableInterrupts();
  SetCardAddress(Adapter, CardAddress, FlashSpace);
  // With a count of zero the address registers are still written, but no data moves.
  if (Count != 0) {
    READ_PORT_BUFFER_UCHAR(WindowPort(Adapter, WLA_PORT_DATA), static_cast<PUCHAR>(Buffer), Count);
  }
  KeRestoreInterrupts(enabled);
}

void CardWindowWrite(PWLA_ADAPTER Adapter, uint16_t CardAddress, const void* Buffer, uint32_t Count,
                     bool FlashSpace) {
  BOOLEAN enabled = KeDisableInterrupts();
  SetCardAddress(Adapter, CardAddress, FlashSpace);
  if (Count != 0) {
    // The port call takes a non-const buffer but only reads it.
    WRITE_PORT_BUFFER_UCHAR(WindowPort(Adapter, WLA_PORT_DATA),
                            const_cast<PUCHAR>(static_cast<const UCHAR*>(Buffer)), Count);
  }
  KeRestoreInterrupts(enabled);
}

uint8_t CardReadByte(PWLA_ADAPTER Adapter, uint16_t CardAddress) {
  uint8_t value = 0;
  CardWindowRead(Adapter, CardAddress, &value, 1);
  return value;
}

uint16_t CardReadWord(PWLA_ADAPTER Adapter, uint16_t CardAddress) {
  // Both bytes come in one transfer, so no interrupt can fall between them. The card holds the low
  // byte first: 0x34, 0x12 becomes 0x1234 whatever the host's byte order.
  uint8_t bytes[2] = {0, 0};
  CardWindowRead(Adapter, CardAddress, bytes, 2);
  return WlaGetLe16(bytes);
}

uint32_t CardReadDword(PWLA_ADAPTER Adapter, uint16_t CardAddress) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  CardWindowRead(Adapter, CardAddress, bytes, 4);
  return WlaGetLe32(bytes);
}

void CardWriteByte(PWLA_ADAPTER Adapter, uint16_t CardAddress, uint8_t Value) {
  CardWindowWrite(Adapter, CardAddress, &Value, 1);
}

void CardWriteWord(PWLA_ADAPTER Adapter, uint16_t CardAddress, uint16_t Value) {
  uint8_t bytes[2];
  WlaPutLe16(bytes, Value);
  CardWindowWrite(Adapter, CardAddress, bytes, 2);
}

// The control register has its own port, so no card address is set and interrupts need not be
// disabled.
uint8_t CardReadControl(PWLA_ADAPTER Adapter) {
  return READ_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_CONTROL));
}

void CardWriteControl(PWLA_ADAPTER Adapter, uint8_t Value) {
  WRITE_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_CONTROL), Value);
}

uint8_t CardReadBank(PWLA_ADAPTER Adapter) {
  return READ_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_BANK));
}

// SetCardAddress writes this same register, so a value put here lasts only until the next window
// access.
void CardWriteBank(PWLA_ADAPTER Adapter, uint8_t Value) {
  WRITE_PORT_UCHAR(WindowPort(Adapter, WLA_PORT_BANK), Value);
}
