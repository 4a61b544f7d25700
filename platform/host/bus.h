// The computer's buses as the platform sees them: I/O port ranges that devices
// claim, PCI configuration space by (bus, slot), physical memory ranges for
// mapped device memory, and interrupt lines. The platform never knows which
// device it talks to.
//
// Every port access is charged to the world clock (1 us by default, an
// ISA-like I/O cycle); after each access the bus calls its access hooks, which
// is where the host delivers a pending interrupt (a port-access boundary).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/host/world.h"

namespace orvanwl {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // offset: from the start of the range the device claimed.
  virtual uint8_t readPort(uint32_t offset) = 0;
  virtual void writePort(uint32_t offset, uint8_t value) = 0;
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
class InterruptLine {
 public:
  bool asserted() const { return !sources_.empty(); }
  void drive(const void* source, bool level) {
    if (level) {
      if (sources_.insert(source).second) ++assertions_;
    } else {
      sources_.erase(source);
    }
  }
  uint64_t assertions() const { return assertions_; }

 private:
  std::set<const void*> sources_;
  uint64_t assertions_ = 0;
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
  // One port access each, charged portCost(); an unclaimed port reads 0xFF.
  uint8_t in(uint32_t port);
  void out(uint32_t port, uint8_t value);
  void setPortCost(Micros us) { portCost_ = us; }
  Micros portCost() const { return portCost_; }
  uint64_t portAccesses() const { return accesses_; }

  // Called after every port access.
  size_t addAccessHook(std::function<void()> hook);
  void removeAccessHook(size_t id);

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
  void charge();
  PortRange* findPort(uint32_t port);

  World& world_;
  Micros portCost_ = 1;
  uint64_t accesses_ = 0;
  std::vector<PortRange> ports_;
  std::vector<std::pair<size_t, std::function<void()>>> hooks_;
  size_t nextHook_ = 1;
  std::set<uint32_t> pciBuses_{0};
  std::map<std::pair<uint32_t, uint32_t>, PciFunction*> pci_;
  std::vector<MemoryRange> memory_;
  std::map<uint32_t, InterruptLine> lines_;
};

}  // namespace orvanwl
