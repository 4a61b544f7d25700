// World times as scenario files and the timeline write them.
//
// A time in a scenario is a JSON number of seconds (2.5) or a string with a
// unit: "2.5s", "300ms", "150us" (also "µs"). The timeline shows seconds with
// microsecond digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/core/world.h"

namespace orvanwl::sim {

std::optional<Micros> parseTime(std::string_view text);
// A time on the command line: as in a file, a bare number being seconds
// (the file's JSON number): "5", "2.5s", "300ms".
std::optional<Micros> parseCommandLineTime(std::string_view text);
// The longest run, from the file or the command line alike.
constexpr Micros kLongestRun = 24ull * 3600 * 1'000'000;
// Why `duration` cannot be a run's duration ("must be more than 0 and at
// most 24 hours"); none when it can.
std::optional<std::string> durationProblem(Micros duration);
// A whole number, decimal or 0x hexadecimal, that fits 64 bits.
std::optional<uint64_t> parseUnsigned(std::string_view text);
std::optional<Micros> secondsToMicros(double seconds);
// The planned duration of a run that lasts until it is stopped.
constexpr Micros kForever = kNever;

// "12.345678"
std::string formatTime(Micros t);
// A short human form: "2 s", "300 ms", "1.5 s", "150 us"; "forever".
std::string formatDuration(Micros t);

}  // namespace orvanwl::sim
