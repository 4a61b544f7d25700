// The firmware's own 256-byte blocks (events and received frames), on both
// sides of card address 0x8000. The host's buffer pool never sees them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvanwl::fw {

// How the blocks of a chain are chosen.
enum class Placement {
  Lowest,       // the lowest free blocks, in address order
  AcrossBit15,  // the first block the highest free one below 0x8000, the rest from 0x8000 up
};

class BlockPool {
 public:
  BlockPool();

  void reset();  // every block free
  size_t freeCount() const { return count_; }
  static size_t capacity();
  static bool isOwnBlock(uint16_t address);

  // n blocks, or nullopt (and nothing taken) when they are not there.
  std::optional<std::vector<uint16_t>> take(size_t n, Placement placement = Placement::Lowest);
  void give(const std::vector<uint16_t>& blocks);

 private:
  // One bit per 256-byte block of card memory (address >> 8): set when the
  // block is one of ours and free.
  bool isFree(unsigned index) const { return (free_[index / 64] >> (index % 64)) & 1; }
  void setFree(unsigned index, bool free);
  // The lowest free block at or above `from` (kBlocks: none).
  unsigned nextFree(unsigned from) const;

  static constexpr unsigned kBlocks = 256;
  std::array<uint64_t, kBlocks / 64> free_{};
  size_t count_ = 0;
};

}  // namespace orvanwl::fw
