// The computer's buses as the platform sees them: I/O port ranges that devices
// claim, PCI configuration space by (bus, slot), physical memory ranges for
// mapped device memory, and interrupt lines. The platform never knows which
// device it talks to.
//
// Every port access is charged to the world clock (1 us by default, an
// ISA-like I/O cycle) by whoever makes it (world.h: a computer's process waits
// for its own time); after each access the bus tells its observer, which is
// where the host delivers a pending interrupt (a port-access boundary).
//
// A string transfer (one port, N bytes) is charged per stretch, not per byte:
// the bytes whose accesses begin before the next world event are moved in one
// step (the device sees each at the time it would have had byte by byte, see
// AccessClock), then the world catches up; only when something is due inside
// the transfer is it split there, and the observer sees a boundary there.
// (What is due: world.h's stretchLimit(), which lets a computer's process run
// ahead of the others by less than their coupling delay.)
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sim/core/world.h"

namespace orvanwl {

// The times of the byte accesses of one stretch of a string transfer: byte i
// begins at start + i * cost. at(i) sets the world clock to that time and
// says whether byte i belongs to the stretch (nothing is due at or before
// it); byte 0 always does.
class AccessClock {
 public:
  AccessClock(World& world, Micros start, Micros cost)
      : world_(world), start_(start), cost_(cost) {}
  bool at(size_t i) const {
    if (i == 0) return true;
    Micros t = start_ + i * cost_;
    if (world_.stretchLimit() <= t) return false;
    world_.moveClockWithin(t);
    return true;
  }
  // How many accesses may begin before `limit`, at most `count` (at least 1).
  size_t fitting(size_t count, Micros limit) const {
    if (cost_ == 0 || limit == kNever) return count;
    Micros room = limit > start_ ? limit - start_ : 0;
    size_t fit = static_cast<size_t>((room + cost_ - 1) / cost_);
    return fit < 1 ? 1 : (fit < count ? fit : count);
  }

 private:
  World& world_;
  Micros start_;
  Micros cost_;
};

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // offset: from the start of the range the device claimed.
  virtual uint8_t readPort(uint32_t offset) = 0;
  virtual void writePort(uint32_t offset, uint8_t value) = 0;
  // A stretch of a string transfer at one port: moves bytes while clock.at(i)
  // holds and returns how many it moved (at least 1). The default makes one
  // access per byte; a device overrides it to move a stretch in one copy.
  virtual size_t readPortString(uint32_t offset, uint8_t* buffer, size_t count,
                                const AccessClock& clock);
  virtual size_t writePortString(uint32_t offset, const uint8_t* buffer, size_t count,
                                 const AccessClock& clock);
};

// Told when the bus's port accesses reach a boundary (after each access, or
// after each stretch of a string transfer).
class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void portBoundary() = 0;
};

class MemoryDevice {
 public:
  virtual ~MemoryDevice() = default;
  virtual uint8_t readMemory(uint64_t offset) = 0;
  virtual void writeMemory(uint64_t offset, uint8_t value) = 0;
};

class PciFunction {
 public:
  virtual ~PciFunction() = default;
  // The 256-byte configuration space of the function.
  virtual uint8_t readConfig(uint32_t offset) = 0;
  virtual void writeConfig(uint32_t offset, uint8_t value) = 0;
};

// A level interrupt line. Several sources may drive it (a shared line); it is
// asserted while any of them is. assertions() counts the times a source
// started driving it (a source that keeps driving counts once), which lets an
// interrupt controller tell a new request from one it has already delivered.
//
// A listener (the computer's interrupt controller) is told each time a source
// starts driving it, so a computer with nothing to do sleeps until then.
class InterruptLine {
 public:
  bool asserted() const { return !sources_.empty(); }
  void drive(const void* source, bool level) {
    auto at = std::find(sources_.begin(), sources_.end(), source);
    if (level) {
      if (at == sources_.end()) {
        sources_.push_back(source);
        ++assertions_;
        if (listener_) listener_();
      }
    } else if (at != sources_.end()) {
      sources_.erase(at);
    }
  }
  uint64_t assertions() const { return assertions_; }
  // Fault switch: the line stays asserted whatever its sources do (a source of
  // its own starts driving it and never lets go) until it is switched off.
  // Its sources still count as they start driving it.
  void setStuck(bool on) { drive(&stuck_, on); }
  bool stuck() const {
    return std::find(sources_.begin(), sources_.end(), &stuck_) != sources_.end();
  }
  void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  std::vector<const void*> sources_;  // a handful at most: one per card on the line
  uint64_t assertions_ = 0;
  std::function<void()> listener_;
  char stuck_ = 0;  // its address is the stuck source
};

class Bus {
 public:
  explicit Bus(World& world) : world_(world) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  World& world() { return world_; }

  // ---- I/O ports -----------------------------------------------------------
  // Claims [base, base + count); false when it overlaps another claim.
  bool claimPorts(uint32_t base, uint32_t count, PortDevice& device);
  void releasePorts(PortDevice& device);
  bool portsClaimed(uint32_t base, uint32_t count) const;
  // One port access each, charged the port cost; an unclaimed port reads 0xFF.
  // Inline: the driver's single accesses come here by the hundred per frame.
  uint8_t in(uint32_t port) {
    triggerDue();
    uint8_t value = 0xFF;
    if (const PortRange* r = findPort(port)) value = r->device->readPort(port - r->base);
    charge(1);
    return value;
  }
  void out(uint32_t port, uint8_t value) {
    triggerDue();
    if (const PortRange* r = findPort(port)) r->device->writePort(port - r->base, value);
    charge(1);
  }
  // `count` accesses to one port, charged per stretch (see the top).
  void inString(uint32_t port, uint8_t* buffer, size_t count);
  void outString(uint32_t port, const uint8_t* buffer, size_t count);
  uint64_t portAccesses() const { return accesses_; }
  // Fault injection: runs `action` just before the n-th port access from now
  // (1: the next one), once; a string transfer is split there, so the access
  // and the ones after it see what `action` did (a card taken out reads 0xFF).
  // n = 0 or another call drops a pending action.
  void atPortAccess(uint64_t n, std::function<void()> action);

  // Told of every port-access boundary (one observer: the computer).
  void setObserver(PortObserver* observer) {
    observer_ = observer;
    quietIn_ = kNoneQuiet;
  }
  // The observer's shortcut: while `process` runs, a boundary would reach
  // nothing in it (a computer inside a handler with no interrupt request to
  // take), so the bus does not call it. The observer keeps this true, saying
  // so each time its state changes; null: every boundary calls it.
  void setQuietIn(const Process* process) {
    quietIn_ = process != nullptr ? reinterpret_cast<uintptr_t>(process) : kNoneQuiet;
  }

  // ---- PCI configuration space ----------------------------------------------
  // A bus exists once it is added (bus 0 always exists).
  void addPciBus(uint32_t bus) { pciBuses_.insert(bus); }
  void attachPci(uint32_t bus, uint32_t device, PciFunction& function);
  void detachPci(PciFunction& function);
  // Reads or writes `length` bytes at `offset` of the slot's configuration
  // space; returns the bytes moved: 0 when the bus does not exist; an empty
  // slot reads all 0xFF (vendor 0xFFFF).
  uint32_t pciRead(uint32_t bus, uint32_t slot, uint32_t offset, uint8_t* buffer, uint32_t length);
  uint32_t pciWrite(uint32_t bus, uint32_t slot, uint32_t offset, const uint8_t* buffer,
                    uint32_t length);
  // A record of every configuration-space access as it was asked (also one
  // to a bus that does not exist), for tests that check where a search
  // looked. Off until switched on.
  struct PciAccess {
    uint32_t bus;
    uint32_t slot;
    uint32_t offset;
    uint32_t length;
    bool write;
    bool operator==(const PciAccess&) const = default;
  };
  void setPciTrace(bool on) { pciTracing_ = on; }
  const std::vector<PciAccess>& pciTrace() const { return pciTrace_; }

  // ---- Physical memory ranges ----------------------------------------------------
  bool mapMemory(uint64_t base, uint64_t length, MemoryDevice& device);
  void unmapMemory(MemoryDevice& device);
  bool memoryPresent(uint64_t base, uint64_t length) const;
  // Unbacked addresses read 0xFF and ignore writes.
  uint8_t memRead(uint64_t address);
  void memWrite(uint64_t address, uint8_t value);

  // ---- Interrupt lines ---------------------------------------------------------
  InterruptLine& interruptLine(uint32_t number) { return lines_[number]; }

 private:
  struct PortRange {
    uint32_t base;
    uint32_t count;
    PortDevice* device;
  };
  struct MemoryRange {
    uint64_t base;
    uint64_t length;
    MemoryDevice* device;
  };
  // Charges `accesses` port accesses to the world clock (its common case a
  // few instructions, world.h) and tells the observer of the boundary.
  void charge(uint64_t accesses) {
    accesses_ += accesses;
    world_.charge(portCost_ * accesses);
    boundary();
  }
  // A port-access boundary: one compare when the observer said it is quiet.
  void boundary() {
    if (reinterpret_cast<uintptr_t>(Process::current()) != quietIn_ && observer_ != nullptr)
      observer_->portBoundary();
  }
  // A driver talks to one card at a time: the range it used last comes first
  // (a copy of it, so the common case is one compare).
  const PortRange* findPort(uint32_t port) {
    if (port - last_.base < last_.count) return &last_;
    return findPortSlowly(port);
  }
  const PortRange* findPortSlowly(uint32_t port);
  // Runs a string transfer stretch by stretch; `move` moves one stretch and
  // says how many bytes it moved.
  template <typename Move>
  void transferString(uint32_t port, size_t count, Move move);

  // Runs the action of atPortAccess when the next access is its access.
  void triggerDue() {
    if (accesses_ + 1 == triggerAt_) [[unlikely]]
      fireTrigger();
  }
  void fireTrigger();

  World& world_;
  Micros portCost_ = 1;
  uint64_t accesses_ = 0;
  uint64_t triggerAt_ = 0;  // the access number whose access runs trigger_; 0: none
  std::function<void()> trigger_;
  std::vector<PortRange> ports_;
  PortRange last_{0, 0, nullptr};  // the range found last; empty after a claim or release
  PortObserver* observer_ = nullptr;
  static constexpr uintptr_t kNoneQuiet = ~uintptr_t(0);  // no process's address
  uintptr_t quietIn_ = kNoneQuiet;
  std::set<uint32_t> pciBuses_{0};
  std::map<std::pair<uint32_t, uint32_t>, PciFunction*> pci_;
  bool pciTracing_ = false;
  std::vector<PciAccess> pciTrace_;
  std::vector<MemoryRange> memory_;
  std::map<uint32_t, InterruptLine> lines_;
};

}  // namespace orvanwl
