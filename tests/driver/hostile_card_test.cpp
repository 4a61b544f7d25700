// A card that writes nonsense: whatever the firmware puts into card memory
// (event types, lengths, block addresses, chains), the driver stays inside
// its own buffers, keeps every promise to the host and can still be halted.
// The sanitizer build turns any read or write outside a host buffer into a
// failure here.
#include <gtest/gtest.h>

#include <random>

#include "oid/wla_oids.h"
#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "sim/firmware/ram_map.h"
#include "sim/firmware/requests.h"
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

// A card that answers every second read of a byte with the byte plus 0x80
// makes the event entries it was asked about once before look ready (the
// block named 0, whose type byte reads as a disconnect): a station with a
// utility's scan under way answers each such disconnect with a resync, the
// card takes the request and interrupts, and the drain reads the flags
// again. Every handler returns, but the rounds of interrupt, deferred call
// and re-enable follow one another for as long as the card keeps answering
// falsely: the host never comes back to its caller (the card-events fuzz
// target bounds the false answers of each action for that reason). Here the
// card gives up after a number of false answers: the rounds grow with that
// number, and once it has given up the host comes back and stays idle.
struct Storm {
  uint64_t rounds = 0;  // deferred calls from the scan on
  size_t resyncs = 0;
  uint64_t roundsAfter = 0;  // deferred calls in 100 ms once the host is back
  bool clean = false;
};

Storm StormOfFalseAnswers(unsigned lies) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.config.setInteger("NetworkTypeWLU", 0);
  EXPECT_TRUE(tb.initialize(std::move(setup)).ok());
  AdapterId id = tb.id();
  unsigned left = ~0u;  // unbounded until the storm
  tb.card().setDoubleFetch([&left](uint16_t, uint8_t stored) {
    if (left == 0) return stored;
    --left;
    return uint8_t(stored + 0x80);
  });
  auto scan = [&] { tb.host().set(id, OID_WLA_SCAN, {0x4F, 0}); };
  auto disconnect = [&] {
    tb.firmware().injectEvent(fw::event::disconnect(fw::evt::kDisconnect));
    tb.run(500);
  };
  scan();
  tb.run(500);
  disconnect();
  scan();
  tb.run(500);
  tb.host().query(id, OID_WLA_SCAN, 100);
  tb.run(500);
  disconnect();
  tb.firmware().injectEvent(fw::event::associateConfirm(1));
  tb.run(500);
  tb.firmware().clearLogs();
  uint64_t before = tb.host().adapter(id).deferredCalls;
  left = lies;
  scan();
  tb.run(1'000'000);  // ends once the card has given up
  Storm s;
  s.rounds = tb.host().adapter(id).deferredCalls - before;
  for (const RequestRecord& r : tb.firmware().requestLog()) s.resyncs += r.code == fw::req::kResync;
  // The host is back: a request of the test is carried out, and no round
  // follows.
  EXPECT_EQ(tb.host().query(id, OID_WLA_SCAN, 100).status, NDIS_STATUS_SUCCESS);
  uint64_t settled = tb.host().adapter(id).deferredCalls;
  tb.run(100'000);
  s.roundsAfter = tb.host().adapter(id).deferredCalls - settled;
  s.clean = tb.host().violations().empty() && tb.host().halt(id).empty();
  tb.card().setDoubleFetch({});
  return s;
}

TEST(HostileCardStorm, FalseReadyFlagsKeepTheHostBusyForAsLongAsTheCardLies) {
  Storm few = StormOfFalseAnswers(2'000);
  Storm many = StormOfFalseAnswers(20'000);
  // About two false answers a round, each round with a resync.
  EXPECT_GT(few.rounds, 500u);
  EXPECT_GT(many.rounds, few.rounds * 8);
  EXPECT_GT(few.resyncs, few.rounds / 2);
  for (const Storm& s : {few, many}) {
    EXPECT_EQ(s.roundsAfter, 0u);
    EXPECT_TRUE(s.clean);
  }
}

}  // namespace
}  // namespace orvanwl::test
