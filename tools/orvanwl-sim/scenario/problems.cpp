/*
 * Collects problems up to a limit while counting them all, and words each with its place in the
 * text.
 */
#include "tools/orvanwl-sim/scenario/problems.h"

#include "tools/common/format.h"
#include "tools/orvanwl-sim/scenario/source_map.h"

namespace orvanwl::sim {

void Problems::push_back(Problem problem) {
  ++found_;
  if (kept_.size() < kShown) kept_.push_back(std::move(problem));
}

std::string formatProblem(const Problem& problem, std::string_view text, const std::string& file) {
  SourcePlace place{problem.line, problem.column};
  if (problem.line == 0) place = locate(text, problem.pointer, problem.atKey);
  std::string out =
      file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column) + ": ";
  // The pointer holds the scenario's member names.
  if (!problem.pointer.empty()) out += escapedText(problem.pointer) + ": ";
  return out + problem.message;
}

}  // namespace orvanwl::sim
