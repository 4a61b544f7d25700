// The utility requests of a scenario file: what a request sends depends on
// its OID, so its table's rule reads the payload, with tables of the fields
// of the driver's own layouts (a scan, the configuration record, a flash
// write); payload.h builds the bytes and images.
#pragma once

#include <vector>

#include "sim/firmware/image.h"
#include "tools/orvanwl-sim/scenario/scenario.h"
#include "tools/orvanwl-sim/scenario/schema.h"

namespace orvanwl::sim {

// What a firmware image's members take (a card's "firmware" object, a flash write).
constexpr schema::Type kRevision = schema::hexIn(0, 0xFFFF);
constexpr schema::Type kImageSize =
    schema::unsignedIn(fw::image::kMinImageSize, fw::image::kMaxImageSize);
constexpr std::string_view kCorruptMeaning = "true: an image the card refuses to boot";
constexpr std::string_view kSizeMeaning = "the image's length in bytes";

// An element of "requests".
extern const schema::Section<RequestSpec> kRequestSection;
// The request's section and those of its fields.
std::vector<schema::SectionInfo> requestSections();

}  // namespace orvanwl::sim
