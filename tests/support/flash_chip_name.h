// The name of a flash chip type, for the names of parameterized cases.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/card/flash_chips.h"

namespace orvanwl::test {

inline std::string FlashChipTypeName(FlashChipType type) {
  if (const FlashChipTraits* chip = flashChipTraits(uint16_t(type)))
    return std::string(chip->caseName);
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
