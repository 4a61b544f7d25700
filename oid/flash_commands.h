// The card's program flash as the firmware update drives it: the chips it
// knows, the command cells and codes, and the programming times.
#pragma once

#include <cstdint>

// Flash identification: manufacturer code in the low byte, device code in
// the high byte.
constexpr uint16_t WLA_FLASH_ID_PAGE_MODE = 0xD51F;    // 128-byte pages, no erase
constexpr uint16_t WLA_FLASH_ID_SECTOR_2001 = 0x2001;  // 16 KB sectors, byte programming
constexpr uint16_t WLA_FLASH_ID_SECTOR_6E01 = 0x6E01;

// Command sequence: 0xAA to 0x5555, 0x55 to 0x2AAA, then the command to 0x5555.
constexpr uint16_t WLA_FLASH_COMMAND_CELL_1 = 0x5555;
constexpr uint16_t WLA_FLASH_COMMAND_CELL_2 = 0x2AAA;
constexpr uint8_t WLA_FLASH_UNLOCK_1 = 0xAA;
constexpr uint8_t WLA_FLASH_UNLOCK_2 = 0x55;
constexpr uint8_t WLA_FLASH_COMMAND_PROGRAM = 0xA0;       // byte or page program
constexpr uint8_t WLA_FLASH_COMMAND_ERASE = 0x80;         // erase set-up
constexpr uint8_t WLA_FLASH_COMMAND_SECTOR_ERASE = 0x30;  // to the sector address

constexpr uint32_t WLA_FLASH_PAGE_SIZE = 128;
constexpr uint32_t WLA_FLASH_SECTOR_SIZE = 0x4000;
constexpr uint8_t WLA_FLASH_ERASED_BYTE = 0xFF;

// Waits, in microseconds.
constexpr uint32_t WLA_FLASH_PAGE_WAIT = 11000;
constexpr uint32_t WLA_FLASH_ERASE_WAIT = 1000000;
constexpr uint32_t WLA_FLASH_ERASE_MISS_WAIT = 1000;
constexpr uint32_t WLA_FLASH_BYTE_WAIT = 500;

// Bounds.
constexpr uint32_t WLA_FLASH_ERASE_MISS_LIMIT = 500;  // more misses stop the update
constexpr uint32_t WLA_FLASH_BYTE_READ_BACKS = 1000;  // reads of one programmed byte
constexpr uint32_t WLA_FLASH_BYTE_TRIES = 16;         // programmings of one byte

// Control register: the card's processor held in reset.
constexpr uint8_t WLA_FLASH_HOLD_CARD_IN_RESET = 0x40;
