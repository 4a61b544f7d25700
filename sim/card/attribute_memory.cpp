#include "sim/card/attribute_memory.h"

#include <algorithm>
#include <string>

namespace orvanwl {

std::vector<uint8_t> AttributeMemory::defaultCis() {
  using namespace cis_tuple;
  std::vector<uint8_t> cis = {
      kDevice,
      3,
      0x00,
      0x03,
      0xFF,  // no common-memory device
      kOtherConditionsDevice,
      4,
      0x01,
      0x00,
      0x03,
      0xFF,  // 3.3 V conditions, same
  };
  auto append = [&cis](uint8_t code, std::vector<uint8_t> body) {
    cis.push_back(code);
    cis.push_back(uint8_t(body.size()));
    cis.insert(cis.end(), body.begin(), body.end());
  };
  std::vector<uint8_t> version = {0x04, 0x01};  // PC Card standard version 4.1
  for (const char* text : {"ORVANWL", "2M Wireless LAN PC Card", "1.0"}) {
    version.insert(version.end(), text, text + std::char_traits<char>::length(text));
    version.push_back(0);
  }
  version.push_back(0xFF);
  append(kVersion1, version);
  append(kManufacturerId, {0x38, 0x16, 0x00, 0x02});
  append(kFunctionId, {kFunctionNetworkAdapter, 0x00});
  // One-byte register mask, two-byte register base 0x800, last index 1,
  // only the option register present.
  append(kConfig, {0x01, 0x01, 0x00, 0x08, 0x01});
  // Default entry, index 1: I/O and interrupt described; 8-bit I/O decoding
  // 6 address lines (64 ports); level interrupt, any of the masked lines.
  append(kConfigTableEntry, {0x41, 0x18, 0x26, 0x30, 0xFF, 0xFF});
  cis.push_back(kEnd);
  return cis;
}

void AttributeMemory::setCis(std::span<const uint8_t> bytes) {
  cis_.assign(bytes.begin(),
              bytes.begin() + std::min(bytes.size(), attribute_memory::kMaxCisBytes));
}

bool AttributeMemory::ioConfigured() const {
  using namespace attribute_memory;
  return !empty_ && (option_ & kConfigurationIndexMask) == kIoConfiguration;
}

uint8_t AttributeMemory::readMemory(uint64_t offset) {
  using namespace attribute_memory;
  if (empty_) return kNothing;
  if (offset == kOptionRegister) return option_;
  if (offset > kOptionRegister) return kNothing;
  if (offset & 1) return kOddByte;
  size_t index = offset / 2;
  return index < cis_.size() ? cis_[index] : kNothing;
}

void AttributeMemory::writeMemory(uint64_t offset, uint8_t value) {
  if (empty_ || optionFault_ || offset != attribute_memory::kOptionRegister) return;
  option_ = value;
}

}  // namespace orvanwl
