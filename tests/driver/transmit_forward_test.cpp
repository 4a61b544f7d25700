// The relay of a received frame: the request and body it becomes, the
// forward mark, and a card without room.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "tests/driver/events_fixture.h"
#include "tests/support/case_print.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::IsEmpty;

// These tests place a frame in the adapter's receive buffer, call CardForwardPacket and compare
// the request, the body chain and the mark word in card memory with what is expected. Leave stands
// in for the receive path by setting both the buffer and RxFrameDataLength, and it must run before
// the call. The failing cases check that the call returns false with no request posted and no
// block lost.
const Bytes kSnap{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

struct ForwardCase {
  std::string name;
  uint8_t llcType;
  Bytes frame;  // as the receive path leaves it in the frame buffer
  // Counted from a different point in each form. For Snap it includes the two type bytes, so 46
  // bytes of payload give 48; for Length it is the payload alone, 40. Raw sends the 12 address
  // bytes plus this many, 12 + 100 = 112.
  uint32_t dataLength;
  Bytes body;
  // The body length plus 28, as in 54 + 28 = 82 for SnapBroadcast.
  uint16_t frameLength;
};

void PrintTo(const ForwardCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("llcType", c.llcType)
      .field("frame", c.frame)
      .field("dataLength", c.dataLength)
      .field("body", c.body)
      .field("frameLength", c.frameLength);
}

// Builds a 14-byte Ethernet header with kStationA as the source. The last two bytes are the type
// or length, high byte first: 0x00 and 40 make a length of 40.
Bytes Head(const fw::MacAddress& dest, uint8_t high, uint8_t low) {
  Bytes h(dest.begin(), dest.end());
  h.insert(h.end(), kStationA.begin(), kStationA.end());
  h.push_back(high);
  h.push_back(low);
  return h;
}

class ForwardTest : public ::testing::Test {
 protected:
  explicit ForwardTest(BareLayout layout = {}) : bare(layout) { a->NetworkType = 10; }
  // Copies without a bounds check, so the frame must fit RxFrameBuffer. The length is set
  // separately and need not match the frame, which lets a test state one that is too large.
  void Leave(const Bytes& frame, uint32_t dataLength) {
    std::memcpy(a->RxFrameBuffer, frame.data(), frame.size());
    a->RxFrameDataLength = dataLength;
  }
  BareAdapter bare;
  WLA_ADAPTER* a = bare.adapter();
};

class ForwardFormTest : public ForwardTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(ForwardFormTest, SendsTheFrameWithItsOwnSourceAndMarksTheChain) {
  const ForwardCase& c = GetParam();
  a->LLCType = c.llcType;
  Leave(c.frame, c.dataLength);
  ASSERT_TRUE(CardForwardPacket(a));
  std::vector<PostedRequest> posted = bare.newRequests();
  ASSERT_EQ(posted.size(), 1u);
  DataRequestView v = bare.dataRequest(posted[0]);
  EXPECT_EQ(v.body, c.body);
  EXPECT_EQ(v.frameLength, c.frameLength);
  EXPECT_EQ(Bytes(v.destination.begin(), v.destination.end()),
            Bytes(c.frame.begin(), c.frame.begin() + 6));
  EXPECT_EQ(v.source, kStationA);
  // The forward mark is the card word at 0x7E80, which must hold the address of the chain just
  // posted. It stays 0 when nothing is forwarded, as the failing tests check.
  EXPECT_EQ(bare.card().ramWord(0x7E80), v.chain);
  bare.confirmEverything();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
  EXPECT_EQ(a->XmitOkCount, 1u);
}

const Bytes kIp = Concat({Head(kBroadcast, 0x08, 0x00), Pattern(46, 1)});
const Bytes kLlc = Concat({Head(kStationB, 0x00, 40), Pattern(40, 2)});
const Bytes kRaw = Concat({Head(kStationB, 0x08, 0x06), Pattern(100, 3)});
const Bytes kLong = Concat({Head(kBroadcast, 0x08, 0x00), Pattern(1504, 4)});
// At the 802.3 boundary: a length field of 1500 or 1499 (the receive path's
// length form, its data after the 14-byte header), and a type of 1501 (the
// SNAP form, the type the first of its data bytes).
const Bytes kLength1500 = Concat({Head(kStationB, 0x05, 0xDC), Pattern(1500, 5)});
const Bytes kLength1499 = Concat({Head(kStationB, 0x05, 0xDB), Pattern(1499, 6)});
const Bytes kType1501 = Concat({Head(kStationB, 0x05, 0xDD), Pattern(100, 7)});

INSTANTIATE_TEST_SUITE_P(
    Forms, ForwardFormTest,
    ::testing::Values(ForwardCase{.name = "SnapBroadcast",
                                  .llcType = 1,
                                  .frame = kIp,
                                  .dataLength = 48,
                                  .body = Concat({kSnap, Bytes(kIp.begin() + 12, kIp.end())}),
                                  .frameLength = 82},
                      ForwardCase{.name = "LengthForm",
                                  .llcType = 1,
                                  .frame = kLlc,
                                  .dataLength = 40,
                                  .body = Bytes(kLlc.begin() + 14, kLlc.end()),
                                  .frameLength = 68},
                      ForwardCase{.name = "Raw",
                                  .llcType = 2,
                                  .frame = kRaw,
                                  .dataLength = 100,
                                  .body = Bytes(kRaw.begin(), kRaw.begin() + 112),
                                  .frameLength = 140},
                      ForwardCase{.name = "SnapLargest",
                                  .llcType = 1,
                                  .frame = kLong,
                                  .dataLength = 1506,
                                  .body = Concat({kSnap, Bytes(kLong.begin() + 12, kLong.end())}),
                                  .frameLength = 1540},
                      ForwardCase{.name = "LengthField1499",
                                  .llcType = 1,
                                  .frame = kLength1499,
                                  .dataLength = 1499,
                                  .body = Bytes(kLength1499.begin() + 14, kLength1499.end()),
                                  .frameLength = 1499 + 28},
                      ForwardCase{.name = "LengthField1500",
                                  .llcType = 1,
                                  .frame = kLength1500,
                                  .dataLength = 1500,
                                  .body = Bytes(kLength1500.begin() + 14, kLength1500.end()),
                                  .frameLength = 1500 + 28},
                      ForwardCase{
                          .name = "Type1501",
                          .llcType = 1,
                          .frame = kType1501,
                          .dataLength = 102,
                          .body = Concat({kSnap, Bytes(kType1501.begin() + 12, kType1501.end())}),
                          .frameLength = 102 + 6 + 28}),
    [](const auto& info) { return info.param.name; });

TEST_F(ForwardTest, NoRoomOnTheCardMeansTheFrameIsNotForwarded) {
  Leave(kIp, 48);
  bare.fillRequestQueue();
  EXPECT_FALSE(CardForwardPacket(a));
  // The queue is released before newRequests is called, so that the entries used to fill it are
  // not in the way of the check.
  bare.unfillRequestQueue();
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
  EXPECT_EQ(bare.card().ramWord(0x7E80), 0);
}

TEST_F(ForwardTest, ALengthBeyondTheFrameBufferIsRefused) {
  // One more than the 1506 that SnapLargest sends. The frame itself is only 60 bytes, so it is the
  // stated length that gets refused.
  Leave(kIp, 1507);
  EXPECT_FALSE(CardForwardPacket(a));
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

class OneBlockForwardTest : public ForwardTest {
 protected:
  OneBlockForwardTest() : ForwardTest(BareLayout{.bufferBlocks = 1}) {}
};

// The request takes the only block and the body finds none, so the call must return that block and
// leave the mark at 0.
TEST_F(OneBlockForwardTest, TheRequestBlockComesBackWhenTheBodyDoesNotFit) {
  Leave(kIp, 48);
  EXPECT_FALSE(CardForwardPacket(a));
  EXPECT_EQ(bare.freeBlocks(), 1);
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  EXPECT_EQ(bare.card().ramWord(0x7E80), 0);
}

}  // namespace
}  // namespace orvanwl::test::evtest
