// World time as the driver spends it: port accesses, stalls, and the events
// that fall due meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(HostTest, EveryPortAccessCostsOneMicrosecond) {
  AdapterId id = start();
  Micros before = 0;
  Micros after = 0;
  inHandler(id, [&] {
    before = world.now();
    READ_PORT_UCHAR(port(0));
    WRITE_PORT_UCHAR(port(1), 0x12);
    UCHAR buffer[5] = {1, 2, 3, 4, 5};
    WRITE_PORT_BUFFER_UCHAR(port(4), buffer, 5);
    READ_PORT_BUFFER_UCHAR(port(4), buffer, 3);
    after = world.now();
  });
  // One read, one write, five bytes out and three bytes in: 1 + 1 + 5 + 3 = 10.
  EXPECT_EQ(after - before, 10u);
  ASSERT_EQ(ports.accesses.size(), 10u);
  EXPECT_EQ(ports.accesses[0],
            (RecordingPorts::Access{.time = before, .offset = 0, .write = false, .value = 0x5A}));
  EXPECT_EQ(ports.accesses[1], (RecordingPorts::Access{
                                   .time = before + 1, .offset = 1, .write = true, .value = 0x12}));
  // Entries 2 to 6 are the five bytes written from the buffer, so entry 6 is the last of them.
  EXPECT_EQ(ports.accesses[6].time, before + 6);  // one string access per byte
}

TEST_F(HostTest, StallChargesItsLengthAndRunsWhatFallsDueInOrder) {
  AdapterId id = start();
  std::vector<std::string> order;
  std::vector<Micros> seen;
  auto note = [&](const char* what) {
    order.push_back(what);
    seen.push_back(world.now());
  };
  Micros base = 0;
  Micros afterStall = 0;
  inHandler(id, [&] {
    base = world.now();
    // The later event is scheduled between the two that share a time. The order that comes out
    // must follow the due time first, then the order of scheduling.
    world.at(base + 10, [&] { note("first at 10"); });
    world.at(base + 30, [&] { note("at 30"); });
    world.at(base + 10, [&] { note("second at 10"); });
    // Twenty microseconds reach past base + 10 but not base + 30, so two events run inside the
    // stall and the third stays pending.
    KeStallExecutionProcessor(20);
    afterStall = world.now();
  });
  EXPECT_EQ(afterStall, base + 20);
  EXPECT_THAT(order, ElementsAre("first at 10", "second at 10"));
  EXPECT_THAT(seen, ElementsAre(base + 10, base + 10));
  host.run(50);
  EXPECT_THAT(order, ElementsAre("first at 10", "second at 10", "at 30"));
  // The event sees its own due time, not the end of the run that reached it.
  EXPECT_EQ(seen.back(), base + 30);
}

TEST_F(HostTest, RunLetsTimePassToTheEnd) {
  start();
  Micros t0 = world.now();
  // `run` takes a length of time, while `runUntil` takes a point in world time.
  host.run(1234);
  EXPECT_EQ(world.now(), t0 + 1234);
  host.runUntil(t0 + 5000);
  EXPECT_EQ(world.now(), t0 + 5000);
}

}  // namespace
}  // namespace orvanwl::testing
