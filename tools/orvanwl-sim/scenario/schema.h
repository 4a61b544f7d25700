// A declarative reader of JSON objects: each kind of object (a section) is a
// table of its members (name, type, default, range, meaning, where the value
// goes), read by one loop. The same tables write the tables of SCENARIOS.md
// and the JSON Schema of scenario files (schema_document.h), so that the
// checker, the document and editors' completion cannot disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tools/orvanwl-sim/scenario/json_reader.h"

namespace orvanwl::sim::schema {

// A name a member may take, and what it stands for.
struct Choice {
  std::string_view name;
  uint64_t value;
  std::string_view meaning;    // the document's table
  std::string_view more = {};  // a second column, for the lists whose table has one
};

struct Choices {
  std::string_view what;  // "bus": "'usb' is no bus; use "pccard", "isa" or "pci""
  std::span<const Choice> names;
  bool quoted = false;   // the message writes the names in quotes
  bool anyCase = false;  // "etsi" is "ETSI"
  // The document's table of the names: its column heads ("" for none).
  std::string_view head = {};
  std::string_view meaningHead = {};
  std::string_view moreHead = {};
};

enum class Kind {
  Text,  // any string
  Name,  // a name (Reader::name), spaces allowed
  Word,  // a name without spaces or '*'
  Boolean,
  Unsigned,  // [min, max], a JSON number or a string in decimal or 0x hexadecimal
  Signed,    // [low, high], a JSON number
  Number,    // [low, high]
  Time,
  Mac,
  Choice,            // one of `choices`
  ChoiceOrUnsigned,  // one of `choices`, or a number [0, max]
  Hex,               // hexadecimal bytes
  File,              // a file name, relative to the scenario
  Oid,               // an OID name or number
  Section,           // an object of `section`
  List,              // an array of `section` objects, or of `element` values
  Custom,            // described by `text` and `jsonSchema`
};

struct Type {
  Kind kind = Kind::Text;
  // Unsigned: [min, max]. Time: [min, max] in microseconds, where max is not
  // 0 (the checks elsewhere hold the range: a duration's the command line's
  // too). List: [min, max] items, where max is not 0.
  uint64_t min = 0;
  uint64_t max = 0;
  double low = 0;
  double high = 0;
  bool hex = false;  // Unsigned: the document writes the range in hexadecimal
  const Choices* choices = nullptr;
  std::string_view section = {};
  const Type* element = nullptr;
  std::string_view text = {};        // Custom: the type as the document writes it
  std::string_view jsonSchema = {};  // Custom: its JSON Schema
};

constexpr Type kText{.kind = Kind::Text};
constexpr Type kName{.kind = Kind::Name};
constexpr Type kWord{.kind = Kind::Word};
constexpr Type kBoolean{.kind = Kind::Boolean};
constexpr Type kTime{.kind = Kind::Time};
constexpr Type kMacType{.kind = Kind::Mac};
constexpr Type kHex{.kind = Kind::Hex};
constexpr Type kFile{.kind = Kind::File};
constexpr Type kOid{.kind = Kind::Oid};
constexpr Type unsignedIn(uint64_t min, uint64_t max) {
  return {.kind = Kind::Unsigned, .min = min, .max = max};
}
constexpr Type hexIn(uint64_t min, uint64_t max) {
  return {.kind = Kind::Unsigned, .min = min, .max = max, .hex = true};
}
constexpr Type signedIn(int low, int high) {
  return {.kind = Kind::Signed, .low = double(low), .high = double(high)};
}
constexpr Type numberIn(double low, double high) {
  return {.kind = Kind::Number, .low = low, .high = high};
}
constexpr Type oneOf(const Choices& choices) { return {.kind = Kind::Choice, .choices = &choices}; }
constexpr Type oneOfOrUnsigned(const Choices& choices, uint64_t max) {
  return {.kind = Kind::ChoiceOrUnsigned, .max = max, .choices = &choices};
}
constexpr Type objectOf(std::string_view section) {
  return {.kind = Kind::Section, .section = section};
}
constexpr Type listOf(std::string_view section) { return {.kind = Kind::List, .section = section}; }
constexpr Type listOf(std::string_view section, uint64_t fewest, uint64_t most) {
  return {.kind = Kind::List, .min = fewest, .max = most, .section = section};
}
constexpr Type timeIn(uint64_t leastMicros, uint64_t mostMicros) {
  return {.kind = Kind::Time, .min = leastMicros, .max = mostMicros};
}
constexpr Type listOf(const Type& element) { return {.kind = Kind::List, .element = &element}; }
constexpr Type custom(std::string_view text, std::string_view jsonSchema) {
  return {.kind = Kind::Custom, .text = text, .jsonSchema = jsonSchema};
}

// A value read for a member of one of the plain kinds (Text to Oid).
using Value = std::variant<bool, uint64_t, int64_t, double, std::string, Mac, std::vector<uint8_t>>;
std::optional<Value> readValue(Reader& r, const Type& type, const json& value,
                               const std::string& pointer);
// The choice `text` names, or none (and a message naming the choices).
std::optional<uint64_t> readChoice(Reader& r, const Choices& choices, const json& value,
                                   const std::string& pointer);
// "a, b or c", or "\"a\", \"b\" or \"c\"".
std::string choiceList(const Choices& choices);

// Reads a member's value into the record; false when the value is not valid.
template <typename R>
using ReadInto = bool (*)(Reader&, const Type&, const json&, const std::string&, R&);

template <typename R>
struct Member {
  std::string_view name;
  Type type;
  std::string_view byDefault;  // as the document writes it; "" for a required member
  std::string_view meaning;
  ReadInto<R> read;  // nullptr: the section's rule reads it (its meaning depends on others)
  // The message when the member is absent: set for required members. A
  // message ending in ':' gets the member's choices ("needs 'kind': echo, ...").
  std::string_view missing = {};
  // Absent or not valid: the rest of the object means nothing; it is not read.
  bool essential = false;
};

// A narrower range of a whole-number member while another member (the
// object's kind) has one of some values: a traffic item's count, but for a
// saturating flow's. The reader checks it after the members; the JSON Schema
// carries it as an if/then.
struct KindRange {
  std::string_view member;
  std::string_view by;                       // the member whose value decides: "kind"
  std::span<const std::string_view> values;  // the values for which the range holds
  uint64_t min;
  uint64_t max;
  std::string_view why;  // the message's reason: "a traffic item sends at most ..."
};

template <typename R>
struct Section {
  using Record = R;
  std::string_view name;   // its table in the document, its definition in the JSON Schema
  std::string_view title;  // the JSON Schema's description
  std::span<const Member<R>> members;
  // Checks across members and defaults that depend on other members, after
  // every member was read.
  void (*rule)(Reader&, const json& object, const std::string& pointer, R&) = nullptr;
  std::span<const KindRange> kindRanges = {};
};

// Fails a member of `object` that is outside the kind range `k` where `k`
// holds (a value that is no whole number was refused when it was read).
void checkKindRange(Reader& r, const KindRange& k, const json& object, const std::string& pointer);

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
void assign(T& out, const Value& v) {
  if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    assign(inner, v);
    out = std::move(inner);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = std::get<bool>(v);
  } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
    if (const auto* u = std::get_if<uint64_t>(&v))
      out = static_cast<T>(*u);
    else
      out = static_cast<T>(std::get<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    out = std::get<double>(v);
  } else {
    out = std::get<T>(v);
  }
}

template <typename R>
std::vector<std::string_view> names(const Section<R>& section) {
  std::vector<std::string_view> out;
  for (const Member<R>& m : section.members) out.push_back(m.name);
  return out;
}

}  // namespace detail

// Reads `value` as an object of `section` into `record` (which holds the
// defaults): the members in the table's order, then the section's rule.
// False when `value` is no object.
template <typename R>
bool readSection(Reader& r, const Section<R>& section, const json& value,
                 const std::string& pointer, R& record) {
  if constexpr (requires { record.pointer = pointer; }) record.pointer = pointer;
  if (!r.object(value, pointer, detail::names(section))) return false;
  for (const Member<R>& m : section.members) {
    const json* v = find(value, m.name);
    if (v == nullptr) {
      if (!m.missing.empty()) {
        std::string message(m.missing);
        if (message.ends_with(':') && m.type.choices) message += " " + choiceList(*m.type.choices);
        r.fail(pointer, message);
      }
      if (m.essential) return true;
      continue;
    }
    if (m.read == nullptr) continue;
    if (!m.read(r, m.type, *v, Reader::member(pointer, m.name), record) && m.essential) return true;
  }
  for (const KindRange& k : section.kindRanges) checkKindRange(r, k, value, pointer);
  if (section.rule) section.rule(r, value, pointer, record);
  return true;
}

// The field a path of data-member pointers leads to: ((record.*a).*b)...
template <auto... Path, typename R>
auto& fieldOf(R& record) {
  return (record.*....*Path);
}

// Readers for the table: the member's value into a field of the record.
template <auto... Path, typename R>
bool into(Reader& r, const Type& type, const json& value, const std::string& pointer, R& record) {
  std::optional<Value> v = readValue(r, type, value, pointer);
  if (v) detail::assign(fieldOf<Path...>(record), *v);
  return v.has_value();
}

// An object of `section` into a field (an optional one is made).
template <const auto& section, auto... Path, typename R>
bool objectInto(Reader& r, const Type&, const json& value, const std::string& pointer, R& record) {
  auto& field = fieldOf<Path...>(record);
  if constexpr (detail::IsOptional<std::remove_reference_t<decltype(field)>>::value) {
    if (!field) field.emplace();
    return readSection(r, section, value, pointer, *field);
  } else {
    return readSection(r, section, value, pointer, field);
  }
}

// An array of `section` objects, appended to a vector field.
template <const auto& section, auto... Path, typename R>
bool listInto(Reader& r, const Type&, const json& value, const std::string& pointer, R& record) {
  if (!r.array(value, pointer)) return false;
  auto& list = fieldOf<Path...>(record);
  for (size_t i = 0; i < value.size(); ++i) {
    // The section's record may carry more than the list keeps (a draft).
    typename std::remove_cvref_t<decltype(section)>::Record item{};
    readSection(r, section, value[i], Reader::element(pointer, i), item);
    // A scenario with a problem is refused: the records read after it would
    // only cost memory.
    if (!r.failed()) list.push_back(std::move(item));
  }
  return true;
}

// What the document and the JSON Schema show of a section.
struct MemberInfo {
  std::string_view name;
  Type type;
  std::string_view byDefault;
  std::string_view meaning;
  bool required;
};

struct SectionInfo {
  std::string_view name;
  std::string_view title;
  std::vector<MemberInfo> members;
  std::vector<KindRange> kindRanges = {};
};

template <typename R>
SectionInfo describe(const Section<R>& section) {
  SectionInfo out{
      section.name, section.title, {}, {section.kindRanges.begin(), section.kindRanges.end()}};
  for (const Member<R>& m : section.members)
    out.members.push_back({m.name, m.type, m.byDefault, m.meaning, !m.missing.empty()});
  return out;
}

}  // namespace orvanwl::sim::schema
