/*
 * Aborts on a failed check, and keeps one process-wide tally that adds up across inputs.
 */
#include "fuzz/reach.h"

#include <cstdio>
#include <cstdlib>

namespace orvanwl::fuzz {

namespace {
std::map<std::string, uint64_t>& counts() {
  static std::map<std::string, uint64_t> all;
  return all;
}
}  // namespace

void fail(const std::string& why) {
  std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
  // abort() need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

void noteReached(const std::string& place) { ++counts()[place]; }

const std::map<std::string, uint64_t>& reached() { return counts(); }

}  // namespace orvanwl::fuzz
