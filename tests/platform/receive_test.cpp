// Receive indications through the Ethernet filter to bound protocols, and
// transfer data from inside an indication.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const MacAddress kStation = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const MacAddress kOther = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const MacAddress kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
const MacAddress kOtherGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
const MacAddress kAllStations = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(EthernetFilterTable, AcceptsAsThePacketFilterSays) {
  using namespace packet_type;
  struct Case {
    uint32_t filter;
    MacAddress destination;
    bool accepted;
  };
  const Case cases[] = {
      {.filter = 0, .destination = kStation, .accepted = false},
      {.filter = kDirected, .destination = kStation, .accepted = true},
      {.filter = kDirected, .destination = kOther, .accepted = false},
      {.filter = kDirected, .destination = kAllStations, .accepted = false},
      {.filter = kBroadcast, .destination = kAllStations, .accepted = true},
      {.filter = kBroadcast, .destination = kStation, .accepted = false},
      {.filter = kMulticast, .destination = kGroup, .accepted = true},        // on the list
      {.filter = kMulticast, .destination = kOtherGroup, .accepted = false},  // not on it
      {.filter = kMulticast, .destination = kAllStations, .accepted = false},
      {.filter = kAllMulticast, .destination = kOtherGroup, .accepted = true},
      // broadcast is not a multicast here
      {.filter = kAllMulticast, .destination = kAllStations, .accepted = false},
      {.filter = kPromiscuous, .destination = kOther, .accepted = true},
      {.filter = kDirected | kMulticast | kBroadcast, .destination = kOther, .accepted = false},
  };
  // One filter object serves the whole table, so each row also relies on setPacketFilter replacing
  // the previous bits: kBroadcast to kStation would be accepted if kDirected lingered from the
  // rows before.
  EthernetFilter f;
  f.setStationAddress(kStation);
  f.setMulticastList({kGroup});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " to " << int(c.destination[5]));
    f.setPacketFilter(c.filter);
    EXPECT_EQ(f.accepts(c.destination), c.accepted);
  }
}

class ReceiveTest : public HostTest {
 protected:
  ReceiveTest() { id = start(); }

  // Gives 14 + `data` bytes: destination, a fixed source ending in 9, type 0x0800, then data
  // counting from 0 and wrapping after 255. With `data` 0 the result is the bare header.
  std::vector<uint8_t> frameTo(const MacAddress& destination, size_t data) {
    std::vector<uint8_t> f(destination.begin(), destination.end());
    f.insert(f.end(), {0x02, 0, 0, 0, 0, 9, 0x08, 0x00});
    for (size_t i = 0; i < data; ++i) f.push_back(static_cast<uint8_t>(i));
    return f;
  }

  // The driver indicates `frame` (header 14, lookahead `lookahead` bytes).
  void indicate(const std::vector<uint8_t>& frame, UINT lookahead, bool complete = true) {
    inHandler(id, [&] {
      PETH_FILTER filter = static_cast<PNDIS_MINIPORT_BLOCK>(fake().handle)->EthDB;
      auto* bytes = const_cast<uint8_t*>(frame.data());
      // The frame starts with its destination, so one pointer serves as both address and header.
      // `frame` needs at least 14 bytes, or the unsigned packet size wraps, and `lookahead` must
      // not exceed the data. A 114-byte frame with lookahead 40 is indicated with packet size 100.
      EthFilterDprIndicateReceive(filter, &receiveContext, reinterpret_cast<PCHAR>(bytes), bytes,
                                  14, bytes + 14, lookahead, UINT(frame.size() - 14));
      if (complete) EthFilterDprIndicateReceiveComplete(filter);
    });
  }

  // Hands the filter bits over as four bytes in the machine's own order. The result of the set is
  // not checked here, so a test can also use this for a set that the driver refuses.
  void setFilter(uint32_t filter) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &filter, 4);
    host.set(id, host_oid::kCurrentPacketFilter, bytes);
  }

  AdapterId id;
  // Only its address matters: it is the context passed with each indication, which transfer data
  // has to hand back to the driver.
  int receiveContext = 0;
};

TEST_F(ReceiveTest, StationAddressComesFromTheCurrentAddressQuery) {
  EXPECT_EQ(host.filter(id).stationAddress(), kStation);
  EXPECT_EQ(host.adapter(id).currentAddress, kStation);
}

TEST_F(ReceiveTest, FilterAndListLastSetDecideWhatProtocolsGet) {
  RecordingProtocol protocol;
  host.bindProtocol(id, protocol);
  setFilter(packet_type::kDirected | packet_type::kMulticast);
  host.set(id, host_oid::kMulticastList, std::vector<uint8_t>(kGroup.begin(), kGroup.end()));
  // A set the driver refuses changes nothing.
  driver().set = [](FakeAdapter&, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    return NDIS_STATUS_INVALID_LENGTH;
  };
  // Were this refused filter to take effect, the frames to kOther and kAllStations below would be
  // accepted too.
  setFilter(packet_type::kPromiscuous);

  indicate(frameTo(kStation, 50), 50);
  indicate(frameTo(kOther, 50), 50);
  indicate(frameTo(kGroup, 50), 50);
  indicate(frameTo(kAllStations, 50), 50);
  ASSERT_EQ(host.indications().size(), 4u);
  std::vector<bool> accepted;
  for (const auto& i : host.indications()) accepted.push_back(i.accepted);
  EXPECT_THAT(accepted, ElementsAre(true, false, true, false));
  ASSERT_EQ(protocol.frames().size(), 2u);
  // Frame 0 went to the station, so index 1 is the group frame; frameTo with no data gives just
  // its 14 header bytes.
  EXPECT_EQ(protocol.frames()[1].header, std::vector<uint8_t>(frameTo(kGroup, 0)));
  // Receive complete is not filtered: it reaches the protocol after each of the four indications,
  // including the two whose frames it never saw.
  EXPECT_EQ(protocol.receiveCompletes(), 4u);
  EXPECT_EQ(host.receiveCompletes(id), 4u);
}

TEST_F(ReceiveTest, IndicationIsRecordedAsTheDriverMadeIt) {
  RecordingProtocol protocol;
  host.bindProtocol(id, protocol);
  setFilter(packet_type::kDirected);
  std::vector<uint8_t> frame = frameTo(kStation, 100);
  Micros t = world.now();
  indicate(frame, 40);
  ASSERT_EQ(host.indications().size(), 1u);
  const IndicationRecord& r = host.indications()[0];
  EXPECT_EQ(r.adapter, id);
  EXPECT_EQ(r.time, t);
  EXPECT_THAT(r.header, ElementsAreArray(frame.begin(), frame.begin() + 14));
  // Lookahead 40 starts after the header, so it covers frame bytes 14 to 53, while packetSize
  // counts all 100 data bytes and leaves the header out.
  EXPECT_THAT(r.lookahead, ElementsAreArray(frame.begin() + 14, frame.begin() + 54));
  EXPECT_EQ(r.packetSize, 100u);
  EXPECT_EQ(r.protocols, 1u);
  EXPECT_EQ(protocol.frames()[0].lookahead, r.lookahead);
}

TEST_F(ReceiveTest, TransferDataFromInsideTheIndicationReachesTheDriver) {
  std::vector<uint8_t> frame = frameTo(kStation, 100);
  NDIS_HANDLE contextSeen = nullptr;
  driver().transferData = [&](FakeAdapter&, PNDIS_PACKET p, PUINT transferred, NDIS_HANDLE receive,
                              UINT offset, UINT count) {
    contextSeen = receive;
    PNDIS_BUFFER b = nullptr;
    NdisQueryPacket(p, nullptr, nullptr, &b, nullptr);
    UINT done = 0;
    // A packet may chain several buffers, so the copy goes on until `count` bytes are placed or
    // the chain ends. Two buffers of 60 and a count of 100 give copies of 60 and 40. `offset`
    // counts from the end of the header, hence the 14.
    for (; b != nullptr && done < count; b = b->Next) {
      UINT n = std::min(b->ByteCount, count - done);
      std::memcpy(b->VirtualAddress, frame.data() + 14 + offset + done, n);
      done += n;
    }
    *transferred = done;
    return NDIS_STATUS_SUCCESS;
  };
  RecordingProtocol protocol(/*transferWhole=*/true);
  host.bindProtocol(id, protocol);
  setFilter(packet_type::kDirected);
  indicate(frame, 40);
  EXPECT_EQ(contextSeen, &receiveContext);
  ASSERT_EQ(protocol.frames().size(), 1u);
  // Only 40 data bytes came as lookahead, so matching the whole 114-byte frame proves that the
  // rest arrived through the transfer.
  EXPECT_EQ(protocol.frames()[0].frame(), frame);
  ASSERT_EQ(host.indications()[0].transfers.size(), 1u);
  EXPECT_EQ(host.indications()[0].transfers[0].count, 100u);
  EXPECT_EQ(host.indications()[0].transfers[0].bytesTransferred, 100u);
}

TEST_F(ReceiveTest, OnlyTheNewestIndicationsAreKept) {
  host.setRecordLimit(2);
  // No protocol is bound here, yet each indication leaves a record. The limit of 2 drops the
  // oldest, of size 10, while indicationCount still counts all three.
  for (size_t n : {10, 20, 30}) indicate(frameTo(kStation, n), 0);
  EXPECT_EQ(host.indicationCount(), 3u);
  ASSERT_EQ(host.indications().size(), 2u);
  EXPECT_EQ(host.indications().front().packetSize, 20u);
  EXPECT_EQ(host.indications().back().packetSize, 30u);
}

// Asks for the rest of every frame and checks what it gets.
class TransferringProtocol : public Protocol {
 public:
  void receive(ReceiveIndication& indication) override {
    TransferResult r = indication.transferData(0, indication.packetSize());
    std::vector<uint8_t> data = r.transferred();
    // frameTo counts its data from 0, so the last byte of a full transfer is the size less one: 19
    // for 20 bytes. A short or failed transfer leaves `whole` behind the number of receives.
    if (r.status == NDIS_STATUS_SUCCESS && data.size() == indication.packetSize() &&
        data.back() == uint8_t(indication.packetSize() - 1))
      ++whole;
  }
  uint64_t whole = 0;
};

// Long runs: transfer data finds its indication's record by number, however
// many indications came before and however few records are kept.
TEST_F(ReceiveTest, TransferDataWorksPastAnyNumberOfReceives) {
  std::vector<uint8_t> frame;
  driver().transferData = [&](FakeAdapter&, PNDIS_PACKET p, PUINT transferred, NDIS_HANDLE,
                              UINT offset, UINT count) {
    PNDIS_BUFFER b = nullptr;
    NdisQueryPacket(p, nullptr, nullptr, &b, nullptr);
    std::memcpy(b->VirtualAddress, frame.data() + 14 + offset, count);
    *transferred = count;
    return NDIS_STATUS_SUCCESS;
  };
  TransferringProtocol protocol;
  host.bindProtocol(id, protocol);
  setFilter(packet_type::kDirected);
  constexpr uint64_t kReceives = 66'000;  // past 65,536
  for (uint64_t n = 0; n < kReceives; ++n) {
    // The size changes from each frame to the next, cycling through 20 to 69, so a transfer tied
    // to a neighbouring record would show a wrong length.
    frame = frameTo(kStation, 20 + n % 50);
    indicate(frame, 8, false);
  }
  EXPECT_EQ(protocol.whole, kReceives);
  EXPECT_EQ(host.indicationCount(), kReceives);
  ASSERT_LE(host.indications().size(), 256u);  // the default bound
  const IndicationRecord& last = host.indications().back();
  ASSERT_EQ(last.transfers.size(), 1u);
  // The last n is 65,999, and 65,999 % 50 is 49, so the final transfer asks for 69 bytes.
  EXPECT_EQ(last.transfers[0].count, 20 + (kReceives - 1) % 50);
}

// Keeps the indication to call transfer data after it is over.
class LateProtocol : public Protocol {
 public:
  // Assigning to the optional copies the indication, so it can still be called after the driver's
  // indicate call has returned.
  void receive(ReceiveIndication& indication) override { kept = indication; }
  std::optional<ReceiveIndication> kept;
};

TEST_F(ReceiveTest, TransferDataOutsideAnIndicationIsAViolation) {
  LateProtocol protocol;
  host.bindProtocol(id, protocol);
  setFilter(packet_type::kDirected);
  indicate(frameTo(kStation, 100), 40);
  ASSERT_TRUE(protocol.kept);
  EXPECT_THROW(protocol.kept->transferData(0, 10), HostViolation);
  EXPECT_THAT(host.violations().at(0).what, HasSubstr("outside a receive indication"));
}

}  // namespace
}  // namespace orvanwl::testing
