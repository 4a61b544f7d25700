/*
 * Filters the logged errors by adapter and formats them as text, piece by piece, so the small line
 * buffer never limits how many values an entry shows.
 */
#include "platform/host/error_log.h"

#include <cstdio>

namespace orvanwl {

std::vector<ErrorLogEntry> ErrorLog::forAdapter(AdapterId adapter) const {
  std::vector<ErrorLogEntry> out;
  for (const auto& e : entries_)
    if (e.adapter == adapter) out.push_back(e);
  return out;
}

std::string ErrorLog::describe() const {
  std::string out;
  char line[64];
  for (const auto& e : entries_) {
    // The casts make the arguments match the format whatever width Micros and ULONG have.
    std::snprintf(line, sizeof line, "t=%lluus ", static_cast<unsigned long long>(e.time));
    out += line;
    if (e.adapter) {
      out += "adapter " + std::to_string(*e.adapter);
    } else {
      out += "no adapter";
    }
    std::snprintf(line, sizeof line, " code 0x%08X values", static_cast<unsigned>(e.code));
    out += line;
    for (ULONG v : e.values) {
      std::snprintf(line, sizeof line, " 0x%X", static_cast<unsigned>(v));
      out += line;
    }
    out += '\n';
  }
  return out;
}

}  // namespace orvanwl
