/*
 * Converts times between the texts people write or read and Micros, and parses whole numbers. Both
 * time parsers end in secondsToMicros, which rounds and checks the range, so a bare number and one
 * with a unit obey the same limits. A text with leftover characters gives none, not a partial
 * value.
 */
#include "tools/orvanwl-sim/scenario/time_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvanwl::sim {

std::optional<Micros> secondsToMicros(double seconds) {
  // The finite test matters because from_chars also accepts "inf" and "nan" as doubles.
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  double us = std::round(seconds * 1e6);
  if (us > double(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return Micros(us);
}

std::optional<Micros> parseTime(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  struct Unit {
    std::string_view suffix;
    double scale;  // to seconds
  };
  // "s" stands last because the other units end in it too: cutting just the "s" from "300ms" would
  // leave "300m", which is no number.
  static constexpr Unit kUnits[] = {{"ms", 1e-3}, {"us", 1e-6}, {"\xC2\xB5s", 1e-6}, {"s", 1.0}};
  for (const Unit& unit : kUnits) {
    if (text.size() <= unit.suffix.size() || !text.ends_with(unit.suffix)) continue;
    std::string_view number = text.substr(0, text.size() - unit.suffix.size());
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return secondsToMicros(value * unit.scale);
  }
  return std::nullopt;
}

std::optional<Micros> parseCommandLineTime(std::string_view text) {
  double seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size())
    return secondsToMicros(seconds);
  return parseTime(text);
}

std::optional<std::string> durationProblem(Micros duration) {
  if (duration == 0 || duration > kLongestRun) return "must be more than 0 and at most 24 hours";
  return std::nullopt;
}

std::optional<uint64_t> parseUnsigned(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // After the prefix "0x" nothing may be left, which the empty test refuses; a value beyond 64
  // bits shows up as an error of from_chars.
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string formatTime(Micros t) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(t / 1'000'000),
                static_cast<unsigned long long>(t % 1'000'000));
  return text;
}

std::string formatDuration(Micros t) {
  if (t == kForever) return "forever";
  char text[32];
  // %g keeps six significant digits, so 12345678 is shown as "12.3457 s"; formatTime keeps every
  // microsecond.
  if (t >= 1'000'000 || t == 0)
    std::snprintf(text, sizeof text, "%g s", double(t) / 1e6);
  else if (t >= 1000)
    std::snprintf(text, sizeof text, "%g ms", double(t) / 1e3);
  else
    std::snprintf(text, sizeof text, "%llu us", static_cast<unsigned long long>(t));
  return text;
}

}  // namespace orvanwl::sim
