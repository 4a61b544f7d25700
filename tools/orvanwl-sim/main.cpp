// orvanwl-sim: runs a wireless network of orvanwl adapters from a scenario.
//
// Exit status: 0 the run held every expectation; 1 an expectation failed;
// 2 the command line or the scenario is not valid (nothing ran); 3 the run
// stopped early (a host check failed, a file could not be written).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "tools/common/control_path.h"
#include "tools/common/version.h"
#include "tools/orvanwl-sim/control_server.h"
#include "tools/orvanwl-sim/json_report.h"
#include "tools/orvanwl-sim/live/live_network.h"
#include "tools/orvanwl-sim/live/requirements.h"
#include "tools/orvanwl-sim/load.h"
#include "tools/orvanwl-sim/output_file.h"
#include "tools/orvanwl-sim/runner.h"
#include "tools/orvanwl-sim/summary.h"
#include "tools/orvanwl-sim/time_text.h"
#include "tools/orvanwl-sim/validator.h"

namespace {

using namespace orvanwl::sim;
namespace tools = orvanwl::tools;

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kInvalid = 2;
constexpr int kStopped = 3;

constexpr const char* kSelfEnumeratingProgram = "orvanwl-sim";
constexpr const char* kResourceListProgram = "orvanwl-sim-reslist";

constexpr const char* kExamples = R"(Examples:
  orvanwl-sim                                   the default network: an access point, two
                                                stations, echoes, a stream, a scan, a hang
  orvanwl-sim --scenario examples/ibss.json     another scenario
  orvanwl-sim --pcap run.pcap                   also write the air capture (open it with
                                                wireshark run.pcap, or tshark -r run.pcap)
  orvanwl-sim --trace sta1 --duration 1s        the first second, with sta1's port accesses
  orvanwl-sim --debug --json summary.json       with the driver's debug prints, and a summary
  orvanwl-sim --check --scenario mine.json      only check a scenario file
  orvanwl-sim --realtime --duration forever     at the wall clock's pace, until stopped
  sudo orvanwl-sim --live --scenario examples/live.json --duration forever
                                                the adapters as Linux interfaces, each in a
                                                network namespace: ping, iperf3, tshark there
  orvanwl-sim --realtime --duration forever --control /tmp/net/ctl.sock
                                                the same, with a control socket for wlacfg

Scenario files are described in tools/orvanwl-sim/SCENARIOS.md.
Exit status: 0 the expectations hold, 1 one failed, 2 invalid input, 3 the run stopped or
a result could not be written, 130 / 143 / 129 interrupted by SIGINT / SIGTERM / SIGHUP
(the capture, the summary and the JSON are written with what the run found until then).)";

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP); 0 while none did.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

// From here on SIGINT, SIGTERM and SIGHUP end the run at its next chunk of world time
// with everything it found; a second one ends the program at once, except in
// a live run, which removes its interfaces and namespaces first in any case.
void stopOnSignals(bool live) {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = (live ? 0 : SA_RESETHAND) | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

std::optional<std::string> stopRequested() {
  if (stopSignal == 0) return std::nullopt;
  switch (stopSignal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

// Runs the other build's program with the same arguments (it sits beside this one).
int runOtherBuild(DriverBuild needed, char** argv) {
  const char* name =
      needed == DriverBuild::ResourceList ? kResourceListProgram : kSelfEnumeratingProgram;
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path other = self.parent_path() / name;
  if (error || !std::filesystem::exists(other)) {
    std::cerr << "the scenario needs the " << buildName(needed) << " build of the driver; run "
              << name << " (it is not beside this program)\n";
    return kInvalid;
  }
  argv[0] = const_cast<char*>(other.c_str());
  execv(other.c_str(), argv);
  std::perror(other.c_str());
  return kInvalid;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "orvanwl-sim: runs a wireless network of orvanwl adapters from a scenario and shows "
      "what the driver does (" +
      buildName(programBuild()) + " build)");
  app.footer(kExamples);
  app.set_version_flag("--version", std::string("orvanwl-sim ") + tools::kProjectVersion +
                                        ": the " + buildName(programBuild()) +
                                        " build of the orvanwl driver (NDIS 3.0)");
  std::optional<std::string> scenarioFile;
  std::optional<std::string> duration;
  std::optional<std::string> seed;
  std::optional<std::string> pcap;
  std::optional<std::string> jsonFile;
  std::vector<std::string> traced;
  bool debug = false;
  bool realtime = false;
  bool quiet = false;
  bool checkOnly = false;
  bool live = false;
  std::optional<std::string> control;
  app.add_option("--scenario", scenarioFile, "scenario file (JSON); none: the default network");
  app.add_option("--duration", duration,
                 "world time to run, overriding the scenario: seconds or with a unit (\"30s\", "
                 "\"500ms\"), at most 24 hours; \"forever\" with --realtime or --live: until "
                 "stopped");
  app.add_option("--seed", seed,
                 "seed of the world's random generator, overriding the scenario: 0 to "
                 "18446744073709551615, or in 0x hexadecimal");
  app.add_option("--pcap", pcap,
                 "write every frame on the air to this pcap file (radiotap); \"-\": a live "
                 "stream on standard output, the text then on standard error");
  app.add_option("--trace", traced, "show this adapter's port accesses (may be repeated)");
  app.add_flag("--debug", debug, "show the driver's debug prints");
  app.add_option("--json", jsonFile, "write a machine-readable summary to this file");
  app.add_flag("--realtime", realtime, "tie the world clock to the wall clock");
  app.add_flag("--live", live,
               "carry real Linux traffic: each adapter with a \"linux\" member becomes a TAP "
               "interface in a network namespace (needs root); paced to the wall clock");
  app.add_flag("--quiet", quiet, "show the summary only, not the timeline");
  app.add_flag("--check", checkOnly, "check the scenario and stop");
  app.add_option("--control", control,
                 "serve the configuration utility (wlacfg --socket PATH) at this Unix socket "
                 "while the network runs: made mode 0600, its directory 0700 if missing; a live "
                 "run serves one by default, named after the run, at "
                 "$XDG_RUNTIME_DIR/orvanwl/SCENARIO-PID.sock, where wlacfg finds it");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kPassed : kInvalid;
  }

  LoadedScenario loaded = loadScenario(scenarioFile);
  if (!loaded.scenario) {
    for (const std::string& error : loaded.errors) std::cerr << error << "\n";
    std::cerr << "the scenario is not valid: nothing ran\n";
    return kInvalid;
  }
  Scenario& scenario = *loaded.scenario;
  if (live) realtime = true;  // a live run is paced to the wall clock
  if (duration && *duration == "forever") {
    if (!realtime) {
      std::cerr << "--duration forever needs --realtime (or --live): a run that is not paced "
                   "to the wall clock would never end\n";
      return kInvalid;
    }
    scenario.duration = kForever;
  } else if (duration) {
    auto t = parseCommandLineTime(*duration);
    if (!t) {
      std::cerr << "--duration: '" << *duration << "' is not a time such as 30, 30s or 500ms\n";
      return kInvalid;
    }
    if (auto problem = durationProblem(*t)) {
      std::cerr << "--duration: '" << *duration << "' " << *problem << "\n";
      return kInvalid;
    }
    if (*t < scenario.fileDuration)
      std::cerr << "warning: --duration " << formatDuration(*t) << " ends the run before the "
                << formatDuration(scenario.fileDuration)
                << " the scenario runs: what is due later is not reached\n";
    scenario.duration = *t;
  }
  if (seed) {
    auto n = parseUnsigned(*seed);
    if (!n) {
      std::cerr << "--seed: '" << *seed
                << "' is not a whole number from 0 to 18446744073709551615 (64 bits)\n";
      return kInvalid;
    }
    scenario.seed = *n;
  }
  for (const std::string& name : traced) {
    if (!scenario.adapter(name)) {
      std::cerr << "--trace: the scenario has no adapter named '" << name << "'\n";
      return kInvalid;
    }
  }
  if (live && std::none_of(scenario.adapters.begin(), scenario.adapters.end(),
                           [](const AdapterSpec& a) { return a.linuxLink.has_value(); })) {
    std::cerr << "--live: the scenario gives no adapter a \"linux\" member, so nothing would "
                 "reach Linux; add one to an adapter, such as \"linux\": {\"address\": "
                 "\"192.0.2.2/24\"} (see SCENARIOS.md)\n";
    return kInvalid;
  }
  if (scenario.build() != programBuild()) return runOtherBuild(scenario.build(), argv);
  if (checkOnly) {
    for (const std::string& warning : capacityWarnings(scenario)) std::cerr << warning << "\n";
    std::cout << scenario.file << ": valid, " << scenario.adapters.size() << " adapters, "
              << formatDuration(scenario.duration) << ", seed " << scenario.seed << "\n";
    return kPassed;
  }
#ifndef ORVANWL_HAVE_PCAP
  if (pcap) {
    std::cerr << "--pcap: this program was built without libpcap\n";
    return kInvalid;
  }
#endif
  // Where the results go is checked before anything runs.
  bool pcapStream = pcap && *pcap == "-";
  if (pcapStream && isatty(STDOUT_FILENO)) {
    std::cerr << "--pcap -: standard output is a terminal; pipe it into a reader "
                 "(orvanwl-sim --pcap - | wireshark -k -i -) or give a file name\n";
    return kInvalid;
  }
  if (pcap && !pcapStream) {
    if (auto error = cannotWrite(*pcap)) {
      std::cerr << "--pcap: cannot write " << *pcap << ": " << *error << "\n";
      return kInvalid;
    }
  }
  std::optional<OutputFile> json;
  if (jsonFile) {
    json.emplace(*jsonFile);
    if (json->openError()) {
      std::cerr << "--json: cannot write " << *jsonFile << ": " << *json->openError() << "\n";
      return kInvalid;
    }
  }
  if (live) {
    if (auto missing = orvanwl::sim::live::liveUnavailable()) {
      std::cerr << *missing << "; nothing was made\n";
      return kInvalid;
    }
  }
  // A capture stream owns standard output: the words go to standard error.
  std::ostream& text = pcapStream ? std::cerr : std::cout;
  // A live run's lines are read as they come (where the interfaces are).
  if (live) text << std::unitbuf;

  // The control socket exists before the run starts, so that its path can be used at once.
  // A live run serves it by default where wlacfg looks, named after the run
  // (so that runs at once have one each); when it cannot be made there, the
  // run goes on without.
  std::unique_ptr<ControlServer> controlServer;
  bool defaultControl = live && !control;
  if (defaultControl)
    control = tools::runControlPath(tools::runName(scenario.name, long(getpid())));
  if (control) {
    try {
      controlServer = std::make_unique<ControlServer>(*control, scenario.name);
    } catch (const ControlSocketError& error) {
      std::cerr << error.what() << "\n";
      if (!defaultControl) return kInvalid;
      std::cerr << "the run goes on without a control socket (--control PATH names another)\n";
    }
  }
  if (controlServer) {
    std::cerr << "control socket: " << controlServer->path() << " (wlacfg --socket "
              << controlServer->path() << " list)" << std::endl;
  }

  RunOptions options;
  if (controlServer) options.extensions.push_back(controlServer.get());
  options.out = quiet ? nullptr : &text;
  options.progress = !quiet && isatty(pcapStream ? STDERR_FILENO : STDOUT_FILENO);
  // Words that go to a file or a pipe get plain progress lines on standard error.
  if (!options.progress) options.progressLog = &std::cerr;
  options.traced = std::set<std::string>(traced.begin(), traced.end());
  options.debug = debug;
  options.realtime = realtime;
  options.pcap = pcap;
  options.stopRequested = stopRequested;
  std::optional<orvanwl::sim::live::LiveNetwork> liveNetwork;
  if (live) {
    liveNetwork.emplace("orvanwl-" + std::to_string(getpid()));
    options.extensions.push_back(&*liveNetwork);
  }
  RunReport report;
  try {
    stopOnSignals(live);
    report = runScenario(scenario, options);
  } catch (const std::exception& error) {
    std::cerr << "the run could not start: " << error.what() << "\n";
    return kStopped;
  }
  if (liveNetwork) report.live = liveNetwork->summary();
  if (quiet)
    for (const std::string& line : summaryLines(report)) text << line << "\n";
  bool lost = report.captureError.has_value();
  if (json) {
    if (auto error = json->writeAndClose(reportJson(report))) {
      std::cerr << "--json: cannot write " << *jsonFile << ": " << *error << "\n";
      lost = true;
    }
  }
  // A capture stream that could not be written has been reported as such.
  if (auto error = flushStandardOutput(); error && !(pcapStream && report.captureError)) {
    std::cerr << "standard output: cannot write: " << *error << "\n";
    lost = true;
  }
  if (report.interrupted) return 128 + stopSignal;  // as the shell tells a signal
  if (report.aborted || lost) return kStopped;
  return report.passed() ? kPassed : kFailed;
}
