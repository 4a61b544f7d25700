// The card's program flash: a JEDEC-style chip with the unlock cycles
// (0xAA to 0x5555, 0x55 to 0x2AAA, command to 0x5555), identify (0x90),
// reset (0xF0), byte program (0xA0), page program (page-mode chips: 0xA0 then
// up to 128 bytes of one page), and sector erase (0x80, unlock, 0x30 at the
// sector). Byte programming only clears bits; erasing sets a 16 KiB sector to
// 0xFF; a page write (page-mode chips) erases its 128-byte page first.
// While busy, a read does not return the data: it returns the complement of
// bit 7 of the byte being programmed (0 while erasing) with bit 6 toggling
// from read to read, as data polling and toggle-bit polling expect.
// 64 KiB of flash.
//
// The chip keeps no events: it compares world time with the end of its busy
// period whenever it is accessed. The stored bytes take their new values as
// soon as a program or erase begins; only reads through read() wait for the
// busy period to end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/card/flash_chips.h"
#include "sim/core/world.h"

namespace orvanwl {

// Command cells and command bytes.
namespace flash_command {
constexpr uint16_t kUnlockAddress1 = 0x5555;
constexpr uint16_t kUnlockAddress2 = 0x2AAA;
constexpr uint8_t kUnlock1 = 0xAA;
constexpr uint8_t kUnlock2 = 0x55;
constexpr uint8_t kIdentify = 0x90;
constexpr uint8_t kReset = 0xF0;
constexpr uint8_t kProgram = 0xA0;
constexpr uint8_t kErase = 0x80;
constexpr uint8_t kSectorErase = 0x30;  // written at an address in the sector
}  // namespace flash_command

class FlashChip {
 public:
  static constexpr size_t kSize = 0x10000;
  static constexpr size_t kSectorSize = 0x4000;
  static constexpr size_t kPageSize = 128;

  // `image` fills the chip from address 0 (the rest reads 0xFF); longer
  // images are cut at 64 KiB.
  FlashChip(World& world, FlashChipType type, std::vector<uint8_t> image = {});

  FlashChipType type() const { return type_; }
  uint8_t manufacturerCode() const { return uint16_t(type_) & 0xFF; }
  uint8_t deviceCode() const { return uint16_t(type_) >> 8; }
  const FlashChipTraits& traits() const { return traits_; }
  bool canProgram() const { return traits_.programming != FlashProgramming::None; }
  bool pageMode() const { return traits_.programming == FlashProgramming::Page; }

  // Bus-side access (from the card window in flash space).
  //  - read mode: the stored byte;
  //  - identify mode: even addresses give the manufacturer code, odd ones
  //    the device code;
  //  - busy (programming, erasing, or a page load in progress): the polling
  //    status. A read during a page load ends the load.
  uint8_t read(uint16_t address);
  // Unlock cycles and commands; while busy every write is ignored except the
  // bytes of a page load. A write that does not continue a sequence drops it
  // (0xAA at 0x5555 always begins a new one); a lone 0xF0 anywhere resets
  // the chip to read mode, as JEDEC chips accept.
  void write(uint16_t address, uint8_t value);
  bool busy() const;
  bool identifyMode() const { return identify_; }

  // Back door: the stored bytes, unaffected by modes.
  std::span<const uint8_t> contents() const { return cells_; }
  // Copies `image` to `at`..., cut at the end of the chip.
  void load(std::span<const uint8_t> image, uint16_t at = 0);
  // Little-endian word at `address` (the high byte wraps to address 0).
  uint16_t word(uint16_t address) const;

  // Fault switch: the cell at `address` keeps its value whatever is
  // programmed or erased (nullopt: no stuck cell).
  void setStuckCell(std::optional<uint16_t> address) { stuck_ = address; }

  // Counters for tests.
  unsigned erasedSectors() const { return erased_; }
  unsigned programmedBytes() const { return bytes_; }  // bytes programmed or loaded
  unsigned programmedPages() const { return pages_; }  // page loads begun

 private:
  enum class State {
    Read,       // no sequence in progress
    Unlocked1,  // 0xAA at 0x5555 seen
    Unlocked2,  // then 0x55 at 0x2AAA
    Program,    // 0xA0 given: the next write is programmed (or begins a page)
    Erase,      // 0x80 given
    EraseUnlocked1,
    EraseUnlocked2,
  };

  // Ends a page load whose window has run out, starting its programming.
  void settle();
  Micros pageLoadEnd() const;
  void command(uint8_t value);
  void programCell(uint16_t address, uint8_t value);
  void beginPageLoad(uint16_t address, uint8_t value);
  void loadPageByte(uint16_t address, uint8_t value);
  void eraseSector(uint16_t address);
  uint8_t pollingStatus();

  World& world_;
  FlashChipType type_;
  const FlashChipTraits& traits_;
  std::vector<uint8_t> cells_;
  State state_ = State::Read;
  bool identify_ = false;
  Micros busyUntil_ = 0;
  uint8_t target_ = 0;  // the byte the busy operation is writing
  bool toggle_ = false;
  // Page load: base address, bytes taken, time of the last byte.
  bool loading_ = false;
  uint32_t pageBase_ = 0;
  unsigned pageBytes_ = 0;
  Micros lastLoad_ = 0;
  std::optional<uint16_t> stuck_;
  unsigned erased_ = 0, bytes_ = 0, pages_ = 0;
};

}  // namespace orvanwl
