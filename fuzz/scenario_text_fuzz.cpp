// Fuzzes the text the tools read: scenario files, through the scenario
// runner's public entry point (loadScenarioText: parse and validate), and the
// control socket's framing and hexadecimal fields (tools/common). The first
// byte chooses which.
//
// Checks: a scenario either loads or comes back with messages, never both
// and never neither; the line buffer hands out lines without their newline
// and hands out no line longer than its limit; hexadecimal text decodes to bytes that
// encode back to the same value.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/reach.h"
#include "tools/common/control_protocol.h"
#include "tools/orvanwl-sim/scenario/load.h"

namespace {

namespace fz = orvanwl::fuzz;
namespace tools = orvanwl::tools;

void scenario(std::string_view text) {
  // A directory that does not exist: the file names a scenario gives are
  // never read from the machine.
  orvanwl::sim::LoadedScenario loaded =
      orvanwl::sim::loadScenarioText(text, "fuzz.json", "/nonexistent/orvanwl-fuzz");
  if (loaded.scenario.has_value() == !loaded.errors.empty())
    fz::fail(loaded.scenario ? "a scenario loaded with messages"
                             : "a scenario refused without a message");
  fz::noteReached(loaded.scenario ? "scenario-loaded" : "scenario-refused");
}

void controlLines(FuzzedDataProvider& in) {
  size_t limit = in.ConsumeIntegralInRange<size_t>(1, 4096);
  tools::LineBuffer buffer(limit);
  while (in.remaining_bytes() > 0) {
    std::string chunk = in.ConsumeRandomLengthString(512);
    bool fits = buffer.take(chunk);
    if (!fits && !buffer.overflowed()) fz::fail("take refused, not overflowed");
    if (buffer.overflowed()) return;
    while (std::optional<std::string> line = buffer.next()) {
      if (line->find('\n') != std::string::npos) fz::fail("a line holds its newline");
      // The limit bounds every line, whether it ends in the take it began in or later.
      if (line->size() > limit) fz::fail("a line longer than the limit allows");
      std::optional<std::vector<uint8_t>> bytes = tools::hexDecode(*line);
      if (!bytes) continue;
      fz::noteReached("hex-decoded");
      std::string encoded = tools::hexEncode(*bytes);
      if (tools::hexDecode(encoded) != bytes) fz::fail("hex round trip changed the bytes");
    }
    if (buffer.held() > limit) fz::fail("the buffer holds more than its limit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    scenario(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    controlLines(in);
  }
  return 0;
}
