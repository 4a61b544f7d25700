// The world clock and its scheduler: one per simulation.
//
// Time is in microseconds. It passes only when someone charges it (a port
// access, a stall) or when an idle host jumps to the next scheduled event.
// Events due at the same time run in the order they were scheduled. Running
// an event may charge more time (the card works while the host polls), so the
// scheduler is reentrant: an event or an after-event hook may call advance().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

namespace orvanwl {

using Micros = uint64_t;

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

  // Charges `us` of time: runs every event due up to now + us, then sets the
  // clock to now + us (or later, if an event charged more meanwhile).
  void advance(Micros us);
  // Runs every event due up to `t`, then sets the clock to at least `t`.
  void runUntil(Micros t);
  // Jumps to the next event and runs it with everything due at that time.
  // False when nothing is scheduled.
  bool runNext();
  std::optional<Micros> nextEventTime() const;
  size_t scheduledCount() const { return actions_.size(); }

  // Called after every event that runs (the hosts look at their interrupt
  // lines there). Returns an id for removeAfterEventHook.
  size_t addAfterEventHook(std::function<void()> hook);
  void removeAfterEventHook(size_t id);

  // The world's one random generator: every random choice comes from it.
  std::mt19937_64& random() { return random_; }
  uint64_t seed() const { return seed_; }

  // Real-time mode: runUntil/runNext wait for the wall clock to catch up with
  // the world clock before running an event.
  void setRealtime(bool on);
  bool realtime() const { return realtime_; }

 private:
  struct Key {
    Micros when;
    EventId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };
  bool runOneDue(Micros limit);
  void waitForWallClock(Micros when);

  Micros now_ = 0;
  EventId nextId_ = 1;
  std::set<Key> queue_;
  std::unordered_map<EventId, std::pair<Micros, Action>> actions_;
  std::vector<std::pair<size_t, std::function<void()>>> hooks_;
  size_t nextHook_ = 1;
  std::mt19937_64 random_;
  uint64_t seed_;
  bool realtime_ = false;
  int64_t wallOriginNs_ = 0;
  Micros worldOrigin_ = 0;
};

}  // namespace orvanwl
