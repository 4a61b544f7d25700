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

#include "driver/wla.h"
#include "platform/host/packet_factory.h"
#include "tests/driver/events_fixture.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::IsEmpty;

const Bytes kSnap{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr fw::MacAddress kPeerB3{0x00, 0x60, 0xB3, 0x12, 0x34, 0x56};
constexpr fw::MacAddress kPeer1D{0x00, 0x60, 0x1D, 0x00, 0x00, 0x01};
constexpr fw::MacAddress kOther{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

enum class Form { Snap, Length, Raw };

Bytes ExpectedBody(const Bytes& frame, Form form) {
  switch (form) {
    case Form::Snap:
      return Concat({kSnap, Bytes(frame.begin() + 12, frame.end())});
    case Form::Length:
      return Bytes(frame.begin() + 14, frame.end());
    case Form::Raw:
      return frame;
  }
  return {};
}

struct CopyCase {
  std::string name;
  uint8_t llcType;
  fw::MacAddress bssid;
  uint16_t type;
  size_t total;               // frame length
  std::vector<size_t> split;  // buffer lengths ({} = one buffer)
  Form form;
  uint16_t frameLength;
  unsigned blocks;
};

class CopyDownTest : public ::testing::Test {
 protected:
  explicit CopyDownTest(BareLayout layout = {}) : bare(layout) {
    // Fill the pool's payload bytes so that bytes the driver writes show.
    for (unsigned i = 0; i < layout.bufferBlocks; ++i) {
      bare.card().writeRam(uint16_t(layout.bufferBase + 256 * i + 2), Bytes(254, 0xEE));
    }
  }
  bool CopyDown(const PacketSpec& layout) {
    PacketStorage packet(layout);
    return CardCopyDownPacket(a, packet.packet());
  }
  BareAdapter bare;
  WLA_ADAPTER* a = bare.adapter();
};

class CopyDownFormTest : public CopyDownTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyDownFormTest, WritesTheConvertedBodyAndTheRequest) {
  const CopyCase& c = GetParam();
  a->LLCType = c.llcType;
  std::memcpy(a->CurrentBssid, c.bssid.data(), 6);
  Bytes frame = EthernetFrame(kStationB, kStationA, c.type, Pattern(c.total - 14, 0x21));
  PacketSpec layout =
      c.split.empty() ? PacketSpec::single(frame) : PacketSpec::split(frame, c.split);
  ASSERT_TRUE(CopyDown(layout));
  std::vector<PostedRequest> posted = bare.newRequests();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].code, 0x2B);
  DataRequestView v = bare.dataRequest(posted[0]);
  EXPECT_EQ(v.frameLength, c.frameLength);
  EXPECT_EQ(v.body, ExpectedBody(frame, c.form));
  EXPECT_EQ(v.blocks, c.blocks);
  EXPECT_EQ(v.destination, kStationB);
  EXPECT_EQ(v.source, kStationA);
  EXPECT_EQ(Bytes(v.head.begin(), v.head.begin() + 4), (Bytes{0, 0, 0x2B, 0}));
  EXPECT_EQ(Bytes(v.head.begin() + 8, v.head.begin() + 10), (Bytes{0, 0}));
  // Nothing past the body is written.
  size_t bodyBlocks = v.body.size() <= 204 ? 1 : 1 + (v.body.size() - 204 + 253) / 254;
  size_t bodyEnd = bodyBlocks == 1 ? 52 + v.body.size() : 2 + (v.body.size() - 204 - 1) % 254 + 1;
  uint16_t last = v.chain;
  for (size_t i = 1; i < bodyBlocks; ++i) last = bare.card().ramWord(last);
  if (bodyEnd < 256) {
    EXPECT_EQ(bare.card().readRam(uint16_t(last + bodyEnd), 1)[0], 0xEE);
  }
  bare.confirmEverything();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CopyDownFormTest,
    ::testing::Values(
        CopyCase{"Snap60", 1, {}, 0x0800, 60, {}, Form::Snap, 82, 1},
        CopyCase{"Snap1514", 1, {}, 0x0800, 1514, {}, Form::Snap, 1536, 7},
        CopyCase{"Type1501IsSnap", 1, {}, 0x05DD, 200, {}, Form::Snap, 222, 2},
        CopyCase{"Length1500", 1, {}, 0x05DC, 200, {}, Form::Length, 214, 2},
        CopyCase{"Length60", 1, {}, 46, 60, {}, Form::Length, 74, 1},
        CopyCase{"Length1514", 1, {}, 1500, 1514, {}, Form::Length, 1528, 7},
        CopyCase{"Raw60", 2, {}, 0x0800, 60, {}, Form::Raw, 88, 1},
        CopyCase{"Raw1514", 2, {}, 0x0800, 1514, {}, Form::Raw, 1542, 7},
        CopyCase{"Llc0PeerB3", 0, kPeerB3, 0x0800, 60, {}, Form::Snap, 82, 1},
        CopyCase{"Llc0Peer1D", 0, kPeer1D, 0x0800, 60, {}, Form::Snap, 82, 1},
        CopyCase{"Llc0Other", 0, kOther, 0x0800, 60, {}, Form::Raw, 88, 1},
        CopyCase{"Llc2Peer", 2, kPeerB3, 0x0800, 60, {}, Form::Raw, 88, 1},
        CopyCase{"Llc3", 3, {}, 0x0800, 60, {}, Form::Snap, 82, 1},
        CopyCase{"SnapHeaderAlone", 1, {}, 0x0800, 300, {14, 100}, Form::Snap, 322, 2},
        CopyCase{"LengthHeaderAlone", 1, {}, 286, 300, {14}, Form::Length, 314, 2},
        CopyCase{"EmptyFirstBuffer", 1, {}, 0x0800, 300, {0, 50}, Form::Snap, 322, 2},
        CopyCase{"EmptyBuffersBetween", 1, {}, 250, 264, {0, 20, 0, 0, 100}, Form::Length, 278, 2},
        CopyCase{"HeaderAcrossBuffers", 1, {}, 0x0800, 300, {5, 4, 3, 1}, Form::Snap, 322, 2},
        CopyCase{"LengthHeaderAcrossBuffers", 1, {}, 286, 300, {13, 1, 2}, Form::Length, 314, 2},
        CopyCase{
            "RawAcrossManyBuffers", 2, {}, 0x0800, 700, {1, 1, 250, 3, 300}, Form::Raw, 728, 4},
        CopyCase{"ShortestFrame", 1, {}, 0x0800, 14, {}, Form::Snap, 36, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(CopyDownTest, BuffersLongerThanThePacketAreCutAtItsLength) {
  Bytes frame = EthernetFrame(kStationB, kStationA, 0x0800, Pattern(186, 3));  // 200 bytes
  PacketSpec layout = PacketSpec::split(frame, {100});
  layout.totalLength = 120;
  ASSERT_TRUE(CopyDown(layout));
  std::vector<PostedRequest> posted = bare.newRequests();
  ASSERT_EQ(posted.size(), 1u);
  DataRequestView v = bare.dataRequest(posted[0]);
  EXPECT_EQ(v.frameLength, 142);
  Bytes cut(frame.begin(), frame.begin() + 120);
  EXPECT_EQ(v.body, ExpectedBody(cut, Form::Snap));
  EXPECT_EQ(bare.card().readRam(uint16_t(v.chain + 52 + 114), 1)[0], 0xEE);
}

TEST_F(CopyDownTest, AnEmptyOrShortPacketIsFinishedWithoutSending) {
  Bytes frame = EthernetFrame(kStationB, kStationA, 0x0800, {});
  for (const PacketSpec& layout :
       {PacketSpec{{BufferSpec{{}}}, std::nullopt, 0}, PacketSpec::single(Bytes(13, 1)),
        PacketSpec::split(Bytes(10, 1), {3, 3}),
        PacketSpec{{BufferSpec{Bytes(5, 1)}, BufferSpec{Bytes(5, 1)}}, 14, 0}}) {
    EXPECT_TRUE(CopyDown(layout));
  }
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

TEST_F(CopyDownTest, AFullRequestQueueTakesNothing) {
  bare.fillRequestQueue();
  uint16_t put = a->RequestQueuePut;
  EXPECT_FALSE(
      CopyDown(PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x800, Pattern(46)))));
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
  EXPECT_EQ(a->RequestQueuePut, put);
}

class OneBlockPoolTest : public CopyDownTest {
 protected:
  OneBlockPoolTest() : CopyDownTest(BareLayout{.bufferBlocks = 1}) {}
};

TEST_F(OneBlockPoolTest, TheRequestBlockIsGivenBackWhenTheBodyDoesNotFit) {
  uint16_t put = a->RequestQueuePut;
  EXPECT_FALSE(
      CopyDown(PacketSpec::single(EthernetFrame(kStationB, kStationA, 0x800, Pattern(46)))));
  EXPECT_EQ(bare.freeBlocks(), 1);
  EXPECT_EQ(a->FreeBufferHead, a->FreeBufferTail);
  EXPECT_EQ(a->RequestQueuePut, put);
  EXPECT_THAT(bare.newRequests(), IsEmpty());
}

}  // namespace
}  // namespace orvanwl::test::evtest
