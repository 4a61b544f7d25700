/*
 * Prints lines and a progress line that overwrites itself, with progressShown_ telling whether
 * there is one to erase first.
 */
#include "tools/orvanwl-sim/network/console.h"

namespace orvanwl::sim {

namespace {
// Returns to column one, then clears to the end of the line.
constexpr const char* kEraseLine = "\r\033[K";
}

void Console::line(const std::string& text) {
  if (out_ == nullptr) return;
  if (progressShown_) {
    *out_ << kEraseLine;
    progressShown_ = false;
  }
  *out_ << text << '\n';
}

void Console::progress(const std::string& text) {
  if (out_ == nullptr || !progressOn_) return;
  *out_ << kEraseLine << text << std::flush;
  progressShown_ = true;
}

void Console::clearProgress() {
  if (out_ == nullptr || !progressShown_) return;
  *out_ << kEraseLine << std::flush;
  progressShown_ = false;
}

}  // namespace orvanwl::sim
