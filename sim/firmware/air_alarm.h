// One pending action on the world clock that its owner re-arms or cancels: the MAC engine's
// timeouts, dwell times and beacon instants.
#pragma once

#include <functional>
#include <utility>

#include "sim/core/world.h"

namespace orvanwl::fw::air {

class Alarm {
 public:
  explicit Alarm(World& world) : world_(world) {}
  ~Alarm() { cancel(); }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // Replaces whatever was pending with `action`, `delay` microseconds from now.
  // The action stays with the alarm and the world's event holds only the alarm,
  // so setting one takes no allocation for the event's own closure; the action
  // runs from a copy of its own, free to set the alarm again.
  void set(Micros delay, std::function<void()> action) {
    cancel();
    action_ = std::move(action);
    id_ = world_.after(delay, [this] {
      id_ = 0;
      std::function<void()> action = std::move(action_);
      action();
    });
  }
  void cancel() {
    if (id_ != 0) world_.cancel(id_);
    id_ = 0;
  }
  bool pending() const { return id_ != 0; }

 private:
  World& world_;
  World::EventId id_ = 0;
  std::function<void()> action_;
};

}  // namespace orvanwl::fw::air
