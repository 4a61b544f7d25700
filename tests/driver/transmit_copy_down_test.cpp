// The copy-down: the body and request a packet becomes in card memory, in
// each conversion form and buffer layout, and what happens when the card has
// no room.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "platform/host/packet_factory.h"
#include "tests/driver/events_fixture.h"
#include "tests/support/case_print.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::IsEmpty;

// These tests hand a packet to CardCopyDownPacket and then read back what it left in card memory:
// the posted request and the chain of 256-byte blocks holding the body. The table-driven test
// works out the body from the original frame and compares bytes, lengths and the first byte after
// the end; the others change one condition, such as the stated length, a full queue or a pool of
// one block. CopyDown carries the packet across, and BareAdapter owns the card and adapter that
// the checks look at. The adapter's LLCType and CurrentBssid have to be set before the call,
// because they help select the body form. Blocks are counted at the end, so a leaked one shows.
const Bytes kSnap{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
// With llcType 0 the form depends on the peer's address: this one and kPeer1D expect Snap, while
// kOther, which has a different prefix, expects Raw.
constexpr fw::MacAddress kPeerB3{0x00, 0x60, 0xB3, 0x12, 0x34, 0x56};
constexpr fw::MacAddress kPeer1D{0x00, 0x60, 0x1D, 0x00, 0x00, 0x01};
constexpr fw::MacAddress kOther{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Snap puts six bytes before the type field, Length drops the 14-byte header, and Raw sends the
// Ethernet frame whole as the body.
enum class Form { Snap, Length, Raw };

// Builds the expected body from the Ethernet frame alone, so it does not depend on how the packet
// was split into buffers. The frame needs at least 12 bytes for Snap and 14 for Length, or the
// iterators would start past its end.
Bytes ExpectedBody(const Bytes& frame, Form form) {
  switch (form) {
    case Form::Snap:
      // The copy starts at byte 12, not 14, so the two type bytes end the SNAP header. A 60-byte
      // frame gives 6 + 48 = 54 bytes.
      return Concat({kSnap, Bytes(frame.begin() + 12, frame.end())});
    case Form::Length:
      return Bytes(frame.begin() + 14, frame.end());
    case Form::Raw:
      return frame;
  }
  // Reached only if form holds a value outside the three enumerators, since each case above
  // returns.
  return {};
}

// One row of the table: the adapter settings and packet to use, then the results expected from
// them. The frame's payload is generated from total, so a row holds no frame bytes.
struct CopyCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of
  // characters googletest accepts in a name.
  std::string name;
  uint8_t llcType;
  // Matters in the rows with llcType 0. Llc2Peer uses the same address as Llc0PeerB3 and still
  // expects Raw.
  fw::MacAddress bssid;
  // Goes into bytes 12 and 13 of the frame. With llcType 1 a value up to 1500 is taken as a length
  // and selects Length; 1501 and above selects Snap.
  uint16_t type;
  // Includes the 14-byte header, so it may not be below 14: the payload size is total - 14 in
  // unsigned arithmetic and would wrap.
  size_t total;               // frame length
  std::vector<size_t> split;  // buffer lengths ({} = one buffer)
  Form form;
  // In each row this is the body length plus 28. For total 60 that is 54 + 28 = 82 as Snap, 46 +
  // 28 = 74 as Length and 60 + 28 = 88 as Raw.
  uint16_t frameLength;
  // Compared with v.blocks, and not simply the number of blocks the body fills. Type1501IsSnap has
  // a body of 194 bytes, which fits the 204 bytes of a first block, yet expects 2.
  unsigned blocks;
};

// Googletest finds this by argument-dependent lookup and uses it to show the row when a test
// fails, so it has to stay in the namespace of CopyCase. A field added to the struct shows up only
// if it is added here too.
void PrintTo(const CopyCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("llcType", c.llcType)
      .field("bssid", c.bssid)
      .field("type", c.type)
      .field("total", c.total)
      .field("split", c.split)
      .field("form", c.form)
      .field("frameLength", c.frameLength)
      .field("blocks", c.blocks);
}

// Gives each test a fresh adapter and card whose pool is filled with a marker byte. A derived
// fixture can pass its own layout to change the size of the pool.
class CopyDownTest : public ::testing::Test {
 protected:
  explicit CopyDownTest(BareLayout layout = {}) : bare(layout) {
    // Fill the pool's payload bytes so that bytes the driver writes show.
    for (unsigned i = 0; i < layout.bufferBlocks; ++i) {
      // The fill starts at offset 2 because the first two bytes of a block link it to the next
      // one; overwriting them would break the chains. That leaves 256 - 2 = 254 bytes to mark.
      bare.card().writeRam(uint16_t(layout.bufferBase + 256 * i + 2), Bytes(254, 0xEE));
    }
  }
  // True means the driver is finished with the packet, which includes dropping one too short to
  // send; false means the card had no room. The packet's storage ends with this call, so whatever
  // the tests check later has to be in card memory by then.
  bool CopyDown(const PacketSpec& layout) {
    PacketStorage packet(layout);
    return CardCopyDownPacket(a, packet.packet());
  }
  // Must stay declared before a, whose initializer calls it; members are initialized in
  // declaration order.
  BareAdapter bare;
  // Points into bare, which keeps ownership, so it is valid as long as the fixture lives.
  WLA_ADAPTER* a = bare.adapter();
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CopyDownFormTest : public CopyDownTest, public ::testing::WithParamInterface<CopyCase> {};

// Runs once for each row: sends the frame, compares the request and body with the row, looks for
// stray bytes after the body and finally checks that the blocks return to the pool.
TEST_P(CopyDownFormTest, WritesTheConvertedBodyAndTheRequest) {
  const CopyCase& c = GetParam();
  // Both settings are written before the copy, as the form is picked during it.
  a->LLCType = c.llcType;
  std::memcpy(a->CurrentBssid, c.bssid.data(), 6);
  // The type is passed apart from the payload size, so the two may disagree. Length1500 says 1500
  // but carries 186 bytes, and its expected body is those 186: the field selects the form, not the
  // amount copied.
  Bytes frame = EthernetFrame(kStationB, kStationA, c.type, Pattern(c.total - 14, 0x21));
  PacketSpec layout =
      c.split.empty() ? PacketSpec::single(frame) : PacketSpec::split(frame, c.split);
  ASSERT_TRUE(CopyDown(layout));
  std::vector<PostedRequest> posted = bare.newRequests();
  // An assertion that ends the test, because posted[0] is read next and would be out of bounds in
  // an empty vector.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, 0x2B);
  DataRequestView v = bare.dataRequest(posted[0]);
  EXPECT_EQ(v.frameLength, c.frameLength);
  EXPECT_EQ(v.body, ExpectedBody(frame, c.form));
  EXPECT_EQ(v.blocks, c.blocks);
  EXPECT_EQ(v.destination, kStationB);
  EXPECT_EQ(v.source, kStationA);
  // Bytes 4 to 7 of the head lie between the two ranges compared here and are not checked.
  EXPECT_EQ(Bytes(v.head.begin(), v.head.begin() + 4), (Bytes{0, 0, req::kTransmit, 0}));
  EXPECT_EQ(Bytes(v.head.begin() + 8, v.head.begin() + 10), (Bytes{0, 0}));
  // Nothing past the body is written.
  size_t bodyBlocks = v.body.size() <= 204 ? 1 : 1 + (v.body.size() - 204 + 253) / 254;
  // Finds the offset just past the body in its last block. A first block holds body bytes from
  // offset 52, so 256 - 52 = 204 of them; a later one holds 254 from offset 2. Taking 1 off before
  // the remainder and adding it back makes a full block count as 254, not 0. For Snap1514 the body
  // is 1508 bytes: 1304 are left after the first block, 1303 % 254 is 33, and the end is 2 + 33 +
  // 1 = 36.
  size_t bodyEnd = bodyBlocks == 1 ? 52 + v.body.size() : 2 + (v.body.size() - 204 - 1) % 254 + 1;
  uint16_t last = v.chain;
  // Follows the link word at the start of each block to the one where the body ends. The count
  // comes from the body size and not from v.blocks, which can be larger; Snap1514 takes six steps.
  for (size_t i = 1; i < bodyBlocks; ++i) last = bare.card().ramWord(last);
  // When the body fills its last block the offset is 256, which already belongs to the
  // neighbouring block, so there is no byte to check.
  if (bodyEnd < 256) {
    EXPECT_EQ(bare.card().readRam(uint16_t(last + bodyEnd), 1)[0], 0xEE);
  }
  // Confirmed only after the chain has been read, since this is the step that lets its blocks go
  // back. The free count must then equal the number built, which covers both the request block and
  // the body blocks.
  bare.confirmEverything();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// The first rows cover the forms at small and full size and both sides of the 1500 limit, the Llc
// rows cover the choice by llcType and bssid, and the rest vary the buffers. Those place the
// 14-byte header alone, behind empty buffers or across several, and expect the same body as one
// buffer would give. ShortestFrame is a bare header: 6 + 2 bytes of body, so 8 + 28 = 36.
INSTANTIATE_TEST_SUITE_P(Forms, CopyDownFormTest,
                         ::testing::Values(CopyCase{.name = "Snap60",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 82,
                                                    .blocks = 1},
                                           CopyCase{.name = "Snap1514",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 1514,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 1536,
                                                    .blocks = 7},
                                           CopyCase{.name = "Type1501IsSnap",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x05DD,
                                                    .total = 200,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 222,
                                                    .blocks = 2},
                                           CopyCase{.name = "Length1500",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x05DC,
                                                    .total = 200,
                                                    .split = {},
                                                    .form = Form::Length,
                                                    .frameLength = 214,
                                                    .blocks = 2},
                                           CopyCase{.name = "Length60",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 46,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Length,
                                                    .frameLength = 74,
                                                    .blocks = 1},
                                           CopyCase{.name = "Length1514",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 1500,
                                                    .total = 1514,
                                                    .split = {},
                                                    .form = Form::Length,
                                                    .frameLength = 1528,
                                                    .blocks = 7},
                                           CopyCase{.name = "Raw60",
                                                    .llcType = 2,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Raw,
                                                    .frameLength = 88,
                                                    .blocks = 1},
                                           CopyCase{.name = "Raw1514",
                                                    .llcType = 2,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 1514,
                                                    .split = {},
                                                    .form = Form::Raw,
                                                    .frameLength = 1542,
                                                    .blocks = 7},
                                           CopyCase{.name = "Llc0PeerB3",
                                                    .llcType = 0,
                                                    .bssid = kPeerB3,
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 82,
                                                    .blocks = 1},
                                           CopyCase{.name = "Llc0Peer1D",
                                                    .llcType = 0,
                                                    .bssid = kPeer1D,
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 82,
                                                    .blocks = 1},
                                           CopyCase{.name = "Llc0Other",
                                                    .llcType = 0,
                                                    .bssid = kOther,
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Raw,
                                                    .frameLength = 88,
                                                    .blocks = 1},
                                           CopyCase{.name = "Llc2Peer",
                                                    .llcType = 2,
                                                    .bssid = kPeerB3,
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Raw,
                                                    .frameLength = 88,
                                                    .blocks = 1},
                                           CopyCase{.name = "Llc3",
                                                    .llcType = 3,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 60,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 82,
                                                    .blocks = 1},
                                           CopyCase{.name = "SnapHeaderAlone",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 300,
                                                    .split = {14, 100},
                                                    .form = Form::Snap,
                                                    .frameLength = 322,
                                                    .blocks = 2},
                                           CopyCase{.name = "LengthHeaderAlone",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 286,
                                                    .total = 300,
                                                    .split = {14},
                                                    .form = Form::Length,
                                                    .frameLength = 314,
                                                    .blocks = 2},
                                           CopyCase{.name = "EmptyFirstBuffer",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 300,
                                                    .split = {0, 50},
                                                    .form = Form::Snap,
                                                    .frameLength = 322,
                                                    .blocks = 2},
                                           CopyCase{.name = "EmptyBuffersBetween",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 250,
                                                    .total = 264,
                                                    .split = {0, 20, 0, 0, 100},
                                                    .form = Form::Length,
                                                    .frameLength = 278,
                                                    .blocks = 2},
                                           CopyCase{.name = "HeaderAcrossBuffers",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 300,
                                                    .split = {5, 4, 3, 1},
                                                    .form = Form::Snap,
                                                    .frameLength = 322,
                                                    .blocks = 2},
                                           CopyCase{.name = "LengthHeaderAcrossBuffers",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 286,
                                                    .total = 300,
                                                    .split = {13, 1, 2},
                                                    .form = Form::Length,
                                                    .frameLength = 314,
                                                    .blocks = 2},
                                           CopyCase{.name = "RawAcrossManyBuffers",
                                                    .llcType = 2,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 700,
                                                    .split = {1, 1, 250, 3, 300},
                                                    .form = Form::Raw,
                                                    .frameLength = 728,
                                                    .blocks = 4},
                                           CopyCase{.name = "ShortestFrame",
                                                    .llcType = 1,
                                                    .bssid = {},
                                                    .type = 0x0800,
                                                    .total = 14,
                                                    .split = {},
                                                    .form = Form::Snap,
                                                    .frameLength = 36,
                                                    .blocks = 1}),
                         [](const auto& info) { return info.param.name; });

// The packet's stated length wins over what its buffers hold. The buffers carry 200 bytes, the
// packet says 120, and the copy must stop 20 bytes into the second buffer.
TEST_F(CopyDownTest, BuffersLongerThanThePacketAreCutAtItsLength) {
  Bytes frame = EthernetFrame(kStationB, kStationA, 0x0800, Pattern(186, 3));  // 200 bytes
  PacketSpec layout = PacketSpec::split(frame, {100});
  // Only the stated length changes; the buffers keep their 200 bytes, so a copy led by buffer
  // lengths would run on.
  layout.totalLength = 120;
  ASSERT_TRUE(CopyDown(layout));
  std::vector<PostedRequest> posted = bare.newRequests();
  ASSERT_EQ(posted.size(), 1u);
  DataRequestView v = bare.dataRequest(posted[0]);
  // 120 bytes as Snap make 120 - 12 + 6 = 114 bytes of body, and 114 + 28 = 142.
  EXPECT_EQ(v.frameLength, 142);
  Bytes cut(frame.begin(), frame.begin() + 120);
  EXPECT_EQ(v.body, ExpectedBody(cut, Form::Snap));
  // The 114 bytes fit in the first block, so no link has to be followed. Offset 52 + 114 = 166 is
  // the first byte after the body and must still hold the marker.
  EXPECT_EQ(bare.card().readRam(uint16_t(v.chain + 52 + 114), 1)[0], 0xEE);
}

// None of these packets can supply a full 14-byte header: they hold 0, 13, 10 and 10 bytes. The
// last one states a length of 14 over two 5-byte buffers, so the bytes really present count as
// well as the stated length.
TEST_F(CopyDownTest, AnEmptyOrShortPacketIsFinishedWithoutSending) {
  Bytes frame = EthernetFrame(kStationB, kStationA, 0x0800, {});
  for (const PacketSpec& layout :
       {PacketSpec{{BufferSpec{{}}}, std::nullopt, 0}, PacketSpec::single(Bytes(13, 1)),
        PacketSpec::split(Bytes(10, 1), {3, 3}),
        PacketSpec{{BufferSpec{Bytes(5, 1)}, BufferSpec{Bytes(5, 1)}}, 14, 0}}) {
    // True although nothing is sent: such a packet is done with, whereas false would report a lack
    // of room.
    EXPECT_TRUE(CopyDown(layout));
  }
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// With no free slot in the queue the call must fail and leave the pool and the put index as they
// were.
TEST_F(CopyDownTest, AFullRequestQueueTakesNothing) {
  bare.fillRequestQueue();
  // Read after the queue is filled, so that an equal value later shows that this call took no
  // slot.
  uint16_t put = a->RequestQueuePut;
  EXPECT_FALSE(
      CopyDown(PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x800, Pattern(46)))));
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
  EXPECT_EQ(a->RequestQueuePut, put);
}

// A send needs a block for the request and at least one more for the body, so with a single block
// the request gets its block and the body cannot.
class OneBlockPoolTest : public CopyDownTest {
 protected:
  OneBlockPoolTest() : CopyDownTest(BareLayout{.bufferBlocks = 1}) {}
};

// Covers the failure halfway through: the block already taken for the request has to return to the
// free list, or the pool would stay empty after one failed send.
TEST_F(OneBlockPoolTest, TheRequestBlockIsGivenBackWhenTheBodyDoesNotFit) {
  uint16_t put = a->RequestQueuePut;
  EXPECT_FALSE(
      CopyDown(PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x800, Pattern(46)))));
  EXPECT_EQ(bare.freeBlocks(), 1);
  // In a list of one block the head and tail are the same block, so this checks that the list was
  // relinked properly and not just that the count is right.
  EXPECT_EQ(a->FreeBufferHead, a->FreeBufferTail);
  EXPECT_EQ(a->RequestQueuePut, put);
  EXPECT_THAT(bare.newRequests(), IsEmpty());
}

}  // namespace
}  // namespace orvanwl::test::evtest
