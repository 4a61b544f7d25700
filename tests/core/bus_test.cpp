// String transfers: charged per stretch up to the next event, with each byte
// seen at the time it would have had byte by byte.
#include "sim/core/bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/core/process.h"
#include "sim/core/world.h"

namespace orvanwl {
namespace {

// Answers each read with a running count and notes the time of each access.
class TimedPorts : public PortDevice {
 public:
  explicit TimedPorts(World& world) : world_(world) {}
  uint8_t readPort(uint32_t) override {
    times.push_back(world_.now());
    return uint8_t(times.size());
  }
  void writePort(uint32_t, uint8_t value) override {
    times.push_back(world_.now());
    written.push_back(value);
  }
  std::vector<Micros> times;
  std::vector<uint8_t> written;

 private:
  World& world_;
};

// Moves a whole stretch in one call, as the card's data register does.
class CopyingPorts : public TimedPorts {
 public:
  using TimedPorts::TimedPorts;
  size_t readPortString(uint32_t, uint8_t* buffer, size_t count, const AccessClock&) override {
    stretches.push_back(count);
    for (size_t i = 0; i < count; ++i) buffer[i] = 0xAB;
    return count;
  }
  std::vector<size_t> stretches;
};

class Boundaries : public PortObserver {
 public:
  void portBoundary() override { ++count; }
  int count = 0;
};

struct BusTest : ::testing::Test {
  World world;
  Bus bus{world};
  Boundaries boundaries;
  BusTest() { bus.setObserver(&boundaries); }

  // Runs `work` as a process started at `start`.
  void inProcess(Micros start, std::function<void()> work) {
    Process p(std::move(work));
    world.at(start, [&] { p.resume(); });
    world.runUntil(start + 100'000);
    ASSERT_TRUE(p.finished());
  }
};

TEST_F(BusTest, AStretchWithNothingDueIsOneStepAndOneBoundary) {
  TimedPorts ports(world);
  bus.claimPorts(0x300, 8, ports);
  std::vector<uint8_t> buffer(100);
  Micros end = 0;
  inProcess(1000, [&] {
    bus.inString(0x304, buffer.data(), buffer.size());
    end = world.now();
  });
  EXPECT_EQ(end, 1100u);
  EXPECT_EQ(boundaries.count, 1);
  EXPECT_EQ(bus.portAccesses(), 100u);
  ASSERT_EQ(ports.times.size(), 100u);
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(ports.times[i], 1000 + i);
  EXPECT_EQ(buffer[99], 100);
}

TEST_F(BusTest, AnEventInsideSplitsTheTransferThereAndRunsBetweenTheBytes) {
  TimedPorts ports(world);
  bus.claimPorts(0x300, 8, ports);
  size_t doneWhenTheEventRan = 0;
  world.at(1040, [&] { doneWhenTheEventRan = ports.times.size(); });
  std::vector<uint8_t> bytes(100, 7);
  inProcess(1000, [&] { bus.outString(0x304, bytes.data(), bytes.size()); });
  EXPECT_EQ(doneWhenTheEventRan, 40u);  // bytes 0..39 began before 1040
  EXPECT_EQ(boundaries.count, 2);
  EXPECT_EQ(ports.times.back(), 1099u);
  EXPECT_EQ(ports.written, bytes);
  // Test code outside any process: the same bytes at the same times.
  TimedPorts direct(world);
  Bus other(world);
  other.claimPorts(0x300, 8, direct);
  Micros start = world.now();
  world.at(start + 40, [] {});
  other.outString(0x304, bytes.data(), bytes.size());
  ASSERT_EQ(direct.times.size(), 100u);
  EXPECT_EQ(direct.times[40], start + 40);
  EXPECT_EQ(world.now(), start + 100);
}

TEST_F(BusTest, ADeviceMovesAStretchInOneCopy) {
  CopyingPorts ports(world);
  bus.claimPorts(0x300, 8, ports);
  world.at(1500, [] {});
  std::vector<uint8_t> buffer(1514);
  inProcess(1000, [&] { bus.inString(0x304, buffer.data(), buffer.size()); });
  EXPECT_EQ(ports.stretches, (std::vector<size_t>{500, 1014}));
  EXPECT_EQ(world.now() >= 2514u, true);
  // Unclaimed ports read 0xFF.
  std::vector<uint8_t> none(3);
  bus.inString(0x400, none.data(), none.size());
  EXPECT_EQ(none, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
}

// The action runs before its access, also inside a string transfer a device
// copies in one go: a device that lets go of its ports there answers no more.
TEST_F(BusTest, ActionAtTheNthAccessRunsBeforeItEvenInsideAString) {
  CopyingPorts ports(world);
  bus.claimPorts(0x300, 8, ports);
  bus.in(0x300);
  bus.atPortAccess(4, [&] { bus.releasePorts(ports); });
  EXPECT_EQ(bus.in(0x300), 2);
  std::vector<uint8_t> buffer(6);
  bus.inString(0x304, buffer.data(), buffer.size());
  EXPECT_EQ(ports.stretches, (std::vector<size_t>{2}));
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xAB, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bus.portAccesses(), 8u);
  // Dropped before it falls due, it never runs.
  bus.claimPorts(0x300, 8, ports);
  bool ran = false;
  bus.atPortAccess(1, [&] { ran = true; });
  bus.atPortAccess(0, {});
  bus.out(0x300, 1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orvanwl
