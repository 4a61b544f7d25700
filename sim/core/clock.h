// World time: microseconds since the world began.
#pragma once

#include <cstdint>
#include <limits>

namespace orvanwl {

using Micros = uint64_t;
constexpr Micros kNever = std::numeric_limits<Micros>::max();

}  // namespace orvanwl
