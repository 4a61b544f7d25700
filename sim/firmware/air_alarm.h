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
  void set(Micros delay, std::function<void()> action) {
    cancel();
    id_ = world_.after(delay, [this, action = std::move(action)] {
      id_ = 0;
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
};

}  // namespace orvanwl::fw::air
