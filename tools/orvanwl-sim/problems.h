// What is wrong with a scenario, and where.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::sim {

struct Problem {
  std::string pointer;  // JSON pointer of the value; "" for the whole document
  std::string message;
  // Set for syntax errors, whose place the parser knows; otherwise found from
  // the pointer.
  size_t line = 0;
  size_t column = 0;
  bool atKey = false;  // the place is the member's name (an unknown member)
};

using Problems = std::vector<Problem>;

// "file:line:column: /pointer: message" (the place found in `text`).
std::string formatProblem(const Problem& problem, std::string_view text, const std::string& file);

}  // namespace orvanwl::sim
