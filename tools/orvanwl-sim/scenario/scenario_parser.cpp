#include "tools/orvanwl-sim/scenario/scenario_parser.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "tools/orvanwl-sim/scenario/json_reader.h"
#include "tools/orvanwl-sim/scenario/scenario_schema.h"
#include "tools/orvanwl-sim/scenario/source_map.h"

namespace orvanwl::sim {

namespace {

Problem syntaxProblem(const json::parse_error& error, std::string_view text) {
  std::string message = error.what();
  // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..."
  size_t colon = message.find(": ", message.find("column"));
  if (colon != std::string::npos) message = message.substr(colon + 2);
  SourcePlace place = placeOf(text, error.byte == 0 ? 0 : error.byte - 1);
  return Problem{"", "not valid JSON: " + message, place.line, place.column};
}

// The document of a text that is valid JSON, or the problem that it is not.
std::optional<json> document(std::string_view text, Problems& problems) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& error) {
    problems.push_back(syntaxProblem(error, text));
  } catch (const json::out_of_range& error) {
    // A number too large for a double (1E400): the parser names no place.
    std::string message = error.what();
    size_t bracket = message.find("] ");
    if (bracket != std::string::npos) message = message.substr(bracket + 2);
    problems.push_back(Problem{"", "not valid JSON: " + message, 1, 1});
  }
  return std::nullopt;
}

}  // namespace

ParsedScenario parseScenario(std::string_view text, const std::string& file,
                             const std::string& directory) {
  ParsedScenario out;
  // The text is known to be JSON before it is walked for duplicates, and the
  // walk is over before the document is built: the two never hold their
  // memory at once.
  if (!json::accept(text.begin(), text.end())) {
    document(text, out.problems);
    if (out.problems.empty()) out.problems.push_back(Problem{"", "not valid JSON", 1, 1});
    return out;
  }
  // A member named twice is one of the two values lost without a word.
  DuplicateMembers duplicates = duplicateMembers(text, Problems::kShown);
  for (const DuplicateMember& d : duplicates.first) {
    SourcePlace first = placeOf(text, d.first);
    SourcePlace second = placeOf(text, d.second);
    Problem p{d.pointer,
              "named twice in one object, at " + std::to_string(first.line) + ":" +
                  std::to_string(first.column) + " and " + std::to_string(second.line) + ":" +
                  std::to_string(second.column) + ": keep one of them",
              second.line, second.column};
    out.problems.push_back(std::move(p));
  }
  out.problems.countOnly(duplicates.count - duplicates.first.size());
  if (!out.problems.empty()) return out;
  std::optional<json> parsed = document(text, out.problems);
  if (!parsed) return out;
  Reader r(out.problems, directory);
  Scenario s;
  s.file = file;
  s.directory = directory;
  readScenario(r, *parsed, s);
  if (out.problems.empty()) out.scenario = std::move(s);
  return out;
}

}  // namespace orvanwl::sim
