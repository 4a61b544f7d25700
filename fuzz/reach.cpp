#include "fuzz/reach.h"

namespace orvanwl::fuzz {

namespace {
std::map<std::string, uint64_t>& counts() {
  static std::map<std::string, uint64_t> all;
  return all;
}
}  // namespace

void noteReached(const std::string& place) { ++counts()[place]; }

const std::map<std::string, uint64_t>& reached() { return counts(); }

}  // namespace orvanwl::fuzz
