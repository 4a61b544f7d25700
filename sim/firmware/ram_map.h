// Where the firmware keeps things in the card's 64 KiB of RAM.
//
//   0x0000-0x03FB  firmware's private memory (nothing the host looks at)
//   0x03FC         hang-check word
//   0x0480-0x04A3  control block (start mode, status, four descriptors, card clock)
//   0x0500-0x05FF  request queue (up to 64 entries of 4 bytes)
//   0x0600-0x06FF  event queue (up to 64 entries)
//   0x0700-0x07FF  BSS index (up to 128 chain heads of 2 bytes)
//   0x0800-0x17FF  BSS nodes (128 slots of 32 bytes)
//   0x1800-0x7DFF  firmware's own 256-byte blocks, lower part (102 blocks)
//   0x7E00-0x7EFF  untouched: holds the host's forward mark at 0x7E80
//   0x7F00-0xDEFF  the host's buffer area (up to 96 blocks; crosses address bit 15)
//   0xDF00-0xFFFF  firmware's own 256-byte blocks, upper part (33 blocks)
//
// The firmware's own blocks (events, received frames) lie on both sides of
// 0x8000, so a chain can be made to cross bank bit 15; the host's buffer area
// does too, from its second block on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanwl::fw::ram {

constexpr size_t kSize = 0x10000;
constexpr size_t kBlockSize = 256;

// ---- fixed words --------------------------------------------------------------
constexpr uint16_t kHangCheckWord = 0x03FC;
constexpr uint16_t kHangWordRunning = 0x5A01;  // kept while the firmware runs
constexpr uint16_t kHangWordHung = 0x5AFE;     // written when the firmware hangs
constexpr uint16_t kForwardMark = 0x7E80;      // the host's; never written by the firmware

// ---- control block --------------------------------------------------------------
constexpr uint16_t kControlBlock = 0x0480;
constexpr uint16_t kStartMode = 0x0480;   // written by the host after the start
constexpr uint16_t kStatusByte = 0x0481;  // written by the firmware when it publishes
constexpr uint8_t kStatusRunning = 0x01;
// Four descriptors of three words: address, count (entries, blocks or chain
// heads; the host does not read it), length in bytes.
constexpr uint16_t kRequestQueueDescriptor = 0x0482;
constexpr uint16_t kEventQueueDescriptor = 0x0488;
constexpr uint16_t kBufferAreaDescriptor = 0x048E;
constexpr uint16_t kBssIndexDescriptor = 0x0494;
constexpr uint16_t kDescriptorAddress = 0;
constexpr uint16_t kDescriptorCount = 2;
constexpr uint16_t kDescriptorLength = 4;
// Microseconds since boot, 64 bits: low half at 0x049C, high half at 0x04A0.
constexpr uint16_t kCardClock = 0x049C;
constexpr uint16_t kCardClockHigh = 0x04A0;
constexpr uint16_t kControlBlockEnd = 0x04A4;

// ---- queues -----------------------------------------------------------------------
constexpr uint16_t kRequestQueue = 0x0500;
constexpr unsigned kMaxRequestEntries = 64;
constexpr unsigned kDefaultRequestEntries = 16;
constexpr uint16_t kEventQueue = 0x0600;
constexpr unsigned kMaxEventEntries = 64;
constexpr unsigned kDefaultEventEntries = 64;

// Queue entry.
constexpr uint16_t kEntrySize = 4;
constexpr uint16_t kEntryBlockAddress = 0;
constexpr uint16_t kEntryZero = 2;   // written 0 together with the flags byte
constexpr uint16_t kEntryFlags = 3;  // bit 7: the entry is the host's
constexpr uint8_t kHostOwned = 0x80;

// ---- BSS index and nodes ---------------------------------------------------------------
constexpr uint16_t kBssIndex = 0x0700;
constexpr unsigned kMaxBssIndexHeads = 128;
constexpr unsigned kDefaultBssIndexHeads = 16;
constexpr uint16_t kBssNodes = 0x0800;
constexpr uint16_t kBssNodeSlot = 32;
constexpr unsigned kMaxBssNodes = 128;

// ---- 256-byte blocks ------------------------------------------------------------------------
constexpr uint16_t kOwnBlocksLow = 0x1800;
constexpr unsigned kOwnBlocksLowCount = 102;
constexpr uint16_t kReservedBlock = 0x7E00;
constexpr uint16_t kHostBufferArea = 0x7F00;
constexpr unsigned kMaxHostBlocks = 96;
constexpr unsigned kDefaultHostBlocks = 96;
constexpr uint16_t kOwnBlocksHigh = 0xDF00;
constexpr unsigned kOwnBlocksHighCount = 33;

static_assert(kRequestQueue + kMaxRequestEntries * kEntrySize <= kEventQueue);
static_assert(kEventQueue + kMaxEventEntries * kEntrySize <= kBssIndex);
static_assert(kBssIndex + kMaxBssIndexHeads * 2 <= kBssNodes);
static_assert(kBssNodes + kMaxBssNodes * kBssNodeSlot <= kOwnBlocksLow);
static_assert(kOwnBlocksLow + kOwnBlocksLowCount * kBlockSize == kReservedBlock);
static_assert(kForwardMark >= kReservedBlock && kForwardMark + 2 <= kHostBufferArea);
static_assert(kHostBufferArea + kMaxHostBlocks * kBlockSize == kOwnBlocksHigh);
static_assert(kOwnBlocksHigh + kOwnBlocksHighCount * kBlockSize == kSize);
static_assert(kHostBufferArea < 0x8000 && kHostBufferArea + kBlockSize == 0x8000);
static_assert(kHangCheckWord + 2 <= kControlBlock && kControlBlockEnd <= kRequestQueue);

}  // namespace orvanwl::fw::ram
