// Places the fuzz targets reach, counted by name: the targets count what they
// observe (firmware records, host records, driver answers); the replay
// program prints the counts and checks the ones a corpus must reach.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvanwl::fuzz {

void noteReached(const std::string& place);
const std::map<std::string, uint64_t>& reached();

}  // namespace orvanwl::fuzz
