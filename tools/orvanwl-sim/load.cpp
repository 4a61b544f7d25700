/*
 * Turns scenario text, built in or read from a file, into a scenario or a list of formatted
 * errors. Both sources pass through the same parse and validate steps, and the scenario is handed
 * over only when the error list is empty.
 */
#include "tools/orvanwl-sim/load.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/orvanwl-sim/default_scenario.h"
#include "tools/orvanwl-sim/scenario_parser.h"
#include "tools/orvanwl-sim/validator.h"

namespace orvanwl::sim {

LoadedScenario loadScenarioText(std::string_view text, const std::string& name,
                                const std::string& directory) {
  LoadedScenario out;
  ParsedScenario parsed = parseScenario(text, name, directory);
  Problems problems = parsed.problems;
  // The validator's list replaces the parser's here instead of adding to it.
  if (parsed.scenario) problems = validate(*parsed.scenario);
  for (const Problem& p : problems) out.errors.push_back(formatProblem(p, text, name));
  if (out.errors.empty()) out.scenario = std::move(parsed.scenario);
  return out;
}

LoadedScenario loadScenario(const std::optional<std::string>& file) {
  if (!file) return loadScenarioText(defaultScenarioText(), "(default scenario)", ".");
  std::ifstream in(*file, std::ios::binary);
  if (!in) return LoadedScenario{std::nullopt, {*file + ": cannot read the file"}};
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::path directory = std::filesystem::path(*file).parent_path();
  // A bare "mine.json" has an empty parent path, so "." stands in; "examples/ibss.json" gives
  // "examples".
  return loadScenarioText(text.str(), *file, directory.empty() ? "." : directory.string());
}

}  // namespace orvanwl::sim
