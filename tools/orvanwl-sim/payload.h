// What a scenario's values become for the card and the driver: firmware
// images for the flash, and the bytes of a utility request's set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware/image.h"
#include "tools/orvanwl-sim/scenario.h"

namespace orvanwl::sim {

// The firmware revision of a card whose scenario names none.
constexpr uint16_t kDefaultRevision = 0x0102;

// What an image is built from: a card's "firmware" object, a flash write's fields.
struct ImageFields {
  uint16_t revision = kDefaultRevision;
  bool corrupt = false;
  size_t size = fw::image::kDefaultImageSize;
};

struct BuiltImage {
  std::vector<uint8_t> bytes;  // the flash contents from address 0
  std::string origin;          // "revision 0x0200 (corrupt)"
};
// An image mkfirmware would write for `revision` (`corrupt`: one the card
// refuses to boot) of `size` bytes.
BuiltImage buildImage(uint16_t revision, bool corrupt, size_t size);
// The image of every card without firmware of its own: built once.
const BuiltImage& defaultImage();

std::vector<uint8_t> littleEndian(uint64_t value, size_t bytes);
// The addresses one after the other, 6 bytes each.
std::vector<uint8_t> addressList(const std::vector<Mac>& addresses);

}  // namespace orvanwl::sim
