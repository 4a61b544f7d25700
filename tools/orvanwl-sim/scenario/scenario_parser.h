// Reads a scenario from its JSON text into the model (scenario.h): every
// value is checked for its type and range, and every member name against the
// schema (SCENARIOS.md), so that a typing error is a message and not a
// silent default. Cross-references (adapter names, times within the run) are
// the validator's (validator.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/orvanwl-sim/scenario/problems.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

struct ParsedScenario {
  std::optional<Scenario> scenario;  // none when there are problems
  Problems problems;
};

// `file` names the scenario in messages; relative file names in it (firmware
// images) are read from `directory`.
ParsedScenario parseScenario(std::string_view text, const std::string& file,
                             const std::string& directory);

}  // namespace orvanwl::sim
