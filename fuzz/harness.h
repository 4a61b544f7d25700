// What the driver-facing fuzz targets share: a fresh test bed for every input
// (the flash image built once), the host's checks turned
// into a crash libFuzzer reports, and the checks after each input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/reach.h"
#include "platform/host/host.h"
#include "sim/firmware/image.h"
#include "tests/support/testbed.h"

namespace orvanwl::fuzz {

// Test bed options with the flash image (an accepted image of `imageSize`
// bytes) built once per process.
test::TestbedOptions bedOptions(test::CardOptions card = {},
                                size_t imageSize = fw::image::kDefaultImageSize);

// Aborts when the host recorded a violation.
void checkHost(Host& host);
// Halts the adapter and aborts when it did not give everything back (port
// ranges, interrupt, mappings, memory, packets never completed) or when a
// packet sent was not completed exactly once.
void haltAndCheck(test::Testbed& bed, AdapterId id, uint64_t sends);

// Runs `work`, turning what escapes from it (a HostViolation from a platform
// call, a std::logic_error from the host) into fail().
template <class Work>
void guarded(Work&& work) {
  try {
    work();
  } catch (const HostViolation& v) {
    fail(std::string("host violation: ") + v.what());
  } catch (const std::exception& e) {
    fail(std::string("exception: ") + e.what());
  }
}

// What a driver-facing target does with one input. Each target defines it;
// the harness's libFuzzer entry reads the input through FuzzedDataProvider
// and runs it guarded.
void runTarget(FuzzedDataProvider& in);

// A 4-byte little-endian value.
std::vector<uint8_t> le32(uint32_t value);

}  // namespace orvanwl::fuzz
