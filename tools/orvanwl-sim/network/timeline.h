// The timeline of a run: world time, adapter, and what happened, in words.
//
// Events are kept (for the summary and the JSON report) and shown as they
// come; an event may carry detail lines (a decoded answer, a table) shown
// under it. Passing notes (port accesses, debug prints) are shown but not
// kept, so that what is kept does not depend on what was asked to be shown.
//
// Computers run at their own times (a computer's process may be a little
// ahead of the event loop), so what they report can come a little out of
// order: the timeline holds each line until the event loop has passed its
// time, then shows and keeps the lines in time order (lines of one time in
// the order they came). Some sources are read later than their events
// happened (a debug print made in the middle of a long handler, a reset
// found when its handler returns): the timeline asks its sources for what
// they hold before it lets any line go, so that no line it has let go is
// later than one still to come. Every computer's clock is at least the event
// loop's, so what happens after that is never earlier than what went.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/world.h"
#include "tools/orvanwl-sim/network/console.h"

namespace orvanwl::sim {

struct TimelineEvent {
  Micros time = 0;
  std::string adapter;
  std::string text;
  std::vector<std::string> detail;
};

class Timeline {
 public:
  Timeline(World& world, Console& console, size_t nameWidth);

  // At `time`, or now.
  void add(const std::string& adapter, std::string text, std::vector<std::string> detail = {},
           std::optional<Micros> time = std::nullopt);
  void note(const std::string& adapter, const std::string& text,
            std::optional<Micros> time = std::nullopt);
  // Shows and keeps the held lines the event loop has passed (all: every one),
  // after asking the source for what it holds.
  void settle(bool all = false);
  // What the timeline asks before it lets lines go: it adds what its sources
  // hold that happened already (empty: none).
  void setSource(std::function<void()> source) { source_ = std::move(source); }
  const std::vector<TimelineEvent>& events() const { return events_; }

  // "     2.412305  sta1   text"
  static std::string format(const TimelineEvent& event, size_t nameWidth);

 private:
  World& world_;
  Console& console_;
  size_t nameWidth_;
  std::vector<TimelineEvent> events_;
  struct Held {
    TimelineEvent event;
    bool keep;
  };
  std::vector<Held> held_;
  std::function<void()> source_;
  bool asking_ = false;  // the source is adding: lines wait until it is done
};

}  // namespace orvanwl::sim
