// Live runs carrying real Linux traffic: each adapter a TAP interface in a
// network namespace of the run's own, ping and iperf3 between them, and
// what a live run leaves behind when it is stopped (nothing). The figures
// are compared with the same network's world-time figures (the runner's own
// traffic, no --live), measured here in the same test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/live/live_process.h"
#include "tools/common/control_path.h"
#include "tools/orvanwl-sim/live/netns.h"
#include "tools/orvanwl-sim/live/requirements.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"

namespace orvanwl::live_test {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A station needs a scan and an association (about 1.5 s); an independent
// network's first station nine scans (about 10.5 s), the others their next scan.
constexpr seconds kConnectLimit{20};
constexpr double kUdpPayload = 1472;
constexpr double kUdpFrame = 1514;       // the same datagram as an Ethernet frame
constexpr double kDcfLimitMbps = 1.693;  // 1472-byte payloads, one station to its access point

std::string scenario(const std::string& name) {
  return std::string(ORVANWL_LIVE_SCENARIOS) + "/" + name;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Why the live tests cannot run here; none when they can.
std::optional<std::string> cannotRun(std::initializer_list<std::string> programs) {
  if (geteuid() != 0) return "live runs need root (TAP interfaces, network namespaces)";
  if (auto missing = sim::live::liveUnavailable()) return *missing;
  for (const std::string& p : programs)
    if (!onPath(p))
      return p + " is not installed (apt-get install " + (p == "ping" ? "iputils-ping" : p) + ")";
  return std::nullopt;
}

#define SKIP_UNLESS_LIVE(...) \
  if (auto why = cannotRun({__VA_ARGS__})) GTEST_SKIP() << *why

// A file of the test's own, removed with it.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : path_((std::filesystem::path(testing::TempDir()) /
               ("orvanwl-live-" + std::to_string(getpid()) + "-" + name))
                  .string()) {}
  ~TempFile() { std::filesystem::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  operator const std::string&() const { return path_; }

 private:
  std::string path_;
};

// Waits for every adapter's connection.
void waitConnected(LiveProcess& run, std::initializer_list<std::string> adapters) {
  for (const std::string& a : adapters)
    ASSERT_TRUE(run.waitFor(std::regex("\\s" + a + "\\s+connected: BSSID"), kConnectLimit))
        << a << " did not connect:\n"
        << run.output();
}

Output inNamespace(const std::string& ns, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return run(argv);
}

struct PingResult {
  int sent = 0;
  int received = 0;
  double averageMs = 0;
};

PingResult ping(const std::string& ns, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"ping", "-q", "-w", "20"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Output out = inNamespace(ns, argv);
  PingResult r;
  std::smatch m;
  if (std::regex_search(out.text, m, std::regex("(\\d+) packets transmitted, (\\d+) received"))) {
    r.sent = std::stoi(m[1]);
    r.received = std::stoi(m[2]);
  }
  if (std::regex_search(out.text, m, std::regex("= [\\d.]+/([\\d.]+)/")))
    r.averageMs = std::stod(m[1]);
  if (r.received == 0) ADD_FAILURE() << "ping in " << ns << ":\n" << out.text;
  return r;
}

// The link-local IPv6 address the kernel forms from a MAC address (EUI-64).
std::string linkLocal(std::array<uint8_t, 6> mac) {
  char text[64];
  std::snprintf(text, sizeof text, "fe80::%x:%x:%x:%x", (mac[0] ^ 0x02) << 8 | mac[1],
                mac[2] << 8 | 0xFF, 0xFE00 | mac[3], mac[4] << 8 | mac[5]);
  return text;
}

// Waits until the interface's IPv6 addresses are past duplicate address detection.
bool ipv6Ready(const std::string& ns) {
  auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    Output out = run({"ip", "-n", ns, "-6", "address", "show", "dev", "wla0", "tentative"});
    Output all = run({"ip", "-n", ns, "-6", "address", "show", "dev", "wla0"});
    if (out.status == 0 && out.text.empty() && all.text.find("fe80::") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The world-time figures: the same network without --live, with the
// runner's own traffic.
sim::RunReport worldRun(const std::string& file, const json& traffic, const std::string& duration) {
  std::ifstream in(file);
  json doc = json::parse(in);
  doc["traffic"] = traffic;
  doc["duration"] = duration;
  sim::LoadedScenario loaded = sim::loadScenarioText(doc.dump(), file, ".");
  if (!loaded.scenario) throw std::runtime_error(loaded.errors.front());
  return sim::runScenario(*loaded.scenario, sim::RunOptions{});
}

json iperf3(const std::string& ns, std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"timeout", "40", "iperf3", "-J"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Output out = inNamespace(ns, argv);
  // Its warnings (standard error) come before the JSON.
  size_t start = out.text.find("{\n");
  json j = json::parse(start == std::string::npos ? "" : out.text.substr(start), nullptr, false);
  if (j.is_discarded() || !j.contains("end")) {
    ADD_FAILURE() << "iperf3 in " << ns << ":\n" << out.text;
    return json::object();
  }
  return j;
}

double receivedMbps(const json& result) {
  if (!result.contains("end")) return 0;
  return result["end"]["sum_received"]["bits_per_second"].get<double>() / 1e6;
}

// A counter of the namespace's /proc/net/snmp ("Udp", "InCsumErrors").
uint64_t snmpCounter(const std::string& ns, const std::string& group, const std::string& name) {
  Output out = inNamespace(ns, {"cat", "/proc/net/snmp"});
  std::istringstream lines(out.text);
  std::string names, values;
  while (std::getline(lines, names) && std::getline(lines, values)) {
    if (names.rfind(group + ":", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value)
      if (key == name) return std::stoull(value);
  }
  ADD_FAILURE() << "no " << group << " " << name << " in /proc/net/snmp of " << ns;
  return 0;
}

bool anyNamespaceOf(pid_t pid) {
  Output out = run({"ip", "netns", "list"});
  return out.text.find("orvanwl-" + std::to_string(pid) + "-") != std::string::npos;
}

json summaryOf(const std::string& file) {
  std::ifstream in(file);
  return json::parse(in);
}

const json& linkOf(const json& summary, const std::string& adapter) {
  for (const json& link : summary["live"]["links"])
    if (link["adapter"] == adapter) return link;
  throw std::runtime_error("no live link of " + adapter);
}

// Two stations through the access point's relay: ARP both ways, IPv4 echoes
// with no loss and the round trip of the world-time echo, IPv6 link-local
// echoes (multicast neighbour discovery through the multicast list), and
// more multicast groups than the driver's list holds, said once.
TEST(LiveRelay, PingArpIpv6AndTheMulticastList) {
  SKIP_UNLESS_LIVE("ping");
  TempFile summary("ping.json");
  LiveProcess live(scenario("relay.json"), {"--json", summary});
  waitConnected(live, {"ap", "sta1", "sta2"});
  std::string sta1 = live.netns("sta1"), sta2 = live.netns("sta2");

  // The first answer waits for ARP (and the access point may not relay to a
  // station it has just associated before it hears from it): the round trip
  // is measured after it.
  EXPECT_EQ(ping(sta1, {"-c", "1", "-W", "5", "192.0.2.3"}).received, 1);
  PingResult echo = ping(sta1, {"-c", "20", "-i", "0.1", "192.0.2.3"});
  EXPECT_EQ(echo.sent, 20);
  EXPECT_EQ(echo.received, 20);
  for (auto [ns, peer, mac] : {std::tuple{sta1, "192.0.2.3", "02:4f:57:00:0c:03"},
                               std::tuple{sta2, "192.0.2.2", "02:4f:57:00:0c:02"}}) {
    Output neighbour = run({"ip", "-n", ns, "neigh", "show", "dev", "wla0", peer});
    EXPECT_NE(neighbour.text.find(std::string("lladdr ") + mac), std::string::npos)
        << ns << " has not resolved " << peer << ": " << neighbour.text;
  }

  ASSERT_TRUE(ipv6Ready(sta1) && ipv6Ready(sta2));
  PingResult six =
      ping(sta1, {"-6", "-c", "5", "-i", "0.1", linkLocal({2, 0x4f, 0x57, 0, 0x0c, 3}) + "%wla0"});
  EXPECT_EQ(six.received, 5);

  // The kernel joins a handful of groups of its own; eight more overflow the list.
  for (int i = 1; i <= 8; ++i) {
    char group[32];
    std::snprintf(group, sizeof group, "33:33:00:00:01:%02x", i);
    ASSERT_EQ(run({"ip", "-n", sta1, "maddress", "add", group, "dev", "wla0"}).status, 0);
  }
  EXPECT_TRUE(live.waitFor(std::regex("sta1\\s+live: wla0 has joined \\d+ multicast groups; the "
                                      "driver's list holds 8"),
                           seconds(5)))
      << live.output();
  // Carries on with what the driver took.
  EXPECT_EQ(ping(sta1, {"-c", "3", "-i", "0.1", "192.0.2.3"}).received, 3);
  EXPECT_EQ(live.stop(SIGINT), 130);
  std::string out = live.output();
  std::regex joined("has joined");
  EXPECT_EQ(
      std::distance(std::sregex_iterator(out.begin(), out.end(), joined), std::sregex_iterator()),
      1);
  EXPECT_FALSE(anyNamespaceOf(live.pid()));

  // The world-time echo of the same size (84-byte IP packets) on the same network.
  sim::RunReport world = worldRun(scenario("relay.json"),
                                  json::array({{{"name", "echo"},
                                                {"kind", "echo"},
                                                {"from", "sta1"},
                                                {"to", "sta2"},
                                                {"start", "3s"},
                                                {"count", 20},
                                                {"interval", "100ms"},
                                                {"size", 98}}}),
                                  "6s");
  ASSERT_EQ(world.flows.at(0).delivered, 20u);
  double worldMs = double(world.flows[0].totalTime) / double(world.flows[0].timed) / 1000.0;
  EXPECT_NEAR(echo.averageMs, worldMs, 0.2 * worldMs)
      << "the world's echo takes " << worldMs << " ms";
  RecordProperty("live_rtt_ms", std::to_string(echo.averageMs));
  RecordProperty("world_rtt_ms", std::to_string(worldMs));
  std::printf("round trip sta1 -> sta2 -> sta1: live %.3f ms, world time %.3f ms\n", echo.averageMs,
              worldMs);

  json s = summaryOf(summary);
  // A live run's summary follows the schema too (its live member filled in).
  Output valid =
      run({"python3", "-c",
           "import json, sys, jsonschema\n"
           "jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
           summary, std::string(ORVANWL_SOURCE_DIR) + "/tools/orvanwl-sim/summary.schema.json"});
  EXPECT_EQ(valid.status, 0) << valid.text;
  EXPECT_GT(linkOf(s, "sta1")["toDriver"].get<uint64_t>(), 20u);
  EXPECT_GT(linkOf(s, "sta2")["toKernel"].get<uint64_t>(), 20u);
  std::printf(
      "the process's own delay per frame, 99th percentile: kernel to driver %s µs, driver "
      "to kernel %s µs\n",
      s["live"]["kernelToDriverP99_us"].dump().c_str(),
      s["live"]["driverToKernelP99_us"].dump().c_str());
}

// The best of up to `runs` short runs of `measure`, stopping at the first
// that reaches `bound`. While other processes keep the processors busy the
// live world falls behind the wall clock now and then, and a run carries
// less than the network does; such a run is tried again. On a quiet machine
// the first run reaches the bound and is the only one. A run that carried
// nothing at all failed (and said why): it is not tried again.
struct Best {
  double mbps = 0;
  int runs = 0;
};

Best bestOf(int runs, double bound, const std::function<double()>& measure) {
  Best best;
  while (best.runs < runs && best.mbps < bound) {
    double mbps = measure();
    ++best.runs;
    best.mbps = std::max(best.mbps, mbps);
    if (mbps == 0) break;
  }
  return best;
}

// iperf3 through the relay, UDP at more than the air carries and TCP, and
// UDP from a station to its access point, against the world-time figures.
TEST(LiveRelay, Iperf3ThroughTheRelayAndToTheAccessPoint) {
  SKIP_UNLESS_LIVE("iperf3");
  // The same network in world time: a station saturating the relay (or its
  // access point) with the same datagrams as 1514-byte frames.
  auto saturate = [](const char* to) {
    return json::array({{{"name", "flow"},
                         {"kind", "saturate"},
                         {"from", "sta1"},
                         {"to", to},
                         {"start", "3s"},
                         {"count", 1000000},
                         {"queue", 32},
                         {"size", 1514}}});
  };
  const double relayWorld =
      worldRun(scenario("relay.json"), saturate("sta2"), "13s").flows.at(0).throughputKbps() /
      1000.0 * kUdpPayload / kUdpFrame;
  const double upWorld =
      worldRun(scenario("relay.json"), saturate("ap"), "13s").flows.at(0).throughputKbps() /
      1000.0 * kUdpPayload / kUdpFrame;

  LiveProcess live(scenario("relay.json"));
  waitConnected(live, {"ap", "sta1", "sta2"});
  std::string ap = live.netns("ap"), sta1 = live.netns("sta1"), sta2 = live.netns("sta2");
  uint64_t checksumErrorsBefore = snmpCounter(sta2, "Udp", "InCsumErrors");
  uint64_t headerErrorsBefore = snmpCounter(sta2, "Ip", "InHdrErrors");
  // The servers are the test's own children, ended with it.
  LiveProcess relayServer(
      LiveProcess::Program{{"ip", "netns", "exec", sta2, "iperf3", "-s", "--forceflush"}});
  LiveProcess apServer(
      LiveProcess::Program{{"ip", "netns", "exec", ap, "iperf3", "-s", "--forceflush"}});
  for (LiveProcess* server : {&relayServer, &apServer})
    ASSERT_TRUE(server->waitFor(std::regex("Server listening"), seconds(5))) << server->output();
  // ARP resolved (see the relay's table refresh) before the figures.
  for (const char* peer : {"192.0.2.3", "192.0.2.1"})
    ASSERT_EQ(ping(sta1, {"-c", "1", peer}).received, 1);

  // Five seconds each, UDP at more than the air carries.
  auto run = [&sta1](std::string server, bool udp) {
    std::vector<std::string> arguments = {"-c", server, "-t", "5"};
    if (udp) arguments.insert(arguments.end(), {"-u", "-b", "3M", "-l", "1472"});
    return [&sta1, arguments] { return receivedMbps(iperf3(sta1, arguments)); };
  };
  Best relay = bestOf(3, 0.95 * relayWorld, run("192.0.2.3", true));
  Best tcp = bestOf(3, 0.80 * relay.mbps, run("192.0.2.3", false));
  Best up = bestOf(3, std::max(0.97 * kDcfLimitMbps, 0.95 * upWorld), run("192.0.2.1", true));
  EXPECT_EQ(snmpCounter(sta2, "Udp", "InCsumErrors"), checksumErrorsBefore);
  EXPECT_EQ(snmpCounter(sta2, "Ip", "InHdrErrors"), headerErrorsBefore);
  EXPECT_EQ(live.stop(SIGTERM), 143);
  EXPECT_FALSE(anyNamespaceOf(live.pid()));

  std::printf(
      "iperf3 UDP through the relay %.3f Mbit/s (world time %.3f), TCP %.3f, UDP to the "
      "access point %.3f (world time %.3f, DCF limit %.3f); the best of %d, %d and %d runs\n",
      relay.mbps, relayWorld, tcp.mbps, up.mbps, upWorld, kDcfLimitMbps, relay.runs, tcp.runs,
      up.runs);
  EXPECT_GE(relay.mbps, 0.95 * relayWorld);
  EXPECT_GE(tcp.mbps, 0.80 * relay.mbps);
  EXPECT_GE(up.mbps, 0.97 * kDcfLimitMbps);
  EXPECT_GE(up.mbps, 0.95 * upWorld);
}

// Three stations of an independent network: every pair reaches each other.
TEST(LiveIbss, EveryPairPings) {
  SKIP_UNLESS_LIVE("ping");
  LiveProcess live(scenario("ibss.json"));
  waitConnected(live, {"sta1", "sta2", "sta3"});
  const std::array<std::string, 3> names = {"sta1", "sta2", "sta3"};
  for (size_t from = 0; from < 3; ++from)
    for (size_t to = 0; to < 3; ++to) {
      if (from == to) continue;
      std::string address = "192.0.2." + std::to_string(to + 1);
      EXPECT_EQ(ping(live.netns(names[from]), {"-c", "3", "-i", "0.1", address}).received, 3)
          << names[from] << " -> " << names[to];
    }
  EXPECT_EQ(live.stop(SIGINT), 130);
  EXPECT_FALSE(anyNamespaceOf(live.pid()));
}

// Two live runs at once each serve the configuration utility at a socket of
// their own in the default directory, named after the run; wlacfg, told
// nothing, lists them and asks which, and talks to the one named.
TEST(LiveControl, RunsAtOnceServeEachItsOwnSocket) {
  SKIP_UNLESS_LIVE();
  std::filesystem::path runtime =
      std::filesystem::path(testing::TempDir()) / ("orvanwl-xdg-" + std::to_string(getpid()));
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  {
    LiveProcess first(scenario("relay.json"));
    LiveProcess second(scenario("relay.json"));
    std::vector<std::string> names;
    for (LiveProcess* live : {&first, &second}) {
      std::string name = tools::runName("live relay", live->pid());
      names.push_back(name);
      std::string path = (runtime / "orvanwl" / (name + ".sock")).string();
      EXPECT_TRUE(live->waitFor(std::regex("^control socket: " + path + " "), seconds(10)))
          << live->output();
      EXPECT_TRUE(std::filesystem::is_socket(path)) << path;
    }
    Output both = run({ORVANWL_WLACFG_PROGRAM, "list"});
    EXPECT_EQ(both.status, 2) << both.text;
    EXPECT_THAT(both.text, ::testing::HasSubstr("2 networks are running in"));
    for (const std::string& name : names) EXPECT_THAT(both.text, ::testing::HasSubstr(name));
    Output one = run({ORVANWL_WLACFG_PROGRAM, "--network", names[1], "list"});
    EXPECT_EQ(one.status, 0) << one.text;
    EXPECT_THAT(one.text, ::testing::ContainsRegex("sta2 +[a-z]"));
    EXPECT_EQ(first.stop(SIGTERM), 143);
    EXPECT_EQ(second.stop(SIGTERM), 143);
  }
  if (kept)
    ::setenv("XDG_RUNTIME_DIR", kept->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_TRUE(std::filesystem::is_empty(runtime / "orvanwl")) << "the sockets go with the runs";
  std::filesystem::remove_all(runtime);
}

// However a live run is stopped, it removes every interface and namespace
// it made, and exits as the shell tells the signal.
TEST(LiveStop, ASignalLeavesNoInterfaceAndNoNamespace) {
  SKIP_UNLESS_LIVE();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    LiveProcess live(scenario("relay.json"));
    ASSERT_TRUE(live.waitFor(std::regex("sta2\\s+live: interface wla0"), seconds(10)))
        << live.output();
    for (const char* adapter : {"ap", "sta1", "sta2"}) {
      Output link = run({"ip", "-n", live.netns(adapter), "link", "show", "wla0"});
      EXPECT_EQ(link.status, 0) << link.text;
    }
    EXPECT_EQ(live.stop(signal), 128 + signal);
    EXPECT_FALSE(anyNamespaceOf(live.pid())) << run({"ip", "netns", "list"}).text;
  }
}

// A live run that ends at its duration with an expectation failed removes
// what it made just the same.
TEST(LiveStop, AFailedExpectationAtTheEndLeavesNothing) {
  SKIP_UNLESS_LIVE();
  std::ifstream in(scenario("relay.json"));
  json doc = json::parse(in);
  doc["expect"] = {{"connected", {{{"adapter", "sta1"}, {"by", "100ms"}}}}};
  TempFile file("unmet.json");
  std::ofstream(static_cast<const std::string&>(file)) << doc.dump();
  LiveProcess live(LiveProcess::Program{
      {ORVANWL_SIM_PROGRAM, "--live", "--duration", "2s", "--scenario", file}});
  EXPECT_EQ(live.wait(), 1) << live.output();
  EXPECT_THAT(live.output(), ::testing::HasSubstr("live: interface wla0"));
  EXPECT_THAT(live.output(), ::testing::HasSubstr("result: FAIL"));
  EXPECT_FALSE(anyNamespaceOf(live.pid())) << run({"ip", "netns", "list"}).text;
}

// A live run that cannot set up everything (here the last adapter names a
// namespace that does not exist) stops with status 3 and removes what it
// made for the others.
TEST(LiveStop, AnErrorAtTheStartLeavesNothing) {
  SKIP_UNLESS_LIVE();
  std::string missing = "orvanwl-missing-" + std::to_string(getpid());
  std::ifstream in(scenario("relay.json"));
  json doc = json::parse(in);
  doc["adapters"][2]["linux"]["netns"] = missing;
  TempFile file("missing.json");
  std::ofstream(static_cast<const std::string&>(file)) << doc.dump();
  LiveProcess live(file);
  EXPECT_EQ(live.wait(), 3) << live.output();
  EXPECT_THAT(live.output(),
              ::testing::HasSubstr("there is no network namespace named " + missing));
  EXPECT_FALSE(anyNamespaceOf(live.pid())) << run({"ip", "netns", "list"}).text;
}

// Sends one raw frame of `length` bytes on the interface `ifname` in `ns`;
// the errno when the kernel refuses it, 0 when it takes it.
int sendRaw(const std::string& ns, const std::string& ifname, size_t length) {
  auto space = sim::live::NetworkNamespace::existing(ns);
  sim::live::InNamespace inside(*space);
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = int(if_nametoindex(ifname.c_str()));
  to.sll_halen = 6;
  std::vector<uint8_t> frame(length, 0x5A);
  const uint8_t header[14] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2,
                              0x4f, 0x57, 0,    0x0c, 2,    0x88, 0xB5};
  std::copy(header, header + std::min<size_t>(length, 14), frame.begin());
  ssize_t n =
      sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  int error = n == ssize_t(length) ? 0 : errno;
  close(fd);
  return error;
}

// A frame longer than 1514 bytes (the interface's MTU raised past 1500) or
// shorter than an Ethernet header never reaches the driver: the run drops
// it and says so; a frame of a proper size goes through.
TEST(LiveFrames, TooLongOrTooShortNeverReachTheDriver) {
  SKIP_UNLESS_LIVE();
  TempFile summary("frames.json");
  LiveProcess live(scenario("relay.json"), {"--json", summary});
  waitConnected(live, {"ap", "sta1", "sta2"});
  std::string sta1 = live.netns("sta1");
  ASSERT_EQ(run({"ip", "-n", sta1, "link", "set", "dev", "wla0", "mtu", "2000"}).status, 0);
  EXPECT_EQ(sendRaw(sta1, "wla0", 1600), 0);
  EXPECT_TRUE(live.waitFor(std::regex("sta1\\s+live: a frame of 1600 bytes from wla0 is longer "
                                      "than 1514 bytes"),
                           seconds(5)))
      << live.output();
  // The kernel itself refuses a frame shorter than its Ethernet header.
  int shortError = sendRaw(sta1, "wla0", 10);
  EXPECT_EQ(sendRaw(sta1, "wla0", 60), 0);
  EXPECT_EQ(sendRaw(sta1, "wla0", 1514), 0);
  EXPECT_EQ(live.stop(SIGINT), 130);
  json link = linkOf(summaryOf(summary), "sta1");
  EXPECT_EQ(link["tooLong"], 1);
  EXPECT_EQ(link["tooShort"], shortError == 0 ? 1 : 0);
  // Everything else the kernel sent went to the driver, whole.
  EXPECT_EQ(link["toDriver"].get<uint64_t>(),
            link["fromKernel"].get<uint64_t>() - link["tooLong"].get<uint64_t>() -
                link["tooShort"].get<uint64_t>() - link["notRunning"].get<uint64_t>());
  EXPECT_GE(link["toDriver"].get<uint64_t>(), 2u);
}

// Without root (here: the program run as nobody, without capabilities) a
// live run says what it needs, exits with status 2 and makes nothing.
TEST(LiveRefusal, WithoutRootNothingIsMade) {
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    if (!onPath("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    wrapper = {"setpriv", "--reuid",        "65534",           "--regid",
               "65534",   "--clear-groups", "--inh-caps=-all", "--"};
  }
  LiveProcess live(scenario("relay.json"), {}, wrapper);
  EXPECT_EQ(live.wait(), 2);
  EXPECT_THAT(live.output(), ::testing::HasSubstr("--live makes TAP interfaces and network "
                                                  "namespaces, which needs root"));
  EXPECT_THAT(live.output(), ::testing::HasSubstr("nothing was made"));
  EXPECT_FALSE(anyNamespaceOf(live.pid()));
}

// Network namespaces the test makes, removed with it (those still there).
class Namespaces {
 public:
  explicit Namespaces(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& name : names_) {
      Output made = run({"ip", "netns", "add", name});
      EXPECT_EQ(made.status, 0) << name << ": " << made.text;
    }
  }
  ~Namespaces() {
    for (const std::string& name : names_)
      if (sim::live::namespaceExists(name)) run({"ip", "netns", "delete", name});
  }
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;

 private:
  std::vector<std::string> names_;
};

// A run killed with SIGKILL leaves its namespaces behind. The next live run
// names those whose process is gone, and --live --cleanup removes exactly
// those: never one whose process runs, one the scenario names or one that
// only looks like a run's.
TEST(LiveCleanup, RemovesExactlyTheNamespacesOfRunsThatAreGone) {
  SKIP_UNLESS_LIVE();
  long pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0);
  // No process has a number above pid_max: that run is gone for certain.
  std::string gone = "orvanwl-" + std::to_string(pidMax + 1) + "-";
  const std::vector<std::string> stale = {gone + "ap", gone + "sta1"};
  const std::vector<std::string> kept = {
      gone + "given",                                       // the scenario names it
      "orvanwl-" + std::to_string(getpid()) + "-sta1",      // its process runs
      "orvanwl-test-" + std::to_string(getpid()),           // no run's name
      "orvanwl-0" + std::to_string(pidMax + 1) + "-sta1"};  // not as a run writes it
  std::vector<std::string> all = stale;
  all.insert(all.end(), kept.begin(), kept.end());
  Namespaces made(all);
  std::ifstream in(scenario("relay.json"));
  json doc = json::parse(in);
  doc["adapters"][1]["linux"]["netns"] = gone + "given";
  TempFile file("cleanup.json");
  std::ofstream(static_cast<const std::string&>(file)) << doc.dump();
  {
    LiveProcess live(file);
    auto line = live.waitFor(
        std::regex("live: \\d+ network namespaces? of earlier runs whose process is gone: .*"),
        seconds(10));
    ASSERT_TRUE(line) << live.output();
    for (const std::string& name : stale) EXPECT_THAT(*line, ::testing::HasSubstr(name));
    for (const std::string& name : kept)
      EXPECT_THAT(*line, ::testing::Not(::testing::HasSubstr(name)));
    EXPECT_THAT(*line, ::testing::HasSubstr("orvanwl-sim --live --cleanup removes them"));
    EXPECT_EQ(live.stop(SIGINT), 130);
  }
  Output cleanup = run({ORVANWL_SIM_PROGRAM, "--live", "--cleanup", "--scenario", file});
  EXPECT_EQ(cleanup.status, 0) << cleanup.text;
  for (const std::string& name : stale) {
    EXPECT_THAT(cleanup.text, ::testing::HasSubstr("removed the network namespace " + name));
    EXPECT_FALSE(sim::live::namespaceExists(name)) << name;
  }
  for (const std::string& name : kept) EXPECT_TRUE(sim::live::namespaceExists(name)) << name;
  if (onPath("setpriv")) {
    Output refused = run({"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                          "--inh-caps=-all", "--", ORVANWL_SIM_PROGRAM, "--live", "--cleanup"});
    EXPECT_EQ(refused.status, 2) << refused.text;
    EXPECT_THAT(refused.text, ::testing::HasSubstr("--live --cleanup removes network namespaces, "
                                                   "which needs root"));
  }
}

// A namespace the scenario names is used as it is and left in place; only
// the interface the run made in it goes.
TEST(LiveGiven, ANamedNamespaceIsUsedAndLeft) {
  SKIP_UNLESS_LIVE("ping");
  std::string given = "orvanwl-test-" + std::to_string(getpid());
  ASSERT_EQ(run({"ip", "netns", "add", given}).status, 0);
  struct Remove {
    std::string name;
    ~Remove() { run({"ip", "netns", "delete", name}); }
  } remove{given};
  std::ifstream in(scenario("relay.json"));
  json doc = json::parse(in);
  doc["adapters"][1]["linux"]["netns"] = given;
  doc["adapters"][1]["linux"]["ifname"] = "radio0";
  TempFile file("given.json");
  std::ofstream(static_cast<const std::string&>(file)) << doc.dump();
  LiveProcess live(file);
  waitConnected(live, {"ap", "sta1", "sta2"});
  EXPECT_TRUE(live.waitFor(std::regex("sta1\\s+live: interface radio0 .* in network namespace " +
                                      given + " \\(given\\)"),
                           seconds(1)));
  EXPECT_EQ(ping(given, {"-c", "3", "-i", "0.1", "-w", "10", "192.0.2.3"}).received, 3);
  EXPECT_EQ(live.stop(SIGINT), 130);
  EXPECT_FALSE(anyNamespaceOf(live.pid()));
  EXPECT_TRUE(sim::live::namespaceExists(given));
  EXPECT_NE(run({"ip", "-n", given, "link", "show", "radio0"}).status, 0);
}

}  // namespace
}  // namespace orvanwl::live_test
