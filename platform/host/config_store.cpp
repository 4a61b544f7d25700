/*
 * Keeps an adapter's keys as a flat list of UTF-16 names with values and turns a stored value into
 * the parameter block a driver asks for. The setters erase a key before appending it, so a name
 * has one entry, and lookup is a linear scan. A read finds the value, converts it to the requested
 * type and keeps the block in the configuration object, so the pointer it hands out lasts as long
 * as that object. The object refers to the store rather than copying it, so the store must outlive
 * it.
 */
#include "platform/host/config_store.h"

#include <algorithm>

namespace orvanwl {

namespace {

char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

bool sameKey(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

std::u16string widen(std::string_view text) {
  std::u16string out;
  // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

int digitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // Larger than either base, so the caller's single digit >= base test refuses non-digits and
  // out-of-base digits alike: 'a' gives 10, refused in base 10 and taken in base 16.
  return 99;
}

}  // namespace

ConfigStore& ConfigStore::setInteger(std::string key, uint32_t value) {
  erase(key);
  values_.emplace_back(widen(key), value);
  return *this;
}

ConfigStore& ConfigStore::setString(std::string key, std::string_view text) {
  return setString(std::move(key), widen(text));
}

ConfigStore& ConfigStore::setString(std::string key, std::u16string text) {
  erase(key);
  values_.emplace_back(widen(key), std::move(text));
  return *this;
}

ConfigStore& ConfigStore::erase(std::string_view key) {
  std::u16string wide = widen(key);
  std::erase_if(values_, [&](const auto& entry) { return sameKey(entry.first, wide); });
  return *this;
}

// Null when the key is missing. The pointer leads into the vector's own storage, so a later set or
// erase can invalidate it.
const ConfigValue* ConfigStore::find(std::u16string_view keyword) const {
  for (const auto& [key, value] : values_)
    if (sameKey(key, keyword)) return &value;
  return nullptr;
}

const ConfigValue* ConfigStore::find(std::string_view key) const { return find(widen(key)); }

std::optional<uint32_t> ParseConfigNumber(std::u16string_view text, int base) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  // A bare "0x" keeps its prefix and then fails on the 'x', since no digits follow it.
  if (base == 16 && text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
    text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char16_t c : text) {
    int digit = digitValue(c);
    if (digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Tested after each digit, so the value is below 2^32 before the next multiplication and the
    // 64-bit sum cannot wrap. "4294967296" is refused at its last digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string NarrowKeyword(const NDIS_STRING& keyword) {
  std::string out;
  if (keyword.Buffer == nullptr) return out;
  for (size_t i = 0; i < keyword.Length / sizeof(WCHAR); ++i) {
    char16_t c = keyword.Buffer[i];
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

NDIS_STATUS OpenConfiguration::read(const NDIS_STRING& keyword, NDIS_PARAMETER_TYPE type,
                                    PNDIS_CONFIGURATION_PARAMETER* parameter, ConfigRead* record) {
  // Recorded as a failure up front, so each early return below leaves a correct record; only the
  // end of the method changes it to success.
  if (record != nullptr) *record = ConfigRead{NarrowKeyword(keyword), type, NDIS_STATUS_FAILURE};
  std::u16string_view name;
  if (keyword.Buffer != nullptr) name = {keyword.Buffer, keyword.Length / sizeof(WCHAR)};
  const ConfigValue* value = store_.find(name);
  if (value == nullptr) return NDIS_STATUS_FAILURE;

  // Allocated on its own so that its address stays the same when answers_ grows; the driver holds
  // a pointer into it.
  auto answer = std::make_unique<Answer>();
  answer->parameter.ParameterType = type;
  if (type == NdisParameterInteger || type == NdisParameterHexInteger) {
    if (const auto* number = std::get_if<uint32_t>(value)) {
      answer->parameter.ParameterData.IntegerData = *number;
    } else {
      auto parsed = ParseConfigNumber(std::get<std::u16string>(*value),
                                      type == NdisParameterHexInteger ? 16 : 10);
      // Returns before *parameter is written, so a failed read leaves the caller's pointer as it
      // was.
      if (!parsed) return NDIS_STATUS_FAILURE;
      answer->parameter.ParameterData.IntegerData = *parsed;
    }
  } else if (type == NdisParameterString) {
    std::u16string text;
    if (const auto* number = std::get_if<uint32_t>(value)) {
      text = widen(std::to_string(*number));
    } else {
      text = std::get<std::u16string>(*value);
    }
    // Keys are short; a text longer than an NDIS_STRING can describe is cut.
    size_t units = std::min<size_t>(text.size(), 0x7FFE);
    answer->text = std::make_unique<WCHAR[]>(units + 1);
    std::copy_n(text.begin(), units, answer->text.get());
    answer->text[units] = 0;
    NDIS_STRING& out = answer->parameter.ParameterData.StringData;
    // At the cut of 0x7FFE units Length is 0xFFFC and MaximumLength 0xFFFE, both still within a
    // USHORT.
    out.Length = static_cast<USHORT>(units * sizeof(WCHAR));
    out.MaximumLength = static_cast<USHORT>((units + 1) * sizeof(WCHAR));
    out.Buffer = answer->text.get();
  } else {
    return NDIS_STATUS_FAILURE;
  }
  *parameter = &answer->parameter;
  answers_.push_back(std::move(answer));
  if (record != nullptr) record->status = NDIS_STATUS_SUCCESS;
  return NDIS_STATUS_SUCCESS;
}

}  // namespace orvanwl
