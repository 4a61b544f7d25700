/*
 * Runs delayed actions from reusable slots: after fills one and books a world event naming it,
 * fire empties it and runs the action, and cancelAll empties those still live.
 */
#include "sim/firmware/timers.h"

namespace orvanwl::fw {

void Timers::after(Micros delay, std::function<void()> action) {
  uint32_t slot;
  if (freeSlots_.empty()) {
    slot = uint32_t(slots_.size());
    slots_.emplace_back();
  } else {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  Slot& s = slots_[slot];
  s.live = true;
  s.action = std::move(action);
  uint32_t generation = ++s.generation;
  ++live_;
  s.event = world_.after(delay, [this, slot, generation] { fire(slot, generation); });
}

void Timers::fire(uint32_t slot, uint32_t generation) {
  Slot& s = slots_[slot];
  // A reused slot carries a new generation, so an event from an earlier use cannot run the newer
  // action.
  if (!s.live || s.generation != generation) return;
  // Moved out first, since running it may grow slots_ and invalidate s.
  std::function<void()> action = std::move(s.action);
  s.action = nullptr;
  s.live = false;
  --live_;
  freeSlots_.push_back(slot);
  action();  // may schedule again, into this very slot
}

void Timers::cancelAll() {
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!s.live) continue;
    s.live = false;
    s.action = nullptr;
    --live_;
    freeSlots_.push_back(i);
    world_.cancel(s.event);
  }
}

}  // namespace orvanwl::fw
