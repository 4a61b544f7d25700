#include "tools/orvanwl-sim/actions.h"

#include <algorithm>

namespace orvanwl::sim {

void Actions::at(Micros when, Host* host, std::function<void()> action, bool exclusive) {
  world_.at(std::max(when, world_.now()),
            [this, host, exclusive, action = std::move(action)]() mutable {
              attempt(host, std::move(action), exclusive);
            });
}

void Actions::attempt(Host* host, std::function<void()> action, bool exclusive) {
  bool busy = exclusive ? anyBusy_() : host != nullptr && host->inHandler();
  if (busy) {
    world_.after(kBusyRetry, [this, host, exclusive, action = std::move(action)]() mutable {
      attempt(host, std::move(action), exclusive);
    });
    return;
  }
  action();
}

}  // namespace orvanwl::sim
