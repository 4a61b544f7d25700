// The name of a flash chip type, for the names of parameterized cases.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/card/flash.h"

namespace orvanwl::test {

inline std::string FlashChipTypeName(FlashChipType type) {
  switch (type) {
    case FlashChipType::PageMode:
      return "PageMode";
    case FlashChipType::SectorErase2001:
      return "SectorErase2001";
    case FlashChipType::SectorErase6E01:
      return "SectorErase6E01";
    case FlashChipType::Unknown:
      return "Unknown";
  }
  return "Type" + std::to_string(static_cast<unsigned>(type));
}

// A name generator for cases whose parameter is the chip type.
inline std::string ChipCaseName(const ::testing::TestParamInfo<FlashChipType>& info) {
  return FlashChipTypeName(info.param);
}

}  // namespace orvanwl::test

namespace orvanwl {

// A chip type as a parameter prints as its name.
inline void PrintTo(FlashChipType type, std::ostream* os) { *os << test::FlashChipTypeName(type); }

}  // namespace orvanwl
