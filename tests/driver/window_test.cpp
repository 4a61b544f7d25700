// The card memory window and the two queues.
#include <gtest/gtest.h>

#include "ndis.h"
#include "tests/driver/core_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"

namespace orvanwl::test::core {
namespace {

// One card address with the three port values that must select it; flash tells which memory the
// read is aimed at.
struct AddressCase {
  uint16_t address;
  bool flash;
  uint8_t bank, low, high;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  CaseText(os)
      .field("address", c.address)
      .field("flash", c.flash)
      .field("bank", c.bank)
      .field("low", c.low)
      .field("high", c.high);
}

class WindowAddress : public HeldCardTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(WindowAddress, WritesBankLowHighThenTheDataString) {
  const AddressCase& c = GetParam();
  uint8_t bytes[3] = {0};
  // Tracing starts just before the call, so port accesses made while the fixture was set up are
  // not counted.
  tb.card().setTrace(true);
  CardWindowRead(a, c.address, bytes, sizeof(bytes), c.flash);
  const std::vector<PortTraceEntry>& trace = tb.card().trace();
  // Three address writes and three data reads make six entries. This is an assertion because the
  // loop below indexes entries 3 to 5.
  ASSERT_EQ(trace.size(), 6u);
  EXPECT_EQ(PortWrites(trace), (std::vector<PortWrite>{{1, c.bank}, {2, c.low}, {3, c.high}}));
  for (size_t i = 3; i < 6; ++i) {
    // The data port is read again and again with no address write between, so the transfer relies
    // on the card to move to the next byte.
    EXPECT_EQ(trace[i].offset, 4);
    EXPECT_FALSE(trace[i].write);
  }
}

// Bit 15 of the address travels in the bank value as 0x08, and the high byte keeps only seven
// bits: 0x9234 gives bank 0x08, low 0x34, high 0x12. Flash adds 0x20 to the bank, so 0x8000 in
// flash gives 0x28, 0x00, 0x00.
INSTANTIATE_TEST_SUITE_P(
    Addresses, WindowAddress,
    ::testing::Values(
        AddressCase{.address = 0x1234, .flash = false, .bank = 0x00, .low = 0x34, .high = 0x12},
        AddressCase{.address = 0x9234, .flash = false, .bank = 0x08, .low = 0x34, .high = 0x12},
        AddressCase{.address = 0xFFFF, .flash = false, .bank = 0x08, .low = 0xFF, .high = 0x7F},
        AddressCase{.address = 0x5555, .flash = true, .bank = 0x20, .low = 0x55, .high = 0x55},
        AddressCase{.address = 0x2AAA, .flash = true, .bank = 0x20, .low = 0xAA, .high = 0x2A},
        AddressCase{.address = 0x8000, .flash = true, .bank = 0x28, .low = 0x00, .high = 0x00}),
    [](const auto& info) {
      // The memory kind is part of the name because one address may be listed for both kinds, and
      // test names within a suite must be unique.
      return test::HexName("Address", info.param.address, 4) + (info.param.flash ? "Flash" : "Ram");
    });

using WindowTest = HeldCardTest;

TEST_F(WindowTest, WritesAndReadsBackOnBothSidesOfBit15) {
  // The two addresses differ in bit 15 alone, so only the bank value tells them apart.
  for (uint16_t at : {uint16_t(0x1000), uint16_t(0x9000)}) {
    const uint8_t out[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    CardWindowWrite(a, at, out, sizeof(out));
    // Memory is compared as well as the bytes read back, since the same addressing mistake in both
    // directions would cancel out in the read back.
    EXPECT_EQ(Ram(at, 4), Bytes({0xDE, 0xAD, 0xBE, 0xEF})) << std::hex << at;
    uint8_t in[4] = {0};
    CardWindowRead(a, at, in, sizeof(in));
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
  }
  // Words are stored low byte first: 0x1234 becomes 0x34, 0x12.
  CardWriteWord(a, 0x1100, 0x1234);
  EXPECT_EQ(Ram(0x1100, 2), Bytes({0x34, 0x12}));
  EXPECT_EQ(CardReadWord(a, 0x1100), 0x1234);
}

TEST_F(WindowTest, LeavesTheInterruptStateAsItFoundIt) {
  uint8_t byte = 0;
  CardWindowRead(a, 0x1000, &byte, 1);
  EXPECT_TRUE(tb.host().processor().interruptsEnabled());

  // With interrupts already off, the window calls must leave them off. Turning them on
  // unconditionally would end the caller's protected section too early.
  BOOLEAN was = KeDisableInterrupts();
  CardWindowWrite(a, 0x1000, &byte, 1);
  CardWindowRead(a, 0x1000, &byte, 1);
  EXPECT_FALSE(tb.host().processor().interruptsEnabled());
  KeRestoreInterrupts(was);
  EXPECT_TRUE(tb.host().processor().interruptsEnabled());
}

// The arguments are the position, the base and the end, which lies just past the last entry. From
// 0x0500 to 0x0510 there are four entries, and 0x050C + 4 reaches the end and goes back to the
// base.
TEST(QueuePosition, AdvancesByFourAndWrapsExactlyAtItsEnd) {
  EXPECT_EQ(CardAdvanceQueuePosition(0x0500, 0x0500, 0x0510), 0x0504);
  EXPECT_EQ(CardAdvanceQueuePosition(0x0508, 0x0500, 0x0510), 0x050C);
  EXPECT_EQ(CardAdvanceQueuePosition(0x050C, 0x0500, 0x0510), 0x0500);
  // At the top of card memory the sum does not wrap past the end.
  EXPECT_EQ(CardAdvanceQueuePosition(0xFFFC, 0xFFF0, 0xFFFF), 0xFFF0);
}

using QueueTest = HeldCardTest;

// The flags byte is the last one written because clearing its bit 7 gives the entry to the card.
// In the other order the card could pick up the entry with an old block address.
TEST_F(QueueTest, PostWritesTheChainThenHandsTheEntryOver) {
  tb.card().setTrace(true);
  CardPostRequest(a, 0x8100);
  EXPECT_EQ(Ram(kRequestQueue, 4), Bytes({0x00, 0x81, 0x00, 0x00}));
  // The block address first, then the two bytes that hand the entry over.
  EXPECT_EQ(PortWrites(tb.card().trace()), (std::vector<PortWrite>{{1, 0x00},
                                                                   {2, 0x00},
                                                                   {3, 0x05},
                                                                   {4, 0x00},
                                                                   {4, 0x81},
                                                                   {1, 0x00},
                                                                   {2, 0x02},
                                                                   {3, 0x05},
                                                                   {4, 0x00},
                                                                   {4, 0x00}}));
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue + 4);
}

TEST_F(QueueTest, PostingAtTheLastSlotWrapsToTheBase) {
  a->RequestQueuePut = kRequestQueue + 4 * (kRequestEntries - 1);
  // Reclaim moves together with put so that the queue counts as empty. Left at the base, it would
  // make the earlier slots look like requests still to be reclaimed.
  a->RequestQueueReclaim = a->RequestQueuePut;
  ASSERT_TRUE(CardGetMib(a, 0x13));
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
}

TEST_F(QueueTest, ASlotWithBit7ClearIsFull) {
  // 0x7F has every bit set but bit 7, which shows that no other bit makes a slot free. The refused
  // request must leave the put position, the free count and the entry as they were.
  for (uint8_t flags : {0x00, 0x7F}) {
    tb.card().writeRam(kRequestQueue, Bytes({0x11, 0x22, 0x33, flags}));
    EXPECT_FALSE(CardRequestSlotFree(a));
    EXPECT_FALSE(CardGetMib(a, 0x13));
    EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
    EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
    EXPECT_EQ(Ram(kRequestQueue, 4), Bytes({0x11, 0x22, 0x33, flags}));
  }
}

// The two rules differ on flags that have bit 7 set along with another bit: 0x81 and 0xC0 pass the
// bit 7 rule and fail the exact one, which takes 0x80 alone.
struct ReadinessCase {
  uint8_t flags;
  bool bit7Rule;
  bool exactRule;
};

void PrintTo(const ReadinessCase& c, std::ostream* os) {
  CaseText(os)
      .field("flags", c.flags)
      .field("bit7Rule", c.bit7Rule)
      .field("exactRule", c.exactRule);
}

class Readiness : public HeldCardTest, public ::testing::WithParamInterface<ReadinessCase> {};

TEST_P(Readiness, EventTakenByTheRulesThatAcceptItsFlags) {
  const ReadinessCase& c = GetParam();
  tb.card().writeRam(kEventQueue, Bytes({0x00, 0x90, 0x00, c.flags}));
  uint16_t block = 0;
  EXPECT_EQ(CardPeekEvent(a, WlaEntryBit7, &block), c.bit7Rule);
  if (c.bit7Rule) {
    EXPECT_EQ(block, 0x9000);
  }
  // Peeking does not consume the entry, so the second rule sees the same one. The block is cleared
  // first so that the result of the first peek cannot satisfy the second check.
  block = 0;
  EXPECT_EQ(CardPeekEvent(a, WlaEntryExact80, &block), c.exactRule);
  if (c.exactRule) {
    EXPECT_EQ(block, 0x9000);
  }
}

TEST_P(Readiness, FinishedRequestReclaimedByTheRulesThatAcceptItsFlags) {
  const ReadinessCase& c = GetParam();
  for (bool exact : {false, true}) {
    // Each pass starts from a fresh layout, because a successful reclaim moves the position and
    // changes the pool.
    Layout(kPoolBlocks);
    uint16_t chain = 0;
    ASSERT_TRUE(GetBuffer256(a, &chain, 10));
    CardPostRequest(a, chain);
    // The test plays the card here. It changes only the flags byte at offset 3 and keeps the
    // posted block address, which the reclaim needs to give the block back.
    tb.card().writeRam(kRequestQueue + 3, Bytes({c.flags}));
    bool expected = exact ? c.exactRule : c.bit7Rule;
    EXPECT_EQ(CardReclaimRequest(a, exact ? WlaEntryExact80 : WlaEntryBit7), expected);
    EXPECT_EQ(a->RequestQueueReclaim, expected ? kRequestQueue + 4 : kRequestQueue);
    EXPECT_EQ(a->FreeBufferCount, expected ? kPoolBlocks : kPoolBlocks - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Readiness,
    ::testing::Values(ReadinessCase{.flags = 0x80, .bit7Rule = true, .exactRule = true},
                      ReadinessCase{.flags = 0x81, .bit7Rule = true, .exactRule = false},
                      ReadinessCase{.flags = 0xC0, .bit7Rule = true, .exactRule = false},
                      ReadinessCase{.flags = 0x00, .bit7Rule = false, .exactRule = false},
                      ReadinessCase{.flags = 0x7F, .bit7Rule = false, .exactRule = false}),
    [](const auto& info) { return test::HexName("Flags", info.param.flags); });

// The entry looks finished, yet nothing was posted, so the positions must decide before the flags
// do. Reclaiming it would add a block to a pool that is already full.
TEST_F(QueueTest, NothingToReclaimWhenReclaimReachedPut) {
  tb.card().writeRam(kRequestQueue, Bytes({0x00, 0x7F, 0x00, 0x80}));
  EXPECT_FALSE(CardReclaimRequest(a, WlaEntryBit7));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
}

// Bytes 2 and 3 are both cleared, which the 0x55 makes visible, while the block address stays in
// place. One return for each entry brings the get position back to the base.
TEST_F(QueueTest, ReturningAnEventZeroesItsFlagsAndWraps) {
  for (uint16_t i = 0; i < kEventEntries; ++i)
    tb.card().writeRam(kEventQueue + 4 * i, Bytes({0x00, 0x90, 0x55, 0x80}));
  for (uint16_t i = 0; i < kEventEntries; ++i) CardReturnEvent(a);
  EXPECT_EQ(a->EventQueueGet, kEventQueue);
  for (uint16_t i = 0; i < kEventEntries; ++i)
    EXPECT_EQ(Ram(kEventQueue + 4 * i, 4), Bytes({0x00, 0x90, 0x00, 0x00}));
}

}  // namespace
}  // namespace orvanwl::test::core
