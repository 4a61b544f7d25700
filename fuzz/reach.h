// How a fuzz target reports: fail() for a broken check, and the places
// reached, counted by name: the targets count what they
// observe (firmware records, host records, driver answers); the replay
// program prints the counts and checks the ones a corpus must reach.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvanwl::fuzz {

// Prints `why` and aborts: libFuzzer records the input as a crash.
[[noreturn]] void fail(const std::string& why);

void noteReached(const std::string& place);
const std::map<std::string, uint64_t>& reached();

}  // namespace orvanwl::fuzz
