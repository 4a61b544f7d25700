// The flash chips a card may carry, each written once with its traits: its
// identification, how it is programmed, how long it stays busy, and its
// names (in scenario files, in a utility's answers, in test names). The chip
// model, the scenario runner's parser and answers, and the tests' case names
// all read this table; adding a chip is adding its row (and its enumerator).
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/core/clock.h"

namespace orvanwl {

// Identification: manufacturer code in the low byte, device code in the high.
enum class FlashChipType : uint16_t {
  PageMode = 0xD51F,
  SectorErase2001 = 0x2001,
  SectorErase6E01 = 0x6E01,
  Unknown = 0x3412,
};

// How long the chip stays busy.
namespace flash_timing {
constexpr Micros kByteProgram = 30;       // sector-erase chips, one byte
constexpr Micros kPageLoadWindow = 150;   // page load ends this long after its last byte
constexpr Micros kPageProgram = 10'000;   // page-mode chip, one page
constexpr Micros kSectorErase = 700'000;  // one 16 KiB sector
}  // namespace flash_timing

enum class FlashProgramming {
  None,  // the chip takes no program command the driver knows
  Byte,  // byte program (0xA0, one byte), after a sector erase (0x80 ... 0x30)
  Page,  // page program (0xA0, then up to one page), which erases the page itself
};

struct FlashChipTraits {
  FlashChipType type;
  std::string_view name;      // as scenario files write it: "sector-erase-2001"
  std::string_view shown;     // as a utility's answers show it: "sector-erase 2001"
  std::string_view caseName;  // in the names of test cases: "SectorErase2001"
  FlashProgramming programming;
  Micros programTime;  // one byte or one page
  Micros eraseTime;    // one sector; 0: no sector erase
};

inline constexpr FlashChipTraits kFlashChips[] = {
    {FlashChipType::PageMode, "page-mode", "page-mode", "PageMode", FlashProgramming::Page,
     flash_timing::kPageProgram, 0},
    {FlashChipType::SectorErase2001, "sector-erase-2001", "sector-erase 2001", "SectorErase2001",
     FlashProgramming::Byte, flash_timing::kByteProgram, flash_timing::kSectorErase},
    {FlashChipType::SectorErase6E01, "sector-erase-6e01", "sector-erase 6E01", "SectorErase6E01",
     FlashProgramming::Byte, flash_timing::kByteProgram, flash_timing::kSectorErase},
    {FlashChipType::Unknown, "unknown", "unknown chip", "Unknown", FlashProgramming::None, 0, 0},
};

// The row of a chip, or of an identification (manufacturer low, device
// high); none for one the table does not hold.
constexpr const FlashChipTraits* flashChipTraits(uint16_t identification) {
  for (const FlashChipTraits& chip : kFlashChips)
    if (uint16_t(chip.type) == identification) return &chip;
  return nullptr;
}
constexpr const FlashChipTraits& flashChipTraits(FlashChipType type) {
  const FlashChipTraits* chip = flashChipTraits(uint16_t(type));
  return chip != nullptr ? *chip : *flashChipTraits(uint16_t(FlashChipType::Unknown));
}

}  // namespace orvanwl
