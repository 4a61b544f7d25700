/*
 * Fills, changes and restarts the firmware's BSS index through its own calls, then reads it back
 * over the card's ports as a host would. The tests keep a plain copy of what each chain should
 * hold and compare it with the walk, so a wrong link, field or byte order shows up as a
 * difference. Every test needs a completed bring-up first, because the walk takes the table's base
 * and length from the control block.
 */
#include "sim/firmware/bss_index.h"

#include <gtest/gtest.h>

#include "sim/firmware/ram_map.h"
#include "tests/firmware/bench.h"

namespace orvanwl::test {
namespace {

namespace ram = fw::ram;

// The address, word and byte all follow from n, so a mixed-up node is noticed: n = 5 gives an
// address ending in 05, 0x1105 and 0x45.
fw::BssNode station(uint8_t n, uint64_t lastHeard = 0) {
  fw::BssNode node;
  node.station = {0x02, 0, 0, 0, 0, n};
  node.nodeWord = uint16_t(0x1100 + n);
  node.nodeByte = uint8_t(0x40 + n);
  node.lastHeard = lastHeard;
  return node;
}

// The host's walk: every head in order, every chain in order.
std::vector<fw::BssNode> walk(PortHost& port, const ControlBlock& cb) {
  std::vector<fw::BssNode> out;
  for (uint16_t i = 0; i < cb.bssLength / 2; ++i) {
    // A node's first word is the address of the next node, so heads and nodes are followed alike;
    // 0 ends a chain or marks an empty head.
    for (uint16_t p = port.readWord(uint16_t(cb.bssBase + 2 * i)); p != 0; p = port.readWord(p)) {
      fw::BssNode n;
      Bytes a = port.read(uint16_t(p + 2), 6);
      std::copy(a.begin(), a.end(), n.station.begin());
      n.associationId = port.readWord(uint16_t(p + 8));
      n.nodeWord = port.readWord(uint16_t(p + 10));
      Bytes heard = port.read(uint16_t(p + 12), 8);
      // The time is stored low byte first, so it is put together from byte 7 down.
      for (int k = 7; k >= 0; --k) n.lastHeard = n.lastHeard << 8 | heard[size_t(k)];
      n.nodeByte = port.readByte(uint16_t(p + 20));
      out.push_back(n);
    }
  }
  return out;
}

TEST(BssIndex, NodesAreChainedFromTheHeadsAsTheHostWalksThem) {
  FirmwareConfig config;
  config.bssIndexHeads = 3;
  Bench b(config);
  ASSERT_TRUE(b.bringUp());
  fw::BssIndex& index = b.firmware.bssIndex();
  // 70 nodes over three chains, added out of head order.
  std::vector<std::vector<fw::BssNode>> chains(3);
  for (uint8_t n = 0; n < 70; ++n) {
    unsigned head = (n * 7u) % 3;
    // From n = 1 on, the time needs more than 32 bits, so a lost upper half would show.
    fw::BssNode node = station(n, 0x1'0000'0000ull * n + 999);
    ASSERT_NE(index.add(node, head), 0);
    chains[head].push_back(node);
  }
  std::vector<fw::BssNode> expected;
  for (auto& chain : chains) expected.insert(expected.end(), chain.begin(), chain.end());
  EXPECT_EQ(walk(b.port, *b.cb), expected);
  EXPECT_EQ(index.nodes(), expected);

  // The first and the last node are the two edge cases: one changes the head, the other leaves a
  // new end of chain.
  ASSERT_TRUE(index.remove(chains[1][0].station));
  ASSERT_TRUE(index.remove(chains[1].back().station));
  chains[1].erase(chains[1].begin());
  chains[1].pop_back();
  ASSERT_TRUE(index.setLastHeard(chains[2][3].station, 77));
  chains[2][3].lastHeard = 77;
  expected.clear();
  for (auto& chain : chains) expected.insert(expected.end(), chain.begin(), chain.end());
  EXPECT_EQ(walk(b.port, *b.cb), expected);
  EXPECT_FALSE(index.remove({9, 9, 9, 9, 9, 9}));
}

TEST(BssIndex, NodeAreaLimitAndDefaultHead) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  fw::BssIndex& index = b.firmware.bssIndex();
  uint16_t first = index.add(station(5));
  EXPECT_EQ(b.port.readWord(uint16_t(ram::kBssIndex + 2 * index.headFor(station(5).station))),
            first);
  // n = 5 repeats the address added above and must still count as a node of its own, so these
  // kMaxBssNodes - 1 additions exactly fill the area.
  for (unsigned n = 1; n < ram::kMaxBssNodes; ++n) ASSERT_NE(index.add(station(uint8_t(n))), 0);
  EXPECT_EQ(index.add(station(1)), 0);
  EXPECT_EQ(index.size(), ram::kMaxBssNodes);
}

TEST(BssIndex, AFreedSlotIsTakenAgainLowestFirst) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  fw::BssIndex& index = b.firmware.bssIndex();
  uint16_t first = index.add(station(1));
  uint16_t second = index.add(station(2));
  uint16_t third = index.add(station(3));
  ASSERT_LT(first, second);
  ASSERT_LT(second, third);
  ASSERT_TRUE(index.remove(station(3).station));
  ASSERT_TRUE(index.remove(station(1).station));
  EXPECT_EQ(index.size(), 1u);
  // The third slot was freed before the first, so reuse in order of freeing would fail here.
  EXPECT_EQ(index.add(station(4)), first);
  EXPECT_EQ(index.add(station(5)), third);
  EXPECT_EQ(index.size(), 3u);
}

TEST(BssIndex, ARestartEmptiesTheIndex) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  b.firmware.bssIndex().add(station(1));
  b.port.writeControl(0x40);
  ASSERT_TRUE(b.bringUp());
  EXPECT_TRUE(walk(b.port, *b.cb).empty());
}

}  // namespace
}  // namespace orvanwl::test
