// What a scenario's values become for the card and the driver: firmware
// images for the flash, and the bytes of a utility request's set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/firmware/image.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

// The bytes of an image: the file's, or one built as mkfirmware would write
// it for the revision (corrupt: one the card refuses to boot).
std::vector<uint8_t> imageBytes(const ImageSpec& image);
// Where an image comes from: "file fw.bin", "revision 0x0200 (corrupt)".
std::string imageOrigin(const ImageSpec& image);

std::vector<uint8_t> littleEndian(uint64_t value, size_t bytes);
// The addresses one after the other, 6 bytes each.
std::vector<uint8_t> addressList(const std::vector<Mac>& addresses);

}  // namespace orvanwl::sim
