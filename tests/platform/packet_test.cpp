// Packets as the driver sees them (counts, offsets, page spans) and the
// ownership of every packet sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/host_fixture.h"
#include "tests/support/bytes.h"

namespace orvanwl::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The bytes count up from first, so the part of Bytes(30) that begins at offset 14 equals Bytes(n,
// 14). The split checks rely on this.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) { return test::Pattern(n, first); }

// The count is offset plus length, rounded up to whole pages of 4096: 4095 + 1 fits in one page,
// 4095 + 2 needs two, and 100 + 8192 = 8292 needs three. An empty buffer at offset 0 still counts
// as one.
TEST(PacketQuery, SpanPagesCountThePagesABufferTouches) {
  struct Case {
    uint32_t offset;
    size_t length;
    ULONG pages;
  };
  const Case cases[] = {
      {.offset = 0, .length = 0, .pages = 1},      {.offset = 0, .length = 1, .pages = 1},
      {.offset = 0, .length = 4096, .pages = 1},   {.offset = 1, .length = 4096, .pages = 2},
      {.offset = 4095, .length = 1, .pages = 1},   {.offset = 4095, .length = 2, .pages = 2},
      {.offset = 100, .length = 8192, .pages = 3}, {.offset = 4000, .length = 100, .pages = 2}};
  for (const Case& c : cases) {
    // Packs both values into one number for the failure message: offset 4095 with length 2 reads
    // 409500002.
    SCOPED_TRACE(c.offset * 100000 + c.length);
    PacketSpec layout;
    layout.buffers.push_back(BufferSpec{Bytes(c.length), c.offset});
    PacketStorage packet(layout);
    EXPECT_EQ(NDIS_BUFFER_TO_SPAN_PAGES(packet.buffer(0)), c.pages);
    UINT offset = 0;
    UINT length = 0;
    NdisQueryBufferOffset(packet.buffer(0), &offset, &length);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
  }
}

TEST(PacketQuery, CountsComeFromTheBuffersUnlessGiven) {
  PacketSpec layout;
  // The pages add up per buffer: 4000 + 100 crosses into a second page (2), the empty one counts
  // 1, 8192 fills 2, and the last byte of a page counts 1, six in all. The lengths add up to 100 +
  // 0 + 8192 + 1 = 8293.
  layout.buffers = {{Bytes(100), 4000}, {{}, 0}, {Bytes(8192), 0}, {Bytes(1, 7), 4095}};
  PacketStorage packet(layout);
  UINT physical = 0, count = 0, total = 0;
  PNDIS_BUFFER first = nullptr;
  NdisQueryPacket(packet.packet(), &physical, &count, &first, &total);
  EXPECT_EQ(physical, 2u + 1 + 2 + 1);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(total, 8293u);
  ASSERT_EQ(first, packet.buffer(0));
  std::vector<UINT> lengths;
  // The empty buffer has to stay in the chain; the walk ends at the null that follows the last
  // one.
  for (PNDIS_BUFFER b = first; b != nullptr; NdisGetNextBuffer(b, &b)) {
    PVOID va = nullptr;
    UINT length = 0;
    NdisQueryBuffer(b, &va, &length);
    lengths.push_back(length);
  }
  EXPECT_THAT(lengths, ElementsAre(100u, 0u, 8192u, 1u));
  NdisQueryPacket(packet.packet(), nullptr, nullptr, nullptr, nullptr);  // any out may be null

  // Cuts of 14 and 0 leave a rest of 46, so there are three buffers.
  PacketSpec longer = PacketSpec::split(Bytes(60), {14, 0});
  longer.totalLength = 40;  // the buffers hold more than the packet
  PacketStorage cut(longer);
  NdisQueryPacket(cut.packet(), nullptr, &count, nullptr, &total);
  EXPECT_EQ(total, 40u);
  // A shorter total does not trim the chain: all three buffers are still counted, and a driver
  // must stop at 40 bytes by itself.
  EXPECT_EQ(count, 3u);
}

TEST(PacketQuery, ReservedAreasAreNotZero) {
  PacketStorage packet(PacketSpec::single(Bytes(20)));
  const NDIS_PACKET* p = packet.packet();
  // The area is prefilled with a known pattern, so a driver that expects zeros there is caught.
  EXPECT_THAT(std::vector<uint8_t>(std::begin(p->MiniportReserved), std::end(p->MiniportReserved)),
              Each(PacketStorage::kReservedFill));
}

TEST(PacketQuery, SplitCutsAtTheGivenLengths) {
  // The listed lengths are cut in order and the rest becomes a last buffer: 14, 0, 6 and then 30 -
  // 20 = 10.
  PacketSpec layout = PacketSpec::split(Bytes(30), {14, 0, 6});
  ASSERT_EQ(layout.buffers.size(), 4u);
  EXPECT_EQ(layout.buffers[0].bytes, Bytes(14));
  EXPECT_TRUE(layout.buffers[1].bytes.empty());
  EXPECT_EQ(layout.buffers[2].bytes, Bytes(6, 14));
  EXPECT_EQ(layout.buffers[3].bytes, Bytes(10, 20));
  // A cut longer than the bytes that are left is refused rather than shortened.
  EXPECT_THROW(PacketSpec::split(Bytes(10), {11}), std::invalid_argument);
}

// ---- ownership ------------------------------------------------------------------------

class SendTest : public HostTest {
 protected:
  // The send hook keeps each packet, completes it at once if asked, and returns answer. The two
  // settings together produce the legal and illegal orders of completing and answering.
  SendTest() {
    driver().send = [this](FakeAdapter& a, PNDIS_PACKET p, UINT) {
      kept.push_back(p);
      if (completeAtOnce) NdisMSendComplete(a.handle, p, NDIS_STATUS_SUCCESS);
      return answer;
    };
    id = start();
  }
  void completeKept(size_t i, NDIS_STATUS status = NDIS_STATUS_SUCCESS) {
    // The completion is made from within a handler, as a driver would make it. The index counts
    // sends from zero, and at() throws if there was no such send.
    inHandler(id, [&] { NdisMSendComplete(fake().handle, kept.at(i), status); });
  }

  std::vector<PNDIS_PACKET> kept;
  bool completeAtOnce = false;
  NDIS_STATUS answer = NDIS_STATUS_PENDING;
  AdapterId id;
};

TEST_F(SendTest, PendingPacketIsTheDriversUntilCompleted) {
  SendResult sent = host.send(id, PacketSpec::split(Bytes(60), {14}));
  EXPECT_EQ(sent.status, NDIS_STATUS_PENDING);
  EXPECT_THAT(host.outstandingPackets(id), ElementsAre(sent.packet));
  host.run(100);
  // Taken just before the completion, which costs no time, so the recorded time must equal it.
  Micros t = world.now();
  // A failure status, to show that the driver's own status is recorded and not a default.
  completeKept(0, NDIS_STATUS_FAILURE);
  EXPECT_THAT(host.outstandingPackets(id), IsEmpty());
  ASSERT_EQ(host.completions().size(), 1u);
  const SendCompletion& c = host.completions()[0];
  EXPECT_EQ(c.packet, sent.packet);
  EXPECT_EQ(c.adapter, id);
  EXPECT_EQ(c.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(c.time, t);
  EXPECT_FALSE(c.duringSend);
}

TEST_F(SendTest, CompletionBeforeThePendingAnswerCounts) {
  // The packet is completed while the send handler is still running and the handler then returns
  // pending. The host must not list it as outstanding afterwards, because no further completion
  // will come.
  completeAtOnce = true;
  SendResult sent = host.send(id, PacketSpec::single(Bytes(60)));
  EXPECT_EQ(sent.status, NDIS_STATUS_PENDING);
  EXPECT_THAT(host.outstandingPackets(id), IsEmpty());
  ASSERT_EQ(host.completions().size(), 1u);
  EXPECT_TRUE(host.completions()[0].duringSend);
  EXPECT_EQ(host.packetState(sent.packet), SendLedger::State::Completed);
}

TEST_F(SendTest, SecondCompletionIsAViolation) {
  host.send(id, PacketSpec::single(Bytes(60)));
  completeKept(0);
  EXPECT_THROW(completeKept(0), HostViolation);
  ASSERT_EQ(host.violations().size(), 1u);
  EXPECT_THAT(host.violations()[0].what, HasSubstr("second NdisMSendComplete"));
  // The rejected completion leaves no second record.
  EXPECT_EQ(host.completions().size(), 1u);
}

TEST_F(SendTest, CompletingAPacketNotPendedIsAViolation) {
  answer = NDIS_STATUS_SUCCESS;
  host.send(id, PacketSpec::single(Bytes(60)));
  // Packets are numbered from 1 in the order sent. An answer of success hands the packet back at
  // once, so completing it later is wrong.
  EXPECT_EQ(host.packetState(1), SendLedger::State::Returned);
  EXPECT_THROW(completeKept(0), HostViolation);

  completeAtOnce = true;  // completed, then answered with success
  // Here the completion comes first, so the conflict arises when the handler answers success, and
  // send() itself throws.
  EXPECT_THROW(host.send(id, PacketSpec::single(Bytes(60))), HostViolation);
  EXPECT_EQ(host.violations().size(), 2u);
}

TEST_F(SendTest, PacketsNeverCompletedAreReportedAtHalt) {
  SendResult a = host.send(id, PacketSpec::single(Bytes(60)));
  host.send(id, PacketSpec::single(Bytes(60)));
  // Completes the second packet, so the report must name the first and not simply the latest.
  completeKept(1);
  EXPECT_THAT(host.outstandingPackets(id), ElementsAre(a.packet));
  std::vector<std::string> problems = host.halt(id);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("packet " + std::to_string(a.packet) + " never completed"));
}

TEST_F(SendTest, DriverSeesTheBytesAndLayoutSent) {
  std::vector<std::vector<uint8_t>> seen;
  UINT total = 0;
  // Replaces the fixture's hook, so kept stays empty here; the packet is completed in place to
  // leave nothing outstanding.
  driver().send = [&](FakeAdapter& a, PNDIS_PACKET p, UINT) {
    PNDIS_BUFFER b = nullptr;
    NdisQueryPacket(p, nullptr, nullptr, &b, &total);
    for (; b != nullptr; b = b->Next) {
      PVOID va;
      UINT length;
      NdisQueryBuffer(b, &va, &length);
      auto* bytes = static_cast<uint8_t*>(va);
      // The data is copied during the call, because the packet goes back to the host when it is
      // completed below.
      seen.emplace_back(bytes, bytes + length);
    }
    NdisMSendComplete(a.handle, p, NDIS_STATUS_SUCCESS);
    return NDIS_STATUS_PENDING;
  };
  // A leading cut of 0 puts an empty buffer at the front. The driver must see it as such, followed
  // by 14 bytes and the remaining 6.
  host.send(id, PacketSpec::split(Bytes(20), {0, 14}));
  EXPECT_EQ(total, 20u);
  EXPECT_THAT(seen, ElementsAre(IsEmpty(), Bytes(14), Bytes(6, 14)));
}

}  // namespace
}  // namespace orvanwl::testing
