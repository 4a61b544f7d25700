// Runs of whole scenarios: repeatable from the seed, the driver's rules seen
// per computer, and the capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/wall_loop.h"
#include "tools/orvanwl-sim/report/json_report.h"
#include "tools/orvanwl-sim/run/progress_pacer.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {
namespace {

Scenario scenarioOf(const std::string& text) {
  LoadedScenario loaded = loadScenarioText(text, "test.json", ".");
  if (!loaded.scenario) throw std::runtime_error(loaded.errors.front());
  return *loaded.scenario;
}

// The summary without what measures the run itself.
std::string summary(const Scenario& scenario) {
  nlohmann::json j = nlohmann::json::parse(reportJson(runScenario(scenario, RunOptions{})));
  j.erase("wall");
  return j.dump();
}

// A stop as a signal makes it: asked for at the run's `look`-th look (the
// runner looks once per chunk of world time), none when `look` is 0.
std::function<std::optional<std::string>()> stopAtLook(int look, std::string why) {
  if (look == 0) return {};
  return [asked = 0, look, why = std::move(why)]() mutable -> std::optional<std::string> {
    if (++asked < look) return std::nullopt;
    return why;
  };
}

TEST(Run, TheSameSeedGivesTheSameSummary) {
  LoadedScenario loaded = loadScenario(std::nullopt);
  ASSERT_TRUE(loaded.scenario);
  std::string first = summary(*loaded.scenario);
  EXPECT_EQ(summary(*loaded.scenario), first);
  Scenario reseeded = *loaded.scenario;
  reseeded.seed = 99;
  EXPECT_NE(summary(reseeded), first);
  EXPECT_NE(first.find("\"passed\":true"), std::string::npos);
}

// A multiprocessor computer takes one adapter: the driver's adapter list is
// that computer's, not shared with the others.
// Joins a run from outside: input it finds ready is handed over between
// chunks of world time in a free-running run, and it is ended once.
class PipeInput final : public RunExtension {
 public:
  void started(Network& network, WallLoop& loop, Timeline&) override {
    ASSERT_EQ(pipe(fds_), 0);
    world_ = &network.world();
    loop_ = &loop;
    loop.watch(fds_[0], [this] {
      char c;
      ASSERT_EQ(read(fds_[0], &c, 1), 1);
      arrivals.push_back(world_->now());
      if (arrivals.size() < 3) {
        ASSERT_EQ(write(fds_[1], "x", 1), 1);
      }
    });
    ASSERT_EQ(write(fds_[1], "x", 1), 1);
  }
  void finished() override {
    ++finishes;
    loop_->unwatch(fds_[0]);
    close(fds_[0]);
    close(fds_[1]);
  }
  std::vector<Micros> arrivals;
  int finishes = 0;

 private:
  int fds_[2] = {-1, -1};
  World* world_ = nullptr;
  WallLoop* loop_ = nullptr;
};

TEST(Run, OutsideInputReachesAFreeRunningRunBetweenChunks) {
  Scenario s = scenarioOf(R"({"duration": 1, "adapters": [{"name": "a"}]})");
  PipeInput input;
  RunOptions options;
  options.extensions = {&input};
  RunReport report = runScenario(s, options);
  EXPECT_FALSE(report.aborted);
  EXPECT_EQ(input.finishes, 1);
  EXPECT_EQ(input.arrivals, (std::vector<Micros>{100'000, 200'000, 300'000}));
}

// The scenario's texts reach the timeline as SSIDs do: escape sequences in a
// description or a configuration string are shown, not obeyed. The
// description stands on its own line, so its quotation marks stay.
TEST(Run, ShowsTheScenariosTextsEscaped) {
  Scenario s = scenarioOf(R"({"duration": "100ms",
      "description": "\u001b[2Jcleared\u001b]0;title\u0007 \"quoted\" back\\slash caf\u00e9",
      "adapters": [{"name": "a", "config": {"NetworkName": "x\u001b[31my"}}]})");
  std::ostringstream out;
  RunOptions options;
  options.out = &out;
  runScenario(s, options);
  std::string text = out.str();
  EXPECT_NE(
      text.find("\n\\x1b[2Jcleared\\x1b]0;title\\x07 \"quoted\" back\\x5cslash caf\\xc3\\xa9\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("; NetworkName \"x\\x1b[31my\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
}

TEST(Run, OneAdapterPerMultiprocessorComputer) {
  Scenario s = scenarioOf(R"({"duration": "1s", "adapters": [
      {"name": "first", "host": "smp", "processors": 2},
      {"name": "second", "host": "smp", "processors": 2, "card": {"ioBase": "0x340", "irq": 11}},
      {"name": "elsewhere", "host": "other", "processors": 2}]})");
  RunReport report = runScenario(s, RunOptions{});
  ASSERT_FALSE(report.aborted) << *report.aborted;
  EXPECT_EQ(report.adapter("first")->state, "disconnected");  // up, with no network to join
  EXPECT_EQ(report.adapter("elsewhere")->state, "disconnected");
  const AdapterReport* second = report.adapter("second");
  EXPECT_EQ(second->state, "initialize failed");
  ASSERT_EQ(second->errorLog.size(), 1u);
  EXPECT_EQ(second->errorLog[0].code, 0xC0001391u);
  EXPECT_EQ(second->errorLog[0].values, std::vector<uint32_t>{0xC0001391u});
  EXPECT_TRUE(report.adapter("first")->leftAtHalt.empty());
}

// An access point and 99 stations all started at the same world time: each
// computer brings its card up at its own time, none waits for another, and
// every station connects.
TEST(Run, AHundredAdaptersStartedTogetherAllConnect) {
  std::string adapters =
      R"({"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "crowd"}})";
  for (int i = 1; i <= 99; ++i)
    adapters +=
        R"(, {"name": "sta)" + std::to_string(i) + R"(", "config": {"NetworkName": "crowd"}})";
  Scenario s = scenarioOf(R"({"duration": "4s", "adapters": [)" + adapters + "]}");
  RunReport report = runScenario(s, RunOptions{});
  ASSERT_FALSE(report.aborted) << *report.aborted;
  size_t connected = 0;
  for (const AdapterReport& a : report.adapters) connected += a.state == "connected";
  EXPECT_EQ(connected, 100u);
  // Every bring-up took the same world time as a lone adapter's.
  for (const TimelineEvent& e : report.timeline) {
    if (e.text.rfind("adapter up:", 0) == 0) {
      EXPECT_LT(e.time, 300'000u) << e.adapter;
    }
  }
  for (const ConnectionChange& c : report.connections) {
    if (c.connected) {
      EXPECT_LT(c.time, 3'000'000u) << c.adapter;
    }
  }
}

// A flow's transmit queue bounds what its driver holds: a saturating flow
// keeps it full without going past it; a stream faster than the air drops
// what finds it full, and counts it.
TEST(Run, TransmitQueuesAreBounded) {
  Scenario s = scenarioOf(R"({"duration": "8s", "seed": 4, "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "q"}},
      {"name": "sta", "config": {"NetworkName": "q"}},
      {"name": "sta2", "config": {"NetworkName": "q"}}],
    "traffic": [
      {"name": "line rate", "kind": "saturate", "from": "sta", "to": "ap", "start": "3s", "queue": 20},
      {"name": "too fast", "kind": "stream", "from": "sta2", "to": "ap", "start": "3s",
       "count": 1000, "rate": 400, "size": 1514, "queue": 10}]})");
  RunReport report = runScenario(s, RunOptions{});
  ASSERT_FALSE(report.aborted) << *report.aborted;
  ASSERT_EQ(report.flows.size(), 2u);
  const FlowResult& saturate = report.flows[0];
  const FlowResult& stream = report.flows[1];
  EXPECT_GT(saturate.delivered, 100u);
  EXPECT_EQ(saturate.queueDrops, 0u);
  // What each driver holds at the end: at most the queue.
  const AdapterReport* sta = report.adapter("sta");
  const AdapterReport* sta2 = report.adapter("sta2");
  EXPECT_LE(sta->sent - sta->completed, 20u);
  EXPECT_GE(sta->sent - sta->completed, 1u);  // and it was kept full
  EXPECT_GT(stream.queueDrops, 300u);
  EXPECT_EQ(stream.sent + stream.queueDrops + stream.dropped + stream.notSent, 1000u);
  EXPECT_LE(sta2->sent - sta2->completed, 10u);
  for (const AdapterReport& a : report.adapters) EXPECT_TRUE(a.leftAtHalt.empty()) << a.name;
}

// A run that ends before its expectations are due (a shorter --duration, a
// signal) says so: they are not reached, which is neither a pass nor a failure.
TEST(Run, ExpectationsDueAfterTheEndAreNotReached) {
  Scenario s = scenarioOf(R"({"duration": "3s", "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "NetworkName": "due"}},
      {"name": "sta", "config": {"NetworkName": "due"}}],
      "traffic": [{"name": "ping", "kind": "echo", "from": "sta", "to": "ap", "start": "2s",
                   "count": 2}],
      "expect": {"connected": [{"adapter": "sta", "by": "2.5s"}],
                 "delivered": [{"traffic": "ping", "atLeast": 2}], "noLeaks": true}})");
  struct Case {
    const char* name;
    Micros duration;
    int askedBeforeStop;  // 0: no stop
    std::vector<bool> reached;
    bool passed;
  };
  for (const Case& c : {
           Case{.name = "whole run",
          .duration = 3'000'000,
          .askedBeforeStop = 0,
          .reached = {true, true, true},
          .passed = true},
           Case{.name = "shortened",
           .duration = 500'000,
           .askedBeforeStop = 0,
           .reached = {false, false, true},
           .passed = true},
           Case{.name = "interrupted",
           .duration = 3'000'000,
           .askedBeforeStop = 3,
           .reached = {false, false, true},
           .passed = false},
       }) {
    Scenario run = s;
    run.duration = c.duration;
    RunOptions options;
    options.stopRequested = stopAtLook(c.askedBeforeStop, "SIGTERM");
    RunReport report = runScenario(run, options);
    std::vector<bool> reached;
    for (const ExpectationResult& e : report.expectations) {
      reached.push_back(e.reached);
      if (e.reached) {
        EXPECT_TRUE(e.passed) << c.name << ": " << e.what << ": " << e.detail;
      }
    }
    EXPECT_EQ(reached, c.reached) << c.name;
    EXPECT_EQ(report.passed(), c.passed) << c.name;
    EXPECT_EQ(report.interrupted.has_value(), c.askedBeforeStop > 0) << c.name;
    if (c.askedBeforeStop > 0) {
      EXPECT_LT(report.duration, c.duration) << c.name;
    }
    EXPECT_TRUE(report.adapter("sta")->halted) << c.name;  // the run ends as it would at its end
  }
}

// A run that goes on past its scenario's end (a longer --duration, or
// forever until a signal) judges what is due at that end on the figures
// then, not on those where it stopped: the echoes go on after 3 s, and by
// 3 s five have come back.
TEST(Run, ExpectationsDueBeforeAStopAreJudgedAtTheirTime) {
  Scenario s = scenarioOf(R"({"duration": "3s", "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "NetworkName": "past"}},
      {"name": "sta", "config": {"NetworkName": "past"}}],
      "traffic": [{"name": "ping", "kind": "echo", "from": "sta", "to": "ap", "start": "2s",
                   "count": 20, "interval": "200ms"}],
      "expect": {"connected": [{"adapter": "sta", "by": "2.5s"}],
                 "delivered": [{"traffic": "ping", "atLeast": 5, "atMost": 5}],
                 "counters": [{"adapter": "ap", "counter": "indicated", "atMost": 5}]}})");
  struct Case {
    const char* name;
    Micros duration;
    int askedBeforeStop;  // 0: no stop
    bool passed;
  };
  for (const Case& c : {
           Case{.name = "longer", .duration = 5'000'000, .askedBeforeStop = 0, .passed = true},
           // Stopped at about 4.5 s, as a signal stops a run that has no end.
           Case{.name = "forever, stopped",
           .duration = kForever,
           .askedBeforeStop = 46,
           .passed = false},
       }) {
    Scenario run = s;
    run.duration = c.duration;
    RunOptions options;
    options.stopRequested = stopAtLook(c.askedBeforeStop, "SIGINT");
    RunReport report = runScenario(run, options);
    EXPECT_GT(report.duration, 4'000'000) << c.name;
    ASSERT_EQ(report.expectations.size(), 3u) << c.name;
    for (const ExpectationResult& e : report.expectations) {
      EXPECT_TRUE(e.reached) << c.name << ": " << e.what << ": " << e.detail;
      EXPECT_TRUE(e.passed) << c.name << ": " << e.what << ": " << e.detail;
    }
    ASSERT_TRUE(report.atScenarioEnd) << c.name;
    EXPECT_EQ(report.atScenarioEnd->time, 3'000'000) << c.name;
    // Where it stopped, more had come back.
    ASSERT_EQ(report.flows.size(), 1u);
    EXPECT_GT(report.flows[0].delivered, 5u) << c.name;
    EXPECT_EQ(report.passed(), c.passed) << c.name;
  }
}

// The saturated example cut to 3 s, its traffic beginning at 3 s: the
// sender is in the middle of filling its transmit queue when the duration
// ends. What the computers finish after it and the halt are counted apart,
// not in the figures, and the capture ends at the duration.
TEST(Run, FiguresAndTheCaptureEndAtTheDuration) {
  LoadedScenario loaded = loadScenario(ORVANWL_EXAMPLES_DIR "/saturated.json");
  ASSERT_TRUE(loaded.scenario);
  Scenario s = *loaded.scenario;
  s.duration = 3'000'000;
  RunOptions options;
#ifdef ORVANWL_HAVE_PCAP
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("orvanwl-sim-end-" + std::to_string(getpid()) + ".pcap");
  options.pcap = file.string();
#endif
  RunReport report = runScenario(s, options);
  ASSERT_EQ(report.duration, 3'000'000);
  ASSERT_EQ(report.flows.size(), 1u);
  const FlowResult& uplink = report.flows[0];
  EXPECT_EQ(uplink.delivered, 0u);  // the first frame is still on its way at 3 s
  EXPECT_FALSE(uplink.lastDelivered);
  const AdapterReport* ap = report.adapter("ap");
  const AdapterReport* sta = report.adapter("sta");
  ASSERT_NE(ap, nullptr);
  ASSERT_NE(sta, nullptr);
  EXPECT_EQ(ap->indicated, 0u);
  EXPECT_EQ(ap->received, 0u);
  EXPECT_EQ(sta->xmitOk, 0u);
  EXPECT_EQ(sta->sent, uplink.sent);
  // After it: the halt, and the sender's send that was under way.
  ASSERT_TRUE(report.afterDuration);
  const AfterDuration& after = *report.afterDuration;
  EXPECT_GT(after.end, report.duration);
  EXPECT_GT(after.framesOnAir, 0u);
  ASSERT_EQ(after.flows.size(), 1u);
  EXPECT_EQ(after.flows[0].name, "uplink");
  EXPECT_EQ(after.flows[0].delivered, 0u);  // nothing more is sent after the duration
  nlohmann::json j = nlohmann::json::parse(reportJson(report));
  EXPECT_EQ(j["afterDuration"]["fromSeconds"], 3.0);
  EXPECT_EQ(j["afterDuration"]["framesOnAir"], after.framesOnAir);
  EXPECT_EQ(j["traffic"][0]["delivered"], 0);
#ifdef ORVANWL_HAVE_PCAP
  // Every packet's time (the last bit of its frame) is within the duration.
  std::ifstream in(file, std::ios::binary);
  auto le32 = [](const uint8_t* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  uint8_t header[24];
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(header), sizeof header));
  uint64_t packets = 0;
  Micros last = 0;
  uint8_t record[16];
  while (in.read(reinterpret_cast<char*>(record), sizeof record)) {
    last = Micros(le32(record)) * 1'000'000 + le32(record + 4);
    in.seekg(le32(record + 8), std::ios::cur);
    ++packets;
  }
  EXPECT_EQ(packets, report.framesCaptured);
  EXPECT_GT(packets, 20u);
  EXPECT_LE(last, report.duration);
  in.close();
  std::filesystem::remove(file);
#endif
}

// A long run's progress lines: none in its first seconds, then one a second at most.
TEST(Run, ProgressLinesComeLateAndSeldom) {
  ProgressPacer pacer(3.0, 1.0);
  struct Step {
    double wall;
    bool due;
  };
  for (Step step : {Step{.wall = 0.0, .due = false}, Step{.wall = 2.9, .due = false},
                    Step{.wall = 3.0, .due = true}, Step{.wall = 3.5, .due = false},
                    Step{.wall = 3.99, .due = false}, Step{.wall = 4.0, .due = true},
                    Step{.wall = 4.2, .due = false}, Step{.wall = 9.0, .due = true},
                    Step{.wall = 9.1, .due = false}})
    EXPECT_EQ(pacer.due(step.wall), step.due) << step.wall;
}

#ifdef ORVANWL_HAVE_PCAP
TEST(Run, WritesACaptureThatPacketAnalysersRead) {
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("orvanwl-sim-test-" + std::to_string(getpid()) + ".pcap");
  Scenario s = scenarioOf(R"({"duration": "2s", "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "NetworkName": "cap"}},
      {"name": "sta", "config": {"NetworkName": "cap"}}]})");
  RunOptions options;
  options.pcap = file.string();
  RunReport report = runScenario(s, options);
  EXPECT_GT(report.framesCaptured, 10u);  // beacons, the scan, the association
  std::ifstream in(file, std::ios::binary);
  uint8_t header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  ASSERT_TRUE(in);
  EXPECT_EQ(header[0] | header[1] << 8 | header[2] << 16 | uint32_t(header[3]) << 24, 0xA1B2C3D4u);
  EXPECT_EQ(header[20], 127);  // radiotap
  in.close();
  std::filesystem::remove(file);
}
#endif

}  // namespace
}  // namespace orvanwl::sim
