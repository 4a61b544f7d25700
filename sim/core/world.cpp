/*
 * Keeps simulated time and runs what is due in order. Events and process resumes wait in two heaps
 * that share one order counter; runOneDue() takes the earlier front, sets the clock and runs it.
 * Cancelled or replaced entries stay in their heap until dropStale() meets them at the front or a
 * rebuild removes them. Changes to the schedule move version_ on, which marks the stretch limit
 * cached for the running process as out of date.
 */
#include "sim/core/world.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "sim/core/fnv1a.h"
#include "sim/core/process.h"

namespace orvanwl {

namespace {

int64_t wallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// SplitMix64: spreads the bits of a seed.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

RandomStream::RandomStream(uint64_t seed, std::string_view purpose, uint64_t node)
    : generator_(derive(seed, purpose, node)) {}

uint64_t RandomStream::derive(uint64_t seed, std::string_view purpose, uint64_t node) {
  // FNV-1a over the purpose, then mixed with the seed and the node.
  uint64_t h = fnv1a({reinterpret_cast<const uint8_t*>(purpose.data()), purpose.size()});
  // Each input is mixed before the XOR. The constant added to the node keeps a seed and an equal
  // node number, say 1 and 1, from cancelling each other out.
  return mix(mix(seed) ^ mix(h) ^ mix(node + 0x632BE59BD9B4E019ull));
}

World::World(uint64_t seed) : seed_(seed) {}

void World::push(Heap& heap, Entry entry) {
  ++version_;
  heap.push_back(entry);
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

void World::pop(Heap& heap) {
  ++version_;
  std::pop_heap(heap.begin(), heap.end(), std::greater<>());
  heap.pop_back();
}

void World::release(uint32_t slot) {
  Slot& s = slots_[slot];
  s.live = false;
  s.action = nullptr;
  freeSlots_.push_back(slot);
  --liveEvents_;
}

// An event entry counts while its slot holds the same generation, a resume entry while the process
// still carries its number. Scheduling a process again thus makes its earlier entry stale without
// a search of the heap.
bool World::live(const Entry& e) const {
  if (e.process == nullptr) return pending(e.id);
  return e.process->scheduled_ == e.id;
}

void World::dropStale() {
  while (!events_.empty() && !live(events_.front())) pop(events_);
  while (!resumes_.empty() && !live(resumes_.front())) pop(resumes_);
}

World::EventId World::at(Micros when, Action action) {
  return atOrder(when, nextOrder_++, std::move(action));
}

World::EventId World::atOrder(Micros when, uint64_t order, Action action) {
  if (when < now_) when = now_;
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = uint32_t(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[slot];
  // Raised before use, so an old id no longer matches a reused slot. The first id of slot 0 is
  // 4294967296, not 0, which TimerGroup takes to mean no event.
  ++s.generation;
  s.live = true;
  s.action = std::move(action);
  ++liveEvents_;
  ++eventsScheduled_;
  EventId id = (EventId(s.generation) << 32) | slot;
  push(events_, Entry{when, order, id, nullptr});
  return id;
}

bool World::cancel(EventId id) {
  ++version_;
  if (!pending(id)) return false;
  release(uint32_t(id));
  // Cancelled entries stay in the heap until they come up; when they
  // outnumber the live ones (radios reschedule their attempts all the time),
  // the heap is rebuilt without them.
  if (events_.size() > 2 * liveEvents_ + 64) {
    std::erase_if(events_, [this](const Entry& e) { return !live(e); });
    std::make_heap(events_.begin(), events_.end(), std::greater<>());
  }
  return true;
}

void World::schedule(Process& process, Micros when) {
  if (when < eventTime_) when = eventTime_;
  uint64_t order = nextOrder_++;
  process.scheduled_ = order;
  push(resumes_, Entry{when, order, order, &process});
}

Micros World::nextEventTime() {
  dropStale();
  Micros next = kNever;
  if (!events_.empty()) next = events_.front().when;
  if (!resumes_.empty()) next = std::min(next, resumes_.front().when);
  return next;
}

Micros World::stretchLimitSlowly() {
  if (Process::current() == nullptr) return nextEventTime();
  if (limitVersion_ == version_) return limit_;
  dropStale();
  Micros limit = events_.empty() ? kNever : events_.front().when;
  if (!resumes_.empty()) {
    Micros other = resumes_.front().when;
    // Stops at kNever instead of overflowing. With an event at 500, another process's resume at
    // 300 and a coupling delay of 50, the limit is 350.
    other = other > kNever - coupling_ ? kNever : other + coupling_;
    limit = std::min(limit, other);
  }
  limit_ = limit;
  limitVersion_ = version_;
  return limit;
}

void World::requireOutsideProcess(const char* call) const {
  if (Process::current() != nullptr)
    throw std::logic_error(std::string("World::") + call +
                           " from inside a process (a process charges time instead)");
}

bool World::runOneDue(Micros limit) {
  dropStale();
  bool haveEvent = !events_.empty(), haveResume = !resumes_.empty();
  if (!haveEvent && !haveResume) return false;
  bool takeResume = haveResume && (!haveEvent || events_.front() > resumes_.front());
  Entry entry = takeResume ? resumes_.front() : events_.front();
  if (entry.when > limit) return false;
  // Input from outside that arrived meanwhile may have scheduled something
  // sooner: look again.
  if (realtime_ && !waitForWallClock(entry.when)) return true;
  pop(takeResume ? resumes_ : events_);
  if (entry.when > eventTime_) eventTime_ = entry.when;
  now_ = eventTime_;
  ++eventDepth_;
  struct Depth {
    World& world;
    ~Depth() {
      --world.eventDepth_;
      world.now_ = world.eventTime_;  // a process that ran leaves its own clock behind
    }
  } depth{*this};
  if (takeResume) {
    ++version_;
    // Cleared before the process runs, since wake() ignores a process whose number is not 0.
    entry.process->scheduled_ = 0;
    entry.process->resume();
  } else {
    uint32_t slot = uint32_t(entry.id);
    // The action is moved out and its slot released before the call: the action may schedule
    // events that reuse this slot or make slots_ grow, and its own id is no longer pending by
    // then.
    Action action = std::move(slots_[slot].action);
    release(slot);
    action();
  }
  return true;
}

void World::chargeSlowly(Micros us) {
  Micros target = now_ + us;
  Process* process = Process::current();
  if (process == nullptr) {
    while (runOneDue(target)) {
    }
    if (eventTime_ < target) eventTime_ = target;
    now_ = eventTime_;
    return;
  }
  // Nothing due before the process's time comes: its clock just moves on.
  if (target < stretchLimit()) {
    now_ = target;
    return;
  }
  // The resume takes a later order than everything already scheduled, so events due exactly at the
  // target run before the process goes on.
  schedule(*process, target);
  process->suspend();
}

void World::park() {
  if (Process* process = Process::current()) process->parkedAt_ = now_;
}

void World::runUntil(Micros t) {
  requireOutsideProcess("runUntil");
  // In real time, input delivered during the wait may have scheduled work due by t, so the loop
  // goes round until a wait ends without input.
  do {
    while (runOneDue(t)) {
    }
  } while (realtime_ && !waitForWallClock(t));
  if (eventTime_ < t) eventTime_ = t;
  now_ = eventTime_;
}

bool World::runNext() {
  requireOutsideProcess("runNext");
  Micros when = nextEventTime();
  if (when == kNever) return false;
  runUntil(when);
  return true;
}

bool World::step() {
  requireOutsideProcess("step");
  return runOneDue(kNever);
}

void World::wake(Process& process) {
  if (process.scheduled_ != 0) return;
  // A process that parked at 120 while the event loop stands at 100 resumes at 120, so its clock
  // never runs backwards.
  schedule(process, std::max(now_, process.parkedAt_));
}

// Marking the entries stale would not do, because live() reads the process through the entry's
// pointer.
void World::forget(Process& process) {
  ++version_;
  process.scheduled_ = 0;
  // The process is going away: no entry may point at it any more.
  std::erase_if(resumes_, [&process](const Entry& e) { return e.process == &process; });
  std::make_heap(resumes_.begin(), resumes_.end(), std::greater<>());
}

RandomStream& World::stream(std::string_view purpose, uint64_t node) {
  auto key = std::make_pair(std::string(purpose), node);
  auto it = streams_.find(key);
  if (it == streams_.end()) it = streams_.emplace(key, RandomStream(seed_, purpose, node)).first;
  return it->second;
}

void World::setRealtime(bool on) {
  realtime_ = on;
  wallOriginNs_ = wallNowNs();
  worldOrigin_ = now_;
}

bool World::waitForWallClock(Micros when) {
  int64_t dueNs =
      wallOriginNs_ + static_cast<int64_t>(std::max(when, worldOrigin_) - worldOrigin_) * 1000;
  if (wallWait_ == nullptr) {
    int64_t waitNs = dueNs - wallNowNs();
    if (waitNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(waitNs));
    return true;
  }
  if (!wallWait_->wait(dueNs)) return true;
  // The input arrived at its wall time; the world was there then unless it
  // lagged behind the wall clock, in which case it comes at once.
  int64_t sinceOrigin = std::max<int64_t>(0, wallNowNs() - wallOriginNs_) / 1000;
  // The arrival stays between the latest event begun and the entry waited for: with those at 400
  // and 600, a wall clock at 700 gives 600. Taking the larger value for the upper bound keeps the
  // bounds in order.
  Micros arrival = std::clamp(worldOrigin_ + static_cast<Micros>(sinceOrigin), eventTime_,
                              std::max(when, eventTime_));
  eventTime_ = arrival;
  now_ = arrival;
  wallWait_->deliver();
  return false;
}

}  // namespace orvanwl
