// Timers of many owners of which only the earliest waits in the world's event
// heap: the radios of one air, each counting its back-off to an attempt. A
// medium that goes busy stops every count and one that goes idle starts them
// all again; with a world event per timer each edge cancelled or scheduled one
// event per radio. Here an edge changes the group's own records and the world
// sees at most one change: the group's single event, always at its earliest
// timer.
//
// A timer runs exactly where a world event set at the same call would have
// run: set() takes the world's next place among events due at one time
// (World::reserveOrder), and the group's event stands at its earliest timer's
// time and place. So a group's timers and the world's events interleave as if
// each timer were an event of its own, the same run for the same seed.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/core/world.h"

namespace orvanwl {

class TimerGroup {
 public:
  using Action = std::function<void()>;

  explicit TimerGroup(World& world) : world_(world) {}
  ~TimerGroup();
  TimerGroup(const TimerGroup&) = delete;
  TimerGroup& operator=(const TimerGroup&) = delete;

  // Timer `member` (a small number: members are kept in an array) runs
  // `action` when it is due.
  void bind(uint32_t member, Action action);
  // Sets the member's timer to `when` (not before now), replacing the time it
  // had; it runs after every event scheduled before this call for that time
  // and before every one scheduled after it.
  void set(uint32_t member, Micros when);
  void clear(uint32_t member);
  bool isSet(uint32_t member) const { return member < timers_.size() && timers_[member].set; }

  // While a Hold lasts, changes stay with the group; the world sees the
  // outcome once the last hold ends (an edge of the medium that sets or
  // clears every radio's timer in turn, with nothing run between).
  class Hold {
   public:
    explicit Hold(TimerGroup& group) : group_(group) { ++group_.holds_; }
    ~Hold() {
      if (--group_.holds_ == 0) group_.sync();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    TimerGroup& group_;
  };

 private:
  // Each edge of the medium sets or clears every radio's timer, so the group
  // keeps them in a flat array and finds the earliest by one pass when it is
  // asked for, not a heap kept in order through every change.
  struct Timer {
    Micros when = 0;
    uint64_t order = 0;
    bool set = false;
  };
  bool earlier(uint32_t a, uint32_t b) const {
    const Timer& x = timers_[a];
    const Timer& y = timers_[b];
    return x.when != y.when ? x.when < y.when : x.order < y.order;
  }
  // Puts the group's world event at its earliest timer (none: no event),
  // unless a hold lasts: an edge of the medium calls it once per radio.
  void sync() {
    if (holds_ == 0) place();
  }
  void place();
  void fire();

  static constexpr uint32_t kNone = UINT32_MAX;
  World& world_;
  std::vector<Timer> timers_;
  std::deque<Action> actions_;  // a deque: an action stays put while it runs
  // The earliest set timer when `earliestKnown_`; otherwise found at the next
  // sync (the earliest was cleared or moved later).
  uint32_t earliest_ = kNone;
  bool earliestKnown_ = true;
  World::EventId event_ = 0;
  uint64_t eventOrder_ = 0;  // the place of the timer the event stands for
  int holds_ = 0;
};

}  // namespace orvanwl
