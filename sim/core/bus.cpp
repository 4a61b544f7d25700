#include "sim/core/bus.h"

#include <algorithm>

namespace orvanwl {

bool Bus::claimPorts(uint32_t base, uint32_t count, PortDevice& device) {
  if (count == 0 || portsClaimed(base, count)) return false;
  ports_.push_back(PortRange{base, count, &device});
  last_ = PortRange{0, 0, nullptr};
  return true;
}

void Bus::releasePorts(PortDevice& device) {
  std::erase_if(ports_, [&](const PortRange& r) { return r.device == &device; });
  last_ = PortRange{0, 0, nullptr};
}

bool Bus::portsClaimed(uint32_t base, uint32_t count) const {
  // Summed in 64 bits: 0xFFFFFFF0 + 0x20 would wrap in 32 bits to 0x10, and the overlap would be
  // missed.
  uint64_t end = uint64_t(base) + count;
  return std::any_of(ports_.begin(), ports_.end(), [&](const PortRange& r) {
    return base < uint64_t(r.base) + r.count && r.base < end;
  });
}

const Bus::PortRange* Bus::findPortSlowly(uint32_t port) {
  for (const PortRange& r : ports_) {
    if (port - r.base < r.count) {  // unsigned: below base wraps around
      last_ = r;
      return &last_;
    }
  }
  return nullptr;
}

size_t PortDevice::readPortString(uint32_t offset, uint8_t* buffer, size_t count,
                                  const AccessClock& clock) {
  size_t i = 0;
  // The clock is moved to byte i's time before the device is called, and the limit is asked again
  // for each byte, so one lowered by an earlier byte ends the stretch.
  for (; i < count && clock.at(i); ++i) buffer[i] = readPort(offset);
  return i;
}

size_t PortDevice::writePortString(uint32_t offset, const uint8_t* buffer, size_t count,
                                   const AccessClock& clock) {
  size_t i = 0;
  for (; i < count && clock.at(i); ++i) writePort(offset, buffer[i]);
  return i;
}

void Bus::atPortAccess(uint64_t n, std::function<void()> action) {
  // accesses_ counts completed accesses: with 10 done, n = 1 gives 11, which triggerDue matches
  // before the next access.
  triggerAt_ = n == 0 ? 0 : accesses_ + n;
  trigger_ = n == 0 ? nullptr : std::move(action);
}

void Bus::fireTrigger() {
  // Disarmed before the call, so an action that arms a new trigger through atPortAccess does not
  // have it wiped here.
  triggerAt_ = 0;
  auto action = std::move(trigger_);
  trigger_ = nullptr;
  if (action) action();
}

template <typename Move>
void Bus::transferString(uint32_t port, size_t count, Move move) {
  size_t done = 0;
  while (done < count) {
    triggerDue();
    Micros start = world_.now();
    AccessClock clock(world_, start, portCost_);
    size_t stretch = clock.fitting(count - done, world_.stretchLimit());
    if (triggerAt_ > accesses_ + 1 && triggerAt_ - accesses_ - 1 < stretch) [[unlikely]]
      stretch = size_t(triggerAt_ - accesses_ - 1);  // ends just before the trigger's access
    const PortRange* r = findPort(port);             // a device may let go of its ports in between
    size_t moved = move(r, done, stretch, clock);
    done += moved;
    // The world catches up with the end of the stretch's last access.
    accesses_ += moved;
    world_.charge(start + moved * portCost_ - world_.now());
    boundary();
  }
}

void Bus::inString(uint32_t port, uint8_t* buffer, size_t count) {
  transferString(
      port, count, [&](const PortRange* r, size_t done, size_t stretch, const AccessClock& clock) {
        if (r != nullptr)
          return r->device->readPortString(port - r->base, buffer + done, stretch, clock);
        std::fill_n(buffer + done, stretch, uint8_t{0xFF});  // nothing answers
        return stretch;
      });
}

void Bus::outString(uint32_t port, const uint8_t* buffer, size_t count) {
  transferString(
      port, count, [&](const PortRange* r, size_t done, size_t stretch, const AccessClock& clock) {
        if (r != nullptr)
          return r->device->writePortString(port - r->base, buffer + done, stretch, clock);
        return stretch;
      });
}

// A second function at the same place replaces the first. The bus stays known after detachPci, so
// its empty slots still read 0xFF.
void Bus::attachPci(uint32_t bus, uint32_t device, PciFunction& function) {
  pciBuses_.insert(bus);
  pci_[{bus, device}] = &function;
}

void Bus::detachPci(PciFunction& function) {
  std::erase_if(pci_, [&](const auto& e) { return e.second == &function; });
}

uint32_t Bus::pciRead(uint32_t bus, uint32_t slot, uint32_t offset, uint8_t* buffer,
                      uint32_t length) {
  if (pciTracing_) pciTrace_.push_back({bus, slot, offset, length, false});
  if (!pciBuses_.count(bus)) return 0;
  uint32_t device = slot & 0x1F;
  uint32_t function = (slot >> 5) & 0x7;
  auto it = pci_.find({bus, device});
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t at = offset + i;
    buffer[i] = (it != pci_.end() && function == 0 && at < 256) ? it->second->readConfig(at) : 0xFF;
  }
  return length;
}

uint32_t Bus::pciWrite(uint32_t bus, uint32_t slot, uint32_t offset, const uint8_t* buffer,
                       uint32_t length) {
  if (pciTracing_) pciTrace_.push_back({bus, slot, offset, length, true});
  if (!pciBuses_.count(bus)) return 0;
  uint32_t device = slot & 0x1F;
  uint32_t function = (slot >> 5) & 0x7;
  auto it = pci_.find({bus, device});
  if (it == pci_.end() || function != 0) return 0;
  uint32_t moved = 0;
  for (uint32_t i = 0; i < length && offset + i < 256; ++i, ++moved)
    it->second->writeConfig(offset + i, buffer[i]);
  return moved;
}

bool Bus::mapMemory(uint64_t base, uint64_t length, MemoryDevice& device) {
  if (length == 0 || memoryPresent(base, length)) return false;
  memory_.push_back(MemoryRange{base, length, &device});
  return true;
}

void Bus::unmapMemory(MemoryDevice& device) {
  std::erase_if(memory_, [&](const MemoryRange& r) { return r.device == &device; });
}

bool Bus::memoryPresent(uint64_t base, uint64_t length) const {
  return std::any_of(memory_.begin(), memory_.end(), [&](const MemoryRange& r) {
    return base < r.base + r.length && r.base < base + length;
  });
}

uint8_t Bus::memRead(uint64_t address) {
  // mapMemory refuses overlaps, so the first match decides.
  for (auto& r : memory_)
    if (address >= r.base && address - r.base < r.length)
      return r.device->readMemory(address - r.base);
  return 0xFF;
}

void Bus::memWrite(uint64_t address, uint8_t value) {
  for (auto& r : memory_)
    if (address >= r.base && address - r.base < r.length) {
      r.device->writeMemory(address - r.base, value);
      return;
    }
}

}  // namespace orvanwl
