// The PC Card's attribute memory as the PCI bridge maps it: the Card
// Information Structure at even offsets (one tuple byte per even address,
// odd addresses read 0) and the configuration option register at 0x800. The
// card's I/O ports answer once the option register selects configuration 1.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/core/bus.h"

namespace orvanwl {

namespace attribute_memory {
constexpr uint64_t kWindowLength = 0x1000;  // mapped bytes
constexpr uint64_t kOptionRegister = 0x800;
constexpr size_t kMaxCisBytes = kOptionRegister / 2;  // even offsets below the register
constexpr uint8_t kConfigurationIndexMask = 0x3F;
constexpr uint8_t kIoConfiguration = 0x01;  // the configuration with the I/O ports
constexpr uint8_t kOddByte = 0x00;
constexpr uint8_t kNothing = 0xFF;  // past the information structure; an empty slot
}  // namespace attribute_memory

// Card Information Structure tuple codes used by the default structure.
namespace cis_tuple {
constexpr uint8_t kDevice = 0x01;
constexpr uint8_t kOtherConditionsDevice = 0x1C;
constexpr uint8_t kVersion1 = 0x15;
constexpr uint8_t kManufacturerId = 0x20;
constexpr uint8_t kFunctionId = 0x21;
constexpr uint8_t kConfig = 0x1A;
constexpr uint8_t kConfigTableEntry = 0x1B;
constexpr uint8_t kEnd = 0xFF;
constexpr uint8_t kFunctionNetworkAdapter = 0x06;
}  // namespace cis_tuple

class AttributeMemory : public MemoryDevice {
 public:
  // The card's own information structure: a device tuple, an
  // other-conditions device tuple, version, manufacturer, function,
  // configuration and one configuration-table entry (index 1, 64 I/O ports,
  // level interrupt).
  static std::vector<uint8_t> defaultCis();

  AttributeMemory() : cis_(defaultCis()) {}

  uint8_t readMemory(uint64_t offset) override;
  void writeMemory(uint64_t offset, uint8_t value) override;

  // Replaces the information structure (cut at kMaxCisBytes).
  void setCis(std::span<const uint8_t> bytes);
  // Fault switch: writes to the option register are lost (it reads 0).
  void setOptionRegisterFault(bool on) { optionFault_ = on; }
  // Insertion: the option register starts at 0 (no configuration). In an
  // empty slot everything reads 0xFF and writes are lost.
  void powerUp(bool emptySlot) {
    option_ = 0;
    empty_ = emptySlot;
  }

  uint8_t optionRegister() const { return option_; }
  bool ioConfigured() const;

 private:
  std::vector<uint8_t> cis_;
  uint8_t option_ = 0;
  bool optionFault_ = false;
  bool empty_ = false;
};

}  // namespace orvanwl
