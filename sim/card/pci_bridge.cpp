/*
 * Fills a 256-byte configuration header once, in the constructor, then serves it byte by byte; the
 * constructor stores straight into the array, so the filter in writeConfig binds later callers
 * only.
 */
#include "sim/card/pci_bridge.h"

namespace orvanwl {

using namespace pci_header;

PciBridge::PciBridge(uint32_t memoryBase, uint32_t ioBase, uint8_t irq) {
  put16(kVendorId, kBridgeVendor);
  put16(kDeviceId, kBridgeDevice);
  put16(kCommand, kCommandIoMemory);
  space_[kRevision] = 0x01;
  space_[kProgrammingInterface] = 0x00;
  space_[kSubclass] = kSubclassPcmcia;
  space_[kBaseClass] = kClassBridge;
  space_[kHeaderType] = 0x00;
  put32(kBar2, memoryBase);
  put32(kBar3, ioBase | kIoIndicator);
  space_[kInterruptLine] = irq;
  space_[kInterruptPin] = kPinIntA;
}

void PciBridge::put16(uint32_t offset, uint16_t value) {
  space_[offset] = uint8_t(value);
  space_[offset + 1] = uint8_t(value >> 8);
}

// Low half first, which makes the header little-endian: 0x12345678 at kBar2 becomes 78 56 34 12
// from 0x18 on.
void PciBridge::put32(uint32_t offset, uint32_t value) {
  put16(offset, uint16_t(value));
  put16(offset + 2, uint16_t(value >> 16));
}

uint8_t PciBridge::readConfig(uint32_t offset) { return offset < kSize ? space_[offset] : 0xFF; }

// Other offsets drop the write silently, so all ones written to a BAR read back as the unchanged
// base.
void PciBridge::writeConfig(uint32_t offset, uint8_t value) {
  switch (offset) {
    case kCommand:
    case kCommand + 1:
    case kCacheLineSize:
    case kLatencyTimer:
    case kInterruptLine:
      space_[offset] = value;
      break;
    default:
      break;
  }
}

}  // namespace orvanwl
