// The card as the host sees it: the five-port window, the control and bank
// register values, the fixed card RAM addresses, the flash command cells, the
// queue entry and the 256-byte buffer block.
#pragma once

#include <cstdint>

// ---- port window (offsets from IoPort) --------------------------------------
constexpr uint32_t WLA_PORT_CONTROL = 0;
constexpr uint32_t WLA_PORT_BANK = 1;
constexpr uint32_t WLA_PORT_ADDRESS_LOW = 2;
constexpr uint32_t WLA_PORT_ADDRESS_HIGH = 3;
constexpr uint32_t WLA_PORT_DATA = 4;
// Ports registered for the card.
constexpr uint32_t WLA_PORT_RANGE_LENGTH = 0x40;

// ---- control register ----------------------------------------------------------
constexpr uint8_t WLA_CONTROL_RUN = 0x00;               // running, interrupt disabled
constexpr uint8_t WLA_CONTROL_INTERRUPT_ENABLE = 0x02;  // bit 1
constexpr uint8_t WLA_CONTROL_INTERRUPT = 0x08;         // bit 3: request / acknowledge
constexpr uint8_t WLA_CONTROL_HOLD_RESET = 0x40;        // processor held, interrupt disabled
constexpr uint8_t WLA_CONTROL_START_STEP = 0x80;        // second step of the start sequence

// ---- bank register ---------------------------------------------------------------
constexpr uint8_t WLA_BANK_ADDRESS_BIT15 = 0x08;
constexpr uint8_t WLA_BANK_FLASH_SPACE = 0x20;
constexpr uint8_t WLA_BANK_READY = 0x80;  // read after the start sequence
constexpr uint8_t WLA_ADDRESS_HIGH_MASK = 0x7F;

// ---- card RAM map ------------------------------------------------------------------
constexpr uint16_t WLA_CARD_HANG_CHECK_WORD = 0x03FC;
constexpr uint16_t WLA_CARD_START_MODE = 0x0480;
constexpr uint16_t WLA_CARD_STATUS_BYTE = 0x0481;
constexpr uint16_t WLA_CARD_REQUEST_QUEUE_BASE = 0x0482;
constexpr uint16_t WLA_CARD_REQUEST_QUEUE_LENGTH = 0x0486;
constexpr uint16_t WLA_CARD_EVENT_QUEUE_BASE = 0x0488;
constexpr uint16_t WLA_CARD_EVENT_QUEUE_LENGTH = 0x048C;
constexpr uint16_t WLA_CARD_BUFFER_AREA_BASE = 0x048E;
constexpr uint16_t WLA_CARD_BUFFER_AREA_LENGTH = 0x0492;
constexpr uint16_t WLA_CARD_BSS_INDEX_BASE = 0x0494;
constexpr uint16_t WLA_CARD_BSS_INDEX_LENGTH = 0x0498;
constexpr uint16_t WLA_CARD_CLOCK_LOW = 0x049C;
constexpr uint16_t WLA_CARD_CLOCK_HIGH = 0x04A0;
constexpr uint16_t WLA_CARD_FORWARD_MARK = 0x7E80;

// StartMode values.
constexpr uint8_t WLA_START_MODE_OWN_NETWORK = 0x42;  // "B": network type 10
constexpr uint8_t WLA_START_MODE_STATION = 0x41;      // "A": every other type

// ---- flash space -------------------------------------------------------------------
constexpr uint16_t WLA_FLASH_COMMAND_CELL_1 = 0x5555;
constexpr uint16_t WLA_FLASH_COMMAND_CELL_2 = 0x2AAA;
constexpr uint8_t WLA_FLASH_UNLOCK_1 = 0xAA;
constexpr uint8_t WLA_FLASH_UNLOCK_2 = 0x55;
constexpr uint8_t WLA_FLASH_IDENTIFY = 0x90;
constexpr uint8_t WLA_FLASH_RESET = 0xF0;
constexpr uint16_t WLA_FLASH_ID_ADDRESS = 0x0000;
constexpr uint16_t WLA_FLASH_REVISION_ADDRESS = 0x4004;

// ---- queue entry (request and event queues) ---------------------------------------
constexpr uint16_t WLA_ENTRY_SIZE = 4;
constexpr uint16_t WLA_ENTRY_BLOCK_ADDRESS = 0;  // 2 bytes
constexpr uint16_t WLA_ENTRY_RELEASE = 2;        // 2 bytes written as 0: hands the entry over
constexpr uint16_t WLA_ENTRY_FLAGS = 3;          // 1 byte
constexpr uint8_t WLA_ENTRY_HOST_OWNED = 0x80;   // bit 7
// Flags value of an entry the event drain takes (exactly this, nothing else).
constexpr uint8_t WLA_ENTRY_READY_EXACT = 0x80;

// ---- buffer block --------------------------------------------------------------------
constexpr uint32_t WLA_BLOCK_SIZE = 256;
constexpr uint16_t WLA_BLOCK_LINK = 0;  // 2 bytes
constexpr uint32_t WLA_BLOCK_PAYLOAD = 254;
// Blocks the 16-bit card address space can hold: bounds every chain walk.
constexpr uint32_t WLA_MAX_BLOCKS = 0x10000 / WLA_BLOCK_SIZE;
