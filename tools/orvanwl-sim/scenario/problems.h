// What is wrong with a scenario, and where.
#pragma once

#include <cstddef>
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

// The problems of a scenario in the order they were found: the first
// kShown are kept, the others only counted, so that a file with a million
// faults costs a few dozen messages ("and N more").
class Problems {
 public:
  static constexpr size_t kShown = 40;

  void push_back(Problem problem);
  // Problems found and not kept: only their number is told.
  void countOnly(size_t more) { found_ += more; }
  bool empty() const { return found_ == 0; }
  // Found and not kept.
  size_t omitted() const { return found_ - kept_.size(); }
  const std::vector<Problem>& kept() const { return kept_; }
  auto begin() const { return kept_.begin(); }
  auto end() const { return kept_.end(); }

 private:
  std::vector<Problem> kept_;
  size_t found_ = 0;
};

// "file:line:column: /pointer: message" (the place found in `text`).
std::string formatProblem(const Problem& problem, std::string_view text, const std::string& file);

}  // namespace orvanwl::sim
