// The card's station table (network type 10): BSS index chain heads, the
// nodes they link, and the 16-byte entries of the host copy.
#pragma once

#include <cstdint>

// BssNode, in card memory.
constexpr uint16_t WLA_BSS_NODE_NEXT = 0;              // 2 bytes
constexpr uint16_t WLA_BSS_NODE_STATION = 2;           // 6 bytes
constexpr uint16_t WLA_BSS_NODE_WORD = 10;             // 2 bytes
constexpr uint16_t WLA_BSS_NODE_LAST_HEARD_LOW = 12;   // 4 bytes
constexpr uint16_t WLA_BSS_NODE_LAST_HEARD_HIGH = 16;  // 4 bytes
constexpr uint16_t WLA_BSS_NODE_BYTE = 20;             // 1 byte

// BssTableEntry, in the adapter record.
constexpr uint32_t WLA_BSS_ENTRY_STATION = 0;  // 6 bytes
constexpr uint32_t WLA_BSS_ENTRY_AGE_MS = 8;   // 4 bytes
constexpr uint32_t WLA_BSS_ENTRY_WORD = 12;    // 2 bytes
constexpr uint32_t WLA_BSS_ENTRY_BYTE = 14;    // 1 byte

// A station not heard for longer than this is not taken as a member.
constexpr uint32_t WLA_BSS_MAX_AGE_MS = 300000;
// Milliseconds in 2^32 microseconds, rounded down.
constexpr uint32_t WLA_MS_PER_2_32_US = 4294967;
