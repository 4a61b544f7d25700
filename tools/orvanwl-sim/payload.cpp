/*
 * Turns scenario values into bytes: firmware images with a text saying what they were built from,
 * numbers in little-endian order, and addresses joined without separators.
 */
#include "tools/orvanwl-sim/payload.h"

#include <cstdio>

#include "sim/firmware/image.h"

namespace orvanwl::sim {

BuiltImage buildImage(uint16_t revision, bool corrupt, size_t size) {
  BuiltImage out;
  out.bytes = corrupt ? fw::image::buildCorrupt(revision, size) : fw::image::build(revision, size);
  char text[48];
  std::snprintf(text, sizeof text, "revision 0x%04X%s", unsigned(revision),
                corrupt ? " (corrupt)" : "");
  out.origin = text;
  return out;
}

const BuiltImage& defaultImage() {
  // Built at the first call and kept until the program ends, so callers may hold the reference.
  static const BuiltImage kImage =
      buildImage(kDefaultRevision, false, fw::image::kDefaultImageSize);
  return kImage;
}

std::vector<uint8_t> littleEndian(uint64_t value, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  // `bytes` is at most 8, since a shift by 64 bits is undefined. 0x0102 in 2 bytes gives 02 01;
  // higher bytes that do not fit are dropped.
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
  return out;
}

std::vector<uint8_t> addressList(const std::vector<Mac>& addresses) {
  std::vector<uint8_t> out;
  for (const Mac& mac : addresses) out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

}  // namespace orvanwl::sim
