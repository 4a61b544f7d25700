/*
 * Waits in epoll for readable descriptors until a steady-clock deadline, then runs their
 * callbacks. The work is in two steps: wait only collects ready descriptors, and deliver runs the
 * callbacks, so the caller decides when they run; poll does both without blocking. interrupt ends
 * a wait through an eventfd registered in the same epoll set.
 */
#include "tools/orvanwl-sim/network/wall_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace orvanwl::sim {

namespace {

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

WallLoop::WallLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) fail("epoll_create1");
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    close(epoll_);
    fail("eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    close(wake_);
    close(epoll_);
    fail("epoll_ctl");
  }
}

WallLoop::~WallLoop() {
  close(wake_);
  close(epoll_);
}

void WallLoop::watch(int fd, std::function<void()> onReady) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  // Adding a descriptor that is already registered fails here, before its stored callback could be
  // replaced.
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) fail("epoll_ctl");
  watched_[fd] = std::move(onReady);
}

void WallLoop::unwatch(int fd) {
  if (watched_.erase(fd) == 0) return;
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  // Without this, readiness already collected could reach a new watch that reuses the same
  // descriptor number.
  std::erase(ready_, fd);
}

void WallLoop::interrupt() {
  uint64_t one = 1;
  // A full counter already wakes the wait; nothing else can go wrong here.
  [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

bool WallLoop::collect(int64_t timeoutNs) {
  epoll_event events[16];
  timespec timeout{time_t(timeoutNs / 1'000'000'000), long(timeoutNs % 1'000'000'000)};
  int n = epoll_pwait2(epoll_, events, 16, &timeout, nullptr);
  if (n < 0 && errno == ENOSYS) {
    // Kernels before 5.11 wait in milliseconds only (rounded up).
    n = epoll_wait(epoll_, events, 16, int((timeoutNs + 999'999) / 1'000'000));
  }
  if (n < 0) {
    if (errno == EINTR) return true;  // a signal: let the run look at it
    fail("epoll_wait");
  }
  bool woke = false;
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    woke = true;
    if (fd == wake_) {
      uint64_t count;
      // Reading resets the counter; otherwise the level-triggered eventfd would end every
      // following wait at once.
      [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
      continue;
    }
    ready_.push_back(fd);
  }
  return woke;
}

bool WallLoop::wait(int64_t dueNs) {
  int64_t leftNs = dueNs - steadyNowNs();
  // A deadline already past becomes a zero timeout, which still collects what is ready.
  return collect(leftNs > 0 ? leftNs : 0);
}

void WallLoop::deliver() {
  std::vector<int> ready;
  // Taking the list first lets callbacks change ready_ freely; anything collected meanwhile waits
  // for the next deliver.
  ready.swap(ready_);
  for (int fd : ready) {
    auto it = watched_.find(fd);
    if (it == watched_.end()) continue;  // unwatched by an earlier callback
    auto onReady = it->second;           // a callback may unwatch itself
    onReady();
  }
}

bool WallLoop::poll() {
  if (!collect(0)) return false;
  deliver();
  return true;
}

}  // namespace orvanwl::sim
