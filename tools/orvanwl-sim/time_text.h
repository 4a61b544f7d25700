// World times as scenario files and the timeline write them.
//
// A time in a scenario is a JSON number of seconds (2.5) or a string with a
// unit: "2.5s", "300ms", "150us" (also "µs"). The timeline shows seconds with
// microsecond digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/core/world.h"

namespace orvanwl::sim {

std::optional<Micros> parseTime(std::string_view text);
std::optional<Micros> secondsToMicros(double seconds);
// "12.345678"
std::string formatTime(Micros t);
// A short human form: "2 s", "300 ms", "1.5 s", "150 us".
std::string formatDuration(Micros t);

}  // namespace orvanwl::sim
