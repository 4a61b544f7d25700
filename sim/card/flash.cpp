/*
 * Models the flash as a state machine that write() steps through the unlock cycles and command()
 * arms for a program or an erase. Those operations change the stored bytes and set the end of the
 * busy period, until which read() gives the polling status. Both read() and write() call settle()
 * first, because a page load that has run out is closed only at the next access.
 */
#include "sim/card/flash.h"

#include <algorithm>

namespace orvanwl {

namespace {
constexpr uint8_t kPollBit7 = 0x80;
constexpr uint8_t kToggleBit = 0x40;
constexpr uint8_t kErased = 0xFF;
}  // namespace

FlashChip::FlashChip(World& world, FlashChipType type, std::vector<uint8_t> image)
    : world_(world), type_(type), traits_(flashChipTraits(type)), cells_(kSize, kErased) {
  load(image);
}

void FlashChip::load(std::span<const uint8_t> image, uint16_t at) {
  size_t count = std::min(image.size(), kSize - at);
  std::copy_n(image.begin(), count, cells_.begin() + at);
}

uint16_t FlashChip::word(uint16_t address) const {
  return uint16_t(cells_[address] | cells_[uint16_t(address + 1)] << 8);
}

Micros FlashChip::pageLoadEnd() const { return lastLoad_ + flash_timing::kPageLoadWindow; }

bool FlashChip::busy() const {
  Micros until = loading_ ? pageLoadEnd() + traits_.programTime : busyUntil_;
  return world_.now() < until;
}

void FlashChip::settle() {
  if (loading_ && world_.now() >= pageLoadEnd()) {
    loading_ = false;
    // Counted from the end of the window and not from now, so a late access finds the programming
    // partly or fully done.
    busyUntil_ = pageLoadEnd() + traits_.programTime;
  }
}

// With target 0x12 the reads alternate between 0x80 and 0xC0. An erase has target 0xFF, so its bit
// 7 reads 0.
uint8_t FlashChip::pollingStatus() {
  toggle_ = !toggle_;
  return uint8_t((~target_ & kPollBit7) | (toggle_ ? kToggleBit : 0));
}

uint8_t FlashChip::read(uint16_t address) {
  settle();
  if (loading_) {
    // Reading ends the page load: the page is programmed from now on.
    loading_ = false;
    busyUntil_ = world_.now() + traits_.programTime;
  }
  if (busy()) return pollingStatus();
  if (identify_) return (address & 1) ? deviceCode() : manufacturerCode();
  return cells_[address];
}

void FlashChip::write(uint16_t address, uint8_t value) {
  using namespace flash_command;
  settle();
  // Tested before busy(), which is also true during a page load and would drop the bytes.
  if (loading_) {
    loadPageByte(address, value);
    return;
  }
  if (busy()) return;

  // The write after a program command is data, even 0xAA at 0x5555, so it is taken before the
  // unlock checks. The state goes back to Read first: each byte or page needs its own command.
  if (state_ == State::Program) {
    state_ = State::Read;
    if (!canProgram()) return;
    if (pageMode())
      beginPageLoad(address, value);
    else
      programCell(address, value);
    return;
  }

  bool unlock1 = address == kUnlockAddress1 && value == kUnlock1;
  bool unlock2 = address == kUnlockAddress2 && value == kUnlock2;
  switch (state_) {
    case State::Unlocked1:
      state_ = unlock2 ? State::Unlocked2 : State::Read;
      break;
    case State::Unlocked2:
      // Set before command(), which may move the state on to Program or Erase.
      state_ = State::Read;
      if (address == kUnlockAddress1) command(value);
      break;
    case State::Erase:
      state_ = unlock1 ? State::EraseUnlocked1 : State::Read;
      break;
    case State::EraseUnlocked1:
      state_ = unlock2 ? State::EraseUnlocked2 : State::Read;
      break;
    case State::EraseUnlocked2:
      state_ = State::Read;
      if (value == kSectorErase) eraseSector(address);
      break;
    case State::Read:
    case State::Program:
      break;
  }
  // A write that broke a sequence has just put the state back to Read, so the same write can begin
  // a new sequence or reset identify mode.
  if (state_ == State::Read && unlock1) {
    state_ = State::Unlocked1;
  } else if (state_ == State::Read && value == kReset) {
    identify_ = false;
  }
}

void FlashChip::command(uint8_t value) {
  using namespace flash_command;
  switch (value) {
    case kIdentify:
      identify_ = true;
      break;
    case kProgram:
      identify_ = false;
      state_ = State::Program;
      break;
    case kErase:
      identify_ = false;
      state_ = State::Erase;
      break;
    default:  // kReset, and anything unknown, leaves the chip in read mode
      identify_ = false;
      break;
  }
}

void FlashChip::programCell(uint16_t address, uint8_t value) {
  // 0x3C programmed over 0xF0 stores 0x30, while target_ keeps 0x3C for polling.
  if (address != stuck_) cells_[address] &= value;
  target_ = value;
  ++bytes_;
  busyUntil_ = world_.now() + traits_.programTime;
}

void FlashChip::beginPageLoad(uint16_t address, uint8_t value) {
  loading_ = true;
  // An address of 0x12B4 gives the page at 0x1280.
  pageBase_ = address & ~uint32_t(kPageSize - 1);
  pageBytes_ = 0;
  ++pages_;
  // A page write erases its page as part of the write cycle (these chips have
  // no erase command): bytes of the page that are not loaded read 0xFF.
  for (size_t i = pageBase_; i < pageBase_ + kPageSize; ++i)
    if (i != stuck_) cells_[i] = kErased;
  loadPageByte(address, value);
}

void FlashChip::loadPageByte(uint16_t address, uint8_t value) {
  // Bytes outside the page of the first address are not taken.
  if ((address & ~uint32_t(kPageSize - 1)) != pageBase_) return;
  if (address != stuck_) cells_[address] &= value;
  target_ = value;
  ++bytes_;
  lastLoad_ = world_.now();
  // A full page starts programming at once, without waiting for the window to run out.
  if (++pageBytes_ == kPageSize) {
    loading_ = false;
    busyUntil_ = world_.now() + traits_.programTime;
  }
}

void FlashChip::eraseSector(uint16_t address) {
  if (!canProgram() || pageMode()) return;
  // An address of 0x9ABC gives base 0x8000, so the sector runs to 0xBFFF.
  size_t base = address & ~(kSectorSize - 1);
  for (size_t i = base; i < base + kSectorSize; ++i)
    if (i != stuck_) cells_[i] = kErased;
  target_ = kErased;
  ++erased_;
  busyUntil_ = world_.now() + traits_.eraseTime;
}

}  // namespace orvanwl
