// orvanwl-sim: runs a wireless network of orvanwl adapters from a scenario.
//
// Exit status: 0 the run held every expectation; 1 an expectation failed;
// 2 the command line or the scenario is not valid, or an output is an input
// or another output (nothing ran); 3 the run stopped early (a host check
// failed, a file or a stream could not be written).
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
#include "tools/orvanwl-sim/control/control_server.h"
#include "tools/orvanwl-sim/live/live_network.h"
#include "tools/orvanwl-sim/live/requirements.h"
#include "tools/orvanwl-sim/live/stale_namespaces.h"
#include "tools/orvanwl-sim/report/json_report.h"
#include "tools/orvanwl-sim/report/output_file.h"
#include "tools/orvanwl-sim/report/same_file.h"
#include "tools/orvanwl-sim/report/summary.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"
#include "tools/orvanwl-sim/scenario/time_text.h"
#include "tools/orvanwl-sim/scenario/validator.h"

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
  sudo orvanwl-sim --live --cleanup             remove the namespaces live runs killed with
                                                SIGKILL left (their process is gone)
  orvanwl-sim --realtime --duration forever --control /tmp/net/ctl.sock
                                                the same, with a control socket for wlacfg

Scenario files are described in tools/orvanwl-sim/SCENARIOS.md.
Output files are written whole or not at all: under a temporary name beside them, renamed
when complete. An output that is an input or another output (the same file, links
followed) is refused before anything runs.
Exit status: 0 the expectations hold, 1 one failed, 2 invalid input, 3 the run stopped or
a result could not be written (a reader that went away: the run stops, the other results
are written), 130 / 143 / 129 interrupted by SIGINT / SIGTERM / SIGHUP (the capture, the
summary and the JSON are written with what the run found until then; a second signal ends
the program at once, leaving every output file as it was before the run, except in a live
run, which always removes its interfaces and namespaces first).)";

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP); 0 while none did.
volatile std::sig_atomic_t stopSignal = 0;
// Whether a second signal ends the program at once (not in a live run).
volatile std::sig_atomic_t quickStop = 1;

extern "C" void onStopSignal(int signal) {
  if (stopSignal == 0 || quickStop == 0) {
    stopSignal = signal;
    return;
  }
  // A second one: the program ends now, as the signal ends a program. The
  // output files it had not put in place yet are left as they were.
  orvanwl::sim::removeUnfinishedOutputs();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered as the handler returns
}

// From here on SIGINT, SIGTERM and SIGHUP end the run at its next chunk of world time
// with everything it found; a second one ends the program at once, except in
// a live run, which removes its interfaces and namespaces first in any case.
// A reader that goes away (a closed pipe) is a write that fails, not a signal.
void stopOnSignals(bool live) {
  quickStop = live ? 0 : 1;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // One handler at a time: the first signal is the stop, the next the end.
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// The namespaces the scenario names: given, used as they are and left in place.
std::set<std::string> givenNamespaces(const Scenario& scenario) {
  std::set<std::string> given;
  for (const AdapterSpec& a : scenario.adapters)
    if (a.linuxLink && a.linuxLink->netns) given.insert(*a.linuxLink->netns);
  return given;
}

// Says which namespaces earlier live runs left (their process is gone) and
// how to remove them.
void mentionStaleNamespaces(const Scenario& scenario) {
  std::vector<orvanwl::sim::live::StaleNamespace> stale =
      orvanwl::sim::live::staleNamespaces(givenNamespaces(scenario));
  if (stale.empty()) return;
  std::string names;
  for (const auto& s : stale) names += (names.empty() ? "" : ", ") + s.name;
  std::cerr << "live: " << stale.size()
            << (stale.size() == 1 ? " network namespace" : " network namespaces")
            << " of earlier runs whose process is gone: " << names
            << "; orvanwl-sim --live --cleanup removes them" << std::endl;
}

// --live --cleanup: removes what earlier live runs left, and nothing else.
int cleanUp(const Scenario& scenario) {
  if (auto missing = orvanwl::sim::live::cleanupUnavailable()) {
    std::cerr << *missing << "; nothing was removed\n";
    return kInvalid;
  }
  orvanwl::sim::live::CleanupResult result =
      orvanwl::sim::live::removeStaleNamespaces(givenNamespaces(scenario));
  for (const std::string& line : result.lines) std::cout << line << "\n";
  return result.ok ? kPassed : kStopped;
}

// The files the scenario reads: the scenario itself and the image files it names.
std::vector<FileUse> inputsOf(const Scenario& scenario, const std::optional<std::string>& file) {
  std::vector<FileUse> inputs;
  if (file) inputs.push_back({.object = "the scenario file " + *file, .path = *file});
  auto image = [&](const std::string& name, const std::string& use) {
    std::filesystem::path path(name);
    if (path.is_relative()) path = std::filesystem::path(scenario.directory) / path;
    inputs.push_back(
        {.object = "the image file " + path.string() + " the scenario reads (" + use + ")",
         .path = path.string()});
  };
  for (const AdapterSpec& a : scenario.adapters)
    if (a.card.firmware.file) image(a.card.firmware.fileName, "the firmware of " + a.name);
  for (const RequestSpec& r : scenario.requests)
    if (auto* flash = std::get_if<FlashImage>(&r.payload); flash && flash->image.file)
      image(flash->image.fileName, "a flash write to " + r.adapter);
  return inputs;
}

// Where the run writes: the streams first (they are open already), then the
// files named on the command line.
std::vector<FileUse> outputsOf(const std::optional<std::string>& pcap,
                               const std::optional<std::string>& json,
                               const std::optional<std::string>& control, bool defaultControl) {
  constexpr const char* kAnother = "name another file";
  bool pcapStream = pcap && *pcap == "-";
  bool jsonStream = json && *json == "-";
  std::vector<FileUse> outputs;
  if (pcapStream)
    outputs.push_back({.subject = "--pcap -",
                       .object = "standard output, which carries the capture (--pcap -)",
                       .advice = "give --pcap a file name",
                       .fd = STDOUT_FILENO});
  if (jsonStream)
    outputs.push_back({.subject = "--json -",
                       .object = "standard output, which carries the summary (--json -)",
                       .advice = "give --json a file name",
                       .fd = STDOUT_FILENO});
  if (!pcapStream && !jsonStream)
    outputs.push_back({.subject = "standard output",
                       .object = "standard output, which carries the run's words",
                       .advice = "send it to another file",
                       .fd = STDOUT_FILENO,
                       .words = true});
  outputs.push_back({.subject = "standard error",
                     .object = "standard error, which carries the run's messages",
                     .advice = "send it to another file (2>words.txt)",
                     .fd = STDERR_FILENO,
                     .words = true});
  if (pcap && !pcapStream)
    outputs.push_back({.subject = "--pcap " + *pcap,
                       .object = "the capture (--pcap " + *pcap + ")",
                       .advice = kAnother,
                       .path = *pcap});
  if (json && !jsonStream)
    outputs.push_back({.subject = "--json " + *json,
                       .object = "the summary (--json " + *json + ")",
                       .advice = kAnother,
                       .path = *json});
  if (control) {
    std::string socket = defaultControl ? "the control socket " + *control
                                        : "the control socket (--control " + *control + ")";
    outputs.push_back({.subject = defaultControl ? socket : "--control " + *control,
                       .object = socket,
                       .advice = kAnother,
                       .path = *control});
  }
  return outputs;
}

// Given to the run as a callback: none means go on, a text names what stopped it. The number
// itself stays in stopSignal, from which main() makes the exit status.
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
  // The link names the running executable itself, so its neighbour is found whatever the working
  // directory or PATH was at the start.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path other = self.parent_path() / name;
  // If the link cannot be read, self is empty and other is a bare name relative to the working
  // directory. Testing error first keeps a file that happens to lie there from being taken.
  if (error || !std::filesystem::exists(other)) {
    std::cerr << "the scenario needs the " << buildName(needed) << " build of the driver; run "
              << name << " (it is not beside this program)\n";
    return kInvalid;
  }
  // execv() wants pointers to non-const characters but does not write through them, so the cast
  // only satisfies the type.
  argv[0] = const_cast<char*>(other.c_str());
  execv(other.c_str(), argv);
  // Reached only when execv() failed: on success the other program has replaced this one, and its
  // exit status is what the caller sees.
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
  bool cleanup = false;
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
                 "write every frame on the air to this pcap file (radiotap), put in place when "
                 "the run ends; \"-\": a live stream on standard output, the text then on "
                 "standard error");
  app.add_option("--trace", traced, "show this adapter's port accesses (may be repeated)");
  app.add_flag("--debug", debug, "show the driver's debug prints");
  app.add_option("--json", jsonFile,
                 "write a machine-readable summary to this file when the run ends; \"-\": to "
                 "standard output, the text then on standard error");
  app.add_flag("--realtime", realtime, "tie the world clock to the wall clock");
  app.add_flag("--live", live,
               "carry real Linux traffic: each adapter with a \"linux\" member becomes a TAP "
               "interface in a network namespace (needs root); paced to the wall clock");
  app.add_flag("--cleanup", cleanup,
               "with --live: remove the network namespaces earlier live runs left (a run "
               "killed with SIGKILL: orvanwl-PID-ADAPTER whose process is gone), never one "
               "--scenario names, and stop");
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
  if (cleanup) {
    if (!live) {
      std::cerr << "--cleanup removes what earlier live runs left: give it with --live "
                   "(orvanwl-sim --live --cleanup)\n";
      return kInvalid;
    }
    return cleanUp(scenario);
  }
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
  bool jsonStream = jsonFile && *jsonFile == "-";
  if (pcapStream && isatty(STDOUT_FILENO)) {
    std::cerr << "--pcap -: standard output is a terminal; pipe it into a reader "
                 "(orvanwl-sim --pcap - | wireshark -k -i -) or give a file name\n";
    return kInvalid;
  }
  // A live run serves the control socket by default where wlacfg looks, named
  // after the run (so that runs at once have one each); when it cannot be made
  // there, the run goes on without.
  bool defaultControl = live && !control;
  if (defaultControl)
    control =
        orvanwl::tools::runControlPath(orvanwl::tools::runName(scenario.name, long(getpid())));
  if (auto problem = sameFileProblem(inputsOf(scenario, scenarioFile),
                                     outputsOf(pcap, jsonFile, control, defaultControl))) {
    std::cerr << *problem << "; nothing ran\n";
    return kInvalid;
  }
  // Signals are caught before the first output file is made: a second one
  // removes what is not complete.
  stopOnSignals(live);
  if (pcap && !pcapStream) {
    if (auto error = cannotWrite(*pcap)) {
      std::cerr << "--pcap: cannot write " << *pcap << ": " << *error << "\n";
      return kInvalid;
    }
  }
  std::optional<OutputFile> json;
  if (jsonFile && !jsonStream) {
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
    mentionStaleNamespaces(scenario);
  }
  // A stream on standard output owns it: the words go to standard error.
  bool wordsOnError = pcapStream || jsonStream;
  std::ostream& text = wordsOnError ? std::cerr : std::cout;
  // A live run's lines are read as they come (where the interfaces are).
  if (live) text << std::unitbuf;

  // The control socket exists before the run starts, so that its path can be used at once.
  std::unique_ptr<ControlServer> controlServer;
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
  options.progress = !quiet && isatty(wordsOnError ? STDERR_FILENO : STDOUT_FILENO);
  // Words that go to a file or a pipe get plain progress lines on standard error.
  if (!options.progress) options.progressLog = &std::cerr;
  options.traced = std::set<std::string>(traced.begin(), traced.end());
  options.debug = debug;
  options.realtime = realtime;
  options.pcap = pcap;
  options.stopRequested = stopRequested;
  std::optional<orvanwl::sim::live::LiveNetwork> liveNetwork;
  if (live) {
    liveNetwork.emplace(orvanwl::sim::live::runNamespacePrefix(getpid()));
    options.extensions.push_back(&*liveNetwork);
  }
  RunReport report;
  try {
    report = runScenario(scenario, options);
  } catch (const std::exception& error) {
    std::cerr << "the run could not start: " << error.what() << "\n";
    return kStopped;
  }
  if (liveNetwork) report.live = liveNetwork->summary();
  if (quiet)
    for (const std::string& line : summaryLines(report)) text << line << "\n";
  bool lost = report.captureError.has_value() || report.outputLost.has_value();
  bool standardOutputReported = false;
  if (json) {
    if (auto error = json->writeAndClose(reportJson(report))) {
      std::cerr << "--json: cannot write " << *jsonFile << ": " << *error << "\n";
      lost = true;
    }
  } else if (jsonStream) {
    if (auto error = writeStandardOutput(reportJson(report))) {
      std::cerr << "--json -: cannot write standard output: " << *error << "\n";
      lost = true;
      standardOutputReported = true;
    }
  }
  // A capture stream that could not be written has been reported as such.
  if (auto error = flushStandardOutput();
      error && !standardOutputReported && !(pcapStream && report.captureError)) {
    // The first failure knows its reason best (a later flush may not).
    std::cerr << "standard output: cannot write: "
              << (!wordsOnError && report.wordsLost ? *report.wordsLost : *error) << "\n";
    lost = true;
  }
  if (report.interrupted) return 128 + stopSignal;  // as the shell tells a signal
  if (report.aborted || lost) return kStopped;
  return report.passed() ? kPassed : kFailed;
}
