// Reads the values of a JSON document at their JSON pointers, each checked
// for its type and range; every problem is noted with the pointer of its
// place (the scenario's messages name the file, line and column from it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/orvanwl-sim/scenario/problems.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

using nlohmann::json;

// Names are shown in tables and on the timeline's lines.
constexpr size_t kLongestName = 64;

bool sameIgnoringCase(std::string_view a, std::string_view b);
// "a, b, c"
std::string commaList(std::span<const std::string_view> names);
// The member `key` of `object`, or none (also when it is no object).
const json* find(const json& object, std::string_view key);

class Reader {
 public:
  Reader(Problems& problems, std::string directory)
      : problems_(problems), directory_(std::move(directory)) {}

  void fail(const std::string& pointer, std::string message, bool atKey = false);
  bool failed() const { return !problems_.empty(); }

  static std::string member(const std::string& pointer, std::string_view key);
  static std::string element(const std::string& pointer, size_t index);

  // An object whose members are all among `allowed` ("comment" always is);
  // a name that differs only in case is shown as the one meant.
  bool object(const json& value, const std::string& pointer,
              std::span<const std::string_view> allowed);
  bool array(const json& value, const std::string& pointer);
  std::optional<std::string> string(const json& value, const std::string& pointer);
  // A name the timeline, the tables and the references show: printable, on
  // one line, of a length a table can hold; `word`: without spaces or '*'
  // (adapter and host names, which links and references use).
  std::optional<std::string> name(const json& value, const std::string& pointer, bool word = true);
  std::optional<bool> boolean(const json& value, const std::string& pointer);
  // A non-negative integer given as a JSON number or as a string ("0x300").
  std::optional<uint64_t> unsignedValue(const json& value, const std::string& pointer, uint64_t min,
                                        uint64_t max);
  std::optional<double> number(const json& value, const std::string& pointer, double min,
                               double max);
  std::optional<int> signedValue(const json& value, const std::string& pointer, int min, int max);
  std::optional<Micros> time(const json& value, const std::string& pointer);
  std::optional<Mac> mac(const json& value, const std::string& pointer);
  // The bytes of the file a string names, relative to the scenario's
  // directory: read once, however often the scenario names the file.
  std::optional<std::shared_ptr<const std::vector<uint8_t>>> file(const json& value,
                                                                  const std::string& pointer);
  std::optional<std::vector<uint8_t>> hexBytes(const json& value, const std::string& pointer);

 private:
  // The files read, by their path: their bytes, or why they could not be read.
  struct ReadFile {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    std::string error;
  };

  Problems& problems_;
  std::string directory_;
  std::map<std::string, ReadFile> files_;
};

}  // namespace orvanwl::sim
