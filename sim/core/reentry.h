#pragma once

namespace orvanwl {

// Marks a stretch of code as running for as long as it lives, and tells
// whether it was running already: a receive path that keeps its buffers for
// the next frame uses them in the outermost call only, and a nested call
// takes buffers of its own.
class Reentry {
 public:
  explicit Reentry(bool& running) : running_(running), nested_(running) { running_ = true; }
  ~Reentry() { running_ = nested_; }
  Reentry(const Reentry&) = delete;
  Reentry& operator=(const Reentry&) = delete;

  bool nested() const { return nested_; }

 private:
  bool& running_;
  bool nested_;
};

}  // namespace orvanwl
