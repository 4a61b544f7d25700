// The host copy of the card's station table and the age arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver/core_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "tests/support/window_transfers.h"

namespace orvanwl::test::core {
namespace {

// Checks how the driver copies the card's station table into the adapter record and decides
// membership from it. The age cases test the arithmetic alone, on a clock and a node stamp that
// are each split into two 32-bit halves. The other tests write an index of chain heads and linked
// nodes into the RAM of a held card, set its clock, and let GetTable walk the chains into BssTable
// and BssTableCount. CheckTable then looks an address up in that copy, so a change to the card's
// RAM shows only after another GetTable.
struct AgeCase {
  const char* what;
  uint32_t clockLow, clockHigh, nodeLow, nodeHigh;
  uint32_t ageMs;
};

// Lets GoogleTest name the fields of a failing case instead of dumping its bytes.
void PrintTo(const AgeCase& c, std::ostream* os) {
  CaseText(os)
      .field("what", c.what)
      .field("clockLow", c.clockLow)
      .field("clockHigh", c.clockHigh)
      .field("nodeLow", c.nodeLow)
      .field("nodeHigh", c.nodeHigh)
      .field("ageMs", c.ageMs);
}

class BssAge : public ::testing::TestWithParam<AgeCase> {};

TEST_P(BssAge, MillisecondsFromTheTwoHalves) {
  const AgeCase& c = GetParam();
  EXPECT_EQ(BssAgeMs(c.clockLow, c.clockHigh, c.nodeLow, c.nodeHigh), c.ageMs) << c.what;
}

// Ages are whole milliseconds, rounded down, and a node stamped later than the clock has age 0.
// Each step of the high half counts as 4294967 ms, so four steps give 17179868. In the borrow case
// the clock is 2^32 + 999 and the node 2^32 - 1, which leaves 1000 us, or 1 ms.
INSTANTIATE_TEST_SUITE_P(Cases, BssAge,
                         ::testing::Values(AgeCase{.what = "same time",
                                                   .clockLow = 123456,
                                                   .clockHigh = 7,
                                                   .nodeLow = 123456,
                                                   .nodeHigh = 7,
                                                   .ageMs = 0},
                                           AgeCase{.what = "300 s",
                                                   .clockLow = 300'000'000,
                                                   .clockHigh = 0,
                                                   .nodeLow = 0,
                                                   .nodeHigh = 0,
                                                   .ageMs = 300000},
                                           AgeCase{.what = "300 s and 1 ms",
                                                   .clockLow = 300'001'000,
                                                   .clockHigh = 0,
                                                   .nodeLow = 0,
                                                   .nodeHigh = 0,
                                                   .ageMs = 300001},
                                           AgeCase{.what = "999 us",
                                                   .clockLow = 1999,
                                                   .clockHigh = 0,
                                                   .nodeLow = 1000,
                                                   .nodeHigh = 0,
                                                   .ageMs = 0},
                                           AgeCase{.what = "2^32 us",
                                                   .clockLow = 5,
                                                   .clockHigh = 1,
                                                   .nodeLow = 5,
                                                   .nodeHigh = 0,
                                                   .ageMs = 4294967},
                                           AgeCase{.what = "4 x 2^32 us",
                                                   .clockLow = 0,
                                                   .clockHigh = 4,
                                                   .nodeLow = 0,
                                                   .nodeHigh = 0,
                                                   .ageMs = 4 * 4294967u},
                                           AgeCase{.what = "borrow from the high half",
                                                   .clockLow = 999,
                                                   .clockHigh = 1,
                                                   .nodeLow = 0xFFFFFFFFu,
                                                   .nodeHigh = 0,
                                                   .ageMs = 1},
                                           AgeCase{.what = "node stamped after the clock",
                                                   .clockLow = 1000,
                                                   .clockHigh = 0,
                                                   .nodeLow = 5000,
                                                   .nodeHigh = 0,
                                                   .ageMs = 0},
                                           AgeCase{.what = "node later in the high half",
                                                   .clockLow = 0,
                                                   .clockHigh = 1,
                                                   .nodeLow = 0,
                                                   .nodeHigh = 2,
                                                   .ageMs = 0}),
                         test::NamedBy<&AgeCase::what>());

class BssTableTest : public HeldCardTest {
 protected:
  // The 256 bytes cleared from here end exactly where the nodes begin at 0x0800, clear of the
  // fixture's queues below and its pool at 0x7F00.
  static constexpr uint16_t kIndex = 0x0700;
  static constexpr uint16_t kNodes = 0x0800;

  void SetUp() override {
    HeldCardTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code would go on with an adapter pointer that may be null.
    if (HasFatalFailure()) return;
    a->BssIndexBase = kIndex;
    // The length is in bytes and a head takes two.
    a->BssIndexLength = 8;  // four chain heads
    // A zero head is an empty chain, so a test only sets the heads it uses.
    tb.card().writeRam(kIndex, std::vector<uint8_t>(256, 0));
    SetClock(10'000'000, 0);
  }

  // Writes the card's microsecond clock, low half at 0x049C and high half at 0x04A0. It stands
  // still until the next call, which makes ages exact.
  void SetClock(uint32_t low, uint32_t high) {
    tb.card().writeRam(0x049C, Le32(low));
    tb.card().writeRam(0x04A0, Le32(high));
  }
  // The casts to int avoid a narrowing error inside the braces. The top byte needs no mask,
  // because shifting an unsigned 32-bit value by 24 leaves at most 0xFF.
  static std::vector<uint8_t> Le32(uint32_t v) {
    return Bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
  }
  // Nodes are 32 bytes apart though only 21 are used, so neighbours never overlap: Node(1) is
  // 0x0820.
  static uint16_t Node(int i) { return static_cast<uint16_t>(kNodes + 32 * i); }

  // Node i with station address ..:..:i, heard `heardUs` ago; linked to `next`.
  void WriteNode(int i, uint16_t next, uint32_t heardLow, uint32_t heardHigh = 0) {
    std::vector<uint8_t> n(21, 0);
    // The link comes first, low byte before high; a link of zero ends the chain.
    n[0] = uint8_t(next);
    n[1] = uint8_t(next >> 8);
    // The index goes into the last two address bytes, high byte first, which is how StationOf
    // recovers it from a table entry.
    const uint8_t station[6] = {0x02, 0x00, 0x00, 0x00, uint8_t(i >> 8), uint8_t(i)};
    std::memcpy(&n[2], station, 6);
    n[8] = 0xAA;  // not read
    n[9] = 0xAA;
    n[10] = uint8_t(0x30 + i);
    n[11] = 0x12;
    // The stamp is the clock value at which the station was heard, not an age. GetTable derives
    // the age: a clock of 10'000'000 and a stamp of 7'500'000 give 2500 ms.
    std::vector<uint8_t> low = Le32(heardLow), high = Le32(heardHigh);
    std::copy(low.begin(), low.end(), n.begin() + 12);
    std::copy(high.begin(), high.end(), n.begin() + 16);
    n[20] = uint8_t(0x50 + i);
    tb.card().writeRam(Node(i), n);
  }
  void SetHead(int head, uint16_t node) { tb.card().setRamWord(kIndex + 2 * head, node); }

  // The station address's last byte of entry e.
  int StationOf(int e) const { return a->BssTable[e][5] | a->BssTable[e][4] << 8; }
};

TEST_F(BssTableTest, EntriesInHeadOrderThenChainOrderWithTheirFields) {
  // The fill pattern shows which bytes of an entry GetTable leaves alone.
  std::memset(a->BssTable, 0xEE, sizeof(a->BssTable));
  WriteNode(0, Node(1), 10'000'000 - 2'500'000);  // head 0: nodes 0, 1
  WriteNode(1, 0, 10'000'000);
  WriteNode(2, 0, 4'000'000);  // head 2: node 2
  SetHead(0, Node(0));
  SetHead(2, Node(2));
  EXPECT_TRUE(GetTable(a));
  ASSERT_EQ(a->BssTableCount, 3);
  EXPECT_EQ(StationOf(0), 0);
  EXPECT_EQ(StationOf(1), 1);
  EXPECT_EQ(StationOf(2), 2);
  // Bytes 8 to 11 hold the age, low byte first: 0xC4, 0x09 is 0x09C4, or 2500.
  EXPECT_EQ(std::vector<uint8_t>(a->BssTable[0], a->BssTable[0] + 16),
            Bytes({0x02, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xC4, 0x09, 0, 0, 0x30, 0x12, 0x50, 0xEE}))
      << "address, age 2500 ms, node word and byte; bytes 6, 7 and 15 untouched";
  EXPECT_EQ(a->BssTable[1][8], 0);
  // Heard at 4'000'000 on a clock of 10'000'000, so 6000 ms.
  EXPECT_EQ(a->BssTable[2][8] | a->BssTable[2][9] << 8, 6000);
}

// The index length in bytes gives length / 2 chain heads: below 2 none is
// read, and one head (length 2 or 3) is walked like any other.
struct IndexCase {
  uint16_t length;
  uint16_t heads;
  uint16_t entries;
};

void PrintTo(const IndexCase& c, std::ostream* os) {
  CaseText(os).field("length", c.length).field("heads", c.heads).field("entries", c.entries);
}

class BssIndexLengthTest : public BssTableTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(BssIndexLengthTest, HalfTheLengthInHeadsIsWalked) {
  const IndexCase& c = GetParam();
  a->BssIndexLength = c.length;
  a->BssTableCount = 7;
  WriteNode(0, 0, 10'000'000);
  WriteNode(1, 0, 10'000'000);
  SetHead(0, Node(0));
  SetHead(1, Node(1));
  tb.card().clearTrace();
  tb.card().setTrace(true);
  EXPECT_TRUE(GetTable(a));
  ASSERT_EQ(a->BssTableCount, c.entries);
  for (int e = 0; e < c.entries; ++e) EXPECT_EQ(StationOf(e), e);
  std::vector<WindowTransfer> transfers = WindowTransfers(tb.card().trace());
  std::vector<uint16_t> heads;
  for (const WindowTransfer& t : transfers)
    if (t.address >= kIndex && t.address < kIndex + 256) heads.push_back(t.address);
  std::vector<uint16_t> expected;
  for (uint16_t i = 0; i < c.heads; ++i) expected.push_back(uint16_t(kIndex + 2 * i));
  EXPECT_EQ(heads, expected);
  // Two clock reads, one per head, six per node: nothing else.
  EXPECT_EQ(transfers.size(), 2u + c.heads + 6u * c.entries);
  tb.card().setTrace(false);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BssIndexLengthTest,
                         ::testing::Values(IndexCase{.length = 0, .heads = 0, .entries = 0},
                                           IndexCase{.length = 1, .heads = 0, .entries = 0},
                                           IndexCase{.length = 2, .heads = 1, .entries = 1},
                                           IndexCase{.length = 3, .heads = 1, .entries = 1},
                                           IndexCase{.length = 4, .heads = 2, .entries = 2}),
                         [](const auto& info) {
                           return test::NumberName("Length", info.param.length);
                         });

TEST_F(BssTableTest, SeventyNodesGiveSixtyFourEntriesAndEveryHeadIsStillRead) {
  a->BssIndexLength = 16;  // eight heads
  // Head 0 chains 40 nodes, head 1 chains 30; head 7 names one more node.
  for (int i = 0; i < 40; ++i) WriteNode(i, i + 1 < 40 ? Node(i + 1) : 0, 10'000'000);
  // The second chain is nodes 40 to 69. Its first 24 fill entries 40 to 63, so entry e holds
  // station e throughout.
  for (int i = 40; i < 70; ++i) WriteNode(i, i + 1 < 70 ? Node(i + 1) : 0, 10'000'000);
  WriteNode(70, 0, 10'000'000);
  SetHead(0, Node(0));
  SetHead(1, Node(40));
  SetHead(7, Node(70));
  tb.card().setTrace(true);
  EXPECT_TRUE(GetTable(a));
  ASSERT_EQ(a->BssTableCount, 64);
  for (int e = 0; e < 64; ++e) EXPECT_EQ(StationOf(e), e);
  // The last head's address was still set up for a read.
  std::vector<PortWrite> writes = PortWrites(tb.card().trace());
  // Head 7 lies at 0x070E, so the trace must show 0x0E written to offset 2 and then 0x07 to offset
  // 3 as the very next write.
  const uint16_t lastHead = kIndex + 14;
  bool read = false;
  for (size_t i = 0; i + 1 < writes.size(); ++i)
    read |= writes[i] == PortWrite{2, uint8_t(lastHead)} &&
            writes[i + 1] == PortWrite{3, uint8_t(lastHead >> 8)};
  EXPECT_TRUE(read);
}

// Nodes 0 and 1 point at each other, so no zero link ever ends the walk; only the table's limit
// does.
TEST_F(BssTableTest, AChainThatLoopsStopsAtSixtyFourEntries) {
  WriteNode(0, Node(1), 10'000'000);
  WriteNode(1, Node(0), 10'000'000);
  SetHead(0, Node(0));
  EXPECT_TRUE(GetTable(a));
  EXPECT_EQ(a->BssTableCount, 64);
}

TEST_F(BssTableTest, DuplicateStationsAreKept) {
  WriteNode(3, 0, 10'000'000);
  // The copy is made while node 3 still has a zero link. Linking first would copy that link too,
  // and node 4 would point at itself.
  tb.card().writeRam(Node(4), Ram(Node(3), 21));
  tb.card().setRamWord(Node(3), Node(4));
  SetHead(1, Node(3));
  EXPECT_TRUE(GetTable(a));
  ASSERT_EQ(a->BssTableCount, 2);
  EXPECT_EQ(StationOf(0), StationOf(1));
}

TEST_F(BssTableTest, CheckAcceptsUpTo300SecondsAndOnlyCountedEntries) {
  SetClock(300'000'000, 0);
  WriteNode(0, Node(1), 300'000'000);  // just heard
  // Exactly 300000 ms is the oldest age still accepted; one millisecond more is refused below.
  WriteNode(1, Node(2), 0);            // 300 s ago: still a member
  WriteNode(2, 0, 300'000'000);
  SetHead(0, Node(0));
  ASSERT_TRUE(GetTable(a));
  ASSERT_EQ(a->BssTableCount, 3);
  const uint8_t station1[6] = {0x02, 0, 0, 0, 0, 1};
  const uint8_t unknown[6] = {0x02, 0, 0, 0, 0, 9};
  EXPECT_TRUE(CheckTable(a, a->BssTable[0]));
  EXPECT_TRUE(CheckTable(a, station1));
  EXPECT_FALSE(CheckTable(a, unknown));

  SetClock(300'001'000, 0);  // node 1 is now 300001 ms old, node 0 1 ms
  // The table keeps the ages worked out when it was read, so the new clock needs a fresh read.
  ASSERT_TRUE(GetTable(a));
  EXPECT_FALSE(CheckTable(a, station1));
  EXPECT_TRUE(CheckTable(a, a->BssTable[0]));

  // Entries beyond the count are never looked at.
  const uint8_t station2[6] = {0x02, 0, 0, 0, 0, 2};
  EXPECT_TRUE(CheckTable(a, station2));
  // Entry 2 is still in memory with a fresh age; only the lowered count hides it.
  a->BssTableCount = 2;
  EXPECT_FALSE(CheckTable(a, station2));
  a->BssTableCount = 0;
  EXPECT_FALSE(CheckTable(a, a->BssTable[0]));
}

}  // namespace
}  // namespace orvanwl::test::core
