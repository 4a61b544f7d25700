/*
 * Tracks the 256-byte blocks of card RAM as one bit per block number (address >> 8), with count_
 * holding the number of set bits. Outside reset's clearing, both change only in setFree, which
 * keeps them in step. Taking a chain first picks its blocks by searching the map and then clears
 * their bits; giving blocks back sets the bits again.
 */
#include "sim/firmware/block_pool.h"

#include <bit>

#include "sim/firmware/ram_map.h"

namespace orvanwl::fw {

BlockPool::BlockPool() { reset(); }

static_assert(ram::kBlockSize == 256, "a block is a bit of the free map");

void BlockPool::reset() {
  free_.fill(0);
  count_ = 0;
  for (unsigned i = 0; i < ram::kOwnBlocksLowCount; ++i)
    setFree((ram::kOwnBlocksLow + i * ram::kBlockSize) >> 8, true);
  for (unsigned i = 0; i < ram::kOwnBlocksHighCount; ++i)
    setFree((ram::kOwnBlocksHigh + i * ram::kBlockSize) >> 8, true);
}

void BlockPool::setFree(unsigned index, bool free) {
  // Setting a bit to the state it already has must change nothing: the XOR below would flip it the
  // wrong way and the count would drift.
  if (isFree(index) == free) return;
  free_[index / 64] ^= uint64_t{1} << (index % 64);
  // Adding size_t(-1) wraps around, which subtracts one.
  count_ += free ? 1 : size_t(-1);
}

unsigned BlockPool::nextFree(unsigned from) const {
  for (unsigned word = from / 64; word < free_.size(); ++word) {
    uint64_t bits = free_[word];
    // Only the first word is masked: from = 130 starts in word 2 and drops its bits 0 and 1.
    if (word == from / 64) bits &= ~uint64_t{0} << (from % 64);
    if (bits != 0) return word * 64 + unsigned(std::countr_zero(bits));
  }
  return kBlocks;
}

size_t BlockPool::capacity() { return ram::kOwnBlocksLowCount + ram::kOwnBlocksHighCount; }

bool BlockPool::isOwnBlock(uint16_t a) {
  auto inside = [a](uint32_t base, uint32_t count) {
    return a >= base && a < base + count * ram::kBlockSize && (a - base) % ram::kBlockSize == 0;
  };
  return inside(ram::kOwnBlocksLow, ram::kOwnBlocksLowCount) ||
         inside(ram::kOwnBlocksHigh, ram::kOwnBlocksHighCount);
}

std::optional<std::vector<uint16_t>> BlockPool::take(size_t n, Placement placement) {
  if (n > count_) return std::nullopt;
  std::vector<uint16_t> blocks;
  blocks.reserve(n);
  constexpr unsigned kBit15 = 0x8000 >> 8;
  unsigned at = 0;
  if (placement == Placement::AcrossBit15 && n > 0) {
    // The highest free block below 0x8000, then the rest from 0x8000 up.
    unsigned first = kBit15;
    for (unsigned i = kBit15; i-- > 0;)
      if (isFree(i)) {
        first = i;
        break;
      }
    if (first == kBit15) return std::nullopt;  // nothing below 0x8000
    size_t above = 0;
    // count_ covers both sides of 0x8000, so the blocks above are counted separately before the
    // final loop relies on finding n - 1 of them there.
    for (unsigned i = nextFree(kBit15); i < kBlocks; i = nextFree(i + 1)) ++above;
    if (n > 1 && above < n - 1) return std::nullopt;
    blocks.push_back(uint16_t(first << 8));
    at = kBit15;
  }
  for (unsigned i = nextFree(at); blocks.size() < n; i = nextFree(i + 1))
    blocks.push_back(uint16_t(i << 8));
  // Bits are cleared only once the whole chain is chosen, so the early returns above leave the
  // pool unchanged.
  for (uint16_t b : blocks) setFree(b >> 8, false);
  return blocks;
}

void BlockPool::give(const std::vector<uint16_t>& blocks) {
  for (uint16_t b : blocks)
    if (isOwnBlock(b)) setFree(b >> 8, true);
}

}  // namespace orvanwl::fw
