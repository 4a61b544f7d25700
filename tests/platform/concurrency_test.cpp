// Several computers in one world run concurrently: each on its own process,
// at its own time. One computer's handler never runs nested in another's
// port access, so neither stretches the other's time, and each sees its own
// image of the driver's globals across every switch.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/host.h"
#include "tests/platform/fake_driver.h"
#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

// A global of "the driver", kept per computer.
int driverGlobal = 0;

struct Computer {
  explicit Computer(World& world) : bus(world), ports(world), host(world, bus, 1) {
    bus.claimPorts(0x300, 0x40, ports);
    host.keepDriverDataPerHost(&driverGlobal, sizeof driverGlobal);
  }
  Bus bus;
  RecordingPorts ports;
  Host host;
  AdapterId id = 0;
};

struct Span {
  Micros entered = 0;
  Micros left = 0;
  int globalAtEntry = -1;
  int globalAtExit = -1;
};

class Concurrency : public ::testing::Test {
 protected:
  Concurrency() {
    FakeDriver::get() = FakeDriver{};
    for (auto& c : computers) {
      c = std::make_unique<Computer>(world);
      EXPECT_EQ(c->host.loadDriver(FakeDriverEntry), STATUS_SUCCESS);
      c->id = c->host.addAdapter({}).id;
    }
  }
  ~Concurrency() override { FakeDriver::get() = FakeDriver{}; }

  World world;
  std::unique_ptr<Computer> computers[2];
};

TEST_F(Concurrency, OverlappingHandlersEachTakeOnlyTheirOwnPortTime) {
  FakeDriver& driver = FakeDriver::get();
  ASSERT_EQ(driver.adapters.size(), 2u);
  FakeAdapter* first = driver.adapters[0].get();
  Span spans[2];
  // Computer 0: 500 single accesses and a 300-byte string; computer 1: 200
  // and 100. Each sets the driver's global to its own number first.
  driver.query = [&](FakeAdapter& f, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    int n = &f == first ? 0 : 1;
    Span& s = spans[n];
    s.entered = world.now();
    s.globalAtEntry = driverGlobal;
    driverGlobal = 100 + n;
    auto port = reinterpret_cast<PUCHAR>(uintptr_t{0x300});
    for (int i = 0; i < (n == 0 ? 500 : 200); ++i) READ_PORT_UCHAR(port);
    UCHAR buffer[300];
    READ_PORT_BUFFER_UCHAR(port, buffer, n == 0 ? 300 : 100);
    s.globalAtExit = driverGlobal;
    s.left = world.now();
    return NDIS_STATUS_SUCCESS;
  };
  Micros t = world.now() + 1000;
  // Both are asked at the same world time, by a party outside both.
  world.at(t, [&] {
    for (auto& c : computers) c->host.post([&c] { c->host.query(c->id, 1, 0); });
  });
  // Another device's events keep falling inside both handlers.
  for (Micros k = 0; k < 200; ++k) world.at(t + 7 * k, [] {});
  world.runUntil(t + 5000);

  EXPECT_EQ(spans[0].entered, t);
  EXPECT_EQ(spans[1].entered, t);
  EXPECT_EQ(spans[0].left - spans[0].entered, 800u);
  EXPECT_EQ(spans[1].left - spans[1].entered, 300u);
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(spans[n].globalAtEntry, 0) << n;  // each computer's own image
    EXPECT_EQ(spans[n].globalAtExit, 100 + n) << n;
  }
  // Each computer's device saw its own accesses only, each at its own time.
  EXPECT_EQ(computers[0]->ports.accesses.size(), 800u);
  EXPECT_EQ(computers[1]->ports.accesses.size(), 300u);
  EXPECT_EQ(computers[1]->ports.accesses.back().time, t + 299);
}

TEST_F(Concurrency, CallsFromAnEventOrAnotherComputerArePostedNotMade) {
  bool refused = false;
  world.at(world.now() + 10, [&] {
    try {
      computers[0]->host.query(computers[0]->id, 1, 0);
    } catch (const std::logic_error&) {
      refused = true;
    }
  });
  world.runUntil(world.now() + 100);
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace orvanwl::testing
