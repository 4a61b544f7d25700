/*
 * Reads one JSON value as the type a table row declares and hands it back as a Value. readValue
 * switches on the kind and passes the work to the Reader or to the choice and OID helpers here; an
 * empty result means the value was not accepted. checkKindRange runs later, once a section's
 * members were read, because it compares two members of the same object.
 */
#include "tools/orvanwl-sim/scenario/schema.h"

#include <algorithm>

#include "tools/common/format.h"
#include "tools/common/oid_names.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim::schema {

// The last separator is " or ", the earlier ones are commas: three names give "a, b or c", two
// give "a or b", and an empty list gives an empty string.
std::string choiceList(const Choices& choices) {
  std::string out;
  for (size_t i = 0; i < choices.names.size(); ++i) {
    if (i > 0) out += i + 1 == choices.names.size() ? " or " : ", ";
    std::string name(choices.names[i].name);
    out += choices.quoted ? "\"" + name + "\"" : name;
  }
  return out;
}

// Names are compared exactly, case included; anyCase plays no part for this kind.
std::optional<uint64_t> readChoice(Reader& r, const Choices& choices, const json& value,
                                   const std::string& pointer) {
  auto text = r.string(value, pointer);
  if (!text) return std::nullopt;
  for (const Choice& c : choices.names)
    if (c.name == *text) return c.value;
  r.fail(pointer, "'" + escapedText(*text) + "' is no " + std::string(choices.what) + "; use " +
                      choiceList(choices));
  return std::nullopt;
}

void checkKindRange(Reader& r, const KindRange& k, const json& object, const std::string& pointer) {
  const json* by = find(object, k.by);
  const json* v = find(object, k.member);
  // Silent when either member is absent or the deciding one is no string: no kind then selects the
  // range.
  if (by == nullptr || v == nullptr || !by->is_string()) return;
  if (std::find(k.values.begin(), k.values.end(), by->get<std::string>()) == k.values.end()) return;
  std::optional<uint64_t> n;
  // A whole number may also be written as a string, so both forms are checked. Text that does not
  // parse leaves n empty and adds no second message.
  if (v->is_number_unsigned())
    n = v->get<uint64_t>();
  else if (v->is_string())
    n = parseUnsigned(v->get<std::string>());
  if (n && (*n < k.min || *n > k.max))
    r.fail(Reader::member(pointer, k.member),
           std::to_string(*n) + " is out of range " + std::to_string(k.min) + ".." +
               std::to_string(k.max) + ": " + std::string(k.why));
}

namespace {

template <typename T>
std::optional<Value> wrap(std::optional<T> v) {
  if (!v) return std::nullopt;
  return Value(std::move(*v));
}

std::optional<Value> readOid(Reader& r, const json& value, const std::string& pointer) {
  std::optional<uint32_t> oid;
  if (value.is_string())
    oid = oidByName(value.get<std::string>());
  else if (value.is_number_unsigned() && value.get<uint64_t>() > 0xFFFFFFFF) {
    // Refused before the cast below, which keeps only the low 32 bits: 0x100000000 would become
    // OID 0.
    r.fail(pointer, std::to_string(value.get<uint64_t>()) + " does not fit an OID's 32 bits");
    return std::nullopt;
  } else if (value.is_number_unsigned())
    oid = uint32_t(value.get<uint64_t>());
  if (!oid) {
    r.fail(pointer, "is not an OID: give a name such as \"OID_WLA_SCAN\" or a number");
    return std::nullopt;
  }
  // Widened explicitly: a uint32_t fits both uint64_t and int64_t, so the variant could not choose
  // between them.
  return Value(uint64_t(*oid));
}

}  // namespace

std::optional<Value> readValue(Reader& r, const Type& type, const json& value,
                               const std::string& pointer) {
  switch (type.kind) {
    case Kind::Text:
      return wrap(r.string(value, pointer));
    case Kind::Name:
      return wrap(r.name(value, pointer, false));
    case Kind::Word:
      return wrap(r.name(value, pointer, true));
    case Kind::Boolean:
      return wrap(r.boolean(value, pointer));
    case Kind::Unsigned:
      return wrap(r.unsignedValue(value, pointer, type.min, type.max));
    case Kind::Signed: {
      auto n = r.signedValue(value, pointer, int(type.low), int(type.high));
      if (!n) return std::nullopt;
      return Value(int64_t(*n));
    }
    case Kind::Number:
      return wrap(r.number(value, pointer, type.low, type.high));
    case Kind::Time:
      return wrap(r.time(value, pointer));
    case Kind::Mac:
      return wrap(r.mac(value, pointer));
    case Kind::Choice:
      return wrap(readChoice(r, *type.choices, value, pointer));
    case Kind::ChoiceOrUnsigned:
      if (value.is_string()) {
        // Names come first; a string that matches none falls through to the number reader, which
        // also takes numbers written as text.
        for (const Choice& c : type.choices->names)
          if (type.choices->anyCase ? sameIgnoringCase(c.name, value.get<std::string>())
                                    : c.name == value.get<std::string>())
            return Value(c.value);
      }
      return wrap(r.unsignedValue(value, pointer, 0, type.max));
    case Kind::Hex:
      return wrap(r.hexBytes(value, pointer));
    case Kind::File: {
      auto bytes = r.file(value, pointer);
      if (!bytes) return std::nullopt;
      return Value(**bytes);
    }
    case Kind::Oid:
      return readOid(r, value, pointer);
    // Rows of these kinds need a read function of their own, such as objectInto or listInto; with
    // into, any value would end in the failure below.
    case Kind::Section:
    case Kind::List:
    case Kind::Custom:
      break;
  }
  r.fail(pointer, "has no reader");  // a table names a reader for these
  return std::nullopt;
}

}  // namespace orvanwl::sim::schema
