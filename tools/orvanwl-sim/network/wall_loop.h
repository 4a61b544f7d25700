// What a paced run waits on between world events: the wall clock and the
// file descriptors of whatever joins the run from outside the world (TAP
// devices, a control socket). One epoll set; an eventfd lets a signal
// handler cut a wait short.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/core/world.h"

namespace orvanwl::sim {

class WallLoop final : public WallWait {
 public:
  WallLoop();
  ~WallLoop() override;
  WallLoop(const WallLoop&) = delete;
  WallLoop& operator=(const WallLoop&) = delete;

  // Calls onReady from deliver() (or poll()) while fd is readable.
  void watch(int fd, std::function<void()> onReady);
  void unwatch(int fd);
  // Cuts the current or next wait short. Safe in a signal handler.
  void interrupt();

  // Hands over whatever input is ready now, without waiting (a run that is
  // not paced looks between chunks of world time); true when there was any.
  bool poll();

  bool wait(int64_t dueNs) override;
  void deliver() override;

 private:
  bool collect(int64_t timeoutNs);

  int epoll_ = -1;
  int wake_ = -1;
  std::map<int, std::function<void()>> watched_;
  std::vector<int> ready_;
};

}  // namespace orvanwl::sim
