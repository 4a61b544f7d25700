// A card that writes nonsense: whatever the firmware puts into card memory
// (event types, lengths, block addresses, chains), the driver stays inside
// its own buffers, keeps every promise to the host and can still be halted.
// The sanitizer build turns any read or write outside a host buffer into a
// failure here.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/case_name.h"
#include "tests/support/testbed.h"

namespace orvanwl::test {
namespace {

std::vector<uint8_t> RandomEvent(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> block(256);
  for (uint8_t& b : block) b = uint8_t(byte(rng));
  block[0] = block[1] = 0;
  // Mostly the event types the driver handles, sometimes anything.
  static constexpr uint8_t kTypes[] = {0, 1, 2, 3, 5, 8, 10, 11, 12, 16, 18, 19, 20};
  block[2] = (byte(rng) < 230) ? kTypes[byte(rng) % std::size(kTypes)] : uint8_t(byte(rng));
  if (byte(rng) < 128) block[4] = block[5] = 0;  // result 0 / status 0 often
  return block;
}

std::vector<uint8_t> RandomFrame(std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(0, 1600);
  std::vector<uint8_t> frame(length(rng));
  for (uint8_t& b : frame) b = uint8_t(byte(rng));
  return frame;
}

class HostileCard : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HostileCard, RandomEventsNeverTakeTheDriverOutsideItsBuffers) {
  for (uint32_t networkType : {0u, 10u}) {
    TestbedOptions options;
    options.seed = GetParam();
    Testbed tb(options);
    AdapterSetup setup = tb.setup();
    setup.config.setInteger("NetworkTypeWLU", networkType);
    ASSERT_TRUE(tb.initialize(std::move(setup)).ok());
    RecordingProtocol protocol(/*transferWhole=*/true);
    tb.host().bindProtocol(tb.id(), protocol);
    tb.host().set(tb.id(), 0x0001010E, {0x2F, 0, 0, 0});  // every packet type we support

    std::mt19937 rng(GetParam() * 7919 + networkType);
    for (int round = 0; round < 300; ++round) {
      tb.firmware().injectEvent(RandomEvent(rng));
      if (round % 3 == 0) {
        std::vector<uint8_t> frame = RandomFrame(rng);
        size_t cut = frame.empty() ? 0 : rng() % (frame.size() + 1);
        std::vector<uint8_t> first(frame.begin(), frame.begin() + cut);
        std::vector<uint8_t> rest(frame.begin() + cut, frame.end());
        PacketSpec packet;
        packet.buffers = {BufferSpec{first}, BufferSpec{}, BufferSpec{rest}};
        tb.host().send(tb.id(), packet);
      }
      if (round % 7 == 0) {
        std::vector<uint8_t> body = RandomFrame(rng);
        tb.firmware().injectReceive({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                    {0x02, 0, 0, 0, 0, uint8_t(round)}, body);
      }
      tb.run(2'000);
    }
    tb.run(5'000'000);  // hang checks, resets if the card looks hung
    EXPECT_TRUE(tb.host().violations().empty());
    EXPECT_TRUE(tb.host().halt(tb.id()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileCard, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return test::NumberName("Seed", info.param); });

}  // namespace
}  // namespace orvanwl::test
