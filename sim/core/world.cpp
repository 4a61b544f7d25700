#include "sim/core/world.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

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
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : purpose) {
    h ^= static_cast<uint8_t>(c);
    h *= 0x100000001B3ull;
  }
  return mix(mix(seed) ^ mix(h) ^ mix(node + 0x632BE59BD9B4E019ull));
}

World::World(uint64_t seed) : seed_(seed) {}

World::EventId World::at(Micros when, Action action) {
  if (when < now_) when = now_;
  EventId id = nextId_++;
  heap_.push_back(Entry{when, id});
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
  actions_.emplace(id, std::move(action));
  return id;
}

bool World::cancel(EventId id) { return actions_.erase(id) != 0; }

void World::dropCancelled() {
  while (!heap_.empty() && !actions_.count(heap_.front().id)) {
    std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
    heap_.pop_back();
  }
}

Micros World::nextEventTime() {
  dropCancelled();
  return heap_.empty() ? kNever : heap_.front().when;
}

void World::requireOutsideProcess(const char* call) const {
  if (Process::current() != nullptr)
    throw std::logic_error(std::string("World::") + call +
                           " from inside a process (a process charges time instead)");
}

bool World::runOneDue(Micros limit) {
  dropCancelled();
  if (heap_.empty() || heap_.front().when > limit) return false;
  Entry entry = heap_.front();
  std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
  heap_.pop_back();
  auto it = actions_.find(entry.id);
  Action action = std::move(it->second);
  actions_.erase(it);
  if (realtime_) waitForWallClock(entry.when);
  if (entry.when > now_) now_ = entry.when;
  ++eventDepth_;
  struct Depth {
    int& depth;
    ~Depth() { --depth; }
  } depth{eventDepth_};
  action();
  return true;
}

void World::charge(Micros us) {
  Micros target = now_ + us;
  Process* process = Process::current();
  if (process == nullptr) {
    while (runOneDue(target)) {
    }
    if (now_ < target) now_ = target;
    return;
  }
  // Nothing due before the process's time comes: the clock just moves on.
  if (nextEventTime() > target) {
    now_ = target;
    return;
  }
  resumes_[process] = at(target, [this, process] {
    resumes_.erase(process);
    process->resume();
  });
  process->suspend();
}

void World::runUntil(Micros t) {
  requireOutsideProcess("runUntil");
  while (runOneDue(t)) {
  }
  if (realtime_) waitForWallClock(t);
  if (now_ < t) now_ = t;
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
  auto it = wakes_.find(&process);
  if (it != wakes_.end() && pending(it->second)) return;
  Process* p = &process;
  wakes_[p] = at(now_, [this, p] {
    wakes_.erase(p);
    p->resume();
  });
}

void World::forget(Process& process) {
  if (auto it = wakes_.find(&process); it != wakes_.end()) {
    cancel(it->second);
    wakes_.erase(it);
  }
  if (auto it = resumes_.find(&process); it != resumes_.end()) {
    cancel(it->second);
    resumes_.erase(it);
  }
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

void World::waitForWallClock(Micros when) {
  if (when <= worldOrigin_) return;
  int64_t dueNs = wallOriginNs_ + static_cast<int64_t>(when - worldOrigin_) * 1000;
  int64_t waitNs = dueNs - wallNowNs();
  if (waitNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(waitNs));
}

}  // namespace orvanwl
