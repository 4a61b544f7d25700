// The loop a paced run waits on: ready input ends a wait at once and is
// handed over by deliver(); an interrupt ends a wait with nothing to hand
// over; a free-running run's poll() never waits.
#include "tools/orvanwl-sim/network/wall_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace orvanwl::sim {
namespace {

int64_t farAhead() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             (std::chrono::steady_clock::now() + std::chrono::hours(1)).time_since_epoch())
      .count();
}

struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void put(const std::string& text) const {
    ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size()));
  }
  std::string take() const {
    char buffer[64];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }
};

TEST(WallLoop, ReadyInputEndsAWaitAndIsDelivered) {
  WallLoop loop;
  Pipe a, b;
  std::string got;
  loop.watch(a.fds[0], [&] { got += "a:" + a.take() + " "; });
  loop.watch(b.fds[0], [&] { got += "b:" + b.take() + " "; });
  EXPECT_FALSE(loop.poll());
  b.put("x");
  EXPECT_TRUE(loop.wait(farAhead()));  // an hour ahead, but input is there
  EXPECT_EQ(got, "");
  loop.deliver();
  EXPECT_EQ(got, "b:x ");
  a.put("y");
  EXPECT_TRUE(loop.poll());
  EXPECT_EQ(got, "b:x a:y ");
  // Unwatched: its input no longer reaches anyone.
  loop.unwatch(a.fds[0]);
  a.put("z");
  EXPECT_FALSE(loop.poll());
  EXPECT_EQ(got, "b:x a:y ");
}

TEST(WallLoop, AnInterruptEndsAWaitWithNothingToDeliver) {
  WallLoop loop;
  Pipe a;
  int calls = 0;
  loop.watch(a.fds[0], [&] { ++calls; });
  loop.interrupt();
  EXPECT_TRUE(loop.wait(farAhead()));
  loop.deliver();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(loop.wait(0));  // due long ago, nothing ready: no wait at all
}

}  // namespace
}  // namespace orvanwl::sim
