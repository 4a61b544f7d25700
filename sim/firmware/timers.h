// Scheduled work of one owner on the world clock, cancelled together: when
// the card's processor is held in reset, when the firmware hangs, and when the
// owner goes away.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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
  size_t pending() const { return live_; }

 private:
  World& world_;
  // Each scheduled action in a slot of its own, reused once it is done; the
  // world's event names only the slot (and its generation), so scheduling
  // allocates nothing beyond the action itself.
  struct Slot {
    World::EventId event = 0;
    uint32_t generation = 0;
    bool live = false;
    std::function<void()> action;
  };
  void fire(uint32_t slot, uint32_t generation);

  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  size_t live_ = 0;
};

}  // namespace orvanwl::fw
