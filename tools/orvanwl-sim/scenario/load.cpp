/*
 * Takes a scenario from a file or the built-in text through parsing, validation and the wording of
 * its problems. Both entries end in loadScenarioText(), which hands over the scenario only when
 * there are no messages at all.
 */
#include "tools/orvanwl-sim/scenario/load.h"

#include <filesystem>

#include "tools/common/input_file.h"
#include "tools/orvanwl-sim/scenario/default_scenario.h"
#include "tools/orvanwl-sim/scenario/scenario_parser.h"
#include "tools/orvanwl-sim/scenario/validator.h"

namespace orvanwl::sim {

namespace {
// Far more than any scenario a person writes or a script makes (a few KiB).
constexpr size_t kLargestScenarioFile = 4u << 20;
}  // namespace

LoadedScenario loadScenarioText(std::string_view text, const std::string& name,
                                const std::string& directory) {
  LoadedScenario out;
  ParsedScenario parsed = parseScenario(text, name, directory);
  Problems problems = parsed.problems;
  // Validation needs a parsed scenario; when it runs, its problems take the place of the parser's.
  if (parsed.scenario) problems = validate(*parsed.scenario);
  for (const Problem& p : problems) out.errors.push_back(formatProblem(p, text, name));
  // With 45 problems, 40 messages are followed by one line telling of 5 more.
  if (problems.omitted() > 0)
    out.errors.push_back(name + ": and " + std::to_string(problems.omitted()) + " more problem" +
                         (problems.omitted() == 1 ? "" : "s") + " (the first " +
                         std::to_string(problems.kept().size()) + " are shown)");
  if (out.errors.empty()) out.scenario = std::move(parsed.scenario);
  return out;
}

LoadedScenario loadScenario(const std::optional<std::string>& file) {
  if (!file) return loadScenarioText(defaultScenarioText(), "(default scenario)", ".");
  tools::InputFile in = tools::readInputFile(*file, kLargestScenarioFile);
  if (!in) return LoadedScenario{std::nullopt, {*file + ": " + in.error}};
  std::string text(in.bytes->begin(), in.bytes->end());
  in.bytes.reset();  // one copy of the text is enough
  // A bare file name has no parent path, so "." stands in and the files it names are sought in the
  // current directory.
  std::filesystem::path directory = std::filesystem::path(*file).parent_path();
  return loadScenarioText(text, *file, directory.empty() ? "." : directory.string());
}

}  // namespace orvanwl::sim
