/*
 * libFuzzer enters here once per input, and the entry runs the linked target's runTarget under
 * guarded(). A target builds its bed from bedOptions() and finishes with haltAndCheck(), which
 * needs an initialized adapter.
 */
#include "fuzz/harness.h"

#include "sim/firmware/image.h"

namespace orvanwl::fuzz {

test::TestbedOptions bedOptions(test::CardOptions card, size_t imageSize) {
  // One image a process: each target asks for one size.
  static std::vector<uint8_t> image;
  if (image.size() != imageSize) image = fw::image::build(card.firmwareRevision, imageSize);
  // Copies, so the cached image stays intact for the next input; a card with its own image keeps
  // it.
  if (card.flashImage.empty()) card.flashImage = image;
  test::TestbedOptions options;
  options.card = std::move(card);
  return options;
}

void checkHost(Host& host) {
  if (!host.violations().empty()) fail("host violation: " + host.violations().front().what);
}

void haltAndCheck(test::Testbed& bed, AdapterId id, uint64_t sends) {
  std::vector<std::string> problems;
  guarded([&] { problems = bed.host().halt(id); });
  checkHost(bed.host());
  if (!problems.empty()) fail("halt left: " + problems.front());
  // Counted after halt, so packets completed during halt are included.
  if (bed.host().completionCount(id) != sends)
    fail("sends " + std::to_string(sends) + ", completions " +
         std::to_string(bed.host().completionCount(id)));
}

std::vector<uint8_t> le32(uint32_t value) {
  // 0x12345678 gives 78 56 34 12.
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

}  // namespace orvanwl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  orvanwl::fuzz::guarded([&] { orvanwl::fuzz::runTarget(in); });
  return 0;
}
