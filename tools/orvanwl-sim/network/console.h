// Where the run's words go: lines as they come and, on a terminal, one
// progress line kept below them.
#pragma once

#include <ostream>
#include <string>

namespace orvanwl::sim {

class Console {
 public:
  // `out` null: nothing is shown. `progress`: keep a progress line (only
  // sensible on a terminal).
  Console(std::ostream* out, bool progress) : out_(out), progressOn_(progress) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { clearProgress(); }

  void line(const std::string& text);
  void progress(const std::string& text);
  void clearProgress();
  bool showing() const { return out_ != nullptr; }

 private:
  std::ostream* out_;
  bool progressOn_;
  bool progressShown_ = false;
};

}  // namespace orvanwl::sim
