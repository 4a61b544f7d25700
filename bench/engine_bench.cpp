// The engine's costs in wall time: the port path, one full-size frame sent
// and one received through the driver and the card, and a saturated network.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/host/protocol.h"
#include "sim/card/card.h"
#include "sim/core/bus.h"
#include "sim/core/process.h"
#include "sim/core/world.h"
#include "tests/support/testbed.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"

namespace orvanwl {
namespace {

constexpr uint32_t kIoBase = 0x300;

// One port access of a computer's process to the card: the charge, the card
// and the boundary.
void PortAccess(benchmark::State& state) {
  World world;
  Bus bus(world);
  Card card(world, bus);
  card.insertDirect(kIoBase, 10);
  Process process([&] {
    for (auto _ : state) benchmark::DoNotOptimize(bus.in(kIoBase + card_port::kBank));
  });
  process.resume();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PortAccess);

// A 1514-byte string transfer out of card RAM through the data register.
void PortString1514(benchmark::State& state) {
  World world;
  Bus bus(world);
  Card card(world, bus);
  card.insertDirect(kIoBase, 10);
  std::vector<uint8_t> buffer(1514);
  Process process([&] {
    for (auto _ : state) bus.inString(kIoBase + card_port::kData, buffer.data(), buffer.size());
  });
  process.resume();
  state.SetBytesProcessed(state.iterations() * int64_t(buffer.size()));
}
BENCHMARK(PortString1514);

std::vector<uint8_t> fullSizeFrame() {
  std::vector<uint8_t> frame = {0x02, 0x4F, 0x57, 0x00, 0x00, 0x09, 0x02,
                                0x4F, 0x57, 0x00, 0x00, 0x01, 0x08, 0x00};
  for (size_t i = frame.size(); i < 1514; ++i) frame.push_back(uint8_t(i));
  return frame;
}

// An access point and a station on the air, the station connected.
struct TwoMembers {
  test::Testbed tb{test::TestbedOptions{1, 1, test::networkCard(0, 6)}};
  bool up = false;
  TwoMembers() {
    tb.addCard(test::networkCard(1, 6));
    up = tb.initializeMember(0, {10, "bench", {}, {}}).ok() &&
         tb.initializeMember(1, {0, "bench", {}, {}}).ok() &&
         tb.runUntil([&] { return tb.connected(1); }, 4'000'000);
  }
};

// One 1514-byte send from the station through the driver's send handler,
// copy-down, the air and the card's confirm.
void SendFullSize(benchmark::State& state) {
  TwoMembers net;
  if (!net.up) {
    state.SkipWithError("the station did not connect");
    return;
  }
  test::Testbed& tb = net.tb;
  std::vector<uint8_t> frame = fullSizeFrame();
  for (auto _ : state) {
    uint64_t before = tb.host().completionCount();
    SendResult r = tb.host().send(tb.id(1), PacketSpec::single(frame));
    if (r.status != NDIS_STATUS_PENDING) {
      state.SkipWithError("the driver did not take the frame");
      return;
    }
    while (tb.host().completionCount() == before) tb.run(500);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SendFullSize);

// Takes each frame whole, as a protocol does: the lookahead, then transfer
// data for the rest.
class WholeFrames : public Protocol {
 public:
  void receive(ReceiveIndication& indication) override {
    size_t rest = indication.packetSize() - indication.lookahead().size();
    if (rest != 0) indication.transferData(UINT(indication.lookahead().size()), UINT(rest));
    ++frames;
  }
  uint64_t frames = 0;
};

// One 1514-byte frame the firmware receives, through the driver's receive
// path to a protocol.
void ReceiveFullSize(benchmark::State& state) {
  test::Testbed tb;
  if (!tb.initialize().ok()) {
    state.SkipWithError("the adapter did not come up");
    return;
  }
  tb.run(300'000);
  tb.host().set(tb.id(), 0x0001010E, {0x0B, 0, 0, 0});  // directed, multicast, broadcast
  WholeFrames protocol;
  tb.host().bindProtocol(tb.id(), protocol);
  std::vector<uint8_t> body = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
  for (size_t i = body.size(); i < 1508; ++i) body.push_back(uint8_t(i));
  fw::MacAddress to = tb.firmware().stationAddress();
  fw::MacAddress from = {0x02, 0x4F, 0x57, 0x00, 0x00, 0x09};
  for (auto _ : state) {
    uint64_t before = protocol.frames;
    tb.firmware().injectReceive(to, from, body);
    while (protocol.frames == before) tb.run(1000);
  }
  tb.host().unbindProtocol(tb.id(), protocol);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReceiveFullSize);

// A station saturating its access point with 1514-byte frames: world
// seconds per wall second is the figure.
void SaturatedNetwork(benchmark::State& state) {
  const char* text = R"({"duration": "13s", "seed": 3, "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "b"}},
      {"name": "sta", "config": {"NetworkName": "b"}}],
    "traffic": [{"name": "up", "kind": "saturate", "from": "sta", "to": "ap", "start": "3s"}]})";
  sim::LoadedScenario loaded = sim::loadScenarioText(text, "bench.json", ".");
  if (!loaded.scenario) {
    state.SkipWithError("the scenario is not valid");
    return;
  }
  double worldSeconds = 0;
  for (auto _ : state) {
    sim::RunReport report = sim::runScenario(*loaded.scenario, sim::RunOptions{});
    worldSeconds += double(report.duration) / 1e6;
  }
  state.counters["world_s_per_wall_s"] =
      benchmark::Counter(worldSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(SaturatedNetwork)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvanwl

BENCHMARK_MAIN();
