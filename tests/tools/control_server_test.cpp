// The control server in a run that is not paced: requests are taken between
// chunks of world time, answered at world times the seed fixes, and those
// still waiting when the run ends are told so.
#include "tools/orvanwl-sim/control/control_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "sim/firmware/image.h"
#include "tools/common/control_protocol.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"

namespace orvanwl::sim {
namespace {

using nlohmann::json;

Scenario scenarioOf(const std::string& text) {
  LoadedScenario loaded = loadScenarioText(text, "test.json", ".");
  if (!loaded.scenario) throw std::runtime_error(loaded.errors.front());
  return *loaded.scenario;
}

int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A connection that never waits for the server to take it: -1 when its
// queue of connections is full.
int connectAtOnce(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void sendLine(int fd, const json& request) {
  std::string line = request.dump() + "\n";
  ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
}

// Everything the server wrote, once it has closed the connection.
std::vector<json> answers(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, size_t(n));
  std::vector<json> out;
  size_t start = 0, end;
  while ((end = all.find('\n', start)) != std::string::npos) {
    out.push_back(json::parse(all.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// Writes a request into the client's socket at a world time, as a client
// would send it while the network runs.
class LateRequest final : public RunExtension {
 public:
  LateRequest(int fd, Micros at, json request) : fd_(fd), at_(at), request_(std::move(request)) {}
  void started(Network& network, WallLoop&, Timeline&) override {
    network.world().at(at_, [this] { sendLine(fd_, request_); });
  }
  void finished() override {}

 private:
  int fd_;
  Micros at_;
  json request_;
};

// Things done at world times, from inside the run.
class AtTimes final : public RunExtension {
 public:
  void at(Micros time, std::function<void()> work) { work_.emplace_back(time, std::move(work)); }
  void started(Network& network, WallLoop&, Timeline&) override {
    for (auto& [time, work] : work_) network.world().at(time, work);
  }
  void finished() override {}

 private:
  std::vector<std::pair<Micros, std::function<void()>>> work_;
};

// The code of the refusal a connection got (or "ok"), the first message only.
std::string firstAnswer(int fd) {
  std::vector<json> got = answers(fd);
  close(fd);
  if (got.empty()) return "nothing";
  if (got.front().value("ok", false)) return "ok";
  return got.front()["error"].value("code", "?");
}

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orvanwl-control-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    path_ = (dir_ / "ctl.sock").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ControlServerTest, AFreeRunningRunServesRequestsBetweenChunks) {
  Scenario s = scenarioOf(R"({"duration": "3s", "seed": 5, "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "NetworkName": "c"}},
      {"name": "sta1", "config": {"NetworkName": "c"}}]})");
  ControlServer server(path_, "test");
  int fd = connectTo(path_);  // the socket is there before the run starts
  ASSERT_GE(fd, 0);
  // The first look between chunks of world time (100 ms) takes the connection,
  // the second (200 ms) its requests: sta1 is not up yet.
  sendLine(fd, {{"v", 1}, {"id", 1}, {"op", "hello"}});
  sendLine(fd, {{"v", 1}, {"id", 2}, {"op", "query"}, {"adapter", "sta1"}, {"oid", 0x0001010D}});
  sendLine(fd, {{"v", 1}, {"id", 3}, {"op", "wait"}, {"us", 1'000'000}});
  sendLine(fd, {{"v", 1}, {"id", 4}, {"op", "wait"}, {"us", 60'000'000}});  // past the end
  LateRequest late(fd, 500'000,
                   {{"v", 1},
                    {"id", 5},
                    {"op", "query"},
                    {"adapter", "sta1"},
                    {"oid", 0x00030101},
                    {"length", 46}});
  RunOptions options;
  options.extensions = {&server, &late};
  RunReport report = runScenario(s, options);
  ASSERT_FALSE(report.aborted) << *report.aborted;
  EXPECT_FALSE(std::filesystem::exists(path_)) << "the socket goes with the run";
  std::vector<json> got = answers(fd);
  close(fd);
  ASSERT_EQ(got.size(), 5u);
  auto byId = [&](int id) {
    for (const json& a : got)
      if (a.value("id", json()) == json(id)) return a;
    return json();
  };
  EXPECT_EQ(byId(1)["world_us"], 200'000);
  EXPECT_EQ(byId(1)["realtime"], false);
  EXPECT_EQ(byId(2)["error"]["code"], "not-running");
  EXPECT_EQ(byId(2)["error"]["message"], "the adapter sta1 is not running (initializing)");
  EXPECT_EQ(byId(3)["world_us"], 1'200'000);
  // Written at 500 ms, taken at the end of that chunk, answered by the driver.
  json config = byId(5);
  EXPECT_EQ(config["status_name"], "NDIS_STATUS_INVALID_LENGTH");
  EXPECT_EQ(config["bytes_needed"], 48);
  EXPECT_GE(config["world_us"].get<int64_t>(), 500'000);
  EXPECT_LT(config["world_us"].get<int64_t>(), 510'000);
  // Still waiting at the end: told the network stopped.
  json ended;
  for (const json& a : got)
    if (!a.contains("id")) ended = a;
  EXPECT_EQ(ended["error"]["code"], "run-ended");
}

// Idle clients cannot keep the others out: 64 connections that ask nothing
// (one sent half a line) fill the server's table and are refused past it;
// once the wall clock has passed the idle limit they are let go, and a new
// client is served. The server's wall clock is the test's, moved by hand.
TEST_F(ControlServerTest, IdleClientsAreLetGoAndTheOthersServed) {
  Scenario s = scenarioOf(R"({"duration": "2s", "adapters": [{"name": "ap",
      "config": {"NetworkTypeWLU": 10, "NetworkName": "c"}}]})");
  int64_t wallNs = 0;
  ControlServer server(path_, "test", [&wallNs] { return wallNs; });
  std::vector<int> held, late;
  int half = -1, early = -1, after = -1;
  AtTimes times;
  times.at(300'000, [&] {
    for (size_t i = 0; i + 1 < ControlServer::kMaxClients; ++i)
      held.push_back(connectAtOnce(path_));
    half = connectAtOnce(path_);
    ::send(half, "{\"v\": 1, \"op\": \"hel", 17, MSG_NOSIGNAL);
  });
  times.at(500'000, [&] {
    for (size_t i = 0; i < ControlServer::kMaxClients; ++i) late.push_back(connectAtOnce(path_));
  });
  // Short of the limits: the table is still full.
  times.at(1'000'000, [&] { wallNs += ControlServer::kIdleTimeoutNs - 1'000'000'000; });
  times.at(1'100'000, [&] {
    early = connectAtOnce(path_);
    sendLine(early, {{"v", 1}, {"id", 1}, {"op", "hello"}});
  });
  times.at(1'300'000, [&] { wallNs += 1'000'000'000; });
  times.at(1'500'000, [&] {
    after = connectAtOnce(path_);
    sendLine(after, {{"v", 1}, {"id", 2}, {"op", "hello"}});
  });
  RunOptions options;
  options.extensions = {&server, &times};
  RunReport report = runScenario(s, options);
  ASSERT_FALSE(report.aborted) << *report.aborted;
  ASSERT_EQ(held.size() + late.size() + 1, 2 * ControlServer::kMaxClients);
  for (int fd : held) ASSERT_GE(fd, 0);
  for (int fd : late) ASSERT_GE(fd, 0);
  EXPECT_EQ(firstAnswer(early), "too-many-clients");
  EXPECT_EQ(firstAnswer(after), "ok");
  EXPECT_EQ(firstAnswer(half), "line-timeout");
  size_t idle = 0, refused = 0;
  for (int fd : held) idle += firstAnswer(fd) == "idle";
  for (int fd : late) refused += firstAnswer(fd) == "too-many-clients";
  EXPECT_EQ(idle, held.size());
  EXPECT_EQ(refused, late.size());
}

// A flash write holds its computer for seconds of world time per sector:
// requests for that adapter meanwhile are refused at once with the sector the
// write has reached, not queued behind it; other computers answer as ever,
// and the adapter answers again once the write is done.
TEST_F(ControlServerTest, RequestsDuringAFirmwareUpdateAreRefusedAtOnce) {
  Scenario s = scenarioOf(R"({"duration": "5s", "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "NetworkName": "c"}},
      {"name": "sta1", "config": {"NetworkName": "c"}, "card": {"flashChip": "page-mode"}}]})");
  ControlServer server(path_, "test");
  int fd = connectTo(path_);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> image = fw::image::build(0x0200, 0xC000);  // sectors 0x4000, 0x8000
  auto query = [](int id, const char* adapter) {
    return json{{"v", 1}, {"id", id}, {"op", "query"}, {"adapter", adapter}, {"oid", 0x00020101}};
  };
  AtTimes times;
  times.at(500'000, [&] {
    sendLine(fd, {{"v", 1},
                  {"id", 1},
                  {"op", "flash"},
                  {"adapter", "sta1"},
                  {"image", tools::hexEncode(image)}});
  });
  times.at(1'000'000, [&] {
    sendLine(fd, query(2, "sta1"));
    sendLine(fd, query(3, "ap"));
    sendLine(fd, {{"v", 1}, {"id", 4}, {"op", "adapters"}});
  });
  times.at(2'500'000, [&] { sendLine(fd, query(5, "sta1")); });
  times.at(4'500'000, [&] {
    sendLine(fd, query(6, "sta1"));
    sendLine(fd, {{"v", 1}, {"id", 7}, {"op", "adapters"}});
  });
  RunOptions options;
  options.extensions = {&server, &times};
  RunReport report = runScenario(s, options);
  ASSERT_FALSE(report.aborted) << *report.aborted;
  std::vector<json> got = answers(fd);
  close(fd);
  std::map<int, json> byId;
  for (const json& a : got)
    if (!a.contains("progress") && a.value("id", json()).is_number()) byId[a["id"]] = a;
  EXPECT_EQ(byId[2]["error"]["code"], "firmware-update");
  EXPECT_EQ(byId[2]["error"]["message"],
            "busy: firmware update, sector 1 of 2; ask again when it is done (wlacfg list shows "
            "how far it is)");
  EXPECT_EQ(byId[3]["status_name"], "NDIS_STATUS_SUCCESS");
  EXPECT_LT(byId[3]["world_us"].get<int64_t>(), 1'010'000);
  json sta1 = byId[4]["adapters"][1];
  EXPECT_EQ(sta1["state"], "firmware update, sector 1 of 2");
  EXPECT_EQ(sta1["busy"], true);
  EXPECT_EQ(byId[5]["error"]["message"].get<std::string>().substr(0, 38),
            "busy: firmware update, sector 2 of 2; ");
  EXPECT_EQ(byId[1]["done"], true);
  EXPECT_EQ(byId[1]["sectors"], 2);
  EXPECT_EQ(byId[6]["status_name"], "NDIS_STATUS_SUCCESS");
  // Nobody restarted the card after the write: its state says so.
  EXPECT_EQ(byId[4]["adapters"][0]["state"], "connected");
  EXPECT_EQ(byId[7]["adapters"][1]["state"], "held in reset");
  EXPECT_EQ(byId[7]["adapters"][1]["running"], true);
}

TEST_F(ControlServerTest, AStaleSocketIsReplacedAndALiveOneRefused) {
  std::filesystem::create_directories(dir_);
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the file stays: stale
  }
  ControlServer first(path_);
  EXPECT_GE(connectTo(path_), 0);
  EXPECT_THROW(ControlServer second(path_), ControlSocketError);
}

}  // namespace
}  // namespace orvanwl::sim
