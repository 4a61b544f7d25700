// The card buffer pool: taking chains, giving them back, building the list.
#include <gtest/gtest.h>

#include "tests/driver/core_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"

namespace orvanwl::test::core {
namespace {

using PoolTest = HeldCardTest;

// Blocks of the chain that starts at `chain`, following the links in RAM.
std::vector<uint16_t> Chain(Card& card, uint16_t chain) {
  std::vector<uint16_t> blocks;
  // Link 0 ends a chain. The cap lies above the 255 blocks that the high byte of an area length
  // can count, so a chain that loops ends the walk too.
  while (chain != 0 && blocks.size() < 300) {
    blocks.push_back(chain);
    chain = card.ramWord(chain);
  }
  return blocks;
}

// Card address of block i, counted from the pool's start in steps of 256 bytes.
uint16_t Block(int i) { return static_cast<uint16_t>(HeldCardTest::kPool + 256 * i); }

TEST_F(PoolTest, BuildLinksEveryBlockToTheNextAndEndsAtTheTail) {
  EXPECT_EQ(a->FreeBufferHead, kPool);
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->FreeBufferTail, Block(kPoolBlocks - 1));
  std::vector<uint16_t> expected;
  for (int i = 0; i < kPoolBlocks; ++i) expected.push_back(Block(i));
  EXPECT_EQ(Chain(tb.card(), kPool), expected);
}

// 0x12FF has the high byte 0x12, so 18 blocks are linked and the 0xFF bytes left over are not
// used. The head is set first because the list is built from there.
TEST_F(PoolTest, BuildCountsTheHighByteOfTheAreaLengthOnly) {
  a->FreeBufferHead = kPool;
  a->BufferAreaLength = 0x12FF;
  CardBuildFreeList(a);
  EXPECT_EQ(a->FreeBufferCount, 18);
  EXPECT_EQ(a->FreeBufferTail, Block(17));
  EXPECT_EQ(Chain(tb.card(), kPool).size(), 18u);
}

TEST_F(PoolTest, BuildOfAnEmptyAreaWritesNothingAndKeepsTheTail) {
  // Marker values in the first block and in the tail show that a build of zero blocks touches
  // neither. The head stays nonzero, so it is the count of 0 that makes the request at the end
  // fail.
  tb.card().setRamWord(kPool, 0xBEEF);
  a->FreeBufferHead = kPool;
  a->FreeBufferTail = 0x1234;
  a->BufferAreaLength = 0x00FF;
  CardBuildFreeList(a);
  EXPECT_EQ(a->FreeBufferCount, 0);
  EXPECT_EQ(a->FreeBufferTail, 0x1234);
  EXPECT_EQ(tb.card().ramWord(kPool), 0xBEEF);
  uint16_t chain = 0;
  EXPECT_FALSE(GetBuffer256(a, &chain, 1));
}

struct SizeCase {
  uint32_t size;
  int blocks;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  CaseText(os).field("size", c.size).field("blocks", c.blocks);
}

class PoolSizes : public HeldCardTest, public ::testing::WithParamInterface<SizeCase> {};

// Each 256-byte block gives up two bytes to its link, which leaves 254 for data: 254 bytes fit in
// one block, 255 need two and 509 need three.
TEST_P(PoolSizes, TakesCeilingOfSizeOver254Blocks) {
  const SizeCase& c = GetParam();
  uint16_t chain = 0;
  ASSERT_TRUE(GetBuffer256(a, &chain, c.size));
  EXPECT_EQ(chain, kPool);
  EXPECT_EQ(Chain(tb.card(), chain).size(), static_cast<size_t>(c.blocks));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks - c.blocks);
  // Taking the last block leaves no next block to point to, so the head becomes 0.
  EXPECT_EQ(a->FreeBufferHead, c.blocks == kPoolBlocks ? 0 : Block(c.blocks));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PoolSizes,
    ::testing::Values(SizeCase{.size = 1, .blocks = 1}, SizeCase{.size = 254, .blocks = 1},
                      SizeCase{.size = 255, .blocks = 2}, SizeCase{.size = 508, .blocks = 2},
                      SizeCase{.size = 509, .blocks = 3}, SizeCase{.size = 8 * 254, .blocks = 8}),
    [](const auto& info) { return test::NumberName("Bytes", info.param.size); });

TEST_F(PoolTest, ZeroBytesTakeNothing) {
  uint16_t chain = 0x4242;
  EXPECT_FALSE(GetBuffer256(a, &chain, 0));
  EXPECT_EQ(chain, 0x4242);
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->FreeBufferHead, kPool);
}

TEST_F(PoolTest, ExhaustionThenAFreedChainRefillsTheList) {
  uint16_t all = 0;
  ASSERT_TRUE(GetBuffer256(a, &all, kPoolBlocks * 254));
  EXPECT_EQ(a->FreeBufferHead, 0);
  EXPECT_EQ(a->FreeBufferCount, 0);
  uint16_t more = 0;
  EXPECT_FALSE(GetBuffer256(a, &more, 1));

  // Give back a two-block chain made of blocks 2 and 5.
  tb.card().setRamWord(Block(2), Block(5));
  tb.card().setRamWord(Block(5), 0);
  uint16_t two = Block(2);
  FreeBuffer256(a, &two);
  EXPECT_EQ(a->FreeBufferHead, Block(2));
  EXPECT_EQ(a->FreeBufferTail, Block(5));
  EXPECT_EQ(a->FreeBufferCount, 2);
  EXPECT_EQ(two, Block(2));  // the caller's variable is only read
}

TEST_F(PoolTest, FreeAppendsAtTheTailAndCountsTheChain) {
  uint16_t chain = 0;
  // 600 bytes need three blocks, as two hold only 508.
  ASSERT_TRUE(GetBuffer256(a, &chain, 600));  // blocks 0, 1, 2
  FreeBuffer256(a, &chain);
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->FreeBufferTail, Block(2));
  // The old tail now links to the first freed block; the freed chain's own end becomes the new
  // tail.
  EXPECT_EQ(tb.card().ramWord(Block(kPoolBlocks - 1)), Block(0));
  std::vector<uint16_t> expected;
  for (int i = 3; i < kPoolBlocks; ++i) expected.push_back(Block(i));
  for (int i = 0; i < 3; ++i) expected.push_back(Block(i));
  EXPECT_EQ(Chain(tb.card(), a->FreeBufferHead), expected);
}

TEST_F(PoolTest, CountSmallerThanTheListRefusesWhatTheListCouldGive) {
  a->FreeBufferCount = 1;
  uint16_t chain = 0;
  // 255 bytes need two blocks and the count allows one, so the request fails without moving the
  // head; 254 bytes need one and succeed.
  EXPECT_FALSE(GetBuffer256(a, &chain, 255));
  EXPECT_EQ(a->FreeBufferHead, kPool);
  EXPECT_TRUE(GetBuffer256(a, &chain, 254));
}

TEST_F(PoolTest, ZeroHeadRefusesWhateverTheCountSays) {
  a->FreeBufferHead = 0;
  uint16_t chain = 0;
  EXPECT_FALSE(GetBuffer256(a, &chain, 1));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
}

TEST_F(PoolTest, FreeOfChainZeroChangesNothing) {
  uint16_t zero = 0;
  // The empty trace shows that chain 0 is turned away before any access to the card.
  tb.card().setTrace(true);
  FreeBuffer256(a, &zero);
  EXPECT_TRUE(tb.card().trace().empty());
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->FreeBufferTail, Block(kPoolBlocks - 1));
}

TEST_F(PoolTest, FreeOfALoopingChainEndsAndLeavesAList) {
  uint16_t all = 0;
  ASSERT_TRUE(GetBuffer256(a, &all, kPoolBlocks * 254));
  tb.card().setRamWord(Block(0), Block(1));
  tb.card().setRamWord(Block(1), Block(0));  // a chain that links back into itself
  uint16_t chain = Block(0);
  FreeBuffer256(a, &chain);
  // Only bounds are checked here: the walk must end, and the tail must carry link 0 so that the
  // free list itself has an end.
  EXPECT_LE(a->FreeBufferCount, 256);
  EXPECT_EQ(tb.card().ramWord(a->FreeBufferTail), 0);
}

}  // namespace
}  // namespace orvanwl::test::core
