/*
 * Turns the JSON text of a scenario into a Scenario, or into a list of problems that say where
 * they are. Syntax errors and members named twice end the work early; after that a Reader goes
 * through the document with a function for each section. These functions carry a JSON pointer
 * along with the value, note a problem when the value is unfit and go on with a default, so one
 * pass can report many mistakes. Since defaults stand in for bad values, the Scenario is handed
 * out only when the shared problem list is empty. Whether names exist and times fit the run is not
 * tested here.
 */
#include "tools/orvanwl-sim/scenario_parser.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>

#include "oid/wla_oids.h"
#include "sim/firmware/image.h"
#include "tools/common/input_file.h"
#include "tools/orvanwl-sim/format.h"
#include "tools/orvanwl-sim/oid_names.h"
#include "tools/orvanwl-sim/source_map.h"
#include "tools/orvanwl-sim/time_text.h"

namespace orvanwl::sim {

namespace {

using nlohmann::json;
using Allowed = std::initializer_list<std::string_view>;

// Names are shown in tables and on the timeline's lines.
constexpr size_t kLongestName = 64;

// The configuration keys the driver reads, spelled as it spells them.
constexpr std::string_view kDriverKeys[] = {"BusType",        "IoBaseAddress",  "InterruptNumber",
                                            "NetworkTypeWLU", "DefaultChannel", "LLCType",
                                            "RTSThreshold",   "NetworkName"};

// Escapes a member name for use in a JSON pointer, where '/' separates the tokens and '~' begins
// an escape: "a/b" becomes "a~1b". Without this a key holding a slash would read as two levels,
// and the place of its problem could not be found.
std::string escapeToken(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts keep bytes above 0x7F from reaching tolower as negative numbers, which it does not
  // allow.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string list(Allowed names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Reads values at JSON pointers, noting every problem.
class Reader {
 public:
  // Holds the caller's problem list by reference and appends to it, so the list must outlive the
  // reader. The directory is the base for relative file names.
  Reader(Problems& problems, std::string directory)
      : problems_(problems), directory_(std::move(directory)) {}

  void fail(const std::string& pointer, std::string message, bool atKey = false) {
    // atKey marks a problem about the member's name and not its value, as for an unknown member,
    // where the name is what must be changed.
    Problem p{pointer, std::move(message)};
    p.atKey = atKey;
    problems_.push_back(std::move(p));
  }

  static std::string member(const std::string& pointer, std::string_view key) {
    // The root's pointer is the empty string, so a top-level member gets "/name" and a nested one
    // "/air/links". Keys are escaped here, so callers pass them as they are in the document.
    return pointer + "/" + escapeToken(key);
  }
  static std::string element(const std::string& pointer, size_t index) {
    return pointer + "/" + std::to_string(index);
  }

  // An object whose members are all among `allowed` ("comment" always is).
  bool object(const json& value, const std::string& pointer, Allowed allowed) {
    if (!value.is_object()) {
      fail(pointer, "must be an object");
      return false;
    }
    // Unknown members are noted but do not make the function fail: it still returns true, and the
    // caller goes on to read the members it knows. False means that the value is no object and has
    // no members to read.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      if (key == "comment") continue;
      if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
      std::string message = "unknown member '" + key + "'";
      // A key that differs just in case gets a suggestion: "iobase" is answered with "did you mean
      // 'ioBase'?". Other unknown keys get the list of allowed names.
      auto close = std::find_if(allowed.begin(), allowed.end(),
                                [&](std::string_view a) { return sameIgnoringCase(a, key); });
      if (close != allowed.end())
        message += " (did you mean '" + std::string(*close) + "'?)";
      else
        message += "; allowed here: " + list(allowed);
      fail(member(pointer, key), message, true);
    }
    return true;
  }

  bool array(const json& value, const std::string& pointer) {
    if (value.is_array()) return true;
    fail(pointer, "must be an array");
    return false;
  }

  std::optional<std::string> string(const json& value, const std::string& pointer) {
    if (value.is_string()) return value.get<std::string>();
    fail(pointer, "must be a string");
    return std::nullopt;
  }

  // A name the timeline, the tables and the references show: printable, on
  // one line, of a length a table can hold; `word`: without spaces or '*'
  // (adapter and host names, which links and references use).
  std::optional<std::string> name(const json& value, const std::string& pointer, bool word = true) {
    auto text = string(value, pointer);
    if (!text) return std::nullopt;
    // The limit counts bytes, not characters, so a name in UTF-8 with letters outside ASCII may
    // hold fewer than 64 of them.
    if (text->empty() || text->size() > kLongestName) {
      fail(pointer, "a name has 1 to " + std::to_string(kLongestName) + " bytes; this one has " +
                        std::to_string(text->size()));
      return std::nullopt;
    }
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there, fall
    // below 0x20 and be refused as control characters.
    if (std::any_of(text->begin(), text->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      fail(pointer, "a name has no control characters (tabs, line breaks, ...)");
      return std::nullopt;
    }
    // A '*' in an adapter's name would be mistaken for the wildcard of links. Scenario and traffic
    // names pass word as false, since they may contain spaces.
    if (word && text->find_first_of(" *") != std::string::npos) {
      fail(pointer, "must be a name without spaces or '*'");
      return std::nullopt;
    }
    return text;
  }

  std::optional<bool> boolean(const json& value, const std::string& pointer) {
    if (value.is_boolean()) return value.get<bool>();
    fail(pointer, "must be true or false");
    return std::nullopt;
  }

  // A non-negative integer given as a JSON number or as a string ("0x300").
  std::optional<uint64_t> unsignedValue(const json& value, const std::string& pointer, uint64_t min,
                                        uint64_t max) {
    std::optional<uint64_t> n;
    // The JSON library stores a whole number without a minus sign as unsigned and a negative one
    // as signed, so the next branch sees negative numbers. A number written with a fraction or
    // exponent, such as 5.0, is a floating-point value and falls through to "must be a whole
    // number".
    if (value.is_number_unsigned()) {
      n = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      fail(pointer, "must not be negative");
      return std::nullopt;
    } else if (value.is_string()) {
      // Strings allow hexadecimal, which JSON numbers lack: "0x300" gives 768. The range test
      // below applies to both spellings.
      n = parseUnsigned(value.get<std::string>());
      if (!n) {
        fail(pointer, "'" + value.get<std::string>() + "' is not a number");
        return std::nullopt;
      }
    } else {
      fail(pointer, "must be a whole number");
      return std::nullopt;
    }
    // Both limits are inclusive. Callers rely on this test when they narrow the result: a value
    // read with a maximum of 0xFFFF fits 16 bits.
    if (*n < min || *n > max) {
      fail(pointer, std::to_string(*n) + " is out of range " + std::to_string(min) + ".." +
                        std::to_string(max));
      return std::nullopt;
    }
    return n;
  }

  std::optional<double> number(const json& value, const std::string& pointer, double min,
                               double max) {
    if (!value.is_number()) {
      fail(pointer, "must be a number");
      return std::nullopt;
    }
    double n = value.get<double>();
    if (n < min || n > max) {
      // dump() writes the shortest form of a double, so a limit reads 0.001 in the message, where
      // std::to_string would write 0.001000.
      fail(pointer, "must be between " + json(min).dump() + " and " + json(max).dump());
      return std::nullopt;
    }
    return n;
  }

  std::optional<int> signedValue(const json& value, const std::string& pointer, int min, int max) {
    if (!value.is_number_integer()) {
      fail(pointer, "must be a whole number");
      return std::nullopt;
    }
    // The range is tested in 64 bits before the value is narrowed to int. Narrowing first could
    // turn 4294967296 into 0, which would pass as a signal strength.
    int64_t n = value.get<int64_t>();
    if (n < min || n > max) {
      fail(pointer, "must be between " + std::to_string(min) + " and " + std::to_string(max));
      return std::nullopt;
    }
    return int(n);
  }

  std::optional<Micros> time(const json& value, const std::string& pointer) {
    std::optional<Micros> t;
    // A JSON number is taken as seconds, so 2.5 gives 2500000. A string must carry a unit: "2.5"
    // in quotes is refused, although the bare number 2.5 is accepted.
    if (value.is_number()) {
      t = secondsToMicros(value.get<double>());
    } else if (value.is_string()) {
      t = parseTime(value.get<std::string>());
    } else {
      fail(pointer,
           "must be a time: seconds as a number, or a string such as \"2.5s\", "
           "\"300ms\", \"150us\"");
      return std::nullopt;
    }
    // Reached by negative or too large numbers as well as by strings that do not parse; t is empty
    // in these cases and is returned that way.
    if (!t) fail(pointer, "is not a time: write seconds, or \"2.5s\", \"300ms\", \"150us\"");
    return t;
  }

  std::optional<Mac> mac(const json& value, const std::string& pointer) {
    auto text = string(value, pointer);
    if (!text) return std::nullopt;
    if (auto mac = parseMac(*text)) return mac;
    fail(pointer, "'" + *text + "' is not a MAC address such as 02:4f:57:00:00:01");
    return std::nullopt;
  }

  std::optional<std::vector<uint8_t>> file(const json& value, const std::string& pointer) {
    auto name = string(value, pointer);
    if (!name) return std::nullopt;
    std::filesystem::path path(*name);
    // An absolute path is used as it stands. A relative one is joined to the reader's directory,
    // so the same scenario finds its files whatever the working directory, provided that directory
    // is absolute.
    if (path.is_relative()) path = std::filesystem::path(directory_) / path;
    // A flash image is the largest file a scenario names.
    tools::InputFile in = tools::readInputFile(path, fw::image::kMaxImageSize);
    if (!in) fail(pointer, "the file '" + path.string() + "' " + in.error);
    return std::move(in.bytes);
  }

  std::optional<std::vector<uint8_t>> hexBytes(const json& value, const std::string& pointer) {
    auto text = string(value, pointer);
    if (!text) return std::nullopt;
    std::vector<uint8_t> out;
    std::string digits;
    // Separators are dropped wherever they stand and do not group digits: "64 00", "64:00" and
    // "6400" all give the two bytes 0x64 and 0x00.
    for (char c : *text) {
      if (c == ' ' || c == ':' || c == '-') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        fail(pointer, "must be hexadecimal bytes such as \"64 00\"");
        return std::nullopt;
      }
      digits += c;
    }
    // The digits are counted after the separators are gone, so "6 40" is refused for its three
    // digits. The loop below relies on the even count to take them in pairs.
    if (digits.size() % 2 != 0) {
      fail(pointer, "has an odd number of hexadecimal digits");
      return std::nullopt;
    }
    for (size_t i = 0; i < digits.size(); i += 2)
      out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
  }

  const std::string& directory() const { return directory_; }

 private:
  Problems& problems_;
  std::string directory_;
};

const json* find(const json& object, std::string_view key) {
  // Gives a pointer into the document, or null when the member is absent or the value is no
  // object. A member whose value is JSON null is present and gives a non-null pointer, which
  // readers of 'resources' and of configuration values depend on.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Calls `each(element, pointer, index)` for the elements of an optional array member.
template <typename Each>
void forEach(Reader& r, const json& parent, const std::string& pointer, std::string_view key,
             Each each) {
  // A missing member counts as an empty list and is no problem. Where a list is required, as with
  // 'adapters', the caller must test for it separately.
  const json* value = find(parent, key);
  if (value == nullptr) return;
  std::string at = Reader::member(pointer, key);
  if (!r.array(*value, at)) return;
  for (size_t i = 0; i < value->size(); ++i) each((*value)[i], Reader::element(at, i), i);
}

// Overwrites `out` only if the member is present and readable, so whatever the caller put there
// beforehand is the default. The cast to T may narrow, so the range that `read` checks must fit T:
// 'revision' goes into 16 bits and is read with a maximum of 0xFFFF.
template <typename T, typename Read>
void optionalMember(const json& parent, const std::string& pointer, std::string_view key, T& out,
                    Read read) {
  if (const json* value = find(parent, key)) {
    if (auto v = read(*value, Reader::member(pointer, key))) out = static_cast<T>(*v);
  }
}

std::optional<DriverBuild> readBuild(Reader& r, const json& value, const std::string& pointer) {
  // The names are matched exactly, case included. On none the build the caller had before stays:
  // the scenario's for an adapter, self-enumerating for the scenario.
  auto text = r.string(value, pointer);
  if (!text) return std::nullopt;
  if (*text == "self-enumerating") return DriverBuild::SelfEnumerating;
  if (*text == "resource-list") return DriverBuild::ResourceList;
  r.fail(pointer, "'" + *text + "' is no build; use \"self-enumerating\" or \"resource-list\"");
  return std::nullopt;
}

std::optional<FlashChipType> readFlashChip(Reader& r, const json& value,
                                           const std::string& pointer) {
  struct Chip {
    std::string_view name;
    FlashChipType type;
  };
  static constexpr Chip kChips[] = {{"page-mode", FlashChipType::PageMode},
                                    {"sector-erase-2001", FlashChipType::SectorErase2001},
                                    {"sector-erase-6e01", FlashChipType::SectorErase6E01},
                                    {"unknown", FlashChipType::Unknown}};
  auto text = r.string(value, pointer);
  if (!text) return std::nullopt;
  // "unknown" is a chip type one can ask for, not a fallback: a name that is not in the table is a
  // problem.
  for (const Chip& chip : kChips)
    if (chip.name == *text) return chip.type;
  r.fail(pointer, "'" + *text +
                      "' is no flash chip; use page-mode, sector-erase-2001, sector-erase-6e01 "
                      "or unknown");
  return std::nullopt;
}

std::optional<uint8_t> readRegDomain(Reader& r, const json& value, const std::string& pointer) {
  struct Domain {
    std::string_view name;
    uint8_t code;
  };
  static constexpr Domain kDomains[] = {{"FCC", 0x10},   {"IC", 0x20},     {"ETSI", 0x30},
                                        {"Spain", 0x31}, {"France", 0x32}, {"MKK", 0x40}};
  // A known domain name gives its code whatever its case: "etsi" becomes 0x30. Other strings fall
  // through to the number reader, so "0x30" works as well, and a misspelled name is reported as
  // not a number.
  if (value.is_string()) {
    for (const Domain& d : kDomains)
      if (sameIgnoringCase(d.name, value.get<std::string>())) return d.code;
  }
  auto n = r.unsignedValue(value, pointer, 0, 0xFF);
  if (!n) return std::nullopt;
  return uint8_t(*n);
}

void readFirmware(Reader& r, const json& value, const std::string& pointer, CardSpec& card) {
  // A string names an image file, an object describes an image to be built. Other types reach
  // object() below and are refused there.
  if (value.is_string()) {
    if (auto bytes = r.file(value, pointer)) {
      card.flashImage = std::move(*bytes);
      card.firmwareOrigin = "file " + value.get<std::string>();
    }
    return;
  }
  if (!r.object(value, pointer, {"revision", "corrupt", "size"})) return;
  // These defaults match the image readCard puts on a card without 'firmware', so an empty object
  // asks for that same revision. A member that cannot be read leaves its default in place.
  uint16_t revision = 0x0102;
  bool corrupt = false;
  size_t size = fw::image::kDefaultImageSize;
  optionalMember(value, pointer, "revision", revision, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 0, 0xFFFF);
  });
  optionalMember(value, pointer, "corrupt", corrupt,
                 [&](const json& v, const std::string& p) { return r.boolean(v, p); });
  optionalMember(value, pointer, "size", size, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, fw::image::kMinImageSize, fw::image::kMaxImageSize);
  });
  // The image is built after the three members are read, because it depends on all of them. The
  // size was held between kMinImageSize and kMaxImageSize above.
  card.flashImage =
      corrupt ? fw::image::buildCorrupt(revision, size) : fw::image::build(revision, size);
  char text[48];
  // The longest result, "revision 0xFFFF (corrupt)", has 25 characters and fits the buffer; the
  // revision is a 16-bit number and prints as four digits.
  std::snprintf(text, sizeof text, "revision 0x%04X%s", revision, corrupt ? " (corrupt)" : "");
  card.firmwareOrigin = text;
}

CardSpec readCard(Reader& r, const json* value, const std::string& pointer) {
  CardSpec card;
  card.pointer = pointer;
  // Every card without firmware of its own gets the same image: built once.
  static const std::vector<uint8_t> kDefaultImage = fw::image::build(0x0102);
  // The default image is set before the JSON is looked at, so a card that is missing or is no
  // object still comes back complete. readFirmware replaces image and origin together.
  card.flashImage = kDefaultImage;
  card.firmwareOrigin = "revision 0x0102";
  if (value == nullptr) return card;
  if (!r.object(*value, pointer,
                {"bus", "ioBase", "irq", "pciBus", "pciDevice", "memoryBase", "mac", "regDomain",
                 "flashChip", "firmware", "inserted"}))
    return card;
  if (const json* bus = find(*value, "bus")) {
    std::string at = Reader::member(pointer, "bus");
    // A bus that is misspelled or no string leaves the default of CardSpec; the noted problem then
    // keeps the scenario from being used.
    if (auto text = r.string(*bus, at)) {
      if (*text == "pccard")
        card.bus = CardBus::PcCard;
      else if (*text == "isa")
        card.bus = CardBus::Isa;
      else if (*text == "pci")
        card.bus = CardBus::Pci;
      else
        r.fail(at, "'" + *text + "' is no bus; use \"pccard\", \"isa\" or \"pci\"");
    }
  }
  // Builds a reader with fixed limits in the shape optionalMember calls. The limits are captured
  // by value because the arguments are gone once u returns.
  auto u = [&](uint64_t min, uint64_t max) {
    return [&r, min, max](const json& v, const std::string& p) {
      return r.unsignedValue(v, p, min, max);
    };
  };
  // The highest base leaves room for the 0x40 ports that the validator counts per card: 0xFFC0 +
  // 0x3F is 0xFFFF, the last port.
  optionalMember(*value, pointer, "ioBase", card.ioBase, u(0, 0xFFC0));
  optionalMember(*value, pointer, "irq", card.irq, u(0, 255));
  optionalMember(*value, pointer, "pciBus", card.pciBus, u(0, 255));
  optionalMember(*value, pointer, "pciDevice", card.pciDevice, u(0, 31));
  // 0xFFFFF000 is the start of the last 0x1000 bytes that 32 bits can address, and 0x1000 is the
  // window the validator compares.
  optionalMember(*value, pointer, "memoryBase", card.memoryBase, u(0, 0xFFFFF000));
  // Stays empty when 'mac' is absent or unreadable; readAdapter then fills in an address made from
  // the adapter's position, which this function does not know.
  if (const json* mac = find(*value, "mac")) card.mac = r.mac(*mac, Reader::member(pointer, "mac"));
  optionalMember(*value, pointer, "regDomain", card.regDomain,
                 [&](const json& v, const std::string& p) { return readRegDomain(r, v, p); });
  optionalMember(*value, pointer, "flashChip", card.flashChip,
                 [&](const json& v, const std::string& p) { return readFlashChip(r, v, p); });
  if (const json* firmware = find(*value, "firmware"))
    readFirmware(r, *firmware, Reader::member(pointer, "firmware"), card);
  optionalMember(*value, pointer, "inserted", card.inserted,
                 [&](const json& v, const std::string& p) { return r.boolean(v, p); });
  return card;
}

void readConfig(Reader& r, const json& value, const std::string& pointer, AdapterSpec& adapter) {
  // Configuration does not go through object(), because its keys are the driver's own and are
  // checked against another table. As a result 'comment' has no exemption here and is reported
  // like other unknown keys.
  if (!value.is_object()) {
    r.fail(pointer, "must be an object of configuration keys");
    return;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    std::string at = Reader::member(pointer, key);
    auto known = std::find(std::begin(kDriverKeys), std::end(kDriverKeys), key);
    if (known == std::end(kDriverKeys)) {
      // The spelling must match exactly, so a key that differs in case is refused, and the message
      // gives the driver's spelling: "networkname" is answered with 'NetworkName'.
      auto close = std::find_if(std::begin(kDriverKeys), std::end(kDriverKeys),
                                [&](std::string_view k) { return sameIgnoringCase(k, key); });
      std::string message = "'" + key + "' is not a key the driver reads";
      if (close != std::end(kDriverKeys))
        message += " (the driver spells it '" + std::string(*close) + "')";
      else
        message +=
            "; the keys are BusType, IoBaseAddress, InterruptNumber, NetworkTypeWLU, "
            "DefaultChannel, LLCType, RTSThreshold, NetworkName";
      r.fail(at, message, true);
      continue;
    }
    // A key set to null is kept with no value, which is not the same as leaving the key out: the
    // entry is still added to the adapter's list.
    ConfigKey entry{key, std::nullopt};
    const json& v = it.value();
    if (v.is_null()) {
      // absent
    } else if (v.is_string()) {
      // A string stays text even if it looks like a number: "0x300" is stored as five characters,
      // not as 768. A JSON number becomes a 32-bit value, and the capacity check looks for
      // NetworkTypeWLU as such a number.
      entry.value = v.get<std::string>();
    } else if (auto n = r.unsignedValue(v, at, 0, 0xFFFFFFFF)) {
      entry.value = uint32_t(*n);
    } else {
      // Booleans, lists, objects and numbers out of range end here. unsignedValue has already
      // noted why, and the key is dropped.
      continue;
    }
    adapter.config.push_back(std::move(entry));
  }
}

void readResources(Reader& r, const json& value, const std::string& pointer, AdapterSpec& adapter) {
  // Three cases must stay apart: no 'resources' member leaves this flag as it was, null sets
  // noResources as well, and an empty array means a given list with nothing in it.
  adapter.resourcesGiven = true;
  if (value.is_null()) {
    adapter.noResources = true;
    return;
  }
  if (!r.array(value, pointer)) return;
  for (size_t i = 0; i < value.size(); ++i) {
    const json& d = value[i];
    std::string at = Reader::element(pointer, i);
    if (!r.object(d, at, {"port", "interrupt", "memory", "length"})) continue;
    ResourceSpec desc;
    // Counts the kinds named in one entry. With two of them the later block overwrites kind and
    // start, but the test below then drops the entry, so the mixed result is not used.
    int kinds = 0;
    if (const json* v = find(d, "port")) {
      desc.kind = ResourceSpec::Kind::Port;
      desc.start = r.unsignedValue(*v, Reader::member(at, "port"), 0, 0xFFFFFFFF).value_or(0);
      ++kinds;
    }
    if (const json* v = find(d, "interrupt")) {
      desc.kind = ResourceSpec::Kind::Interrupt;
      desc.start = r.unsignedValue(*v, Reader::member(at, "interrupt"), 0, 255).value_or(0);
      ++kinds;
    }
    if (const json* v = find(d, "memory")) {
      desc.kind = ResourceSpec::Kind::Memory;
      desc.start = r.unsignedValue(*v, Reader::member(at, "memory"), 0, 0xFFFFFFFF).value_or(0);
      ++kinds;
    }
    if (kinds != 1) {
      r.fail(at, "must name exactly one of port, interrupt, memory");
      continue;
    }
    // The default depends on the kind, so it is set after the kind is known and before 'length' is
    // read: 0x40 for ports, 0x1000 otherwise.
    desc.length = desc.kind == ResourceSpec::Kind::Port ? 0x40 : 0x1000;
    optionalMember(d, at, "length", desc.length, [&](const json& v, const std::string& p) {
      return r.unsignedValue(v, p, 0, 0xFFFFFFFF);
    });
    adapter.resources.push_back(desc);
  }
}

// A name the kernel takes for an interface (`longest` 15) or a network
// namespace: letters, digits, '-', '_' and '.', not "." or "..".
bool kernelName(Reader& r, const std::string& text, const std::string& pointer, size_t longest,
                std::string_view what) {
  // The characters are checked one by one, but "." and ".." need tests of their own: they consist
  // of permitted characters and yet name directories.
  bool plain =
      !text.empty() && text != "." && text != ".." &&
      std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      });
  if (!plain || text.size() > longest) {
    r.fail(pointer, "'" + text + "' is no " + std::string(what) + " name: 1 to " +
                        std::to_string(longest) +
                        " letters, digits, '-', '_' or '.' (not \".\" or \"..\")");
    return false;
  }
  return true;
}

// An interface address with its prefix length: "192.0.2.2/24", "2001:db8::2/64".
bool interfaceAddress(Reader& r, const std::string& text, const std::string& pointer) {
  size_t slash = text.find('/');
  // Without a slash the whole text becomes the host, and the test of `slash` below refuses it. A
  // colon in the host decides for IPv6, as an IPv4 address has none.
  std::string host = text.substr(0, slash);
  // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes. The bytes
  // are thrown away; the call serves as a syntax check.
  unsigned char bytes[16];
  int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  unsigned longest = family == AF_INET6 ? 128 : 32;
  bool ok = slash != std::string::npos && inet_pton(family, host.c_str(), bytes) == 1;
  if (ok) {
    std::string prefix = text.substr(slash + 1);
    ok = !prefix.empty() && prefix.size() <= 3 && prefix[0] != '0' &&
         std::all_of(prefix.begin(), prefix.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
         std::stoul(prefix) <= longest;
  }
  if (!ok)
    r.fail(pointer, "'" + text +
                        "' is no interface address with a prefix length, such as "
                        "\"192.0.2.2/24\" or \"2001:db8::2/64\"");
  return ok;
}

LinuxSpec readLinux(Reader& r, const json& value, const std::string& pointer) {
  LinuxSpec wanted;
  wanted.pointer = pointer;
  if (!r.object(value, pointer, {"netns", "ifname", "address"})) return wanted;
  if (const json* v = find(value, "netns")) {
    std::string at = Reader::member(pointer, "netns");
    // The name is stored if it is a string and passes kernelName; otherwise the field keeps its
    // default, and one of the two calls has noted the reason.
    if (auto text = r.string(*v, at); text && kernelName(r, *text, at, 64, "network namespace"))
      wanted.netns = *text;
  }
  if (const json* v = find(value, "ifname")) {
    std::string at = Reader::member(pointer, "ifname");
    if (auto text = r.string(*v, at); text && kernelName(r, *text, at, 15, "interface"))
      wanted.ifname = *text;
  }
  if (const json* v = find(value, "address")) {
    std::string at = Reader::member(pointer, "address");
    // Reads one address for both spellings of the member, a single string or a list of strings. In
    // a list a bad address is reported at its own index and the good ones are still collected.
    auto one = [&](const json& item, const std::string& p) {
      if (auto text = r.string(item, p); text && interfaceAddress(r, *text, p))
        wanted.addresses.push_back(*text);
    };
    if (v->is_array()) {
      for (size_t i = 0; i < v->size(); ++i) one((*v)[i], Reader::element(at, i));
    } else {
      one(*v, at);
    }
  }
  return wanted;
}

AdapterSpec readAdapter(Reader& r, const json& value, const std::string& pointer, size_t index,
                        DriverBuild build) {
  AdapterSpec adapter;
  adapter.pointer = pointer;
  adapter.build = build;
  // Numbered from 1 by position in the list, so the first adapter without a name is "adapter1".
  // Inserting an adapter before it changes this name, and references elsewhere in the file must
  // follow.
  adapter.name = "adapter" + std::to_string(index + 1);
  if (!r.object(
          value, pointer,
          {"name", "host", "processors", "start", "build", "config", "resources", "card", "linux"}))
    return adapter;
  if (const json* v = find(value, "name")) {
    if (auto n = r.name(*v, Reader::member(pointer, "name"))) adapter.name = *n;
  }
  // Set after 'name' has been read, so that an adapter without 'host' sits on a computer called
  // like itself. Done earlier, a renamed adapter would keep the host "adapter1".
  adapter.host = adapter.name;
  if (const json* v = find(value, "host")) {
    if (auto n = r.name(*v, Reader::member(pointer, "host"))) adapter.host = *n;
  }
  optionalMember(value, pointer, "processors", adapter.processors,
                 [&](const json& v, const std::string& p) { return r.unsignedValue(v, p, 1, 64); });
  optionalMember(value, pointer, "start", adapter.start,
                 [&](const json& v, const std::string& p) { return r.time(v, p); });
  // adapter.build already holds the scenario's build, passed in by the caller, so a member here
  // overrides it for this adapter and a missing one inherits it.
  optionalMember(value, pointer, "build", adapter.build,
                 [&](const json& v, const std::string& p) { return readBuild(r, v, p); });
  if (const json* v = find(value, "config"))
    readConfig(r, *v, Reader::member(pointer, "config"), adapter);
  if (const json* v = find(value, "resources"))
    readResources(r, *v, Reader::member(pointer, "resources"), adapter);
  // Called even without a 'card' member: readCard takes the null pointer and gives the default
  // card, whose pointer still names where the member would stand.
  adapter.card = readCard(r, find(value, "card"), Reader::member(pointer, "card"));
  // The last byte is the position from 1: the first adapter gets 02:4f:57:00:00:01, the second one
  // ending in 02. The lowest bit of the first byte is clear, so these pass the validator's test
  // for group addresses.
  if (!adapter.card.mac) adapter.card.mac = Mac{0x02, 0x4F, 0x57, 0x00, 0x00, uint8_t(index + 1)};
  if (const json* v = find(value, "linux"))
    adapter.linuxLink = readLinux(r, *v, Reader::member(pointer, "linux"));
  return adapter;
}

LinkSpec readLink(Reader& r, const json& value, const std::string& pointer, bool withTime) {
  LinkSpec link;
  link.pointer = pointer;
  // 'at' is allowed for changes alone, so a time on a fixed link is reported as an unknown member.
  // It is not read here; readAir does that.
  bool ok = withTime ? r.object(value, pointer, {"at", "from", "to", "loss", "signal", "both"})
                     : r.object(value, pointer, {"from", "to", "loss", "signal", "both"});
  if (!ok) return link;
  // Both ends are required and are read by the same code. A missing end is reported at the link
  // itself, since it has no place of its own in the text. Whether the adapter exists is left to
  // the validator.
  for (auto [key, out] : {std::pair{"from", &link.from}, std::pair{"to", &link.to}}) {
    const json* v = find(value, key);
    std::string at = Reader::member(pointer, key);
    if (v == nullptr)
      r.fail(pointer, std::string("needs '") + key + "' (an adapter name or \"*\")");
    else if (auto text = r.string(*v, at))
      *out = *text;
  }
  // Loss and signal have no defaults here: an absent one stays empty, so that a link can set one
  // of them without stating the other.
  if (const json* v = find(value, "loss"))
    link.loss = r.number(*v, Reader::member(pointer, "loss"), 0.0, 1.0);
  if (const json* v = find(value, "signal"))
    link.signalDbm = r.signedValue(*v, Reader::member(pointer, "signal"), -120, 0);
  optionalMember(value, pointer, "both", link.both,
                 [&](const json& v, const std::string& p) { return r.boolean(v, p); });
  // Tests for the members, not the values read, so a link with an unreadable 'loss' gets just the
  // message about that value.
  if (!find(value, "loss") && !find(value, "signal"))
    r.fail(pointer, "a link needs 'loss' or 'signal'");
  return link;
}

AirSpec readAir(Reader& r, const json* value, const std::string& pointer) {
  AirSpec air;
  // A scenario without 'air' is fine and gets the defaults of AirSpec.
  if (value == nullptr || !r.object(*value, pointer, {"default", "links", "changes", "hidden"}))
    return air;
  if (const json* d = find(*value, "default")) {
    std::string at = Reader::member(pointer, "default");
    if (r.object(*d, at, {"loss", "signal"})) {
      optionalMember(*d, at, "loss", air.defaultLoss,
                     [&](const json& v, const std::string& p) { return r.number(v, p, 0.0, 1.0); });
      optionalMember(
          *d, at, "signal", air.defaultSignalDbm,
          [&](const json& v, const std::string& p) { return r.signedValue(v, p, -120, 0); });
    }
  }
  forEach(r, *value, pointer, "links", [&](const json& v, const std::string& at, size_t) {
    air.links.push_back(readLink(r, v, at, false));
  });
  forEach(r, *value, pointer, "changes", [&](const json& v, const std::string& at, size_t) {
    AirChange change;
    // The link comes from the same function as the fixed ones, told to permit 'at'. The time is
    // then read from the same object.
    change.link = readLink(r, v, at, true);
    if (const json* t = find(v, "at"))
      change.at = r.time(*t, Reader::member(at, "at")).value_or(0);
    else
      r.fail(at, "a change needs 'at'");
    air.changes.push_back(std::move(change));
  });
  forEach(r, *value, pointer, "hidden", [&](const json& v, const std::string& at, size_t) {
    if (!r.array(v, at)) return;
    // The size is checked before v[0] and v[1] are read, because indexing a constant JSON array
    // past its end is undefined.
    if (v.size() != 2) {
      r.fail(at, "a hidden pair names two adapters");
      return;
    }
    HiddenPair pair;
    pair.pointer = at;
    // Both names are read before the test, so two bad entries give two problems. The validator
    // uses the same pointers, with "/0" and "/1", for names that do not exist.
    auto a = r.string(v[0], Reader::element(at, 0));
    auto b = r.string(v[1], Reader::element(at, 1));
    if (!a || !b) return;
    pair.a = *a;
    pair.b = *b;
    air.hidden.push_back(std::move(pair));
  });
  return air;
}

TrafficSpec readTraffic(Reader& r, const json& value, const std::string& pointer) {
  TrafficSpec t;
  t.pointer = pointer;
  if (!r.object(value, pointer,
                {"kind", "name", "from", "to", "start", "count", "interval", "rate", "size", "form",
                 "queue"}))
    return t;
  // The kind is read before the other members because it sets their defaults, and which members
  // are permitted depends on it as well. Without a usable kind the item is returned at once, to
  // avoid follow-up messages.
  const json* kind = find(value, "kind");
  std::string kindAt = Reader::member(pointer, "kind");
  if (kind == nullptr) {
    r.fail(pointer, "needs 'kind': echo, stream, saturate, broadcast or frame");
    return t;
  }
  auto kindText = r.string(*kind, kindAt);
  if (!kindText) return t;
  // Each branch writes the defaults of its kind, and the reads further down replace those the file
  // gives. An echo with nothing else stated is sent 5 times, 200000 microseconds apart.
  if (*kindText == "echo") {
    t.kind = TrafficKind::Echo;
    t.count = 5;
    t.interval = 200'000;
  } else if (*kindText == "stream") {
    t.kind = TrafficKind::Stream;
    t.count = 100;
    t.interval = 20'000;
    t.size = 1000;
  } else if (*kindText == "saturate") {
    // Here the count starts as kUnlimited, and the interval of 0 marks a flow that is not paced.
    // The validator exempts this kind from its test for a positive interval.
    t.kind = TrafficKind::Saturate;
    t.count = kUnlimited;
    t.interval = 0;
    t.size = 1514;
  } else if (*kindText == "broadcast") {
    t.kind = TrafficKind::Broadcast;
    t.count = 5;
    t.interval = 200'000;
    t.size = 100;
  } else if (*kindText == "frame") {
    t.kind = TrafficKind::Frame;
    t.count = 1;
    t.interval = 100'000;
    t.size = 100;
  } else {
    r.fail(kindAt, "'" + *kindText +
                       "' is no traffic kind; use echo, stream, saturate, broadcast or frame");
    return t;
  }
  if (const json* v = find(value, "from")) {
    if (auto n = r.string(*v, Reader::member(pointer, "from"))) t.from = *n;
  } else {
    r.fail(pointer, "needs 'from' (the sending adapter)");
  }
  // For a broadcast the presence of 'to' is the mistake, for the other kinds its absence. t.to
  // stays unset for a broadcast, which the generated name below makes use of.
  if (const json* v = find(value, "to")) {
    std::string at = Reader::member(pointer, "to");
    if (t.kind == TrafficKind::Broadcast)
      r.fail(at, "a broadcast goes to every adapter: leave 'to' out");
    else if (auto n = r.string(*v, at))
      t.to = *n;
  } else if (t.kind != TrafficKind::Broadcast) {
    r.fail(pointer, "needs 'to' (the receiving adapter)");
  }
  optionalMember(value, pointer, "start", t.start,
                 [&](const json& v, const std::string& p) { return r.time(v, p); });
  // The validator bounds what a traffic item may ask for.
  optionalMember(value, pointer, "count", t.count, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 1, 0xFFFFFFFF);
  });
  optionalMember(value, pointer, "interval", t.interval,
                 [&](const json& v, const std::string& p) { return r.time(v, p); });
  optionalMember(value, pointer, "queue", t.queue, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 1, 100'000);
  });
  // An 'interval' has been read into t by now, but the problem noted here keeps the scenario from
  // being handed out with it.
  if (t.kind == TrafficKind::Saturate) {
    for (const char* pace : {"interval", "rate"})
      if (find(value, pace))
        r.fail(Reader::member(pointer, pace),
               "a saturating flow sends as fast as its queue drains: leave it out");
  }
  if (const json* v = find(value, "rate")) {
    std::string at = Reader::member(pointer, "rate");
    // The rate is turned into an interval and rounded by adding a half: 50 per second gives 20000
    // microseconds, 3 per second gives 333333. The limits on the rate keep the interval between 10
    // microseconds and 1000 seconds, so it cannot become 0 and division by zero cannot occur.
    if (find(value, "interval"))
      r.fail(at, "give 'rate' or 'interval', not both");
    else if (auto rate = r.number(*v, at, 0.001, 100000.0))
      t.interval = Micros(1e6 / *rate + 0.5);
  }
  optionalMember(value, pointer, "size", t.size, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 0, 100000);
  });
  if (const json* v = find(value, "form")) {
    std::string at = Reader::member(pointer, "form");
    // The presence of 'form' is refused for other kinds whatever its value, so that it is not
    // silently ignored there.
    if (t.kind != TrafficKind::Frame) {
      r.fail(at, "only frames have a form");
    } else if (auto text = r.string(*v, at)) {
      if (*text == "ethernet-ii")
        t.form = FrameForm::EthernetII;
      else if (*text == "802.3-llc")
        t.form = FrameForm::Llc;
      else if (*text == "802.3-snap")
        t.form = FrameForm::Snap;
      else if (*text == "novell-raw")
        t.form = FrameForm::NovellRaw;
      else
        r.fail(at, "'" + *text +
                       "' is no Ethernet form; use ethernet-ii, 802.3-llc, 802.3-snap or "
                       "novell-raw");
    }
  }
  // Built once from and to are known, for example "echo a>b" or "broadcast a". Two items of one
  // kind between the same adapters get the same name, which the validator refuses until one of
  // them has a 'name'.
  t.name = std::string(kindName(t.kind)) + " " + t.from + (t.to.empty() ? "" : ">" + t.to);
  if (const json* v = find(value, "name")) {
    if (auto n = r.name(*v, Reader::member(pointer, "name"), false)) t.name = *n;
  }
  return t;
}

// Lowest byte first: 100 in two bytes gives 64 00 in hexadecimal, 0x0102 gives 02 01. Higher bytes
// that do not fit are dropped, so callers limit the value first. `bytes` may be at most 8, or the
// shift would exceed the width of the value.
std::vector<uint8_t> littleEndian(uint64_t value, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
  return out;
}

void readSetPayload(Reader& r, const json& value, const std::string& pointer, RequestSpec& req) {
  const json* fields = find(value, "fields");
  const json* bytes = find(value, "bytes");
  const json* number = find(value, "value");
  const json* addresses = find(value, "addresses");
  // Four ways to give the data exclude one another. None of them is allowed too: the switch on the
  // OID then decides what an empty request sends or whether fields are required.
  if (int(fields != nullptr) + int(bytes != nullptr) + int(number != nullptr) +
          int(addresses != nullptr) >
      1) {
    r.fail(pointer, "give one of 'fields', 'bytes', 'value', 'addresses'");
    return;
  }
  // The raw forms are handled before the OID is looked at, so 'bytes', 'value' and 'addresses'
  // work for an OID that has named fields as well.
  if (bytes != nullptr) {
    req.payload =
        r.hexBytes(*bytes, Reader::member(pointer, "bytes")).value_or(std::vector<uint8_t>{});
    return;
  }
  if (number != nullptr) {
    auto n = r.unsignedValue(*number, Reader::member(pointer, "value"), 0, 0xFFFFFFFF);
    // A number is sent as four bytes, lowest first, whatever the OID: 1 becomes 01 00 00 00. Data
    // of another width must be given as 'bytes'.
    req.payload = littleEndian(n.value_or(0), 4);
    return;
  }
  if (addresses != nullptr) {
    std::vector<uint8_t> list;
    std::string at = Reader::member(pointer, "addresses");
    // The addresses are joined without a count or gaps, six bytes apiece, so two of them make
    // twelve bytes. A bad one is reported and left out; an empty list gives an empty payload.
    if (r.array(*addresses, at)) {
      for (size_t i = 0; i < addresses->size(); ++i)
        if (auto mac = r.mac((*addresses)[i], Reader::element(at, i)))
          list.insert(list.end(), mac->begin(), mac->end());
    }
    req.payload = list;
    return;
  }
  std::string at = Reader::member(pointer, "fields");
  // Each case stores the type that suits its OID: plain bytes for a scan, a ConfigFields for a
  // configuration, a FlashImage for a flash write.
  switch (req.oid) {
    case OID_WLA_SCAN: {
      // A scan is the one OID with named fields that may leave them out: it then sends the default
      // of 100, as 64 00.
      uint64_t scanTime = 100;
      if (fields && r.object(*fields, at, {"scanTime"}))
        optionalMember(*fields, at, "scanTime", scanTime, [&](const json& v, const std::string& p) {
          return r.unsignedValue(v, p, 0, 0xFFFF);
        });
      req.payload = littleEndian(scanTime, 2);
      return;
    }
    case OID_WLA_SET_CONFIGURATION: {
      ConfigFields c;
      if (fields == nullptr) {
        r.fail(pointer, "needs 'fields': defaultChannel, networkType, ssid, rtsThreshold");
      } else if (r.object(*fields, at, {"defaultChannel", "networkType", "ssid", "rtsThreshold"})) {
        // Makes a reader that is called on the spot with a member known to exist. The maximum
        // matches the field it is cast to: 255 for the one-byte fields, 0xFFFF for the threshold.
        auto u = [&](uint64_t max) {
          return [&r, max](const json& v, const std::string& p) {
            return r.unsignedValue(v, p, 0, max);
          };
        };
        if (const json* v = find(*fields, "defaultChannel"))
          c.defaultChannel = uint8_t(u(255)(*v, Reader::member(at, "defaultChannel")).value_or(0));
        if (const json* v = find(*fields, "networkType"))
          c.networkType = uint8_t(u(255)(*v, Reader::member(at, "networkType")).value_or(0));
        if (const json* v = find(*fields, "rtsThreshold"))
          c.rtsThreshold = uint16_t(u(0xFFFF)(*v, Reader::member(at, "rtsThreshold")).value_or(0));
        if (const json* v = find(*fields, "ssid")) {
          std::string p = Reader::member(at, "ssid");
          if (auto s = r.string(*v, p)) {
            // The limit is in bytes, as an SSID is a byte string of up to 32; letters outside
            // ASCII take more than one byte of it.
            if (s->size() > 32)
              r.fail(p, "an SSID has at most 32 bytes");
            else
              c.ssid = *s;
          }
        }
      }
      req.payload = c;
      return;
    }
    case OID_WLA_FLASH_WRITE: {
      FlashImage image;
      if (fields == nullptr) {
        r.fail(pointer, "needs 'fields' with 'image' (a file) or 'revision'");
        return;
      }
      if (!r.object(*fields, at, {"image", "revision", "corrupt", "size", "address"})) return;
      optionalMember(
          *fields, at, "address", image.address,
          [&](const json& v, const std::string& p) { return r.unsignedValue(v, p, 0, 0xFFFF); });
      const json* file = find(*fields, "image");
      const json* revision = find(*fields, "revision");
      // The comparison is true when both are given or neither is, so it lets exactly one through.
      // Below, a null `file` therefore means that `revision` may be dereferenced.
      if ((file != nullptr) == (revision != nullptr)) {
        r.fail(at, "give 'image' (a file) or 'revision', one of them");
        return;
      }
      // The length of a file is what it holds, so a 'size' beside it would have no effect and is
      // refused.
      if (file != nullptr && find(*fields, "size")) {
        r.fail(Reader::member(at, "size"), "an image file has its own size");
      } else if (file != nullptr) {
        image.image = r.file(*file, Reader::member(at, "image")).value_or(std::vector<uint8_t>{});
        // 'image' may be something other than a string, which r.file has already reported; calling
        // get on it unchecked would throw.
        image.origin = "file " + (file->is_string() ? file->get<std::string>() : std::string());
      } else {
        auto rev = r.unsignedValue(*revision, Reader::member(at, "revision"), 0, 0xFFFF);
        bool corrupt = false;
        size_t size = fw::image::kDefaultImageSize;
        optionalMember(*fields, at, "corrupt", corrupt,
                       [&](const json& v, const std::string& p) { return r.boolean(v, p); });
        optionalMember(*fields, at, "size", size, [&](const json& v, const std::string& p) {
          return r.unsignedValue(v, p, fw::image::kMinImageSize, fw::image::kMaxImageSize);
        });
        image.image = corrupt ? fw::image::buildCorrupt(uint16_t(rev.value_or(0)), size)
                              : fw::image::build(uint16_t(rev.value_or(0)), size);
        char text[48];
        std::snprintf(text, sizeof text, "revision 0x%04X%s", unsigned(rev.value_or(0)),
                      corrupt ? " (corrupt)" : "");
        image.origin = text;
      }
      // The address must lie inside the image: with 4096 bytes, 4095 passes and 4096 fails. An
      // empty image fails for address 0 too, so there is at least one byte to write.
      if (image.image.size() > fw::image::kMaxImageSize)
        r.fail(Reader::member(at, "image"), "an image has at most 65536 bytes");
      else if (image.address >= image.image.size())
        r.fail(at, "the image ends before the address to write from");
      req.payload = image;
      return;
    }
    default:
      // An OID without a case of its own may be set without data, and the payload is then an empty
      // byte list.
      if (fields != nullptr)
        r.fail(at,
               "named fields are known for OID_WLA_SCAN, OID_WLA_SET_CONFIGURATION and "
               "OID_WLA_FLASH_WRITE; give 'bytes' or 'value' for this OID");
      req.payload = std::vector<uint8_t>{};
  }
}

RequestSpec readRequest(Reader& r, const json& value, const std::string& pointer) {
  RequestSpec req;
  req.pointer = pointer;
  if (!r.object(
          value, pointer,
          {"at", "adapter", "query", "set", "length", "fields", "bytes", "value", "addresses"}))
    return req;
  if (const json* v = find(value, "at"))
    req.at = r.time(*v, Reader::member(pointer, "at")).value_or(0);
  else
    r.fail(pointer, "needs 'at'");
  if (const json* v = find(value, "adapter")) {
    if (auto n = r.string(*v, Reader::member(pointer, "adapter"))) req.adapter = *n;
  } else {
    r.fail(pointer, "needs 'adapter'");
  }
  const json* query = find(value, "query");
  const json* set = find(value, "set");
  // True when both are given or neither is. Past this point exactly one pointer is set, which the
  // choice of oidValue depends on.
  if ((query != nullptr) == (set != nullptr)) {
    r.fail(pointer, "needs 'query' or 'set' (an OID), one of them");
    return req;
  }
  req.set = set != nullptr;
  std::string oidAt = Reader::member(pointer, req.set ? "set" : "query");
  const json& oidValue = req.set ? *set : *query;
  std::optional<uint32_t> oid;
  // An OID is a name or an unsigned number. The size is tested before the number is narrowed:
  // 4294967296 would otherwise become OID 0. Negative numbers, fractions and other types leave
  // `oid` empty and end in the message below.
  if (oidValue.is_string())
    oid = oidByName(oidValue.get<std::string>());
  else if (oidValue.is_number_unsigned() && oidValue.get<uint64_t>() > 0xFFFFFFFF) {
    r.fail(oidAt, std::to_string(oidValue.get<uint64_t>()) + " does not fit an OID's 32 bits");
    return req;
  } else if (oidValue.is_number_unsigned())
    oid = uint32_t(oidValue.get<uint64_t>());
  if (!oid) {
    r.fail(oidAt, "is not an OID: give a name such as \"OID_WLA_SCAN\" or a number");
    return req;
  }
  // Must be set before readSetPayload is called, which chooses the payload's form by the OID.
  req.oid = *oid;
  if (req.set) {
    // The length is the caller's buffer for a query's answer, while the length of a set follows
    // from its payload. A wrong member is reported and not dropped in silence.
    if (find(value, "length"))
      r.fail(Reader::member(pointer, "length"), "only queries have a length");
    readSetPayload(r, value, pointer, req);
  } else {
    for (const char* key : {"fields", "bytes", "value", "addresses"})
      if (find(value, key)) r.fail(Reader::member(pointer, key), "a query sends no data");
    optionalMember(
        value, pointer, "length", req.queryLength,
        [&](const json& v, const std::string& p) { return r.unsignedValue(v, p, 0, 65536); });
  }
  return req;
}

FaultSpec readFault(Reader& r, const json& value, const std::string& pointer) {
  FaultSpec f;
  f.pointer = pointer;
  if (!r.object(value, pointer, {"at", "fault", "adapter", "nth", "every", "for"})) return f;
  if (const json* v = find(value, "at"))
    f.at = r.time(*v, Reader::member(pointer, "at")).value_or(0);
  else
    r.fail(pointer, "needs 'at'");
  if (const json* v = find(value, "adapter")) {
    if (auto n = r.string(*v, Reader::member(pointer, "adapter"))) f.adapter = *n;
  } else {
    r.fail(pointer, "needs 'adapter'");
  }
  const json* kind = find(value, "fault");
  if (kind == nullptr) {
    r.fail(pointer, "needs 'fault'");
    return f;
  }
  std::string at = Reader::member(pointer, "fault");
  auto text = r.string(*kind, at);
  if (!text) return f;
  struct Name {
    std::string_view name;
    FaultKind kind;
  };
  static constexpr Name kFaults[] = {{"firmware-hang", FaultKind::FirmwareHang},
                                     {"card-remove", FaultKind::CardRemove},
                                     {"card-insert", FaultKind::CardInsert},
                                     {"ap-off", FaultKind::RadioOff},
                                     {"ap-on", FaultKind::RadioOn},
                                     {"allocation-failures", FaultKind::AllocationFailures}};
  // Runs before 'nth', 'every' and 'for' are looked at, because whether those are allowed depends
  // on the kind. An unknown kind returns at once and they are not judged.
  auto known = std::find_if(std::begin(kFaults), std::end(kFaults),
                            [&](const Name& n) { return n.name == *text; });
  if (known == std::end(kFaults)) {
    r.fail(at, "'" + *text +
                   "' is no fault; use firmware-hang, card-remove, card-insert, ap-off, ap-on or "
                   "allocation-failures");
    return f;
  }
  f.kind = known->kind;
  bool every = false;
  optionalMember(value, pointer, "every", every,
                 [&](const json& v, const std::string& p) { return r.boolean(v, p); });
  // The minimum is 1, so 0 is free to mean "not given", and the tests below read it that way.
  optionalMember(value, pointer, "nth", f.nth, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 1, 1'000'000'000);
  });
  if (const json* v = find(value, "for")) f.lasting = r.time(*v, Reader::member(pointer, "for"));
  if (f.kind == FaultKind::AllocationFailures) {
    // True when both are given or neither is. 'every': false counts as not given, so it needs
    // 'nth' beside it.
    if ((f.nth != 0) == every)
      r.fail(pointer,
             "allocation failures need 'nth' (the n-th allocation from now fails) or "
             "'every': true, one of them");
    // Without 'for' the failures last 2^63 - 1 microseconds, far beyond the longest run of 24
    // hours, so the fault has no special case for "no end".
    if (every && !f.lasting) f.lasting = Micros(~0ull >> 1);  // to the end of the run
    if (f.nth != 0 && f.lasting) r.fail(Reader::member(pointer, "for"), "only 'every' lasts");
  } else if (find(value, "nth") || find(value, "every") || find(value, "for")) {
    r.fail(pointer, "'nth', 'every' and 'for' belong to allocation failures");
  }
  return f;
}

template <typename T>
void readBounds(Reader& r, const json& value, const std::string& pointer, T& out) {
  // Shared by the expectations that have both bounds. A missing bound stays empty, which differs
  // from 0; whether the two agree and whether one is needed is decided by the validator, which
  // also knows about 'unchanged'.
  optionalMember(value, pointer, "atLeast", out.atLeast, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 0, ~0ull);
  });
  optionalMember(value, pointer, "atMost", out.atMost, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 0, ~0ull);
  });
}

std::string requiredName(Reader& r, const json& value, const std::string& pointer,
                         std::string_view key) {
  // Gives an empty string both when the member is missing and when it is no string. The two cases
  // differ in where the problem is placed: at the parent for a missing member, at the member for a
  // wrong type.
  if (const json* v = find(value, key)) {
    if (auto n = r.string(*v, Reader::member(pointer, key))) return *n;
  } else {
    r.fail(pointer, "needs '" + std::string(key) + "'");
  }
  return {};
}

Expectations readExpect(Reader& r, const json* value, const std::string& pointer) {
  Expectations e;
  if (value == nullptr ||
      !r.object(*value, pointer,
                {"connected", "delivered", "counters", "errorLog", "firmwareRevision", "noLeaks"}))
    return e;
  forEach(r, *value, pointer, "connected", [&](const json& v, const std::string& at, size_t) {
    ConnectedExpectation c;
    c.pointer = at;
    // An entry that is no object is left out of the list. One with a missing or bad member is
    // still added, with defaults, and the problem noted for it keeps the scenario from being used.
    if (!r.object(v, at, {"adapter", "after", "by", "to"})) return;
    optionalMember(v, at, "after", c.after,
                   [&](const json& t, const std::string& p) { return r.time(t, p); });
    c.adapter = requiredName(r, v, at, "adapter");
    if (const json* t = find(v, "by"))
      c.by = r.time(*t, Reader::member(at, "by")).value_or(0);
    else
      r.fail(at, "needs 'by' (a time)");
    // Kept as text because it may be an adapter's name or a BSSID; telling them apart needs the
    // list of adapters, so the validator does it.
    if (const json* t = find(v, "to")) c.to = r.string(*t, Reader::member(at, "to"));
    e.connected.push_back(c);
  });
  forEach(r, *value, pointer, "delivered", [&](const json& v, const std::string& at, size_t) {
    DeliveredExpectation d;
    d.pointer = at;
    if (!r.object(v, at, {"traffic", "atLeast", "atMost", "unchanged"})) return;
    d.traffic = requiredName(r, v, at, "traffic");
    readBounds(r, v, at, d);
    optionalMember(v, at, "unchanged", d.unchanged,
                   [&](const json& b, const std::string& p) { return r.boolean(b, p); });
    e.delivered.push_back(d);
  });
  forEach(r, *value, pointer, "counters", [&](const json& v, const std::string& at, size_t) {
    CounterExpectation c;
    c.pointer = at;
    if (!r.object(v, at, {"adapter", "counter", "atLeast", "atMost"})) return;
    c.adapter = requiredName(r, v, at, "adapter");
    c.counter = requiredName(r, v, at, "counter");
    readBounds(r, v, at, c);
    e.counters.push_back(c);
  });
  forEach(r, *value, pointer, "errorLog", [&](const json& v, const std::string& at, size_t) {
    ErrorLogExpectation l;
    l.pointer = at;
    if (!r.object(v, at, {"adapter", "code", "values", "atLeast"})) return;
    l.adapter = requiredName(r, v, at, "adapter");
    if (const json* c = find(v, "code"))
      l.code = uint32_t(r.unsignedValue(*c, Reader::member(at, "code"), 0, 0xFFFFFFFF).value_or(0));
    else
      r.fail(at, "needs 'code'");
    // Without 'values' the field keeps its default, while an empty array stores an empty list, so
    // the two stay distinct.
    if (const json* vs = find(v, "values")) {
      std::string p = Reader::member(at, "values");
      if (r.array(*vs, p)) {
        std::vector<uint32_t> values;
        // A bad element is stored as 0 and not skipped, so the later ones keep their positions in
        // the list.
        for (size_t i = 0; i < vs->size(); ++i)
          values.push_back(uint32_t(
              r.unsignedValue((*vs)[i], Reader::element(p, i), 0, 0xFFFFFFFF).value_or(0)));
        l.values = values;
      }
    }
    // Starts at 1, as expecting at least 0 entries would hold for any log.
    optionalMember(v, at, "atLeast", l.atLeast, [&](const json& n, const std::string& p) {
      return r.unsignedValue(n, p, 1, ~0ull);
    });
    e.errorLog.push_back(l);
  });
  forEach(
      r, *value, pointer, "firmwareRevision", [&](const json& v, const std::string& at, size_t) {
        RevisionExpectation x;
        x.pointer = at;
        if (!r.object(v, at, {"adapter", "equals"})) return;
        x.adapter = requiredName(r, v, at, "adapter");
        if (const json* n = find(v, "equals"))
          x.revision =
              uint16_t(r.unsignedValue(*n, Reader::member(at, "equals"), 0, 0xFFFF).value_or(0));
        else
          r.fail(at, "needs 'equals'");
        e.firmwareRevision.push_back(x);
      });
  optionalMember(*value, pointer, "noLeaks", e.noLeaks,
                 [&](const json& v, const std::string& p) { return r.boolean(v, p); });
  return e;
}

Problem syntaxProblem(const json::parse_error& error, std::string_view text) {
  std::string message = error.what();
  // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..."
  size_t colon = message.find(": ", message.find("column"));
  // Cuts the library's prefix with its own line and column, as the Problem carries the place
  // itself. If the expected pattern is not found, the message stays whole.
  if (colon != std::string::npos) message = message.substr(colon + 2);
  // The library counts bytes from 1 and placeOf takes an offset from 0, hence the subtraction. 0
  // is kept as it is, since subtracting from it would wrap to a huge offset and point to the end
  // of the text.
  SourcePlace place = placeOf(text, error.byte == 0 ? 0 : error.byte - 1);
  return Problem{"", "not valid JSON: " + message, place.line, place.column};
}

}  // namespace

ParsedScenario parseScenario(std::string_view text, const std::string& file,
                             const std::string& directory) {
  ParsedScenario out;
  json document;
  try {
    // Two kinds of exception are turned into problems here: a syntax error, which knows its place,
    // and a number out of range, which does not and is reported at 1:1.
    document = json::parse(text.begin(), text.end());
  } catch (const json::parse_error& error) {
    out.problems.push_back(syntaxProblem(error, text));
    return out;
  } catch (const json::out_of_range& error) {
    // A number too large for a double (1E400): the parser names no place.
    std::string message = error.what();
    // Strips the library's bracketed tag from the front of the message and keeps the readable
    // rest.
    size_t bracket = message.find("] ");
    if (bracket != std::string::npos) message = message.substr(bracket + 2);
    out.problems.push_back(Problem{"", "not valid JSON: " + message, 1, 1});
    return out;
  }
  // A member named twice is one of the two values lost without a word.
  for (const DuplicateMember& d : duplicateMembers(text)) {
    SourcePlace first = placeOf(text, d.first);
    // The problem is placed at the second naming, and its text gives both places. Line and column
    // are filled in from byte offsets here, because the pointer is the same for both namings and
    // cannot tell them apart.
    SourcePlace second = placeOf(text, d.second);
    Problem p{d.pointer,
              "named twice in one object, at " + std::to_string(first.line) + ":" +
                  std::to_string(first.column) + " and " + std::to_string(second.line) + ":" +
                  std::to_string(second.column) + ": keep one of them",
              second.line, second.column};
    out.problems.push_back(std::move(p));
  }
  // Stops before the sections are read: the parsed document holds one of the two values, and
  // messages about it could concern the one the user means to delete.
  if (!out.problems.empty()) return out;
  // The reader writes straight into the result's list, so the test at the end sees what the
  // section functions noted.
  Reader r(out.problems, directory);
  Scenario s;
  s.file = file;
  s.directory = directory;
  // The empty pointer stands for the whole document. If the document is no object, for instance a
  // list, nothing else can be read and that one problem is returned.
  if (!r.object(document, "",
                {"name", "description", "duration", "seed", "build", "adapters", "air", "traffic",
                 "requests", "faults", "expect"}))
    return out;
  // The file's name serves as the scenario's until 'name' replaces it. It is not put through the
  // rules of Reader::name, so a long path is accepted here.
  s.name = file;
  optionalMember(document, "", "name", s.name,
                 [&](const json& v, const std::string& p) { return r.name(v, p, false); });
  optionalMember(document, "", "description", s.description,
                 [&](const json& v, const std::string& p) { return r.string(v, p); });
  optionalMember(document, "", "duration", s.duration,
                 [&](const json& v, const std::string& p) { return r.time(v, p); });
  optionalMember(document, "", "seed", s.seed, [&](const json& v, const std::string& p) {
    return r.unsignedValue(v, p, 0, ~0ull);
  });
  // Copied once 'duration' has been read; any earlier it would hold the default even though the
  // file gives another value.
  s.fileDuration = s.duration;
  // Read before the adapters, since it is handed to readAdapter as the build of those that name
  // none.
  DriverBuild build = DriverBuild::SelfEnumerating;
  optionalMember(document, "", "build", build,
                 [&](const json& v, const std::string& p) { return readBuild(r, v, p); });
  // This catches a missing member; forEach would pass over it in silence. An empty list gets
  // through here and is reported by the validator.
  if (!find(document, "adapters")) r.fail("", "needs 'adapters': the cards of the network");
  forEach(r, document, "", "adapters", [&](const json& v, const std::string& at, size_t i) {
    s.adapters.push_back(readAdapter(r, v, at, i, build));
  });
  s.air = readAir(r, find(document, "air"), "/air");
  forEach(r, document, "", "traffic", [&](const json& v, const std::string& at, size_t) {
    s.traffic.push_back(readTraffic(r, v, at));
  });
  forEach(r, document, "", "requests", [&](const json& v, const std::string& at, size_t) {
    s.requests.push_back(readRequest(r, v, at));
  });
  forEach(r, document, "", "faults", [&](const json& v, const std::string& at, size_t) {
    s.faults.push_back(readFault(r, v, at));
  });
  s.expect = readExpect(r, find(document, "expect"), "/expect");
  // Problems from any section leave the scenario unset, so the defaults that replaced bad values
  // cannot reach a caller. The scenario moved out still needs validate() for the checks between
  // its values.
  if (out.problems.empty()) out.scenario = std::move(s);
  return out;
}

}  // namespace orvanwl::sim
