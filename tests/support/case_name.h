// Names for the cases of a parameterized test, from a field of the case.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, BssAge, ::testing::Values(...),
//                            NamedBy<&AgeCase::what>());
//
// The field's words become one identifier, each word starting with a
// capital ("300 s and 1 ms" is 300SAnd1Ms), so the name reads as the case's
// description and stays the same from run to run. GoogleTest refuses two
// cases of one suite with the same name, so a clash cannot go unnoticed.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace orvanwl::test {

// `text` as an identifier: letters and digits kept, every word capitalized,
// everything else dropped; "Case" when nothing is left.
inline std::string CaseIdentifier(std::string_view text) {
  std::string name;
  bool wordStart = true;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(u)) : c;
    wordStart = false;
  }
  return name.empty() ? "Case" : name;
}

// `prefix` and `value` in hexadecimal, `digits` wide: HexName("Status", 0x0A) is Status0A.
inline std::string HexName(std::string_view prefix, uint32_t value, int digits = 2) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%0*X", digits, static_cast<unsigned>(value));
  return std::string(prefix) + hex;
}

// `prefix` and `value` in decimal: NumberName("Seed", 3) is Seed3.
inline std::string NumberName(std::string_view prefix, uint64_t value) {
  return std::string(prefix) + std::to_string(value);
}

template <auto Field>
struct NamedBy {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return CaseIdentifier(std::string_view(info.param.*Field));
  }
};

}  // namespace orvanwl::test
