/*
 * Makes the bytes of flash images and of utility requests from a scenario's values; an image given
 * as a file takes precedence over its revision.
 */
#include "tools/orvanwl-sim/scenario/payload.h"

#include <cstdio>

#include "sim/firmware/image.h"

namespace orvanwl::sim {

std::vector<uint8_t> imageBytes(const ImageSpec& image) {
  if (image.file) return *image.file;
  return image.corrupt ? fw::image::buildCorrupt(image.revision, image.size)
                       : fw::image::build(image.revision, image.size);
}

std::string imageOrigin(const ImageSpec& image) {
  if (image.file) return "file " + image.fileName;
  // Even eight hexadecimal digits with " (corrupt)" fit in this buffer.
  char text[48];
  std::snprintf(text, sizeof text, "revision 0x%04X%s", unsigned(image.revision),
                image.corrupt ? " (corrupt)" : "");
  return text;
}

// The lowest byte comes first: 0x1234 in 2 bytes gives 34 12. `bytes` must be at most 8, the width
// of `value`.
std::vector<uint8_t> littleEndian(uint64_t value, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * i));
  return out;
}

std::vector<uint8_t> addressList(const std::vector<Mac>& addresses) {
  std::vector<uint8_t> out;
  for (const Mac& mac : addresses) out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

}  // namespace orvanwl::sim
