/*
 * Appends each text with its time and answers queries by scanning the entries in order.
 */
#include "platform/host/debug_log.h"

#include <algorithm>

namespace orvanwl {

void DebugLog::add(std::string text, Micros time) {
  // Echoed before the text is moved into its entry; the flush gets it out even if the program dies
  // right after.
  if (echo_ != nullptr) *echo_ << "[" << time << " us] " << text << std::flush;
  entries_.push_back(DebugLogEntry{std::move(text), time});
}

std::string DebugLog::text() const {
  std::string out;
  for (const auto& e : entries_) out += e.text;
  return out;
}

bool DebugLog::contains(std::string_view text) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const DebugLogEntry& e) {
    // Looks inside one entry at a time, so a phrase split over two entries is found only in
    // text().
    return e.text.find(text) != std::string::npos;
  });
}

size_t DebugLog::count(std::string_view text) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [&](const DebugLogEntry& e) { return e.text == text; }));
}

}  // namespace orvanwl
