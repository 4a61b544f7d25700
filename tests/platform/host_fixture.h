// A computer with the fake driver loaded, and a device that records the port
// accesses it answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/host.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"
#include "tests/platform/fake_driver.h"

namespace orvanwl::testing {

// Answers reads with `value` and records every access with its time.
class RecordingPorts : public PortDevice {
 public:
  struct Access {
    Micros time;
    uint32_t offset;
    bool write;
    uint8_t value;
    bool operator==(const Access&) const = default;
  };
  explicit RecordingPorts(World& world) : world_(world) {}
  uint8_t readPort(uint32_t offset) override {
    accesses.push_back({.time = world_.now(), .offset = offset, .write = false, .value = value});
    return value;
  }
  void writePort(uint32_t offset, uint8_t v) override {
    accesses.push_back({.time = world_.now(), .offset = offset, .write = true, .value = v});
  }
  uint8_t value = 0x5A;
  std::vector<Access> accesses;

 private:
  World& world_;
};

class HostTest : public ::testing::Test {
 protected:
  static constexpr UINT kPorts = 0x300;
  static constexpr uint32_t kIrq = 10;

  HostTest() {
    FakeDriver::get() = FakeDriver{};
    bus.claimPorts(kPorts, 0x40, ports);
  }
  // The fake's handlers may hold lambdas over this test's members.
  ~HostTest() override { FakeDriver::get() = FakeDriver{}; }

  FakeDriver& driver() { return FakeDriver::get(); }
  FakeAdapter& fake(size_t i = 0) { return *driver().adapters.at(i); }

  // Loads the fake driver and adds one adapter, which must initialize.
  AdapterId start(AdapterSetup setup = {}) {
    EXPECT_EQ(host.loadDriver(FakeDriverEntry), STATUS_SUCCESS);
    AddAdapterResult added = host.addAdapter(std::move(setup));
    EXPECT_EQ(added.status, NDIS_STATUS_SUCCESS);
    return added.id;
  }

  // Runs `body` inside the fake's query handler (a driver context).
  void inHandler(AdapterId id, std::function<void()> body) {
    driver().query = [body](FakeAdapter&, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
      body();
      return NDIS_STATUS_SUCCESS;
    };
    host.query(id, 0, 0);
    driver().query = nullptr;
  }

  PUCHAR port(uint32_t offset) {
    return reinterpret_cast<PUCHAR>(static_cast<uintptr_t>(kPorts + offset));
  }

  World world;
  Bus bus{world};
  RecordingPorts ports{world};
  Host host{world, bus, 1};
};

}  // namespace orvanwl::testing
