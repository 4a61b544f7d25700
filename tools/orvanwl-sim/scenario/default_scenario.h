// The scenario orvanwl-sim runs when it is given none: the text of
// examples/default.json, built into the program.
#pragma once

#include <string_view>

namespace orvanwl::sim {

std::string_view defaultScenarioText();

}  // namespace orvanwl::sim
