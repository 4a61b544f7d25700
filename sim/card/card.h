// The PC Card: its five-port window into 64 KiB of card RAM and the program
// flash, the control register that holds or runs the card's processor, the
// interrupt request, the PC Card attribute memory, and (when it sits in a PCI
// slot) the PCI bridge in front of it.
//
// The card model gives every access sequence a defined answer. The firmware
// that runs on the card's processor (sim/firmware) is attached as a
// CardProcessor: the card tells it when the processor is let run and when it
// is held in reset, and the firmware works on card RAM and raises the
// interrupt request through the card.
//
// Control register (port 0):
//  - The card powers up with its processor held in reset.
//  - A write with bit 6 (0x40) set holds the processor in reset: the ready
//    answer and the interrupt request are dropped, and processorHeld() is
//    called when the processor was running.
//  - The processor is let run only by the start sequence: the last five
//    values written to the control register are 0x40, 0x80, 0x00, 0x40,
//    0x00 (accesses to the other ports in between do not matter). The fifth
//    write releases the processor and calls processorStarted(). Any other
//    write with bit 6 clear while held leaves the processor held.
//  - Every write sets the interrupt enable to its bit 1; a write with bit 3
//    set acknowledges (clears) the interrupt request. Bit 7 and the other
//    bits have no lasting effect.
//  - A read returns 0x40 while held, | 0x02 while enabled, | 0x08 while the
//    interrupt is requested.
//  - The interrupt line is asserted while enable and request are both set.
// Bank register (port 1): a write sets address bit 15 from bit 3 and the
// flash space from bit 5; a read gives those two bits as last written, with
// bit 7 (0x80) set once the running processor has answered ready
// (answerReady()). A read is exactly 0x80 only after a write that cleared
// both, which is why the host writes 0x00 before each ready poll.
// Address registers (ports 2, 3) set address bits 0..7 and 8..14 (masked
// with 0x7F). The data register (port 4) moves one byte at the address and
// then advances the whole 16-bit address, carrying into bit 15 and wrapping
// from 0xFFFF to 0. Flash space answers only while the processor is held
// (otherwise it reads 0xFF and ignores writes); the address advances anyway.
// Ports 5..0x3F read 0xFF and ignore writes. Behind a PCI bridge every port
// reads 0xFF and ignores writes until the option register selects
// configuration 1.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "sim/card/flash.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"

namespace orvanwl {

// Port offsets of the window.
namespace card_port {
constexpr uint32_t kControl = 0;
constexpr uint32_t kBank = 1;
constexpr uint32_t kAddressLow = 2;
constexpr uint32_t kAddressHigh = 3;
constexpr uint32_t kData = 4;
constexpr uint32_t kRangeLength = 0x40;  // ports the card decodes
constexpr uint8_t kUndecoded = 0xFF;     // what a port that does not answer reads
}  // namespace card_port

// Control register bits.
namespace card_control {
constexpr uint8_t kInterruptEnable = 0x02;
constexpr uint8_t kInterruptRequest = 0x08;
constexpr uint8_t kHoldInReset = 0x40;
constexpr uint8_t kStartStep = 0x80;
// The values whose consecutive writes let the processor run.
constexpr std::array<uint8_t, 5> kStartSequence = {kHoldInReset, kStartStep, 0x00, kHoldInReset,
                                                   0x00};
}  // namespace card_control

// Bank register bits.
namespace card_bank {
constexpr uint8_t kAddressBit15 = 0x08;
constexpr uint8_t kFlashSpace = 0x20;
constexpr uint8_t kReady = 0x80;  // read: the processor came out of reset
}  // namespace card_bank

// The firmware side of the card.
class CardProcessor {
 public:
  virtual ~CardProcessor() = default;
  // The start sequence let the processor run: boot.
  virtual void processorStarted() = 0;
  // The processor is held in reset (control register 0x40): stop everything.
  // Called only when it was running.
  virtual void processorHeld() = 0;
  // The host wrote card RAM through the window (lets the firmware notice
  // posted requests without polling all the time). Optional.
  virtual void hostWroteRam(uint16_t /*address*/) {}
  // The host is about to read card RAM at `address` through the window (lets
  // the firmware refresh words it keeps lazily, such as the card clock).
  // Optional.
  virtual void hostReadsRam(uint16_t /*address*/) {}
  // A string transfer is about to move the `count` bytes from `address` on
  // (reads, or writes) in one copy: false when the processor needs to see
  // them one by one, at their own times (the transfer then makes one access
  // per byte); true when it does not, and it takes the copy as made. One
  // call per stretch. The default sees every byte.
  virtual bool hostCopiesRam(uint16_t /*address*/, size_t /*count*/, bool /*write*/) {
    return false;
  }
};

struct CardConfig {
  FlashChipType flashChip = FlashChipType::SectorErase2001;
  // Image the flash starts with; empty: erased (all 0xFF).
  std::vector<uint8_t> flashImage;
};

struct PortTraceEntry {
  Micros time;
  uint8_t offset;  // port offset 0..4 (or more, for the undecoded ports)
  bool write;
  uint8_t value;  // written, or answered
  bool operator==(const PortTraceEntry&) const = default;
};

class Card : public PortDevice {
 public:
  static constexpr size_t kRamSize = 0x10000;

  Card(World& world, Bus& bus, CardConfig config = {});
  ~Card() override;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // ---- how the card sits in the computer -----------------------------------
  // Each insert first takes the card out of where it was. False when the bus
  // refused a claim (ports, memory window overlapping another device); the
  // card is then not inserted.
  //
  // PC Card or ISA: the ports at ioBase (0x40 of them) and the interrupt line.
  bool insertDirect(uint32_t ioBase, uint32_t irq);
  // Behind a PCI bridge at (bus, device): configuration header with vendor
  // 0x1638, device 0x0200, BAR2 = attribute-memory window at memoryBase,
  // BAR3 = ioBase | 1, interrupt line irq. The ports answer only once the
  // configuration option register selects configuration 1.
  bool insertPci(uint32_t pciBus, uint32_t pciDevice, uint32_t memoryBase, uint32_t ioBase,
                 uint8_t irq);
  // An empty PCI bridge slot: the bridge answers, attribute memory reads 0xFF,
  // no ports are claimed.
  bool insertPciEmptySlot(uint32_t pciBus, uint32_t pciDevice, uint32_t memoryBase, uint32_t ioBase,
                          uint8_t irq);
  // Takes the card out of the computer (ports, memory, PCI, interrupt); a
  // running processor is held in reset, as losing power does.
  void remove();
  bool inserted() const;
  // The window answers: inserted with ports and, behind a bridge, configured.
  bool portsAnswer() const;

  // ---- PortDevice ------------------------------------------------------------
  uint8_t readPort(uint32_t offset) override;
  void writePort(uint32_t offset, uint8_t value) override;
  // The data register moves a stretch of card RAM in one copy when the
  // processor watches none of it (and no trace is kept).
  size_t readPortString(uint32_t offset, uint8_t* buffer, size_t count,
                        const AccessClock& clock) override;
  size_t writePortString(uint32_t offset, const uint8_t* buffer, size_t count,
                         const AccessClock& clock) override;

  // ---- firmware side -----------------------------------------------------------
  void attachProcessor(CardProcessor* processor) { processor_ = processor; }
  bool processorRunning() const;
  std::span<uint8_t, kRamSize> ram() { return std::span<uint8_t, kRamSize>(ram_); }
  // The processor answers ready: from now until it is held in reset again the
  // bank register reads 0x80. Ignored while the processor is held; a card
  // without a processor never answers.
  void answerReady();
  // Sets control bit 3; ignored while the processor is held.
  void raiseInterrupt();
  // Called each time the interrupt request goes from clear to set (for a
  // card run without a driver, whose back-door host takes the events then).
  void setRequestListener(std::function<void()> listener) {
    requestListener_ = std::move(listener);
  }
  bool interruptRequested() const;
  FlashChip& flash() { return *flash_; }

  // ---- attribute memory (behind the PCI bridge) ------------------------------
  // Replaces the Card Information Structure (one byte per even offset).
  void setCis(std::span<const uint8_t> bytes);
  // Fault switch: the option register loses what is written (reads 0x00), so
  // the ports never answer.
  void setOptionRegisterFault(bool on);
  // Configuration option register (attribute memory 0x800).
  uint8_t optionRegister() const;

  // ---- fault switches ------------------------------------------------------------
  // Double fetch: a byte of card RAM that the host reads through the window a
  // second time since the card last raised its interrupt (or since this call)
  // answers `second(address, stored)` instead of what RAM holds; the first
  // read answers the stored byte. A byte the host writes counts as unread
  // again. An empty function turns the fault off. While it is on, string
  // transfers move byte by byte.
  void setDoubleFetch(std::function<uint8_t(uint16_t address, uint8_t stored)> second);

  // ---- test back door ---------------------------------------------------------
  // Reads wrap at the end of RAM; writes too.
  std::vector<uint8_t> readRam(uint16_t address, size_t count) const;
  void writeRam(uint16_t address, std::span<const uint8_t> bytes);
  uint16_t ramWord(uint16_t address) const;
  void setRamWord(uint16_t address, uint16_t value);
  uint8_t controlRegister() const;
  // Times the full start sequence was written since construction.
  unsigned startSequences() const;
  void setTrace(bool on);
  const std::vector<PortTraceEntry>& trace() const;
  void clearTrace();

  World& world() { return world_; }
  Bus& bus() { return bus_; }

 private:
  class Impl;
  uint8_t readRegister(uint32_t offset);
  void writeRegister(uint32_t offset, uint8_t value);
  // A write outside writePort's common case: traced, decoded or not.
  [[gnu::noinline]] void writePortSlowly(uint32_t offset, uint8_t value);
  static void setBank(Impl& s, uint8_t value);
  // Out of line: the control register is rare next to the address and data
  // registers, which the port path keeps small.
  [[gnu::noinline]] void writeControl(uint8_t value);
  [[gnu::noinline]] void traceAccess(uint32_t offset, bool write, uint8_t value);
  // The double-fetch fault's answer for a RAM read at `address`.
  [[gnu::noinline]] uint8_t fetchAgain(uint16_t address);
  void hold();
  void release();
  void updateLine();
  // Bytes a string transfer at `offset` may move in one copy (0: one by one),
  // the processor asked.
  size_t copyable(uint32_t offset, size_t count, bool write);

  World& world_;
  Bus& bus_;
  CardProcessor* processor_ = nullptr;
  std::function<void()> requestListener_;
  std::vector<uint8_t> ram_;
  std::unique_ptr<FlashChip> flash_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvanwl
