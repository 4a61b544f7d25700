// The world clock and its scheduler: one per simulation.
//
// Time is in microseconds. Events due at the same time run in the order they
// were scheduled. Time passes only when someone charges it (a port access, a
// stall) or when the event loop jumps to the next event.
//
// Who charges time decides how it passes (charge()):
//  - a process (a simulated computer running its driver, process.h) keeps
//    its own clock: when nothing is due before its time, the clock simply
//    moves on (one step, however long the charge); otherwise the process
//    suspends and the event loop runs what is due meanwhile (other
//    computers' processes included, each at its own time) and resumes it at
//    its time;
//  - anything else (test code, an event) runs the events due up to then
//    itself, as a nested loop.
//
// Computers are coupled only through the air, and nothing one computer does
// reaches another's devices sooner than the coupling delay (setCoupling-
// Delay: the air sets it to a frame's shortest air time). So a process may run
// ahead of another process's next resume by less than that delay: it stops
// only at events (every device's) and at other processes' resumes plus the
// delay. Two computers busy at the same time then move in long stretches,
// not in lock step. With no coupling delay every process stops at every
// other one's resume.
//
// now() is the time of the code that runs: a process's own clock while it
// runs, the event's time while an event runs. Processes are woken with
// wake(): they then run at the current time, after the running event.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/process.h"
#include "sim/core/random_stream.h"

namespace orvanwl {

// What a real-time world waits on between events: the wall clock and input
// from outside the world (a TAP device, a control socket).
class WallWait {
 public:
  virtual ~WallWait() = default;
  // Waits until the steady clock reaches `dueNs` (nanoseconds since its
  // epoch) or until input is ready, whichever is first; true when input woke
  // it. A due time already past still looks for ready input, without waiting.
  virtual bool wait(int64_t dueNs) = 0;
  // Hands the ready input to the world. The world's clock then stands at the
  // input's arrival (its wall time in world time, never before the latest
  // event begun), outside any process: the input's work is scheduled at
  // now() or posted to a computer.
  virtual void deliver() = 0;
};

class World {
 public:
  using EventId = uint64_t;
  using Action = std::function<void()>;

  explicit World(uint64_t seed = 1);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Micros now() const { return now_; }
  // The event loop's time: the time of the latest event it began (the clock
  // of every process is at least this).
  Micros eventTime() const { return eventTime_; }

  // Schedules `action` at absolute time `when` (not before now).
  EventId at(Micros when, Action action);
  // The place among the events due at one time that the next at() would
  // take, taken: for a timer kept outside the heap (timer_group.h) that is
  // scheduled later with atOrder() at this place.
  uint64_t reserveOrder() { return nextOrder_++; }
  // Schedules `action` at `when` (not before now) in the place `order`
  // that reserveOrder() gave.
  EventId atOrder(Micros when, uint64_t order, Action action);
  // Schedules `action` `delay` microseconds from now.
  EventId after(Micros delay, Action action) { return at(now_ + delay, std::move(action)); }
  // Cancels a scheduled event; false when it already ran or never existed.
  bool cancel(EventId id);
  bool pending(EventId id) const {
    uint32_t slot = uint32_t(id);
    return slot < slots_.size() && slots_[slot].live && slots_[slot].generation == id >> 32;
  }

  // Charges `us` of time to whoever runs now (see the top of this file).
  void charge(Micros us) {
    // The port path's common case: a process whose charge reaches nothing due.
    if (Process::current() != nullptr && limitVersion_ == version_ && now_ + us < limit_) {
      now_ += us;
      return;
    }
    chargeSlowly(us);
  }
  // The same as charge().
  void advance(Micros us) { charge(us); }
  // From inside a process about to sleep: remembers its clock, so that a
  // wake never runs it before its own time (its clock may be ahead of the
  // event loop's).
  void park();
  // Runs every event due up to `t`, then sets the clock to at least `t`.
  // Not from inside a process.
  void runUntil(Micros t);
  // Jumps to the next event and runs it with everything due at that time.
  // False when nothing is scheduled. Not from inside a process.
  bool runNext();
  // Runs the single next event or process resume. False when nothing is
  // scheduled. Not from inside a process.
  bool step();
  // The time of the next event or process resume, or kNever.
  Micros nextEventTime();
  size_t scheduledCount() const { return liveEvents_; }
  // Events scheduled since the world began (at() and atOrder() calls).
  uint64_t eventsScheduled() const { return eventsScheduled_; }
  // True while the event loop runs an event on its own stack.
  bool inEvent() const { return eventDepth_ != 0; }

  // The time before which the running process may go on without stopping:
  // the next event, or another process's next resume plus the coupling
  // delay, whichever is first. Outside a process: the next event.
  Micros stretchLimit() {
    // The port path asks at every stretch: inside a process the answer holds
    // until the schedule changes.
    if (Process::current() != nullptr && limitVersion_ == version_) return limit_;
    return stretchLimitSlowly();
  }
  // Sets the clock forward to `t` without running anything: only for a time
  // before stretchLimit() (a stretch of a string transfer, bus.h).
  void moveClockWithin(Micros t) {
    if (t > now_) now_ = t;
  }
  void setCouplingDelay(Micros delay) {
    coupling_ = delay;
    ++version_;
  }

  // Makes `process` run at the current time, after the running event (once,
  // however often it is woken before it runs). Only for a process that
  // waits for nothing else.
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
  // What a real-time world waits on (null: it sleeps); it must outlive its
  // use here.
  void setWallWait(WallWait* wait) { wallWait_ = wait; }
  // In a real-time run: when world time `t` is due on the steady clock
  // (nanoseconds since its epoch).
  int64_t wallDueNs(Micros t) const {
    return wallOriginNs_ + static_cast<int64_t>(std::max(t, worldOrigin_) - worldOrigin_) * 1000;
  }

 private:
  struct Entry {
    Micros when;
    uint64_t order;    // ties at one time run in the order scheduled
    EventId id;        // an event's slot and generation, or a process's resume number
    Process* process;  // a resume of this process, or none: an event
    bool operator>(const Entry& o) const {
      return when != o.when ? when > o.when : order > o.order;
    }
  };
  // An event's action lives in a slot, reused once the event ran or was
  // cancelled: no allocation per event. An EventId is the slot (low 32 bits)
  // and the slot's generation (high 32 bits).
  struct Slot {
    uint32_t generation = 0;
    bool live = false;
    Action action;
  };
  using Heap = std::vector<Entry>;
  void push(Heap& heap, Entry entry);
  void pop(Heap& heap);
  void dropStale();
  bool live(const Entry& e) const;
  void release(uint32_t slot);
  void schedule(Process& process, Micros when);
  bool runOneDue(Micros limit);
  void chargeSlowly(Micros us);
  Micros stretchLimitSlowly();
  void requireOutsideProcess(const char* call) const;
  bool waitForWallClock(Micros when);

  Micros now_ = 0;
  Micros eventTime_ = 0;
  Micros coupling_ = 0;
  uint64_t version_ = 1;  // moves on with every change of the schedule
  uint64_t limitVersion_ = 0;
  Micros limit_ = 0;
  uint64_t nextOrder_ = 1;
  Heap events_;   // min-heap on (when, id); cancelled entries are skipped
  Heap resumes_;  // process resumes, the same way
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  size_t liveEvents_ = 0;
  uint64_t eventsScheduled_ = 0;
  std::map<std::pair<std::string, uint64_t>, RandomStream, std::less<>> streams_;
  uint64_t seed_;
  int eventDepth_ = 0;
  bool realtime_ = false;
  WallWait* wallWait_ = nullptr;
  int64_t wallOriginNs_ = 0;
  Micros worldOrigin_ = 0;
};

}  // namespace orvanwl
