// Scheduled work of one owner on the world clock, cancelled together: when
// the card's processor is held in reset, when the firmware hangs, and when the
// owner goes away.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "sim/core/world.h"

namespace orvanwl::fw {

class Timers {
 public:
  explicit Timers(World& world) : world_(world) {}
  ~Timers() { cancelAll(); }
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  World& world() { return world_; }
  void after(Micros delay, std::function<void()> action);
  void cancelAll();
  size_t pending() const { return scheduled_.size(); }

 private:
  World& world_;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, World::EventId> scheduled_;
};

}  // namespace orvanwl::fw
