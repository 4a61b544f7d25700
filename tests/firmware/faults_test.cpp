/*
 * Switches on one firmware fault at a time and checks what a host would see of it: no ready state,
 * empty control memory, missing answers, request entries that stay with the card, or failed
 * transmissions. Faults are set in the configuration before the Bench is built or, in the last
 * test, on the running firmware. The parameterised test stops the firmware by a direct call
 * instead, and shows that a second bringUp() revives it.
 */
#include <gtest/gtest.h>

#include "sim/firmware/events.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/ram_map.h"
#include "tests/firmware/bench.h"
#include "tests/support/case_name.h"

namespace orvanwl::test {
namespace {

namespace ram = fw::ram;
namespace evt = fw::evt;

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Settings
// outside faults keep their defaults and can be changed on the returned copy.
FirmwareConfig withFaults(void (*set)(FirmwareFaults&)) {
  FirmwareConfig c;
  set(c.faults);
  return c;
}

TEST(Faults, NeverReady) {
  Bench b(withFaults([](FirmwareFaults& f) { f.neverReady = true; }));
  EXPECT_FALSE(b.bringUp());
  EXPECT_EQ(b.firmware.state(), Firmware::State::Booting);
}

TEST(Faults, ReadyButNoControlBlock) {
  Bench b(withFaults([](FirmwareFaults& f) { f.noControlBlock = true; }));
  // Bring-up succeeds even so: being ready does not depend on the control block. Its absence shows
  // only in memory that still reads zero after a second.
  ASSERT_TRUE(b.bringUp());
  b.run(1'000'000);
  EXPECT_EQ(b.port.read(ram::kRequestQueueDescriptor, 0x18), Bytes(0x18, 0));
  EXPECT_EQ(b.port.readWord(ram::kHangCheckWord), 0);
}

TEST(Faults, AddressGetIsNeverAnswered) {
  Bench b(withFaults([](FirmwareFaults& f) { f.ignoreAddressGet = true; }));
  ASSERT_TRUE(b.bringUp());
  // 0x2B goes first as the control: its answer proves that requests are being served while 0x13
  // gets none.
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x2B)));
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
  b.run(1000);
  std::vector<HostEvent> events = b.queues->drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].word(evt::kMibId), 0x2B);
  // The unanswered request was still taken and its entry returned, so the host sees a free entry
  // and no event.
  EXPECT_EQ(b.queues->requestFlags(1), ram::kHostOwned);
}

TEST(Faults, RequestEntriesAreNeverGivenBack) {
  FirmwareConfig config = withFaults([](FirmwareFaults& f) { f.keepRequestEntries = true; });
  config.requestEntries = 2;
  Bench b(config);
  ASSERT_TRUE(b.bringUp());
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x2B)));
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
  b.run(10'000);
  EXPECT_EQ(b.queues->drain().size(), 2u);  // answered...
  EXPECT_EQ(b.queues->requestFlags(0), 0);  // ...but the entries stay the card's
  EXPECT_EQ(b.queues->requestFlags(1), 0);
  // With both entries still the card's, the two-entry ring has no room for a third request.
  EXPECT_FALSE(b.queues->post(MibGetRequest(0x2B)));
  b.run(10'000);
  EXPECT_EQ(b.firmware.requestLog().size(), 2u);  // and nothing is taken twice
}

// A hang changes the hang-check word, silence leaves it; either way nothing is
// answered until the processor is started again.
struct StopCase {
  // Becomes the test's name through NamedBy.
  const char* what;
  void (Firmware::*stop)();
  // Whether the stop must alter the hang-check word; it stays nonzero either way.
  bool wordChanges;
};

class FirmwareStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(FirmwareStops, NothingIsAnsweredUntilARestart) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  uint16_t running = b.port.readWord(ram::kHangCheckWord);
  (b.firmware.*GetParam().stop)();
  uint16_t stopped = b.port.readWord(ram::kHangCheckWord);
  EXPECT_EQ(stopped != running, GetParam().wordChanges);
  // Zero is what the word reads without a control block, so a stopped firmware must be
  // distinguishable from that.
  EXPECT_NE(stopped, 0);
  // Posting needs no help from the firmware, so it succeeds; the entry then stays the card's
  // because nobody takes it.
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
  EXPECT_FALSE(b.firmware.injectEvent(Bytes(4)));
  b.run(100'000);
  EXPECT_FALSE(b.queues->peekEvent());
  EXPECT_EQ(b.queues->requestFlags(0), 0);
  EXPECT_EQ(b.port.readWord(ram::kHangCheckWord), stopped);

  ASSERT_TRUE(b.bringUp());
  // The restart puts the word back to the value it had before the stop, also after a hang changed
  // it.
  EXPECT_EQ(b.port.readWord(ram::kHangCheckWord), running);
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
  b.run(1000);
  EXPECT_TRUE(b.queues->peekEvent());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirmwareStops,
    ::testing::Values(StopCase{.what = "hang", .stop = &Firmware::hang, .wordChanges = true},
                      StopCase{
                          .what = "silence", .stop = &Firmware::fallSilent, .wordChanges = false}),
    test::NamedBy<&StopCase::what>());

TEST(Faults, TransmissionsFail) {
  Bench b(withFaults([](FirmwareFaults& f) { f.failTransmissions = true; }));
  ASSERT_TRUE(b.bringUp());
  // postData returns the chain it queued, and the confirm must name the same one so that the host
  // can match them.
  auto chain =
      b.queues->postData({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {2, 0, 0, 0, 0, 1}, Bytes(64, 0x42));
  ASSERT_TRUE(chain);
  b.run(10'000);
  auto e = b.queues->peekEvent();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type(), evt::kTxConfirm);
  EXPECT_EQ(e->word(evt::kTxChain), *chain);
  EXPECT_NE(e->bytes[evt::kTxStatus], evt::kTxSent);
  EXPECT_EQ(b.firmware.mib().counter(fw::mib::kTxFailures), 1u);
}

TEST(Faults, CanBeSwitchedWhileRunning) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  b.firmware.faults().ignoreAddressGet = true;
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
  b.run(1000);
  EXPECT_FALSE(b.queues->peekEvent());
  b.firmware.faults().ignoreAddressGet = false;
  // A new request is posted because the first was used up under the fault; clearing the flag does
  // not bring its answer.
  ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
  b.run(1000);
  EXPECT_TRUE(b.queues->peekEvent());
}

}  // namespace
}  // namespace orvanwl::test
