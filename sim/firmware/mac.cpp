#include "sim/firmware/mac.h"

namespace orvanwl::fw {
namespace {

constexpr Micros kDifs = 50;
constexpr Micros kSifs = 10;
constexpr Micros kPlcp = 192;         // long preamble and PLCP header at 1 Mbit/s
constexpr Micros kMicrosPerByte = 4;  // 2 Mbit/s
constexpr size_t kMacHeaderAndFcs = 28;
constexpr size_t kAckBytes = 14;

}  // namespace

Micros dataAirTime(size_t bodyLength, bool groupDestination) {
  Micros t = kDifs + kPlcp + kMicrosPerByte * (kMacHeaderAndFcs + bodyLength);
  if (!groupDestination) t += kSifs + kPlcp + kMicrosPerByte * kAckBytes;
  return t;
}

}  // namespace orvanwl::fw
