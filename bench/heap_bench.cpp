// Counts what a warm saturated link takes from the heap per delivered frame:
// a station sends 1514-byte frames to its access point as fast as the air
// takes them, and every operator new of the process goes through the counter
// below, which counts only while a window of world time (two seconds, from a
// second after the traffic starts) is open. Allocation counts are
// deterministic: the same build prints the same figure on any machine.
//
//   orvanwl_bench_heap [--sites]
//
// --sites also prints the call stacks of what it counted, most frequent
// first (addresses: `addr2line -f -C -e orvanwl_bench_heap ADDRESS`).
// Exit status 0; 2 on a usage error.
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "sim/core/world.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/run/runner.h"
#include "tools/orvanwl-sim/scenario/load.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> counted{0};

// Call stacks of counted allocations, when asked for: a fixed table, so
// keeping them takes nothing from the heap.
constexpr int kDepth = 14;
struct Site {
  void* frames[kDepth];
  int depth;
  uint64_t count;
};
constexpr size_t kSites = 512;
Site sites[kSites];
bool keepSites = false;
thread_local bool inCounter = false;

void note() {
  if (!counting) return;
  ++counted;
  if (!keepSites || inCounter) return;
  inCounter = true;
  void* frames[kDepth];
  int depth = backtrace(frames, kDepth);
  for (Site& s : sites) {
    if (s.count != 0 && (s.depth != depth || std::memcmp(s.frames, frames, sizeof(void*) * depth)))
      continue;
    if (s.count == 0) {
      std::memcpy(s.frames, frames, sizeof(void*) * depth);
      s.depth = depth;
    }
    ++s.count;
    break;
  }
  inCounter = false;
}

void* allocate(size_t size) {
  note();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  note();
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace orvanwl::sim {
namespace {

// Opens the counting window at `from` and closes it at `to` (world time).
class CountingWindow : public RunExtension {
 public:
  CountingWindow(Micros from, Micros to) : from_(from), to_(to) {}
  void started(Network& network, WallLoop&, Timeline&) override {
    network.world().at(from_, [] { counting = true; });
    network.world().at(to_, [] { counting = false; });
  }
  void finished() override { counting = false; }

 private:
  Micros from_;
  Micros to_;
};

void printSites() {
  std::sort(std::begin(sites), std::end(sites),
            [](const Site& a, const Site& b) { return a.count > b.count; });
  for (const Site& s : sites) {
    if (s.count == 0) break;
    std::fprintf(stderr, "%llu allocations from:\n", static_cast<unsigned long long>(s.count));
    backtrace_symbols_fd(s.frames, s.depth, 2);
  }
}

constexpr Micros kSecond = 1'000'000;

// A station sends 1514-byte frames to its access point as fast as the air
// takes them (the saturated example's network); joined by 3 s, warm a world
// second after the traffic starts.
std::string saturated(const std::string& duration) {
  return R"({"duration": ")" + duration + R"(", "seed": 3,
    "adapters": [
      {"name": "ap", "config": {"NetworkTypeWLU": 10, "DefaultChannel": 6, "NetworkName": "line-rate"}},
      {"name": "sta", "config": {"NetworkName": "line-rate"}}],
    "traffic": [{"name": "uplink", "kind": "saturate", "from": "sta", "to": "ap", "start": "3s",
                 "size": 1514}]})";
}

uint64_t deliveredBy(const std::string& duration, RunExtension* extension = nullptr) {
  LoadedScenario loaded = loadScenarioText(saturated(duration), "saturated.json", ".");
  if (!loaded.scenario) throw std::logic_error("the saturated network does not load");
  RunOptions options;
  if (extension != nullptr) options.extensions.push_back(extension);
  return runScenario(*loaded.scenario, options).flows.at(0).delivered;
}

}  // namespace
}  // namespace orvanwl::sim

int main(int argc, char** argv) {
  using namespace orvanwl::sim;
  using orvanwl::Micros;
  std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::cout << "usage: orvanwl_bench_heap [--sites]\n"
                 "Counts the allocations of a warm saturated station-to-access-point link\n"
                 "(1514-byte frames) over two world seconds and prints them per delivered\n"
                 "frame; --sites also prints the call stacks they come from.\n";
    return 0;
  }
  if (argc > 2 || (argc == 2 && arg != "--sites")) {
    std::cerr << "error: unknown argument '" << (argc > 2 ? argv[2] : argv[1])
              << "'; see orvanwl_bench_heap --help\n";
    return 2;
  }
  keepSites = arg == "--sites";
  // Warm at 4 s (joined by 3 s, the traffic started then); the window is the
  // next two world seconds, the frames those its flow delivered meanwhile.
  constexpr Micros kFrom = 4 * kSecond;
  constexpr Micros kTo = 6 * kSecond;
  uint64_t frames = deliveredBy("6s") - deliveredBy("4s");
  CountingWindow window(kFrom, kTo);
  counted = 0;
  deliveredBy("7s", &window);
  if (keepSites) printSites();
  std::cout << counted.load() << " allocations over " << frames << " delivered frames: "
            << double(counted.load()) / double(std::max<uint64_t>(frames, 1)) << " a frame\n";
  return 0;
}
