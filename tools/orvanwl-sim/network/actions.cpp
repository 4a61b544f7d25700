/*
 * Wraps an action in one world event that moves it on to its host or calls it directly.
 */
#include "tools/orvanwl-sim/network/actions.h"

#include <algorithm>

namespace orvanwl::sim {

void Actions::at(Micros when, Host* host, std::function<void()> action) {
  world_.at(std::max(when, world_.now()), [host, action = std::move(action)]() mutable {
    if (host != nullptr)
      host->post(std::move(action));
    else
      action();
  });
}

}  // namespace orvanwl::sim
