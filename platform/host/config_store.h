// An adapter's configuration keys and what NdisReadConfiguration answers.
//
// A key holds an integer or a string (kept as UTF-16). Keywords match without
// regard to ASCII case, as registry value names do. Reads:
//  - an integer key read as NdisParameterInteger or NdisParameterHexInteger
//    gives its value;
//  - a string key read as an integer is parsed in the base asked for (10, or
//    16 with an optional 0x prefix), surrounding spaces allowed; a string that
//    is not a number in that base fails with NDIS_STATUS_FAILURE;
//  - a string key read as NdisParameterString gives an NDIS_STRING whose
//    Length counts bytes (no terminator; MaximumLength has room for one);
//    an integer key read as a string gives its decimal digits;
//  - a missing key, and any other parameter type, fail with
//    NDIS_STATUS_FAILURE.
// The answers belong to the OpenConfiguration that gave them and stay valid
// until NdisCloseConfiguration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ndis.h"

namespace orvanwl {

using ConfigValue = std::variant<uint32_t, std::u16string>;

class ConfigStore {
 public:
  ConfigStore& setInteger(std::string key, uint32_t value);
  // Each byte of `text` becomes one UTF-16 unit (ASCII and Latin-1 text).
  ConfigStore& setString(std::string key, std::string_view text);
  ConfigStore& setString(std::string key, std::u16string text);
  ConfigStore& erase(std::string_view key);

  const ConfigValue* find(std::u16string_view keyword) const;
  const ConfigValue* find(std::string_view key) const;
  size_t size() const { return values_.size(); }

 private:
  std::vector<std::pair<std::u16string, ConfigValue>> values_;
};

// One record of a read, for tests that assert which keys were read.
struct ConfigRead {
  std::string key;  // the keyword as the driver spelled it
  NDIS_PARAMETER_TYPE type;
  NDIS_STATUS status;
};

// The state behind one configuration handle: the answers it gave.
class OpenConfiguration {
 public:
  explicit OpenConfiguration(const ConfigStore& store) : store_(store) {}

  NDIS_STATUS read(const NDIS_STRING& keyword, NDIS_PARAMETER_TYPE type,
                   PNDIS_CONFIGURATION_PARAMETER* parameter, ConfigRead* record);

 private:
  struct Answer {
    NDIS_CONFIGURATION_PARAMETER parameter;
    std::unique_ptr<WCHAR[]> text;
  };
  const ConfigStore& store_;
  std::vector<std::unique_ptr<Answer>> answers_;
};

// Parses `text` as an unsigned 32-bit number in `base` (10 or 16).
std::optional<uint32_t> ParseConfigNumber(std::u16string_view text, int base);
// The keyword of an NDIS_STRING (Length in bytes), narrowed to ASCII for logs.
std::string NarrowKeyword(const NDIS_STRING& keyword);

}  // namespace orvanwl
