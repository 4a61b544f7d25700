/*
 * Turns JSON values into checked C++ values, adding each fault to the caller's list of problems
 * instead of stopping. An empty result means the problem is already noted, so a caller can put in
 * a substitute value and go on to find further ones. Callers extend the pointer with member() and
 * element() as they go down the document, and string() lies beneath the readers of names, MAC
 * addresses, files and hexadecimal bytes. The files read so far are kept between calls.
 */
#include "tools/orvanwl-sim/scenario/json_reader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "sim/firmware/image.h"
#include "tools/common/format.h"
#include "tools/common/input_file.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

// JSON pointers separate levels with '/' and escape with '~', so both must be replaced inside a
// member's name: "a/b~c" becomes "a~1b~0c". Unescaped, its slash would read as a further level and
// the place could not be found.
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

}  // namespace

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes no end for `b` and would read past a
  // shorter one. The casts are needed because std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string commaList(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

const json* find(const json& object, std::string_view key) {
  // The pointer returned leads into `object` itself, so it holds only as long as that value is
  // neither changed nor destroyed.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void Reader::fail(const std::string& pointer, std::string message, bool atKey) {
  Problem p{pointer, std::move(message)};
  p.atKey = atKey;
  problems_.push_back(std::move(p));
}

std::string Reader::member(const std::string& pointer, std::string_view key) {
  return pointer + "/" + escapeToken(key);
}

std::string Reader::element(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

// False means only that the value is no object. Unknown members are noted but still give true, so
// the caller goes on to read the known ones and their problems come out in the same pass.
bool Reader::object(const json& value, const std::string& pointer,
                    std::span<const std::string_view> allowed) {
  if (!value.is_object()) {
    fail(pointer, "must be an object");
    return false;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "comment") continue;
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    std::string message = "unknown member '" + escapedText(key) + "'";
    // With "SSID" given and "ssid" allowed, the message suggests "ssid"; a name that matches none
    // even without regard to case gets the whole list instead.
    auto close = std::find_if(allowed.begin(), allowed.end(),
                              [&](std::string_view a) { return sameIgnoringCase(a, key); });
    if (close != allowed.end())
      message += " (did you mean '" + std::string(*close) + "'?)";
    else
      message += "; allowed here: " + commaList(allowed);
    // The last argument places the problem at the member's name, since it is the name and not the
    // value that is wrong.
    fail(member(pointer, key), message, true);
  }
  return true;
}

bool Reader::array(const json& value, const std::string& pointer) {
  if (value.is_array()) return true;
  fail(pointer, "must be an array");
  return false;
}

std::optional<std::string> Reader::string(const json& value, const std::string& pointer) {
  if (value.is_string()) return value.get<std::string>();
  fail(pointer, "must be a string");
  return std::nullopt;
}

std::optional<std::string> Reader::name(const json& value, const std::string& pointer, bool word) {
  auto text = string(value, pointer);
  if (!text) return std::nullopt;
  // The length counts bytes, not characters, so a name in UTF-8 with multi-byte characters reaches
  // the limit sooner.
  if (text->empty() || text->size() > kLongestName) {
    fail(pointer, "a name has 1 to " + std::to_string(kLongestName) + " bytes; this one has " +
                      std::to_string(text->size()));
    return std::nullopt;
  }
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, out of the control range; where char is
  // signed they would be negative and count as below 0x20.
  if (std::any_of(text->begin(), text->end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    fail(pointer, "a name has no control characters (tabs, line breaks, ...)");
    return std::nullopt;
  }
  if (word && text->find_first_of(" *") != std::string::npos) {
    fail(pointer, "must be a name without spaces or '*'");
    return std::nullopt;
  }
  return text;
}

std::optional<bool> Reader::boolean(const json& value, const std::string& pointer) {
  if (value.is_boolean()) return value.get<bool>();
  fail(pointer, "must be true or false");
  return std::nullopt;
}

std::optional<uint64_t> Reader::unsignedValue(const json& value, const std::string& pointer,
                                              uint64_t min, uint64_t max) {
  std::optional<uint64_t> n;
  // The JSON parser stores non-negative integers as unsigned, so an integer that fails this test
  // but passes the next is negative. A number written 5.0 is a float and falls through to the last
  // branch.
  if (value.is_number_unsigned()) {
    n = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    fail(pointer, "must not be negative");
    return std::nullopt;
  } else if (value.is_string()) {
    n = parseUnsigned(value.get<std::string>());
    if (!n) {
      fail(pointer, "'" + escapedText(value.get<std::string>()) + "' is not a number");
      return std::nullopt;
    }
  } else {
    fail(pointer, "must be a whole number");
    return std::nullopt;
  }
  // Both bounds are allowed, and numbers given as strings pass through the same check.
  if (*n < min || *n > max) {
    fail(pointer, std::to_string(*n) + " is out of range " + std::to_string(min) + ".." +
                      std::to_string(max));
    return std::nullopt;
  }
  return n;
}

std::optional<double> Reader::number(const json& value, const std::string& pointer, double min,
                                     double max) {
  if (!value.is_number()) {
    fail(pointer, "must be a number");
    return std::nullopt;
  }
  double n = value.get<double>();
  if (n < min || n > max) {
    // The bounds are printed through json because dump() writes 0.5 where std::to_string would
    // write 0.500000.
    fail(pointer, "must be between " + json(min).dump() + " and " + json(max).dump());
    return std::nullopt;
  }
  return n;
}

std::optional<int> Reader::signedValue(const json& value, const std::string& pointer, int min,
                                       int max) {
  if (!value.is_number_integer()) {
    fail(pointer, "must be a whole number");
    return std::nullopt;
  }
  int64_t n = value.get<int64_t>();
  if (n < min || n > max) {
    fail(pointer, "must be between " + std::to_string(min) + " and " + std::to_string(max));
    return std::nullopt;
  }
  return int(n);
}

std::optional<Micros> Reader::time(const json& value, const std::string& pointer) {
  std::optional<Micros> t;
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
  // A number or a string that does not convert leaves `t` empty and is reported here; a value of
  // another type has already returned with its own message.
  if (!t) fail(pointer, "is not a time: write seconds, or \"2.5s\", \"300ms\", \"150us\"");
  return t;
}

std::optional<Mac> Reader::mac(const json& value, const std::string& pointer) {
  auto text = string(value, pointer);
  if (!text) return std::nullopt;
  if (auto mac = parseMac(*text)) return mac;
  fail(pointer, "'" + escapedText(*text) + "' is not a MAC address such as 02:4f:57:00:00:01");
  return std::nullopt;
}

std::optional<std::shared_ptr<const std::vector<uint8_t>>> Reader::file(
    const json& value, const std::string& pointer) {
  auto name = string(value, pointer);
  if (!name) return std::nullopt;
  std::filesystem::path path(*name);
  if (path.is_relative()) path = std::filesystem::path(directory_) / path;
  // One file by two names (a/../b, a link) is read once too.
  std::error_code error;
  // weakly_canonical also accepts a path whose last parts do not exist, so a missing file still
  // gets a key. If it fails, the path is tidied as text alone, which makes "a/../b" into "b"
  // without asking the file system.
  std::filesystem::path key = std::filesystem::weakly_canonical(path, error);
  if (error) key = path.lexically_normal();
  // A failed reading is kept as well: a second mention of the file does not try again, but reports
  // the stored error at its own pointer. The bytes are handed out as a shared pointer, so every
  // mention shares one copy.
  auto [it, fresh] = files_.try_emplace(key.string());
  ReadFile& read = it->second;
  if (fresh) {
    // A flash image is the largest file a scenario names.
    tools::InputFile in = tools::readInputFile(path, fw::image::kMaxImageSize);
    if (in)
      read.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*in.bytes));
    else
      read.error = in.error;
  }
  if (read.bytes) return read.bytes;
  fail(pointer, "the file '" + escapedText(path.string()) + "' " + read.error);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> Reader::hexBytes(const json& value,
                                                     const std::string& pointer) {
  auto text = string(value, pointer);
  if (!text) return std::nullopt;
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : *text) {
    // Separators are dropped before the digits are paired, so "64 00", "64:00" and "6400" all give
    // the bytes 0x64 and 0x00.
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      fail(pointer, "must be hexadecimal bytes such as \"64 00\"");
      return std::nullopt;
    }
    digits += c;
  }
  // Each byte takes two digits, so "640" is refused here rather than leaving a lone digit for the
  // loop below.
  if (digits.size() % 2 != 0) {
    fail(pointer, "has an odd number of hexadecimal digits");
    return std::nullopt;
  }
  for (size_t i = 0; i < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace orvanwl::sim
