// The world's scheduler with processes: each keeps its own clock, charges its
// own time, stops at events, and runs ahead of another by less than the
// coupling delay; named random streams.
#include "sim/core/world.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/process.h"

namespace orvanwl {
namespace {

TEST(RandomStreams, EachPurposeAndNodeDrawsOnItsOwn) {
  World a(7), b(7), other(8);
  std::vector<uint64_t> first;
  for (int i = 0; i < 4; ++i) first.push_back(a.stream("backoff", 1).next());
  // Draws on other streams in between shift nothing of this one.
  for (int i = 0; i < 4; ++i) {
    b.stream("loss", 1).next();
    b.stream("backoff", 2).next();
    EXPECT_EQ(b.stream("backoff", 1).next(), first[size_t(i)]);
  }
  EXPECT_NE(a.stream("backoff", 2).next(), World(7).stream("backoff", 1).next());
  EXPECT_NE(a.stream("loss", 1).next(), World(7).stream("backoff", 1).next());
  EXPECT_NE(other.stream("backoff", 1).next(), first[0]);
  // Bounded and unit draws stay in range.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LE(a.stream("x").upTo(31), 31u);
    double u = a.stream("y").unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(Processes, SuspendResumeAndWhatEscapes) {
  std::vector<std::string> seen;
  Process p([&] {
    seen.push_back(Process::current() != nullptr ? "in" : "out");
    Process::current()->suspend();
    seen.push_back("again");
    throw std::runtime_error("escaped");
  });
  EXPECT_EQ(Process::current(), nullptr);
  p.resume();
  EXPECT_EQ(seen, (std::vector<std::string>{"in"}));
  EXPECT_FALSE(p.finished());
  EXPECT_THROW(p.resume(), std::runtime_error);
  EXPECT_TRUE(p.finished());
  EXPECT_EQ(seen.back(), "again");
  EXPECT_THROW(p.suspend(), std::logic_error);  // not from outside
}

TEST(Processes, AProcessSuspendedInTheMiddleIsUnwoundWhenDestroyed) {
  bool unwound = false;
  {
    struct Flag {
      bool& flag;
      ~Flag() { flag = true; }
    };
    auto p = std::make_unique<Process>([&] {
      Flag f{unwound};
      Process::current()->suspend();
    });
    p->resume();
    EXPECT_FALSE(unwound);
  }
  EXPECT_TRUE(unwound);
}

// A process that charges `steps` times `cost` and notes its clock at each end.
struct Charger {
  Charger(World& world, int steps, Micros cost)
      : process([this, &world, steps, cost] {
          started = world.now();
          for (int i = 0; i < steps; ++i) world.charge(cost);
          ended = world.now();
        }) {}
  Micros started = 0, ended = 0;
  Process process;
};

TEST(ProcessClocks, AChargeThatReachesNoEventIsOneStep) {
  World world;
  Charger c(world, 1000, 1);
  world.at(0, [&] { c.process.resume(); });
  world.runUntil(10);
  // The whole run was one event: the process never gave the processor back.
  EXPECT_TRUE(c.process.finished());
  EXPECT_EQ(c.ended, 1000u);
  EXPECT_EQ(world.scheduledCount(), 0u);
}

TEST(ProcessClocks, EventsInsideAChargeRunAtTheirOwnTimes) {
  World world;
  Charger c(world, 100, 10);  // 0 .. 1000
  std::vector<Micros> at;
  for (Micros t : {105u, 500u, 999u}) world.at(t, [&] { at.push_back(world.now()); });
  world.at(0, [&] { c.process.resume(); });
  world.runUntil(2000);
  EXPECT_EQ(at, (std::vector<Micros>{105, 500, 999}));
  EXPECT_EQ(c.ended, 1000u);
}

TEST(ProcessClocks, TwoBusyProcessesEachTakeTheirOwnTime) {
  for (Micros coupling : {Micros{0}, Micros{192}}) {
    SCOPED_TRACE("coupling " + std::to_string(coupling));
    World world;
    world.setCouplingDelay(coupling);
    Charger a(world, 400, 1), b(world, 150, 2);
    world.at(100, [&] { a.process.resume(); });
    world.at(150, [&] { b.process.resume(); });
    // A third party's events keep falling inside both.
    for (Micros t = 0; t < 1000; t += 37) world.at(t, [] {});
    world.runUntil(2000);
    EXPECT_EQ(a.ended - a.started, 400u);
    EXPECT_EQ(b.ended - b.started, 300u);
    EXPECT_EQ(a.started, 100u);
    EXPECT_EQ(b.started, 150u);
  }
}

TEST(ProcessClocks, AProcessRunsAheadOfAnotherByLessThanTheCoupling) {
  struct Case {
    Micros coupling;
    Micros aheadWhenTheOtherRuns;  // a's clock when b's time comes
  };
  for (Case c : {Case{.coupling = 0, .aheadWhenTheOtherRuns = 9},
                 Case{.coupling = 50, .aheadWhenTheOtherRuns = 59}}) {
    SCOPED_TRACE("coupling " + std::to_string(c.coupling));
    World world;
    world.setCouplingDelay(c.coupling);
    Micros aClock = 0, aClockWhenBRan = 0;
    Process b([&] {
      world.charge(10);
      aClockWhenBRan = aClock;
    });
    Process a([&] {
      for (int i = 0; i < 100; ++i) {
        world.charge(1);
        aClock = world.now();
      }
    });
    world.at(0, [&] { b.resume(); });
    world.at(0, [&] { a.resume(); });
    world.runUntil(1000);
    EXPECT_EQ(aClockWhenBRan, c.aheadWhenTheOtherRuns);
    EXPECT_EQ(aClock, 100u);
  }
}

TEST(ProcessClocks, AWokenProcessNeverRunsBeforeItsOwnTime) {
  World world;
  world.setCouplingDelay(1000);
  Micros wokenAt = 0;
  Process sleeper([&] {
    world.charge(500);  // ahead of the other process, which waits at 10
    world.park();
    Process::current()->suspend();
    wokenAt = world.now();
  });
  Process other([&] {
    world.charge(10);
    world.wake(sleeper);  // at 10, before the sleeper's own time
  });
  world.at(0, [&] { other.resume(); });
  world.at(0, [&] { sleeper.resume(); });
  world.runUntil(1000);
  EXPECT_EQ(wokenAt, 500u);
}

TEST(ProcessClocks, TheEventLoopIsNotForProcesses) {
  World world;
  bool refused = false;
  Process p([&] {
    try {
      world.runUntil(10);
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  p.resume();
  EXPECT_TRUE(refused);
}

// A stand-in for outside input: it reports input at the waits it is told
// to, and its delivery schedules work at the world's time then.
class ScriptedWait final : public WallWait {
 public:
  ScriptedWait(World& world, std::vector<bool> inputs)
      : world_(world), inputs_(std::move(inputs)) {}
  bool wait(int64_t) override {
    ++waits_;
    if (inputs_.empty()) return false;
    bool input = inputs_.front();
    inputs_.erase(inputs_.begin());
    return input;
  }
  void deliver() override {
    Micros at = world_.now();
    world_.at(at, [this, at] { ran.push_back({"input", at, world_.now()}); });
  }
  struct Ran {
    std::string what;
    Micros arrival, ranAt;
  };
  std::vector<Ran> ran;
  int waits_ = 0;

 private:
  World& world_;
  std::vector<bool> inputs_;
};

TEST(RealTime, InputRunsAtItsArrivalBeforeWhatWasDueLater) {
  World world;
  world.at(100, [] {});
  world.runUntil(100);
  ScriptedWait input(world, {true, false, true});
  world.setWallWait(&input);
  world.setRealtime(true);
  std::vector<Micros> due;
  world.at(world.now() + 5'000'000, [&] { due.push_back(world.now()); });
  // The wait for the event 5 s ahead ends with input: it runs at its
  // arrival, which is no earlier than the last event and no later than what
  // was due; then the world waits again (here: input once more) before the
  // due event runs at its own time.
  world.runUntil(world.now() + 6'000'000);
  world.setRealtime(false);
  ASSERT_EQ(input.ran.size(), 2u);
  EXPECT_GE(input.ran[0].arrival, 100u);
  EXPECT_LE(input.ran[0].arrival, 5'000'100u);
  EXPECT_EQ(input.ran[0].ranAt, input.ran[0].arrival);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], 5'000'100u);
  EXPECT_GE(input.ran[1].arrival, input.ran[0].arrival);
  EXPECT_LE(input.ran[1].arrival, 5'000'100u);
  EXPECT_EQ(world.now(), 6'000'100u);
  // Not real-time: the wait is never asked.
  int waits = input.waits_;
  world.at(world.now() + 10, [] {});
  world.runUntil(world.now() + 20);
  EXPECT_EQ(input.waits_, waits);
}

}  // namespace
}  // namespace orvanwl
