#include "sim/firmware/timers.h"

namespace orvanwl::fw {

void Timers::after(Micros delay, std::function<void()> action) {
  uint64_t token = nextToken_++;
  World::EventId id = world_.after(delay, [this, token, action = std::move(action)] {
    scheduled_.erase(token);
    action();
  });
  scheduled_[token] = id;
}

void Timers::cancelAll() {
  auto scheduled = std::move(scheduled_);
  scheduled_.clear();
  for (auto& [token, id] : scheduled) world_.cancel(id);
}

}  // namespace orvanwl::fw
