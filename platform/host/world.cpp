/*
 * Runs scheduled actions in order of time and id and moves the clock along with them. queue_ holds
 * the order and actions_ the work, so at(), cancel() and runOneDue() must change both together.
 * advance() and runUntil() drain what is due up to their target and then lift the clock to it.
 */
#include "platform/host/world.h"

#include <chrono>
#include <thread>

namespace orvanwl {

namespace {
int64_t wallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

World::World(uint64_t seed) : random_(seed), seed_(seed) {}

World::EventId World::at(Micros when, Action action) {
  if (when < now_) when = now_;
  EventId id = nextId_++;
  queue_.insert(Key{when, id});
  actions_.emplace(id, std::make_pair(when, std::move(action)));
  return id;
}

bool World::cancel(EventId id) {
  auto it = actions_.find(id);
  if (it == actions_.end()) return false;
  queue_.erase(Key{it->second.first, id});
  actions_.erase(it);
  return true;
}

bool World::runOneDue(Micros limit) {
  if (queue_.empty()) return false;
  Key key = *queue_.begin();
  if (key.when > limit) return false;
  // Taken out of both containers before it runs, so the action can schedule, cancel or call
  // advance() without meeting itself again.
  queue_.erase(queue_.begin());
  auto it = actions_.find(key.id);
  Action action = std::move(it->second.second);
  actions_.erase(it);
  if (realtime_) waitForWallClock(key.when);
  if (key.when > now_) now_ = key.when;
  action();
  for (size_t i = 0; i < hooks_.size(); ++i) {
    auto hook = hooks_[i].second;  // a hook may add or remove hooks
    hook();
  }
  return true;
}

void World::advance(Micros us) {
  // From 100, advance(50) aims at 150; an event at 120 that itself charges 60 leaves the clock at
  // 180, and it stays there.
  Micros target = now_ + us;
  while (runOneDue(target)) {
  }
  if (now_ < target) now_ = target;
}

void World::runUntil(Micros t) {
  while (runOneDue(t)) {
  }
  if (realtime_) waitForWallClock(t);
  if (now_ < t) now_ = t;
}

bool World::runNext() {
  if (queue_.empty()) return false;
  Micros when = queue_.begin()->when;
  runUntil(when);
  return true;
}

std::optional<Micros> World::nextEventTime() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->when;
}

size_t World::addAfterEventHook(std::function<void()> hook) {
  size_t id = nextHook_++;
  hooks_.emplace_back(id, std::move(hook));
  return id;
}

void World::removeAfterEventHook(size_t id) {
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

void World::setRealtime(bool on) {
  // Ties the present wall time to the present world time; later waits are measured from this pair.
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
