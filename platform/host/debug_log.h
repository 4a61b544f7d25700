// The debug log: every DbgPrint text, formatted, with the world time;
// optionally echoed to a stream as it arrives.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/world.h"

namespace orvanwl {

struct DebugLogEntry {
  std::string text;
  Micros time;
};

class DebugLog {
 public:
  void add(std::string text, Micros time);
  const std::vector<DebugLogEntry>& entries() const { return entries_; }
  // Every text in order, concatenated.
  std::string text() const;
  bool contains(std::string_view text) const;
  size_t count(std::string_view text) const;  // entries equal to `text`
  size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  // Echo every new text to `out` (null: stop).
  void echoTo(std::ostream* out) { echo_ = out; }

 private:
  std::vector<DebugLogEntry> entries_;
  std::ostream* echo_ = nullptr;
};

}  // namespace orvanwl
