/*
 * Checks how the simulated firmware hands events to the host: received frames, MIB confirms and
 * scan results. All but the last test bring up a Bench, inject frames or raw event blocks into
 * b.firmware, and then look from the host's side, through b.queues for events and b.port for card
 * memory. Events fill the ring's entries first and wait inside the firmware once those run out.
 * Entries come back through drain() or giveBack(), and the firmware needs a following b.run() to
 * act on that.
 */
#include "sim/firmware/events.h"

#include <gtest/gtest.h>

#include "sim/firmware/block_pool.h"
#include "sim/firmware/event_blocks.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/ram_map.h"
#include "tests/firmware/bench.h"
#include "tests/support/bytes.h"

namespace orvanwl::test {
namespace {

namespace ram = fw::ram;
namespace evt = fw::evt;
namespace rx = fw::rxblock;

const fw::MacAddress kDestination{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const fw::MacAddress kSource{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

// Half-open range: kReservedBlock itself counts as host area, kOwnBlocksHigh does not. Receive
// chains must stay out of it.
bool isHostArea(uint16_t a) { return a >= ram::kReservedBlock && a < ram::kOwnBlocksHigh; }

TEST(Receive, FramesArriveAsIndicationsWithTheirBlockChains) {
  struct Case {
    size_t length;
    fw::Placement placement;
  };
  // The lengths sit on the block limits: 210 bytes fill the first block and 211 need a second,
  // while 461 (210 + 251) fill two and 462 need a third. The AcrossBit15 cases are longer than 210
  // because that check needs a second block to look at.
  for (Case c : {Case{.length = 0, .placement = fw::Placement::Lowest},
                 Case{.length = 1, .placement = fw::Placement::Lowest},
                 Case{.length = 210, .placement = fw::Placement::Lowest},
                 Case{.length = 211, .placement = fw::Placement::Lowest},
                 Case{.length = 461, .placement = fw::Placement::Lowest},
                 Case{.length = 462, .placement = fw::Placement::Lowest},
                 Case{.length = 1500, .placement = fw::Placement::Lowest},
                 Case{.length = 211, .placement = fw::Placement::AcrossBit15},
                 Case{.length = 2312, .placement = fw::Placement::AcrossBit15}}) {
    SCOPED_TRACE(c.length);
    Bench b;
    ASSERT_TRUE(b.bringUp());
    fw::ReceivedFrame frame;
    frame.destination = kDestination;
    frame.source = kSource;
    frame.rxInfo = 0x5E;
    frame.placement = c.placement;
    frame.body = Pattern(c.length, 1, 7);
    ASSERT_TRUE(b.firmware.injectReceive(frame));

    auto e = b.queues->peekEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type(), evt::kRxIndication);
    // The reported length is 28 more than the body, so an empty frame still reports 28 and 1500
    // bytes report 1528.
    EXPECT_EQ(e->word(evt::kRxFrameLength), c.length + 28);
    EXPECT_EQ(Bytes(e->bytes.begin() + 11, e->bytes.begin() + 17),
              Bytes(kDestination.begin(), kDestination.end()));
    EXPECT_EQ(Bytes(e->bytes.begin() + 17, e->bytes.begin() + 23),
              Bytes(kSource.begin(), kSource.end()));

    // Walk the chain as the host does: 210 bytes from offset 46 of the first
    // block, then 251 bytes from offset 5 of each block its link names.
    std::vector<uint16_t> blocks{e->word(evt::kRxFrameAddress)};
    EXPECT_EQ(b.port.readByte(uint16_t(blocks[0] + rx::kInfo)), 0x5E);
    Bytes body =
        b.port.read(uint16_t(blocks[0] + rx::kFirstBody), std::min(c.length, rx::kFirstCapacity));
    // Links are followed only while bytes are owed, so lengths 0 to 210 never leave the first
    // block. For 462 the pieces are 210, 251 and 1.
    while (body.size() < c.length) {
      blocks.push_back(b.port.readWord(uint16_t(blocks.back() + rx::kLink)));
      Bytes piece = b.port.read(uint16_t(blocks.back() + rx::kNextBody),
                                std::min(c.length - body.size(), rx::kNextCapacity));
      body.insert(body.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(body, frame.body);
    EXPECT_EQ(blocks.size(), rx::blocksFor(c.length));
    // A zero link ends the chain; the last block must not name a further one.
    EXPECT_EQ(b.port.readWord(uint16_t(blocks.back() + rx::kLink)), 0);
    for (uint16_t block : blocks) EXPECT_FALSE(isHostArea(block)) << block;
    // A chain on both sides of 0x8000 shows up block addresses that are handled as signed or cut
    // to 15 bits.
    if (c.placement == fw::Placement::AcrossBit15) {
      EXPECT_LT(blocks[0], 0x8000);
      EXPECT_GE(blocks[1], 0x8000);
    }
  }
}

TEST(Receive, BlocksComeBackWhenTheEntryIsGivenBack) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  size_t all = b.firmware.ownBlocksFree();
  ASSERT_TRUE(b.firmware.injectReceive(kDestination, kSource, Bytes(1000, 0x11)));
  // 1000 bytes take five blocks (210, then 790 spread over four of 251). The sixth is the block of
  // the indication itself.
  EXPECT_EQ(b.firmware.ownBlocksFree(), all - rx::blocksFor(1000) - 1);
  // Draining only hands the entry back; the blocks are free again once the firmware has run and
  // noticed.
  b.queues->drain();
  b.run(100);
  EXPECT_EQ(b.firmware.ownBlocksFree(), all);
  EXPECT_EQ(b.firmware.mib().counter(fw::mib::kRxFrames), 1u);
}

TEST(Receive, TooManyWaitingFramesAreDropped) {
  FirmwareConfig config;
  config.eventEntries = 1;
  config.maxWaitingFrames = 2;
  Bench b(config);
  ASSERT_TRUE(b.bringUp());
  // With one ring entry and room for two waiting, the first frame takes the entry and the next two
  // wait, so three are accepted and the fourth is not.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.firmware.injectReceive(kDestination, kSource, {}));
  EXPECT_FALSE(b.firmware.injectReceive(kDestination, kSource, {}));
  // This body is one byte longer than the longest one received above, and the waiting line is
  // still full. Both refusals count as drops.
  EXPECT_FALSE(b.firmware.injectReceive(kDestination, kSource, Bytes(2313)));
  EXPECT_EQ(b.firmware.eventsWaiting(), 2u);
  EXPECT_EQ(b.firmware.mib().counter(fw::mib::kRxDropped), 2u);
}

TEST(Events, AFullRingWaitsForEntriesAndOverwritesNothing) {
  FirmwareConfig config;
  config.eventEntries = 4;
  Bench b(config);
  ASSERT_TRUE(b.bringUp());
  // Ids 1 to 4 take the four entries as they are injected, before any time runs; 5 and 6 are left
  // waiting.
  for (uint16_t id = 1; id <= 6; ++id)
    ASSERT_TRUE(b.firmware.injectEvent(fw::event::mibConfirm(0, id, {})));
  EXPECT_TRUE(b.card.interruptRequested());
  EXPECT_EQ(b.firmware.eventsWaiting(), 2u);
  b.run(10'000);

  // An entry is four bytes: the block address, low byte first, in bytes 0 and 1, and the owner
  // flag in byte 3.
  auto entry = [&](unsigned i) { return b.port.read(uint16_t(ram::kEventQueue + 4 * i), 4); };
  std::vector<Bytes> before;
  for (unsigned i = 0; i < 4; ++i) {
    before.push_back(entry(i));
    EXPECT_EQ(before[i][3], ram::kHostOwned);
    EXPECT_EQ(b.port.readWord(uint16_t(Le16(before[i], 0) + evt::kMibId)), i + 1);
  }

  auto first = b.queues->peekEvent();
  ASSERT_TRUE(first);
  // Gives back entry 0 alone, so exactly one waiting event, id 5, can move in while entry 1 must
  // keep its bytes.
  b.queues->giveBack();
  b.run(100);
  EXPECT_EQ(b.firmware.eventsWaiting(), 1u);
  EXPECT_EQ(entry(1), before[1]);  // untouched
  Bytes reused = entry(0);
  EXPECT_EQ(reused[3], ram::kHostOwned);
  EXPECT_EQ(b.port.readWord(uint16_t(Le16(reused, 0) + evt::kMibId)), 5);

  std::vector<uint16_t> ids;
  // The first round takes 2, 3, 4 and 5, the run after it lets 6 into the ring, and the second
  // round takes that. Order holds although id 5 sits in entry 0.
  for (int round = 0; round < 3; ++round) {
    for (const HostEvent& e : b.queues->drain()) ids.push_back(e.word(evt::kMibId));
    b.run(100);
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(b.firmware.ownBlocksFree(), fw::BlockPool::capacity());
}

TEST(Events, AnyBlockCanBeInjected) {
  Bench b;
  ASSERT_TRUE(b.bringUp());
  // A full 256-byte block of filler must reach the host byte for byte; the ordinary event behind
  // it shows that the ring carries on.
  Bytes odd(256, 0xEE);
  odd[2] = 200;
  ASSERT_TRUE(b.firmware.injectEvent(odd));
  ASSERT_TRUE(b.firmware.injectEvent(fw::event::scanComplete()));
  std::vector<HostEvent> events = b.queues->drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bytes, odd);
  EXPECT_EQ(events[1].type(), evt::kScanConfirm);
  EXPECT_EQ(events[1].word(evt::kResult), evt::kResultScanComplete);
}

TEST(Events, ScanConfirmCarriesTheDescriptionWhereTheHostLooks) {
  fw::BssDescription d;
  d.bssid = {0x02, 1, 2, 3, 4, 5};
  d.capability = fw::desc::kCapabilityIbss;
  d.ssid = fw::SsidElement::of("lab");
  d.channel = 7;
  d.atimWindow = 4;
  fw::EventBlock e = fw::event::scanConfirm(d);
  ASSERT_EQ(e.size(), evt::kScanConfirmLength);
  // The description starts at byte 22 of the confirm, so these are its bytes 4 and 5, low byte
  // first. The SSID length is at 36 with its text from 37.
  EXPECT_EQ(e[26] | e[27] << 8, fw::desc::kCapabilityIbss);
  EXPECT_EQ(Bytes(e.begin() + 29, e.begin() + 35), Bytes(d.bssid.begin(), d.bssid.end()));
  EXPECT_EQ(e[36], 3);
  EXPECT_EQ(Bytes(e.begin() + 37, e.begin() + 40), (Bytes{'l', 'a', 'b'}));
  EXPECT_EQ(e[71], 7);
  EXPECT_EQ(e[82] | e[83] << 8, 4);
  // Decoding from byte 22 must give back an equal description, which also covers fields not
  // checked by offset above.
  EXPECT_EQ(fw::BssDescription::decode(std::span(e).subspan(22)), d);
}

}  // namespace
}  // namespace orvanwl::test
