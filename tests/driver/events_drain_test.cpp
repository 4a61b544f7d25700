// The event drain: which entries it takes and gives back, its bounds, the
// reclaiming it interleaves, the transmit and MIB confirms, and the single
// receive-complete indication.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "sim/firmware/event_blocks.h"
#include "tests/driver/events_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

// Serves where only the handling of the queue matters; the first test shows that an event of this
// type leaves the rest of the record as it was.
constexpr uint8_t kIgnoredType = 4;

class DrainTest : public ::testing::Test {
 protected:
  // Takes the layout as an argument so that a derived fixture can ask for a longer event queue.
  explicit DrainTest(BareLayout layout = {}) : bare(layout) {}
  BareAdapter bare;
  WLA_ADAPTER* a = bare.adapter();
};

TEST_F(DrainTest, AnIgnoredEventIsGivenBackAndNothingElseChanges) {
  unsigned entry = bare.postEvent(fw::event::bare(kIgnoredType));
  WLA_ADAPTER before;
  // A byte copy of the whole record, so the comparison below also covers fields that this test
  // does not name.
  std::memcpy(&before, a, sizeof(before));
  bare.drain();
  EXPECT_EQ(bare.eventFlags(entry), 0x00) << "bytes 2 and 3 of the entry written as 0";
  EXPECT_EQ(a->EventQueueGet, before.EventQueueGet + 4);
  // An entry is 4 bytes long, and the get position is the one change allowed. Taking it over into
  // the copy lets memcmp demand that everything else is equal.
  before.EventQueueGet = a->EventQueueGet;
  EXPECT_EQ(std::memcmp(&before, a, sizeof(before)), 0);
  EXPECT_EQ(bare.host().receiveCompletes(bare.id()), 0u);
}

// 0x81 has the 0x80 bit set as well, so it tells a comparison of the whole byte from a test of
// that bit. A waiting entry that is not ready must not hold up the reclaiming of finished
// requests.
TEST_F(DrainTest, OnlyAnEntryFlaggedExactly0x80IsTakenButReclaimingGoesOn) {
  for (uint8_t flags : {uint8_t(0x81), uint8_t(0x00)}) {
    SCOPED_TRACE(int(flags));
    uint16_t get = a->EventQueueGet;
    ASSERT_TRUE(MgmtResync(a));
    // The resync holds one block until the drain takes the finished request back.
    ASSERT_EQ(bare.freeBlocks(), bare.builtBlocks() - 1);
    bare.finishRequests();
    unsigned entry = bare.postEventEntry(bare.placeBlock(fw::event::bare(kIgnoredType)), flags);
    bare.drain();
    EXPECT_EQ(a->EventQueueGet, get);
    EXPECT_EQ(bare.eventFlags(entry), flags);
    EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks()) << "the finished request was reclaimed";
    EXPECT_EQ(a->RequestQueueReclaim, a->RequestQueuePut);
    // The entry stays where it is; make room for the next case.
    bare.card().writeRam(uint16_t(get + 3), Bytes{0x80});
    bare.drain();
  }
}

// The same exact comparison as for events, here on the request side: with 0x81 the block stays in
// use, with 0x80 it comes back.
TEST_F(DrainTest, AFinishedRequestIsReclaimedOnlyWhenItsFlagsAreExactly0x80) {
  ASSERT_TRUE(MgmtResync(a));
  bare.newRequests();
  bare.setRequestFlags(0, 0x81);
  bare.drain();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks() - 1);
  bare.setRequestFlags(0, 0x80);
  bare.drain();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// With 600 entries more events can wait than one drain takes.
class LongDrainTest : public DrainTest {
 protected:
  LongDrainTest() : DrainTest(BareLayout{.eventEntries = 600}) {}
};

// The limit keeps a steady stream of events from holding the driver in one drain. Entries 0 to 499
// go in the first call and the other 100 in the second, after which the get position is back at
// the base, since the queue has exactly 600 entries.
TEST_F(LongDrainTest, OneDrainTakesAtMost500Events) {
  // One block serves the 600 entries, because the drain gives back entries and an ignored event
  // leaves nothing in the block that matters.
  uint16_t block = bare.placeBlock(fw::event::bare(kIgnoredType));
  for (int i = 0; i < 600; ++i) bare.postEventEntry(block);
  bare.drain();
  EXPECT_EQ(a->EventQueueGet, a->EventQueueBase + 500 * 4);
  EXPECT_EQ(bare.eventFlags(499), 0x00);
  EXPECT_EQ(bare.eventFlags(500), 0x80);
  EXPECT_EQ(bare.eventFlags(599), 0x80);
  bare.drain();
  EXPECT_EQ(bare.eventFlags(599), 0x00);
  EXPECT_EQ(a->EventQueueGet, a->EventQueueBase) << "wrapped at the end of the queue";
}

// A received frame and a finished request are both waiting, so the test would notice either kind
// of work. During a reset neither may be touched: the entry keeps its flag, the block stays in use
// and nothing is indicated.
TEST_F(DrainTest, ResetInProgressStopsTheDrainBeforeItTakesAnything) {
  bare.acceptEverything();
  unsigned entry = bare.postReceive(kBroadcast, kStationA, Pattern(100));
  ASSERT_TRUE(MgmtResync(a));
  bare.finishRequests();
  a->ResetInProgress = 1;
  bare.drain();
  EXPECT_EQ(bare.eventFlags(entry), 0x80);
  EXPECT_EQ(a->EventQueueGet, a->EventQueueBase);
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks() - 1);
  EXPECT_TRUE(bare.host().indications().empty());
  EXPECT_EQ(bare.host().receiveCompletes(bare.id()), 0u);
}

// One receive-complete covers the whole batch of frames that a drain indicated, so the protocol is
// not called once for each frame.
TEST_F(DrainTest, ThreeFramesGiveThreeIndicationsAndOneReceiveComplete) {
  bare.acceptEverything();
  RecordingProtocol protocol;
  bare.host().bindProtocol(bare.id(), protocol);
  for (int i = 0; i < 3; ++i) bare.postReceive(kBroadcast, kStationA, Pattern(60, uint8_t(i)));
  bare.drain();
  EXPECT_EQ(protocol.frames().size(), 3u);
  EXPECT_EQ(protocol.receiveCompletes(), 1u);
  EXPECT_EQ(a->ReceiveIndicated, 0);
  bare.drain();
  EXPECT_EQ(protocol.receiveCompletes(), 1u) << "a drain without frames indicates nothing";
  // The protocol is a local object and the adapter belongs to the fixture, which outlives it, so
  // it has to be unbound before the test ends.
  bare.host().unbindProtocol(bare.id(), protocol);
}

// The receive-complete call follows only a drain that indicated a frame
// itself: not one right after such a drain, nor one that begins with the
// record's flag still set.
TEST_F(DrainTest, EachDrainStartsWithNoReceiveIndicated) {
  bare.acceptEverything();
  bare.postReceive(kBroadcast, kStationA, Pattern(60));
  bare.drain();
  // The host's counter runs on through the test, so it must still read 1 after the two drains that
  // follow.
  EXPECT_EQ(bare.host().receiveCompletes(bare.id()), 1u);
  EXPECT_EQ(a->ReceiveIndicated, 0) << "cleared at the end";

  unsigned entry = bare.postEvent(fw::event::bare(kIgnoredType));
  bare.drain();
  EXPECT_EQ(bare.eventFlags(entry), 0x00);
  EXPECT_EQ(bare.host().receiveCompletes(bare.id()), 1u) << "right after a drain that indicated";

  // Set by hand to act as a flag left over from earlier. The drain has to clear it before its
  // first event, or it would report a completion for frames it never indicated.
  a->ReceiveIndicated = 1;
  bare.drain();
  EXPECT_EQ(bare.host().receiveCompletes(bare.id()), 1u) << "cleared at the start";
  EXPECT_EQ(a->ReceiveIndicated, 0);
  EXPECT_EQ(bare.host().indications().size(), 1u);
}

// Taking back a finished request is activity too: the drain goes on with
// the events that wait after the pass that reclaimed it.
TEST_F(DrainTest, AReclaimingPassIsFollowedByTheEventsStillWaiting) {
  bare.acceptEverything();
  RecordingProtocol protocol;
  bare.host().bindProtocol(bare.id(), protocol);
  ASSERT_TRUE(MgmtResync(a));
  // Finished before the frames are posted, so the first pass of the drain finds both a request to
  // reclaim and events to take.
  bare.finishRequests();
  std::vector<unsigned> entries;
  for (int i = 0; i < 3; ++i) {
    entries.push_back(bare.postReceive(kBroadcast, kStationA, Pattern(60, uint8_t(i))));
  }
  bare.drain();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks()) << "the finished request was reclaimed";
  EXPECT_EQ(a->RequestQueueReclaim, a->RequestQueuePut);
  EXPECT_EQ(protocol.frames().size(), 3u) << "all three events in the one drain";
  for (unsigned entry : entries) EXPECT_EQ(bare.eventFlags(entry), 0x00);
  EXPECT_EQ(a->EventQueueGet, a->EventQueueBase + 3 * 4);
  EXPECT_EQ(protocol.receiveCompletes(), 1u);
  bare.host().unbindProtocol(bare.id(), protocol);
}

// The counters expected after the first packet's confirm, before the second packet has been
// confirmed.
struct TxCase {
  uint8_t status;
  uint32_t ok;
  uint32_t errors;
};

void PrintTo(const TxCase& c, std::ostream* os) {
  CaseText(os).field("status", c.status).field("ok", c.ok).field("errors", c.errors);
}

class TxConfirmTest : public DrainTest, public ::testing::WithParamInterface<TxCase> {};

// The first packet reaches the card, the second has to wait because the queue is full. The confirm
// for the first must return its blocks, raise exactly one of the two counters and start the second
// packet, whatever the status was.
TEST_P(TxConfirmTest, FreesTheChainCountsAndFeedsTheSendQueue) {
  a->Disconnected = 0;
  // One packet goes to the card; the card is then full and a second waits.
  SendResult first = bare.host().send(
      bare.id(), PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x0800, Pattern(46))));
  ASSERT_EQ(bare.newRequests().size(), 1u);
  bare.fillRequestQueue();
  SendResult second = bare.host().send(
      bare.id(), PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x0800, Pattern(46))));
  // Not completed yet: the driver still holds the packet and will need its data.
  EXPECT_EQ(CompletionsOf(bare.host(), second.packet), 0u);
  bare.unfillRequestQueue();

  bare.confirmEverything(GetParam().status);
  EXPECT_EQ(a->XmitOkCount, GetParam().ok);
  EXPECT_EQ(a->XmitErrorCount, GetParam().errors);
  EXPECT_EQ(CompletionsOf(bare.host(), first.packet), 1u);
  EXPECT_EQ(CompletionsOf(bare.host(), second.packet), 1u) << "sent once blocks came back";
  // Confirms the second packet too, so that the last check can ask for each block to be free
  // again. The counters are compared before this call, as it would change them.
  bare.confirmEverything();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// 1 and 7 both count as errors, so the code must compare with 0 and not look for one particular
// failure status.
INSTANTIATE_TEST_SUITE_P(Statuses, TxConfirmTest,
                         ::testing::Values(TxCase{.status = 0, .ok = 1, .errors = 0},
                                           TxCase{.status = 1, .ok = 0, .errors = 1},
                                           TxCase{.status = 7, .ok = 0, .errors = 1}),
                         [](const auto& info) {
                           return test::HexName("Status", info.param.status);
                         });

// The failed confirm comes first, while the value is still 0, so a value stored in spite of the
// status would show.
TEST_F(DrainTest, AMibConfirmIsStoredOnlyWithStatus0) {
  const uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
  bare.postEvent(fw::event::mibConfirm(1, 0x1E, value));
  bare.drain();
  EXPECT_EQ(a->MibValue1E, 0u);
  bare.postEvent(fw::event::mibConfirm(0, 0x1E, value));
  bare.drain();
  // The four bytes are read with the lowest first: 0x11, 0x22, 0x33, 0x44 become 0x44332211.
  EXPECT_EQ(a->MibValue1E, 0x44332211u);
}

}  // namespace
}  // namespace orvanwl::test::evtest
