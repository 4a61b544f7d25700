#include "sim/card/card.h"

#include <algorithm>
#include <bitset>
#include <optional>

#include "sim/card/attribute_memory.h"
#include "sim/card/pci_bridge.h"

namespace orvanwl {

namespace {

enum class Slot { None, Direct, Pci, PciEmpty };

// Remembers the last values written to the control register and tells when
// they form the start sequence.
class StartSequenceDetector {
 public:
  // True when `value` completes the sequence.
  bool written(uint8_t value) {
    std::shift_left(last_.begin(), last_.end(), 1);
    last_.back() = value;
    // seen_ counts the writes since the last match and stops at five, so a match needs five fresh
    // values.
    if (seen_ < last_.size()) ++seen_;
    if (seen_ < last_.size() || last_ != card_control::kStartSequence) return false;
    seen_ = 0;  // the next sequence starts afresh
    return true;
  }

 private:
  std::array<uint8_t, card_control::kStartSequence.size()> last_{};
  size_t seen_ = 0;
};

}  // namespace

class Card::Impl {
 public:
  Slot slot = Slot::None;
  uint32_t ioBase = 0;
  uint32_t irq = 0;
  AttributeMemory attribute;
  std::optional<PciBridge> bridge;

  // Processor and interrupt.
  bool held = true;  // the card powers up with its processor in reset
  bool ready = false;
  bool enable = false;
  bool request = false;
  bool lineLevel = false;
  StartSequenceDetector sequence;
  unsigned starts = 0;

  // Window.
  uint16_t address = 0;
  bool flashSpace = false;
  uint8_t bankBits = 0;  // the decoded bits of the last bank write, as a read gives them back

  bool tracing = false;
  // The window answers every port and no trace is kept: a write to the bank
  // or an address register is then only a change of the address (writePort).
  bool plain = false;
  std::vector<PortTraceEntry> trace;

  // Double-fetch fault: the answer for a second read, and the bytes read
  // since the last interrupt request.
  std::function<uint8_t(uint16_t, uint8_t)> doubleFetch;
  std::bitset<kRamSize> fetched;

  bool hasPorts() const { return slot == Slot::Direct || slot == Slot::Pci; }
};

Card::Card(World& world, Bus& bus, CardConfig config)
    : world_(world),
      bus_(bus),
      ram_(kRamSize, 0),
      flash_(std::make_unique<FlashChip>(world, config.flashChip, std::move(config.flashImage))),
      impl_(std::make_unique<Impl>()) {}

// The processor may be gone already: it is not told about the power loss.
Card::~Card() {
  processor_ = nullptr;
  remove();
}

// ---- insertion ------------------------------------------------------------------

bool Card::insertDirect(uint32_t ioBase, uint32_t irq) {
  remove();
  if (!bus_.claimPorts(ioBase, card_port::kRangeLength, *this)) return false;
  impl_->slot = Slot::Direct;
  impl_->plain = !impl_->tracing;
  impl_->ioBase = ioBase;
  impl_->irq = irq;
  return true;
}

bool Card::insertPci(uint32_t pciBus, uint32_t pciDevice, uint32_t memoryBase, uint32_t ioBase,
                     uint8_t irq) {
  remove();
  Impl& s = *impl_;
  s.attribute.powerUp(false);
  // The bus may refuse either claim, so both come before the bridge is attached. The slot is still
  // None here and remove() would do nothing, so refused ports must unmap the memory themselves.
  if (!bus_.mapMemory(memoryBase, attribute_memory::kWindowLength, s.attribute)) return false;
  if (!bus_.claimPorts(ioBase, card_port::kRangeLength, *this)) {
    bus_.unmapMemory(s.attribute);
    return false;
  }
  s.bridge.emplace(memoryBase, ioBase, irq);
  bus_.attachPci(pciBus, pciDevice, *s.bridge);
  s.slot = Slot::Pci;
  s.ioBase = ioBase;
  s.irq = irq;
  return true;
}

bool Card::insertPciEmptySlot(uint32_t pciBus, uint32_t pciDevice, uint32_t memoryBase,
                              uint32_t ioBase, uint8_t irq) {
  remove();
  Impl& s = *impl_;
  s.attribute.powerUp(true);
  if (!bus_.mapMemory(memoryBase, attribute_memory::kWindowLength, s.attribute)) return false;
  s.bridge.emplace(memoryBase, ioBase, irq);
  bus_.attachPci(pciBus, pciDevice, *s.bridge);
  s.slot = Slot::PciEmpty;
  s.ioBase = ioBase;
  s.irq = irq;
  return true;
}

void Card::remove() {
  Impl& s = *impl_;
  if (s.slot == Slot::None) return;
  // Without power the processor stops and the line goes quiet.
  if (!s.held) hold();
  if (s.lineLevel) bus_.interruptLine(s.irq).drive(this, false);
  s.lineLevel = false;
  bus_.releasePorts(*this);
  bus_.unmapMemory(s.attribute);
  if (s.bridge) {
    bus_.detachPci(*s.bridge);
    s.bridge.reset();
  }
  s.slot = Slot::None;
  s.plain = false;
}

bool Card::inserted() const { return impl_->slot != Slot::None; }

bool Card::portsAnswer() const {
  const Impl& s = *impl_;
  return s.slot == Slot::Direct || (s.slot == Slot::Pci && s.attribute.ioConfigured());
}

// ---- ports ------------------------------------------------------------------------

uint8_t Card::readPort(uint32_t offset) {
  // The value is taken first so that the trace can record the answer. writePort() traces before it
  // acts, so its entry comes ahead of anything the write sets off in the processor.
  uint8_t value = portsAnswer() ? readRegister(offset) : card_port::kUndecoded;
  if (impl_->tracing) [[unlikely]]
    traceAccess(offset, false, value);
  return value;
}

void Card::writePort(uint32_t offset, uint8_t value) {
  // The driver's window accesses are mostly the bank and address registers
  // (a bank, address low, address high before each transfer): those change
  // the address and nothing else, in a function that calls nothing.
  Impl& s = *impl_;
  if (s.plain) [[likely]] {
    if (offset == card_port::kBank) {
      setBank(s, value);
      return;
    }
    if (offset == card_port::kAddressLow) {
      s.address = uint16_t((s.address & 0xFF00) | value);
      return;
    }
    if (offset == card_port::kAddressHigh) {
      s.address = uint16_t((s.address & 0x80FF) | ((value & 0x7F) << 8));
      return;
    }
  }
  writePortSlowly(offset, value);
}

void Card::writePortSlowly(uint32_t offset, uint8_t value) {
  if (impl_->tracing) [[unlikely]]
    traceAccess(offset, true, value);
  if (portsAnswer()) writeRegister(offset, value);
}

void Card::traceAccess(uint32_t offset, bool write, uint8_t value) {
  impl_->trace.push_back(PortTraceEntry{world_.now(), uint8_t(offset), write, value});
}

size_t Card::copyable(uint32_t offset, size_t count, bool write) {
  const Impl& s = *impl_;
  if (offset != card_port::kData || s.flashSpace || s.doubleFetch) return 0;
  if (!s.plain && (s.tracing || !portsAnswer())) return 0;  // plain: answers, no trace
  // One copy stops where the address wraps from 0xFFFF to 0.
  size_t run = std::min<size_t>(count, kRamSize - s.address);
  if (processor_ && !processor_->hostCopiesRam(s.address, run, write)) return 0;
  return run;
}

size_t Card::readPortString(uint32_t offset, uint8_t* buffer, size_t count,
                            const AccessClock& clock) {
  size_t run = copyable(offset, count, false);
  if (run == 0) return PortDevice::readPortString(offset, buffer, count, clock);
  Impl& s = *impl_;
  std::copy_n(ram_.begin() + s.address, run, buffer);
  s.address = uint16_t(s.address + run);
  return run;
}

size_t Card::writePortString(uint32_t offset, const uint8_t* buffer, size_t count,
                             const AccessClock& clock) {
  size_t run = copyable(offset, count, true);
  if (run == 0) return PortDevice::writePortString(offset, buffer, count, clock);
  Impl& s = *impl_;
  // hostWroteRam() is not called for this copy: with a processor attached, copyable() allows it
  // only when watchesRam() answers false for the whole stretch.
  std::copy_n(buffer, run, ram_.begin() + s.address);
  s.address = uint16_t(s.address + run);
  return run;
}

uint8_t Card::readRegister(uint32_t offset) {
  Impl& s = *impl_;
  switch (offset) {
    case card_port::kControl:
      return controlRegister();
    case card_port::kBank:
      return uint8_t((s.ready ? card_bank::kReady : 0x00) | s.bankBits);
    case card_port::kData: {
      uint16_t at = s.address++;
      if (s.flashSpace) return s.held ? flash_->read(at) : card_port::kUndecoded;
      if (processor_) processor_->hostReadsRam(at);
      if (s.doubleFetch) [[unlikely]]
        return fetchAgain(at);
      return ram_[at];
    }
    default:  // the address registers are write-only; the rest is not decoded
      return card_port::kUndecoded;
  }
}

void Card::writeRegister(uint32_t offset, uint8_t value) {
  Impl& s = *impl_;
  // Tested in the order the driver's window accesses use them (bank, address
  // low and high, then data): a chain the processor predicts as it goes,
  // where a jump table's target changes with every write.
  if (offset == card_port::kBank) {
    setBank(s, value);
  } else if (offset == card_port::kAddressLow) {
    s.address = uint16_t((s.address & 0xFF00) | value);
  } else if (offset == card_port::kAddressHigh) {
    s.address = uint16_t((s.address & 0x80FF) | ((value & 0x7F) << 8));
  } else if (offset == card_port::kData) {
    uint16_t at = s.address++;
    if (s.flashSpace) {
      if (s.held) flash_->write(at, value);
    } else {
      ram_[at] = value;
      if (s.doubleFetch) [[unlikely]]
        s.fetched.reset(at);
      if (processor_) processor_->hostWroteRam(at);
    }
  } else if (offset == card_port::kControl) {
    writeControl(value);
  }
}

void Card::setBank(Impl& s, uint8_t value) {
  s.address = uint16_t((s.address & 0x7FFF) | ((value & card_bank::kAddressBit15) << 12));
  s.flashSpace = (value & card_bank::kFlashSpace) != 0;
  s.bankBits = value & (card_bank::kAddressBit15 | card_bank::kFlashSpace);
}

uint8_t Card::fetchAgain(uint16_t address) {
  Impl& s = *impl_;
  if (!s.fetched.test(address)) {
    s.fetched.set(address);
    return ram_[address];
  }
  return s.doubleFetch(address, ram_[address]);
}

void Card::setDoubleFetch(std::function<uint8_t(uint16_t, uint8_t)> second) {
  impl_->doubleFetch = std::move(second);
  impl_->fetched.reset();
}

// ---- processor and interrupt --------------------------------------------------------

void Card::writeControl(uint8_t value) {
  Impl& s = *impl_;
  // The enable follows every write, those of the start sequence too. The last of these, 0x00,
  // turns it off, so the host has to write 0x02 after the start to get interrupts.
  s.enable = (value & card_control::kInterruptEnable) != 0;
  if (value & card_control::kInterruptRequest) s.request = false;
  // The detector sees the value before the reset branch, so the 0x40 that stops a running
  // processor also counts as the first of the five. The 0x40 in fourth place finds the processor
  // already held and does not call hold() again.
  bool started = s.sequence.written(value);
  if (value & card_control::kHoldInReset) {
    if (!s.held) {
      hold();
      return;
    }
  } else if (started) {
    release();
    return;
  }
  updateLine();
}

// The state changes and the line drops before processorHeld() is called, so a processor that calls
// answerReady() or raiseInterrupt() from there is ignored.
void Card::hold() {
  Impl& s = *impl_;
  s.held = true;
  s.ready = false;
  s.request = false;
  updateLine();
  if (processor_) processor_->processorHeld();
}

// held is cleared before processorStarted(), so a processor may answer ready from inside that
// call.
void Card::release() {
  Impl& s = *impl_;
  s.held = false;
  ++s.starts;
  updateLine();
  if (processor_) processor_->processorStarted();
}

void Card::updateLine() {
  Impl& s = *impl_;
  bool level = s.hasPorts() && s.enable && s.request;
  if (level == s.lineLevel) return;
  s.lineLevel = level;
  bus_.interruptLine(s.irq).drive(this, level);
}

bool Card::processorRunning() const { return !impl_->held; }

void Card::answerReady() {
  if (!impl_->held) impl_->ready = true;
}

void Card::raiseInterrupt() {
  if (impl_->held) return;
  if (impl_->doubleFetch) [[unlikely]]
    impl_->fetched.reset();
  // A request raised while one is still pending does not call the listener again, but the
  // double-fetch marks are cleared all the same.
  bool fresh = !impl_->request;
  impl_->request = true;
  updateLine();
  if (fresh && requestListener_) requestListener_();
}

bool Card::interruptRequested() const { return impl_->request; }

uint8_t Card::controlRegister() const {
  const Impl& s = *impl_;
  return uint8_t((s.held ? card_control::kHoldInReset : 0) |
                 (s.enable ? card_control::kInterruptEnable : 0) |
                 (s.request ? card_control::kInterruptRequest : 0));
}

unsigned Card::startSequences() const { return impl_->starts; }

// ---- attribute memory ----------------------------------------------------------------

void Card::setCis(std::span<const uint8_t> bytes) { impl_->attribute.setCis(bytes); }

void Card::setOptionRegisterFault(bool on) { impl_->attribute.setOptionRegisterFault(on); }

uint8_t Card::optionRegister() const { return impl_->attribute.optionRegister(); }

// ---- back door --------------------------------------------------------------------------

std::vector<uint8_t> Card::readRam(uint16_t address, size_t count) const {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = ram_[uint16_t(address + i)];
  return bytes;
}

// The back door goes straight to RAM: the processor is not told, and the double-fetch marks stay
// as they are.
void Card::writeRam(uint16_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) ram_[uint16_t(address + i)] = bytes[i];
}

uint16_t Card::ramWord(uint16_t address) const {
  // Low byte first: 0x34 at the address and 0x12 after it give 0x1234. The cast on the next
  // address pairs 0xFFFF with 0.
  return uint16_t(ram_[address] | ram_[uint16_t(address + 1)] << 8);
}

void Card::setRamWord(uint16_t address, uint16_t value) {
  ram_[address] = uint8_t(value);
  ram_[uint16_t(address + 1)] = uint8_t(value >> 8);
}

void Card::setTrace(bool on) {
  impl_->tracing = on;
  impl_->plain = impl_->slot == Slot::Direct && !on;
}

const std::vector<PortTraceEntry>& Card::trace() const { return impl_->trace; }

void Card::clearTrace() { impl_->trace.clear(); }

}  // namespace orvanwl
