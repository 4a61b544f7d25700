// The world clock and its scheduler: one per simulation.
//
// Time is in microseconds. Events due at the same time run in the order they
// were scheduled. Time passes only when someone charges it (a port access, a
// stall) or when the event loop jumps to the next event.
//
// Who charges time decides how it passes (charge()):
//  - a process (a simulated computer running its driver, process.h) waits
//    for its own time: when nothing is due before then, the clock simply
//    moves on (one step, however long the charge); otherwise the process
//    suspends, the world runs what is due meanwhile (other computers'
//    processes included, each at its own time) and resumes it at its time;
//  - anything else (test code, an event) runs the events due up to then
//    itself, as a nested loop.
// Processes are woken with wake(): they then run at the current time, after
// the event that woke them.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/core/random_stream.h"

namespace orvanwl {

using Micros = uint64_t;
constexpr Micros kNever = std::numeric_limits<Micros>::max();

class Process;

class World {
 public:
  using EventId = uint64_t;
  using Action = std::function<void()>;

  explicit World(uint64_t seed = 1);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Micros now() const { return now_; }

  // Schedules `action` at absolute time `when` (not before now).
  EventId at(Micros when, Action action);
  // Schedules `action` `delay` microseconds from now.
  EventId after(Micros delay, Action action) { return at(now_ + delay, std::move(action)); }
  // Cancels a scheduled event; false when it already ran or never existed.
  bool cancel(EventId id);
  bool pending(EventId id) const { return actions_.count(id) != 0; }

  // Charges `us` of time to whoever runs now (see the top of this file).
  void charge(Micros us);
  // Runs every event due up to now + us, then sets the clock to now + us.
  // From inside a process this is charge().
  void advance(Micros us) { charge(us); }
  // Runs every event due up to `t`, then sets the clock to at least `t`.
  // Not from inside a process.
  void runUntil(Micros t);
  // Jumps to the next event and runs it with everything due at that time.
  // False when nothing is scheduled. Not from inside a process.
  bool runNext();
  // Runs the single next event (and the processes it woke). False when
  // nothing is scheduled. Not from inside a process.
  bool step();
  // The time of the next event, or kNever.
  Micros nextEventTime();
  size_t scheduledCount() const { return actions_.size(); }
  // True while the event loop runs an event (on its own stack, not a process's).
  bool inEvent() const { return eventDepth_ != 0; }

  // Sets the clock forward to `t` without running anything: only for a time
  // before every scheduled event (a stretch of a string transfer, bus.h).
  void moveClockWithin(Micros t) {
    if (t > now_) now_ = t;
  }

  // Makes `process` run at the current time, after the running event (once,
  // however often it is woken before it runs).
  void wake(Process& process);
  // Cancels whatever would resume `process` (it is going away).
  void forget(Process& process);

  // The random stream of `purpose` for `node` (see random_stream.h); it
  // lives as long as the world.
  RandomStream& stream(std::string_view purpose, uint64_t node = 0);
  uint64_t seed() const { return seed_; }

  // Real-time mode: the event loop waits for the wall clock to catch up with
  // the world clock before running an event.
  void setRealtime(bool on);
  bool realtime() const { return realtime_; }

 private:
  struct Entry {
    Micros when;
    EventId id;
    bool operator>(const Entry& o) const { return when != o.when ? when > o.when : id > o.id; }
  };
  bool runOneDue(Micros limit);
  void dropCancelled();
  void requireOutsideProcess(const char* call) const;
  void waitForWallClock(Micros when);

  Micros now_ = 0;
  EventId nextId_ = 1;
  std::vector<Entry> heap_;  // min-heap on (when, id); cancelled entries are skipped
  std::unordered_map<EventId, Action> actions_;
  std::unordered_map<Process*, EventId> wakes_;
  std::unordered_map<Process*, EventId> resumes_;  // a charging process's own time
  std::map<std::pair<std::string, uint64_t>, RandomStream, std::less<>> streams_;
  uint64_t seed_;
  int eventDepth_ = 0;
  bool realtime_ = false;
  int64_t wallOriginNs_ = 0;
  Micros worldOrigin_ = 0;
};

}  // namespace orvanwl
