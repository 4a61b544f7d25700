// Reads a scenario file (or the built-in default), parses and validates it;
// a scenario that is not valid comes back as its messages, each naming the
// file, the line and column and the JSON pointer of the place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

struct LoadedScenario {
  std::optional<Scenario> scenario;
  std::vector<std::string> errors;
};

// `file` none: the built-in default scenario.
LoadedScenario loadScenario(const std::optional<std::string>& file);
// From text, for tests: `name` stands for the file in messages.
LoadedScenario loadScenarioText(std::string_view text, const std::string& name,
                                const std::string& directory);

}  // namespace orvanwl::sim
