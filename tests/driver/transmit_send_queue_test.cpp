// The send queue: what a send answers, the order packets reach the card
// under back-pressure, the completions, and the flush.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "tests/driver/events_fixture.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Disconnected is cleared for each test because a send made while it is set is dropped before it
// reaches the queue. The tests that need the other state set the flag themselves.
class SendQueueTest : public ::testing::Test {
 protected:
  explicit SendQueueTest(BareLayout layout = {}) : bare(layout) { a->Disconnected = 0; }

  // A 60-byte frame whose first data byte names it.
  static PacketSpec Frame(uint8_t n) {
    return PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x0800, Pattern(46, n)));
  }
  SendResult Send(uint8_t n) { return bare.host().send(bare.id(), Frame(n)); }
  // The first data byte of each frame the card was given since the last call.
  std::vector<uint8_t> Sent() {
    std::vector<uint8_t> names;
    // Eight bytes come before the frame's data in the body, so index 8 holds the byte that Frame
    // chose.
    for (const PostedRequest& r : bare.newRequests()) names.push_back(bare.dataRequest(r).body[8]);
    return names;
  }
  // Every packet sent was completed exactly once, with success.
  void ExpectEachCompletedOnce(const std::vector<SendResult>& sends, NDIS_STATUS status) {
    // The expected status is the caller's, and the second loop compares it with every completion
    // the host has seen, so all completions up to this call must share one status. The last check
    // proves that the host is no longer waiting for a packet.
    for (const SendResult& s : sends) EXPECT_EQ(CompletionsOf(bare.host(), s.packet), 1u);
    for (const SendCompletion& c : bare.host().completions()) EXPECT_EQ(c.status, status);
    EXPECT_THAT(bare.host().outstandingPackets(bare.id()), IsEmpty());
  }

  BareAdapter bare;
  WLA_ADAPTER* a = bare.adapter();
};

// PENDING is the answer even though the completion has already run inside the send. The caller
// must therefore learn the outcome from the completion and not from the return value.
TEST_F(SendQueueTest, APacketThatFitsIsCopiedAndCompletedDuringTheSend) {
  SendResult s = Send(1);
  EXPECT_EQ(s.status, NDIS_STATUS_PENDING);
  ASSERT_EQ(bare.host().completions().size(), 1u);
  EXPECT_TRUE(bare.host().completions()[0].duringSend);
  EXPECT_THAT(Sent(), ElementsAre(1));
  EXPECT_EQ(a->SendQueueHead, nullptr);
  EXPECT_EQ(a->SendQueueTail, nullptr);
  ExpectEachCompletedOnce({s}, NDIS_STATUS_SUCCESS);
  // The card holds the blocks of a posted frame until it confirms, so the pool can only be counted
  // as full after this call.
  bare.confirmEverything();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

TEST_F(SendQueueTest, WhileDisconnectedOrUnarmedASendIsAcceptedAndDropped) {
  a->Disconnected = 1;
  // A dropped packet is answered with SUCCESS, which already gives it back to the host. No
  // completion may follow, or the packet would be returned twice.
  EXPECT_EQ(Send(1).status, NDIS_STATUS_SUCCESS);
  a->Disconnected = 0;
  a->InterruptArmed = 0;
  EXPECT_EQ(Send(2).status, NDIS_STATUS_SUCCESS);
  EXPECT_THAT(bare.host().completions(), IsEmpty());
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_EQ(a->SendQueueHead, nullptr);
}

TEST_F(SendQueueTest, AnEmptyPacketIsCompletedAndTakesNothing) {
  // The packet has one buffer with no bytes in it. It still answers PENDING and is completed like
  // a normal send, but no request is posted and no block stays taken.
  SendResult s = bare.host().send(bare.id(), PacketSpec{{BufferSpec{{}}}, std::nullopt, 0});
  EXPECT_EQ(s.status, NDIS_STATUS_PENDING);
  ExpectEachCompletedOnce({s}, NDIS_STATUS_SUCCESS);
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// Six blocks: a 60-byte packet takes two (request and body).
class BackPressureTest : public SendQueueTest {
 protected:
  BackPressureTest() : SendQueueTest(BareLayout{.bufferBlocks = 6}) {}
};

TEST_F(BackPressureTest, WaitingPacketsGoInOrderAsConfirmsFreeRoom) {
  std::vector<SendResult> sends{Send(0)};
  EXPECT_THAT(Sent(), ElementsAre(0));
  // Packet 0 took two of the six blocks, so four are left and two more packets would fit by blocks
  // alone. The full request queue is what makes all three wait.
  bare.fillRequestQueue();
  for (uint8_t n = 1; n <= 3; ++n) {
    sends.push_back(Send(n));
    EXPECT_EQ(sends.back().status, NDIS_STATUS_PENDING);
  }
  EXPECT_EQ(bare.host().completions().size(), 1u) << "three packets wait";
  // The slots are opened before the confirm, so from here on only the number of free blocks limits
  // what can go.
  bare.unfillRequestQueue();

  // The confirm of packet 0 returns its body block: 5 free, room for two.
  bare.confirmEverything();
  EXPECT_THAT(Sent(), ElementsAre(1, 2));
  // Packets 1 and 2 take four of the five free blocks. The one left is too few for packet 3, which
  // waits for the next confirm.
  EXPECT_EQ(CompletionsOf(bare.host(), sends[3].packet), 0u);
  bare.confirmEverything();
  EXPECT_THAT(Sent(), ElementsAre(3));
  bare.confirmEverything();
  ExpectEachCompletedOnce(sends, NDIS_STATUS_SUCCESS);
  std::vector<PacketId> order;
  for (const SendCompletion& c : bare.host().completions()) order.push_back(c.packet);
  EXPECT_THAT(order,
              ElementsAre(sends[0].packet, sends[1].packet, sends[2].packet, sends[3].packet));
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

TEST_F(SendQueueTest, ADisconnectDropsEveryPacketThatDoesNotFit) {
  bare.fillRequestQueue();
  std::vector<SendResult> sends{Send(1), Send(2), Send(3)};
  EXPECT_THAT(bare.host().completions(), IsEmpty());
  a->Disconnected = 1;
  WLADoNextSend(a);
  ExpectEachCompletedOnce(sends, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a->SendQueueHead, nullptr);
  EXPECT_EQ(a->SendQueueTail, nullptr);
  // The slots stay full until the queue has been emptied. Opened earlier, they would let the
  // packets fit, and they would be copied as in the next test.
  bare.unfillRequestQueue();
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// WLADoNextSend tries to fit a queued packet before the disconnect matters, so the flag drops only
// packets that find no room. A new send differs: with the flag set it is dropped at once.
TEST_F(SendQueueTest, WhileDisconnectedPacketsThatFitAreStillCopied) {
  bare.fillRequestQueue();
  std::vector<SendResult> sends{Send(1), Send(2)};
  bare.unfillRequestQueue();
  a->Disconnected = 1;
  WLADoNextSend(a);
  EXPECT_THAT(Sent(), ElementsAre(1, 2));
  ExpectEachCompletedOnce(sends, NDIS_STATUS_SUCCESS);
}

TEST_F(SendQueueTest, FlushCompletesEveryQueuedPacketOnceAndANewQueueStarts) {
  bare.fillRequestQueue();
  std::vector<SendResult> sends{Send(1), Send(2), Send(3)};
  WLAFlushSendQueue(a, NDIS_STATUS_FAILURE);
  ExpectEachCompletedOnce(sends, NDIS_STATUS_FAILURE);
  EXPECT_EQ(a->SendQueueHead, nullptr);
  EXPECT_EQ(a->SendQueueTail, nullptr);
  WLAFlushSendQueue(a, NDIS_STATUS_FAILURE);
  EXPECT_EQ(bare.host().completions().size(), 3u) << "an empty queue completes nothing";

  bare.unfillRequestQueue();
  // A further send shows that the flush left a usable queue: the packet is completed, and its
  // frame is the only one to reach the card.
  SendResult next = Send(4);
  EXPECT_EQ(CompletionsOf(bare.host(), next.packet), 1u);
  EXPECT_THAT(Sent(), ElementsAre(4));
}

}  // namespace
}  // namespace orvanwl::test::evtest
