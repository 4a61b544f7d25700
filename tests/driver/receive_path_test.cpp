// The receive path: the Ethernet frame each received frame becomes (form,
// header, sizes), the lookahead copy, frames that do not fit, the info-byte
// rule, relaying in network type 10, and transfer data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "platform/host/protocol.h"
#include "tests/driver/events_fixture.h"
#include "tests/support/case_print.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Only the six fixed bytes. The two type bytes that follow on the air are added by each test,
// because the driver keeps them while it drops these six.
const Bytes kSnap{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

// The first 12 bytes of an Ethernet header, destination before source. Tests append the two type
// or length bytes themselves.
Bytes Addresses(const fw::MacAddress& dest, const fw::MacAddress& src) {
  Bytes b(12);
  std::copy(dest.begin(), dest.end(), b.begin());
  std::copy(src.begin(), src.end(), b.begin() + 6);
  return b;
}

// Asks, from inside each indication, for the given ranges.
class TransferProtocol : public Protocol {
 public:
  // One range to fetch. The offset counts from the first byte after the Ethernet header, and
  // `buffers` gives the sizes of the buffers that are to take the data, in order.
  struct Ask {
    UINT offset;
    UINT count;
    std::vector<UINT> buffers;
  };
  // The asks stay in force for each later indication and the results pile up, so a test that
  // receives several frames clears `results` between them.
  std::vector<Ask> asks;
  std::vector<TransferResult> results;
  void receive(ReceiveIndication& indication) override {
    for (const Ask& ask : asks) {
      // One result is stored for each ask, in the same order, whether the transfer succeeded or
      // not.
      results.push_back(indication.transferData(ask.offset, ask.count, ask.buffers));
    }
  }
};

class ReceiveTest : public ::testing::Test {
 protected:
  ReceiveTest() {
    bare.acceptEverything();
    bare.host().bindProtocol(bare.id(), protocol);
  }
  // Unbinding happens in the destructor's body, while both members still exist. `protocol` is
  // declared after `bare` and so is destroyed first; the host must not hold a binding to it by
  // then.
  ~ReceiveTest() override { bare.host().unbindProtocol(bare.id(), protocol); }

  // The card delivers one frame; returns the indication it produced.
  const IndicationRecord& Receive(const Bytes& body, const fw::MacAddress& dest = kStationB,
                                  std::optional<uint16_t> lengthField = {}, uint8_t info = 0) {
    // The count taken here is what ties the returned record to this frame: it has to rise by
    // exactly one, which makes the last record the new one.
    size_t before = bare.host().indications().size();
    unsigned entry = bare.postReceive(dest, kStationA, body, info, lengthField);
    bare.drain();
    EXPECT_EQ(bare.eventFlags(entry), 0x00) << "the entry is given back";
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions can be used only in functions
    // that return void.
    EXPECT_EQ(bare.host().indications().size(), before + 1);
    return bare.host().indications().back();
  }
  // Posts one frame and tells from an unchanged indication count that the driver dropped it. The
  // destination is broadcast, which relaying accepts without a station table entry. A dropped
  // frame has to give its event entry back just as a delivered one does.
  bool Dropped(const Bytes& body, std::optional<uint16_t> lengthField) {
    size_t before = bare.host().indications().size();
    unsigned entry = bare.postReceive(kBroadcast, kStationA, body, 0, lengthField);
    bare.drain();
    EXPECT_EQ(bare.eventFlags(entry), 0x00) << "the entry is given back";
    return bare.host().indications().size() == before;
  }

  BareAdapter bare;
  // Initialised from `bare`, so it has to be declared after it.
  WLA_ADAPTER* a = bare.adapter();
  TransferProtocol protocol;
};

TEST_F(ReceiveTest, SnapFormDropsTheSnapHeaderAndKeepsTheType) {
  // The body is 6 + 2 + 92 = 100 bytes. The two type bytes move into the Ethernet header, which
  // leaves 92 bytes as the packet, while RxFrameDataLength still counts the type: 94.
  Bytes data = Pattern(92, 0x40);
  const IndicationRecord& r = Receive(Concat({kSnap, {0x08, 0x00}, data}));
  EXPECT_EQ(r.header, Concat({Addresses(kStationB, kStationA), {0x08, 0x00}}));
  EXPECT_EQ(r.lookahead, data);
  EXPECT_EQ(r.packetSize, 92u);
  EXPECT_EQ(a->RxFrameDataLength, 94u);
  EXPECT_EQ(a->RxLengthForm, 0);
}

TEST_F(ReceiveTest, LengthFormBuildsAnEthernetLengthField) {
  // The body is 3 + 97 = 100 bytes and does not start with the SNAP header, so nothing is removed
  // from it. The header's last two bytes carry its length, high byte first: 100 is 0x00, 0x64.
  Bytes body = Concat({{0xE0, 0xE0, 0x03}, Pattern(97)});
  const IndicationRecord& r = Receive(body);
  EXPECT_EQ(r.header, Concat({Addresses(kStationB, kStationA), {0x00, 0x64}}));
  EXPECT_EQ(r.lookahead, body);
  EXPECT_EQ(r.packetSize, 100u);
  EXPECT_EQ(a->RxFrameDataLength, 100u);
  EXPECT_EQ(a->RxLengthForm, 1);
}

// The SNAP test looks at all six bytes: a header that differs from it in any
// one byte (AA AA 03 00 00 F8, the bridge-tunnel header, in the last) is
// delivered as 802.2 data in the length form.
TEST_F(ReceiveTest, AHeaderDifferingFromSnapInAnyByteTakesTheLengthForm) {
  for (size_t i = 0; i < kSnap.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    Bytes header = kSnap;
    // Bytes 0 to 4 have their lowest bit flipped, the smallest change possible; byte 5 becomes
    // 0xF8. A comparison that skipped one of the six positions would take that round's frame for
    // SNAP.
    header[i] = i == 5 ? 0xF8 : uint8_t(header[i] ^ 0x01);
    Bytes body = Concat({header, {0x08, 0x00}, Pattern(92, 0x40)});
    const IndicationRecord& r = Receive(body);
    // The eight bytes of header and type stay in the data, so the length is 8 + 92 = 100 and not
    // 92.
    EXPECT_EQ(r.header, Concat({Addresses(kStationB, kStationA), {0x00, 100}}));
    EXPECT_EQ(r.lookahead, body);
    EXPECT_EQ(r.packetSize, 100u);
    EXPECT_EQ(a->RxFrameDataLength, 100u);
    EXPECT_EQ(a->RxLengthForm, 1);
  }
}

// How LLCType and the current BSSID select the form. In these cases type 2 takes the body as an
// Ethernet frame, types 1 and 3 convert it, and type 0 looks at the BSSID: it converts for peers
// starting 00:60:1D or 00:60:B3 and takes the body raw for the others, an all-zero BSSID included.
struct FormCase {
  std::string name;
  uint8_t llcType;
  fw::MacAddress bssid;
  bool raw;
};

void PrintTo(const FormCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("llcType", c.llcType)
      .field("bssid", c.bssid)
      .field("raw", c.raw);
}

class ReceiveFormTest : public ReceiveTest, public ::testing::WithParamInterface<FormCase> {};

// The body is an embedded Ethernet frame of 114 bytes.
TEST_P(ReceiveFormTest, ChoosesRawOrConvertedByLlcTypeAndPeer) {
  // Both inputs of the choice are written straight into the adapter, so no network has to be
  // joined for these cases.
  a->LLCType = GetParam().llcType;
  std::memcpy(a->CurrentBssid, GetParam().bssid.data(), 6);
  Bytes data = Pattern(100, 7);
  // The embedded frame has broadcast in both address fields, while the frame that carries it goes
  // from station A to station B. The expected header shows which pair is used: the carrying
  // frame's, in both forms.
  Bytes body = EthernetFrame(kBroadcast, kBroadcast, 0x0806, data);
  const IndicationRecord& r = Receive(body);
  if (GetParam().raw) {
    EXPECT_EQ(r.header, Concat({Addresses(kStationB, kStationA), {0x08, 0x06}}));
    EXPECT_EQ(r.lookahead, data);
    EXPECT_EQ(r.packetSize, 100u);
    // The 12 address bytes of the embedded frame are left out and its type is counted, so 114 - 12
    // = 102, of which 100 are packet data.
    EXPECT_EQ(a->RxFrameDataLength, 102u);
  } else {
    // Here the embedded Ethernet header is plain data. All 114 bytes are delivered behind a length
    // field of 114, since the body does not start with the SNAP header.
    EXPECT_EQ(r.header, Concat({Addresses(kStationB, kStationA), {0x00, 114}}));
    EXPECT_EQ(r.lookahead, body);
    EXPECT_EQ(r.packetSize, 114u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReceiveFormTest,
    ::testing::Values(
        FormCase{
            .name = "Llc0Peer1D", .llcType = 0, .bssid = {0x00, 0x60, 0x1D, 1, 2, 3}, .raw = false},
        FormCase{
            .name = "Llc0PeerB3", .llcType = 0, .bssid = {0x00, 0x60, 0xB3, 1, 2, 3}, .raw = false},
        FormCase{.name = "Llc0Other",
                 .llcType = 0,
                 .bssid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                 .raw = true},
        FormCase{.name = "Llc0NoNetwork", .llcType = 0, .bssid = {}, .raw = true},
        FormCase{.name = "Llc1", .llcType = 1, .bssid = {}, .raw = false},
        FormCase{.name = "Llc3", .llcType = 3, .bssid = {}, .raw = false},
        FormCase{
            .name = "Llc2Peer", .llcType = 2, .bssid = {0x00, 0x60, 0x1D, 1, 2, 3}, .raw = true}),
    [](const auto& info) { return info.param.name; });

// The lookahead of 240 bytes takes 210 from the first block and the other 30 from the second, so
// the copy has to follow the link. The packet size still reports all 300 bytes.
TEST_F(ReceiveTest, LookaheadCopyCrossesIntoTheSecondBlock) {
  Bytes body = Pattern(300, 1);  // length form: 210 bytes in the first block
  const IndicationRecord& r = Receive(body);
  EXPECT_EQ(r.lookahead, Bytes(body.begin(), body.begin() + 240));
  EXPECT_EQ(r.packetSize, 300u);
  // Six bytes beyond the lookahead are copied too.
  EXPECT_EQ(Bytes(a->RxFrameBuffer + 14, a->RxFrameBuffer + 14 + 246),
            Bytes(body.begin(), body.begin() + 246));
  EXPECT_NE(a->RxFrameBuffer[14 + 246], body[246]) << "and no more";
}

// Sizes reported for a SNAP frame with a given lookahead setting. `headerSize`, `lookaheadSize`
// and `packetSize` are the expected results; the packet size does not include the 14 header bytes.
struct SizeCase {
  std::string name;
  uint32_t lookahead;
  size_t dataLength;  // SNAP form data after the type
  size_t headerSize;
  size_t lookaheadSize;
  UINT packetSize;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("lookahead", c.lookahead)
      .field("dataLength", c.dataLength)
      .field("headerSize", c.headerSize)
      .field("lookaheadSize", c.lookaheadSize)
      .field("packetSize", c.packetSize);
}

class IndicationSizeTest : public ReceiveTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(IndicationSizeTest, ReportsHeaderLookaheadAndPacketSizes) {
  // Set in the adapter before the frame arrives, because the sizes of an indication follow from
  // the setting at that moment.
  a->CurrentLookahead = GetParam().lookahead;
  const IndicationRecord& r =
      Receive(Concat({kSnap, {0x08, 0x00}, Pattern(GetParam().dataLength, 3)}));
  EXPECT_EQ(r.header.size(), GetParam().headerSize);
  EXPECT_EQ(r.lookahead.size(), GetParam().lookaheadSize);
  EXPECT_EQ(r.packetSize, GetParam().packetSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IndicationSizeTest,
                         ::testing::Values(SizeCase{.name = "NoLookahead",
                                                    .lookahead = 0,
                                                    .dataLength = 92,
                                                    .headerSize = 12,
                                                    .lookaheadSize = 0,
                                                    .packetSize = 0},
                                           SizeCase{.name = "OnlyTheTypeBytes",
                                                    .lookahead = 240,
                                                    .dataLength = 0,
                                                    .headerSize = 14,
                                                    .lookaheadSize = 50,
                                                    .packetSize = 50},
                                           SizeCase{.name = "ShortFrameReportedAs64",
                                                    .lookahead = 240,
                                                    .dataLength = 18,
                                                    .headerSize = 14,
                                                    .lookaheadSize = 50,
                                                    .packetSize = 50},
                                           SizeCase{.name = "JustBelow64",
                                                    .lookahead = 240,
                                                    .dataLength = 49,
                                                    .headerSize = 14,
                                                    .lookaheadSize = 50,
                                                    .packetSize = 50},
                                           SizeCase{.name = "Exactly64",
                                                    .lookahead = 240,
                                                    .dataLength = 50,
                                                    .headerSize = 14,
                                                    .lookaheadSize = 50,
                                                    .packetSize = 50},
                                           // 64 again, with more of the frame behind the
                                           // lookahead: reported as it is, not as 50 of 50.
                                           SizeCase{.name = "LookaheadEndsAt64",
                                                    .lookahead = 52,
                                                    .dataLength = 98,
                                                    .headerSize = 14,
                                                    .lookaheadSize = 50,
                                                    .packetSize = 98},
                                           SizeCase{.name = "LookaheadShorterThanFrame",
                                                    .lookahead = 100,
                                                    .dataLength = 300,
                                                    .headerSize = 14,
                                                    .lookaheadSize = 98,
                                                    .packetSize = 300}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReceiveTest, InfoByteGoesIntoTheHostCopyOfTypes3838And3839) {
  // Fetches the first four data bytes from card memory during the indication, to compare them with
  // the host copy that the lookahead shows.
  protocol.asks = {{0, 4, {}}};
  struct Case {
    // Low byte of the frame type; the high byte is 0x38 in each case.
    uint8_t low;
    // The data starts 0x00, 0x01. With type 0x3838 the info byte 0x5C replaces the second byte,
    // with 0x3839 the first, and with 0x383A neither.
    Bytes lookaheadStart;
  };
  for (const Case& c : {Case{.low = 0x38, .lookaheadStart = {0x00, 0x5C}},
                        Case{.low = 0x39, .lookaheadStart = {0x5C, 0x01}},
                        Case{.low = 0x3A, .lookaheadStart = {0x00, 0x01}}}) {
    SCOPED_TRACE(int(c.low));
    // The protocol lives as long as the fixture, so without this the second round would find two
    // results.
    protocol.results.clear();
    const IndicationRecord& r =
        Receive(Concat({kSnap, {0x38, c.low}, Pattern(80)}), kStationB, {}, 0x5C);
    EXPECT_EQ(Bytes(r.lookahead.begin(), r.lookahead.begin() + 2), c.lookaheadStart);
    ASSERT_EQ(protocol.results.size(), 1u);
    // The info byte is written to the host copy alone. A protocol that fetches offset 0 by
    // transfer data therefore sees the original bytes, not those of the lookahead.
    EXPECT_EQ(protocol.results[0].transferred(), Pattern(4)) << "card memory keeps the bytes";
  }
}

// A frame whose length field is set apart from its real body. `lengthField` is what the driver is
// told and decides the outcome; it counts 28 bytes in front of the body as well.
struct MisfitCase {
  std::string name;
  uint8_t llcType;
  bool snap;
  size_t bodyLength;
  uint16_t lengthField;
  bool dropped;
};

void PrintTo(const MisfitCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("llcType", c.llcType)
      .field("snap", c.snap)
      .field("bodyLength", c.bodyLength)
      .field("lengthField", c.lengthField)
      .field("dropped", c.dropped);
}

class MisfitFrameTest : public ReceiveTest, public ::testing::WithParamInterface<MisfitCase> {};

TEST_P(MisfitFrameTest, FramesThatDoNotFitTheirFormAreDropped) {
  const MisfitCase& c = GetParam();
  a->LLCType = c.llcType;
  a->NetworkType = 10;  // a dropped frame is not relayed either
  // The pattern starts at 0x10, so without the copy below the body cannot be mistaken for a SNAP
  // frame.
  Bytes body = Pattern(c.bodyLength, 0x10);
  // Overwrites the first six bytes and keeps the body's length; the pattern bytes after them serve
  // as the type.
  if (c.snap) std::copy(kSnap.begin(), kSnap.end(), body.begin());
  EXPECT_EQ(Dropped(body, c.lengthField), c.dropped);
  if (c.dropped) {
    // No request may have been posted, which shows that a frame too short or too long is given up
    // before the relay step.
    EXPECT_THAT(bare.newRequests(), IsEmpty());
  }
}

// The smallest accepted length is 28 in the length form, 34 in the SNAP form (28 and the six bytes
// dropped) and 40 in the raw form (28 and the 12 address bytes); one less is dropped, since the
// subtraction would go below zero. At the upper end the length form passes with 1532 - 28 = 1504
// data bytes and fails with 1505. The length 0xFFFF is refused although the real body has 100
// bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, MisfitFrameTest,
                         ::testing::Values(MisfitCase{.name = "SnapBelowOverhead",
                                                      .llcType = 1,
                                                      .snap = true,
                                                      .bodyLength = 8,
                                                      .lengthField = 33,
                                                      .dropped = true},
                                           MisfitCase{.name = "SnapAtOverhead",
                                                      .llcType = 1,
                                                      .snap = true,
                                                      .bodyLength = 8,
                                                      .lengthField = 34,
                                                      .dropped = false},
                                           MisfitCase{.name = "LengthFormBelowOverhead",
                                                      .llcType = 1,
                                                      .snap = false,
                                                      .bodyLength = 8,
                                                      .lengthField = 27,
                                                      .dropped = true},
                                           MisfitCase{.name = "LengthFormEmpty",
                                                      .llcType = 1,
                                                      .snap = false,
                                                      .bodyLength = 8,
                                                      .lengthField = 28,
                                                      .dropped = false},
                                           MisfitCase{.name = "RawBelowOverhead",
                                                      .llcType = 2,
                                                      .snap = false,
                                                      .bodyLength = 12,
                                                      .lengthField = 39,
                                                      .dropped = true},
                                           MisfitCase{.name = "RawAtOverhead",
                                                      .llcType = 2,
                                                      .snap = false,
                                                      .bodyLength = 12,
                                                      .lengthField = 40,
                                                      .dropped = false},
                                           MisfitCase{.name = "LengthFormLargest",
                                                      .llcType = 1,
                                                      .snap = false,
                                                      .bodyLength = 1504,
                                                      .lengthField = 1532,
                                                      .dropped = false},
                                           MisfitCase{.name = "LengthFormTooLong",
                                                      .llcType = 1,
                                                      .snap = false,
                                                      .bodyLength = 1505,
                                                      .lengthField = 1533,
                                                      .dropped = true},
                                           MisfitCase{.name = "SnapTooLong",
                                                      .llcType = 1,
                                                      .snap = true,
                                                      .bodyLength = 1513,
                                                      .lengthField = 1541,
                                                      .dropped = true},
                                           MisfitCase{.name = "RawTooLong",
                                                      .llcType = 2,
                                                      .snap = false,
                                                      .bodyLength = 1520,
                                                      .lengthField = 1547,
                                                      .dropped = true},
                                           MisfitCase{.name = "LengthFieldBeyondEverything",
                                                      .llcType = 1,
                                                      .snap = false,
                                                      .bodyLength = 100,
                                                      .lengthField = 0xFFFF,
                                                      .dropped = true}),
                         [](const auto& info) { return info.param.name; });

// Adds the state in which frames are relayed: network type 10 and Disconnected at 0. Both are set
// directly, without a start request, so the only requests a test sees are those its own frames
// cause.
class RelayTest : public ReceiveTest {
 protected:
  RelayTest() {
    a->NetworkType = 10;
    a->Disconnected = 0;
  }
  // Makes `station` the only entry of the adapter's BSS table. The address fills bytes 0 to 5 and
  // the time since it was last heard the four bytes at offset 8; zero there means a fresh entry.
  void KnowStation(const fw::MacAddress& station) {
    std::memcpy(a->BssTable[0], station.data(), 6);
    std::memset(a->BssTable[0] + 8, 0, 4);  // heard just now
    // The count has to cover the entry, because the table is searched only as far as it says.
    a->BssTableCount = 1;
  }
};

TEST_F(RelayTest, ABroadcastFrameIsIndicatedWholeAndRelayed) {
  // 500 bytes are well past the 246 that an ordinary receive copies, so the test can tell a whole
  // copy from a lookahead copy.
  Bytes body = Pattern(500, 9);  // length form
  const IndicationRecord& r = Receive(body, kBroadcast);
  EXPECT_EQ(r.packetSize, 500u);
  // Relaying sends the frame from the host copy, so all 500 bytes have to be there, behind the 14
  // header bytes.
  EXPECT_EQ(Bytes(a->RxFrameBuffer + 14, a->RxFrameBuffer + 514), body);
  std::vector<PostedRequest> posted = bare.newRequests();
  ASSERT_EQ(posted.size(), 1u);
  DataRequestView v = bare.dataRequest(posted[0]);
  EXPECT_EQ(v.destination, kBroadcast);
  // The relayed frame keeps the original sender as its source; the adapter does not put its own
  // address there.
  EXPECT_EQ(v.source, kStationA);
  EXPECT_EQ(v.body, body);
  // 28 bytes in front of the body and the 500 of the body, the same overhead that the length field
  // of a received frame counts.
  EXPECT_EQ(v.frameLength, 528);
  EXPECT_EQ(bare.card().ramWord(0x7E80), v.chain);
}

// One frame goes through four states of the adapter: station unknown, station known, entry too
// old, and a network type other than 10. Receive itself checks that the frame is indicated each
// time, so only the relaying differs.
TEST_F(RelayTest, OnlyGroupAndKnownDestinationsAreRelayed) {
  Bytes frame = Concat({kSnap, {0x08, 0x00}, Pattern(46)});
  Receive(frame, kStationB);
  EXPECT_THAT(bare.newRequests(), IsEmpty()) << "unknown station: indicated only";
  KnowStation(kStationB);
  Receive(frame, kStationB);
  // The call also takes the request out of the list of new ones, which is why the checks after it
  // can expect an empty list.
  EXPECT_EQ(bare.newRequests().size(), 1u);
  std::memset(a->BssTable[0] + 8, 0xFF, 4);  // not heard for too long
  Receive(frame, kStationB);
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  // The destination changes to broadcast as well. That address needs no table entry, so only the
  // network type can be what stops the frame.
  a->NetworkType = 0;
  Receive(frame, kBroadcast);
  EXPECT_THAT(bare.newRequests(), IsEmpty()) << "no relaying outside network type 10";
  // The one relayed frame holds card blocks until its request is confirmed. After that the free
  // count has to be back at the number built, or the relay path would drain the pool frame by
  // frame.
  bare.confirmEverything();
  EXPECT_EQ(bare.freeBlocks(), bare.builtBlocks());
}

// ---- transfer data ----------------------------------------------------------------------

struct TransferCase {
  std::string name;
  Bytes body;
  uint8_t llcType;
  UINT offset;
  UINT count;
  // Buffer sizes in the order they are filled. Their sum has to cover the bytes that are really
  // copied, not the count asked for.
  std::vector<UINT> buffers;
  NDIS_STATUS status;
  // The byte count reported back. It is checked for failures too: an offset out of range reports
  // 0, while buffers that are too short leave the count unwritten.
  UINT transferred;
  // Used only when the transfer succeeds, so the failing cases leave it at 0.
  size_t from;  // body position of the first byte expected
};

void PrintTo(const TransferCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("body", c.body)
      .field("llcType", c.llcType)
      .field("offset", c.offset)
      .field("count", c.count)
      .field("buffers", c.buffers)
      .field("status", c.status)
      .field("transferred", c.transferred)
      .field("from", c.from);
}

class TransferDataTest : public ReceiveTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferDataTest, CopiesTheRangeFromTheCardBlocks) {
  const TransferCase& c = GetParam();
  a->LLCType = c.llcType;
  // The ask has to be in place before the frame arrives, because the protocol makes its transfers
  // inside the indication.
  protocol.asks = {{c.offset, c.count, c.buffers}};
  Receive(c.body);
  ASSERT_EQ(protocol.results.size(), 1u);
  const TransferResult& t = protocol.results[0];
  EXPECT_EQ(t.status, c.status);
  EXPECT_EQ(t.bytesTransferred, c.transferred);
  // A failed transfer promises nothing about the buffers, so their contents are compared only on
  // success.
  if (c.status == NDIS_STATUS_SUCCESS) {
    EXPECT_EQ(t.transferred(),
              Bytes(c.body.begin() + long(c.from), c.body.begin() + long(c.from + c.transferred)));
  }
}

// D is what RxFrameDataLength holds: the two type bytes and 92 of data. The valid offsets
// therefore run from 0 to 92.
const Bytes kSnap94 = Concat({kSnap, {0x08, 0x00}, Pattern(92, 1)});  // D = 94
// Longer than one card block: 210 bytes lie in the first block and the other 190 in the second.
const Bytes kLength400 = Pattern(400, 0x80);
// The address bytes are filler, since the raw form skips them. The 102 in the name is the type
// plus 100 data bytes, though the body has 114.
const Bytes kRaw102 = Concat({Bytes(12, 0xDD), {0x08, 0x00}, Pattern(100, 2)});

// A range is cut at the end of the data: offset 80 with count 20 gives 92 - 80 = 12 bytes. Offset
// 92 still succeeds with none and 93 fails. The two huge values guard against 32-bit wraparound:
// 0xFFFFFFF0 + 0x20 would come out as 0x10 and look valid, yet has to fail, while a huge count at
// offset 10 is cut to 82. From offset 200, 80 bytes are 10 of the first block and 70 of the
// second, and 11 bytes end one byte into the second. A raw body of 13 bytes leaves one byte, less
// than a type.
INSTANTIATE_TEST_SUITE_P(Ranges, TransferDataTest,
                         ::testing::Values(TransferCase{.name = "SnapCutAtTheEnd",
                                                        .body = kSnap94,
                                                        .llcType = 1,
                                                        .offset = 80,
                                                        .count = 20,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 12,
                                                        .from = 88},
                                           TransferCase{.name = "SnapWhole",
                                                        .body = kSnap94,
                                                        .llcType = 1,
                                                        .offset = 0,
                                                        .count = 92,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 92,
                                                        .from = 8},
                                           TransferCase{.name = "SnapOffsetAtTheEnd",
                                                        .body = kSnap94,
                                                        .llcType = 1,
                                                        .offset = 92,
                                                        .count = 5,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 0,
                                                        .from = 8},
                                           TransferCase{.name = "SnapOffsetPastTheEnd",
                                                        .body = kSnap94,
                                                        .llcType = 1,
                                                        .offset = 93,
                                                        .count = 1,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_FAILURE,
                                                        .transferred = 0,
                                                        .from = 0},
                                           TransferCase{.name = "HugeOffset",
                                                        .body = kSnap94,
                                                        .llcType = 1,
                                                        .offset = 0xFFFFFFF0u,
                                                        .count = 0x20,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_FAILURE,
                                                        .transferred = 0,
                                                        .from = 0},
                                           TransferCase{.name = "HugeCount",
                                                        .body = kSnap94,
                                                        .llcType = 1,
                                                        .offset = 10,
                                                        .count = 0xFFFFFFFFu,
                                                        .buffers = {100},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 82,
                                                        .from = 18},
                                           TransferCase{.name = "LengthFormSecondBlock",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 300,
                                                        .count = 50,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 50,
                                                        .from = 300},
                                           TransferCase{.name = "LengthFormAcrossBlocks",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 200,
                                                        .count = 80,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 80,
                                                        .from = 200},
                                           TransferCase{.name = "TwoBuffers",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 0,
                                                        .count = 50,
                                                        .buffers = {10, 100},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 50,
                                                        .from = 0},
                                           TransferCase{.name = "EmptyBuffersSkipped",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 5,
                                                        .count = 30,
                                                        .buffers = {0, 20, 0, 10},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 30,
                                                        .from = 5},
                                           TransferCase{.name = "BuffersTooShort",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 0,
                                                        .count = 50,
                                                        .buffers = {10, 20},
                                                        .status = NDIS_STATUS_FAILURE,
                                                        .transferred = kBytesTransferredUnwritten,
                                                        .from = 0},
                                           TransferCase{.name = "OneByte",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 7,
                                                        .count = 1,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 1,
                                                        .from = 7},
                                           TransferCase{.name = "EndsOneByteIntoTheNextBlock",
                                                        .body = kLength400,
                                                        .llcType = 1,
                                                        .offset = 200,
                                                        .count = 11,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 11,
                                                        .from = 200},
                                           TransferCase{.name = "RawForm",
                                                        .body = kRaw102,
                                                        .llcType = 2,
                                                        .offset = 4,
                                                        .count = 60,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_SUCCESS,
                                                        .transferred = 60,
                                                        .from = 18},
                                           TransferCase{.name = "RawDataBelowTwoBytes",
                                                        .body = Bytes(13, 0x77),
                                                        .llcType = 2,
                                                        .offset = 0,
                                                        .count = 1,
                                                        .buffers = {},
                                                        .status = NDIS_STATUS_FAILURE,
                                                        .transferred = 0,
                                                        .from = 0}),
                         [](const auto& info) { return info.param.name; });

// Through the whole system: frames the firmware receives reach a protocol
// byte for byte, the part past the lookahead fetched by transfer data.
TEST(ReceiveEndToEndTest, InjectedFramesReachAProtocolWhole) {
  Testbed tb;
  ASSERT_TRUE(tb.initialize().ok());
  tb.run(300'000);
  AdapterId id = tb.id();
  // The filter is a 32-bit value with the low byte first; 0x20 is NDIS's promiscuous bit, so
  // frames pass whatever their destination is.
  ASSERT_EQ(tb.host().set(id, host_oid::kCurrentPacketFilter, Bytes{0x20, 0, 0, 0}).status,
            NDIS_STATUS_SUCCESS);
  RecordingProtocol protocol(true);
  tb.host().bindProtocol(id, protocol);
  // Much longer than the lookahead, so most of the frame can reach the protocol only through
  // transfer data.
  Bytes ip = Pattern(1400, 5);
  // F0 F0 03 is an 802.2 header other than SNAP, so this frame takes the length form while the
  // first takes the SNAP form.
  Bytes llc = Concat({{0xF0, 0xF0, 0x03}, Pattern(600, 1)});
  ASSERT_TRUE(tb.firmware().injectReceive(kStationB, kStationA, Concat({kSnap, {0x08, 0x00}, ip})));
  ASSERT_TRUE(tb.firmware().injectReceive(kBroadcast, kStationA, llc));
  tb.run(50'000);
  // Fatal, because the two checks that follow index the frames by position.
  ASSERT_EQ(protocol.frames().size(), 2u);
  EXPECT_EQ(protocol.frames()[0].frame(), EthernetFrame(kStationB, kStationA, 0x0800, ip));
  // The field after the addresses is the length here, 3 + 600 = 603, and the 802.2 header is still
  // part of the data.
  EXPECT_EQ(protocol.frames()[1].frame(), EthernetFrame(kBroadcast, kStationA, 603, llc));
  // At least one and not two, because NDIS lets a single receive-complete call close a group of
  // indications.
  EXPECT_GE(protocol.receiveCompletes(), 1u);
  // `protocol` is declared after `tb` and so is destroyed first; unbinding here keeps the host
  // from holding a protocol that is gone.
  tb.host().unbindProtocol(id, protocol);
}

}  // namespace
}  // namespace orvanwl::test::evtest
