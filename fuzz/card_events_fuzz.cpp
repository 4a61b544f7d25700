// Fuzzes what the card writes into card memory: each input is cut into event
// blocks (at most 256 bytes each, the first two bytes a type and a length
// hint) that the firmware posts on the event queue of a running adapter, in
// network type 10 so that the relay runs too. Sanitizers catch any read or
// write outside a host buffer; the host's checks catch broken promises.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/testbed.h"

namespace {

using orvanwl::test::Testbed;

Testbed& Bed() {
  static std::unique_ptr<Testbed> bed = [] {
    auto tb = std::make_unique<Testbed>();
    orvanwl::AdapterSetup setup = tb->setup();
    setup.config.setInteger("NetworkTypeWLU", 10);
    setup.hangCheckInterval = 0;
    if (!tb->initialize(std::move(setup)).ok()) __builtin_trap();
    tb->host().set(tb->id(), 0x0001010E, {0x2F, 0, 0, 0});
    return tb;
  }();
  return *bed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Testbed& tb = Bed();
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = 2 + data[at + 1] % 255;
    if (at + length > size) length = size - at;
    std::vector<uint8_t> block(data + at, data + at + length);
    std::vector<uint8_t> event(256, 0);
    std::copy(block.begin(), block.end(), event.begin() + 2);
    event[2] = block[0] % 24;  // mostly the types the driver knows
    tb.firmware().injectEvent(event);
    at += length;
  }
  tb.run(3'000);
  if (!tb.host().violations().empty()) __builtin_trap();
  return 0;
}
