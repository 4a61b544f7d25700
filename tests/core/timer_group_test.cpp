// A group of timers with one world event: its timers run where world events
// set at the same calls would have run, and a batch of changes reaches the
// world's heap once.
#include "sim/core/timer_group.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvanwl {
namespace {

// One step of a script: at world time `at` (from an event), set timer or
// event `name` to `when`, or clear it (when < 0).
struct Step {
  Micros at;
  char name;
  long when;
};

// Runs the script with the lowercase names as world events and the
// uppercase ones as timers of a group ("asGroup"), or every name as a plain
// world event; returns the order in which they ran, with their times.
std::vector<std::string> run(const std::vector<Step>& script, bool asGroup) {
  World world(1);
  TimerGroup group(world);
  std::vector<std::string> ran;
  std::vector<World::EventId> events(128, 0);
  auto note = [&](char name) {
    ran.push_back(std::string(1, name) + "@" + std::to_string(world.now()));
  };
  for (char c = 'A'; c <= 'Z'; ++c) group.bind(uint32_t(c), [&note, c] { note(c); });
  for (const Step& s : script) {
    world.at(s.at, [&, s] {
      bool timer = asGroup && s.name >= 'A' && s.name <= 'Z';
      if (timer) {
        if (s.when < 0)
          group.clear(uint32_t(s.name));
        else
          group.set(uint32_t(s.name), Micros(s.when));
        return;
      }
      if (events[size_t(s.name)] != 0) world.cancel(events[size_t(s.name)]);
      events[size_t(s.name)] = 0;
      if (s.when >= 0)
        events[size_t(s.name)] = world.at(Micros(s.when), [&, s] {
          events[size_t(s.name)] = 0;
          note(s.name);
        });
    });
  }
  world.runUntil(1000);
  return ran;
}

TEST(TimerGroup, TimersRunWhereWorldEventsWould) {
  // Ties at one time run in the order they were set, timers and events
  // mixed; a timer set again takes its new place; a cleared one never runs.
  const std::vector<std::vector<Step>> scripts = {
      {{1, 'A', 50}, {1, 'b', 50}, {1, 'C', 50}, {1, 'd', 50}},
      {{1, 'A', 50}, {2, 'b', 50}, {3, 'A', 50}, {4, 'C', 40}},
      {{1, 'A', 50}, {1, 'B', 60}, {2, 'A', -1}, {3, 'c', 60}, {4, 'D', 60}, {5, 'B', 60}},
      {{1, 'A', 10}, {1, 'B', 10}, {1, 'c', 10}, {10, 'D', 10}, {10, 'e', 10}},
      {{1, 'A', 30}, {2, 'A', 20}, {3, 'A', 40}, {4, 'B', 40}, {5, 'A', 40}},
  };
  for (size_t i = 0; i < scripts.size(); ++i)
    EXPECT_EQ(run(scripts[i], true), run(scripts[i], false)) << "script " << i;
}

TEST(TimerGroup, ABatchOfChangesReachesTheWorldOnce) {
  World world(1);
  TimerGroup group(world);
  std::vector<uint32_t> ran;
  for (uint32_t m = 0; m < 64; ++m) group.bind(m, [&ran, m] { ran.push_back(m); });
  uint64_t before = world.eventsScheduled();
  {
    TimerGroup::Hold hold(group);
    for (uint32_t m = 0; m < 64; ++m) group.set(m, 100 + (m * 7) % 13);
  }
  EXPECT_EQ(world.eventsScheduled() - before, 1u);  // the earliest timer's event
  EXPECT_EQ(world.scheduledCount(), 1u);
  before = world.eventsScheduled();
  {
    TimerGroup::Hold hold(group);
    for (uint32_t m = 0; m < 64; ++m) group.clear(m);
  }
  EXPECT_EQ(world.eventsScheduled() - before, 0u);
  EXPECT_EQ(world.scheduledCount(), 0u);
  for (uint32_t m = 0; m < 64; ++m) group.set(m, 200 + m % 3);
  EXPECT_EQ(world.scheduledCount(), 1u);
  world.runUntil(300);
  ASSERT_EQ(ran.size(), 64u);
  // By time, then in the order set.
  for (size_t i = 1; i < ran.size(); ++i) {
    bool ordered =
        ran[i - 1] % 3 < ran[i] % 3 || (ran[i - 1] % 3 == ran[i] % 3 && ran[i - 1] < ran[i]);
    EXPECT_TRUE(ordered) << ran[i - 1] << " before " << ran[i];
  }
  EXPECT_FALSE(group.isSet(0));
}

}  // namespace
}  // namespace orvanwl
