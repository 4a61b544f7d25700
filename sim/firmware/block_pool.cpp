#include "sim/firmware/block_pool.h"

#include <iterator>

#include "sim/firmware/ram_map.h"

namespace orvanwl::fw {

BlockPool::BlockPool() { reset(); }

void BlockPool::reset() {
  free_.clear();
  for (unsigned i = 0; i < ram::kOwnBlocksLowCount; ++i)
    free_.insert(uint16_t(ram::kOwnBlocksLow + i * ram::kBlockSize));
  for (unsigned i = 0; i < ram::kOwnBlocksHighCount; ++i)
    free_.insert(uint16_t(ram::kOwnBlocksHigh + i * ram::kBlockSize));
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
  if (n > free_.size()) return std::nullopt;
  std::vector<uint16_t> blocks;
  if (placement == Placement::AcrossBit15 && n > 0) {
    auto high = free_.lower_bound(0x8000);
    if (high == free_.begin()) return std::nullopt;  // nothing below 0x8000
    uint16_t first = *std::prev(high);
    size_t above = size_t(std::distance(high, free_.end()));
    if (n > 1 && above < n - 1) return std::nullopt;
    blocks.push_back(first);
    for (auto it = high; blocks.size() < n; ++it) blocks.push_back(*it);
  } else {
    for (auto it = free_.begin(); blocks.size() < n; ++it) blocks.push_back(*it);
  }
  for (uint16_t b : blocks) free_.erase(b);
  return blocks;
}

void BlockPool::give(const std::vector<uint16_t>& blocks) {
  for (uint16_t b : blocks)
    if (isOwnBlock(b)) free_.insert(b);
}

}  // namespace orvanwl::fw
