// The whole adapter on the card and its firmware: with the management
// confirms injected, it goes from its first request to connected in every
// network type, and the frames it is given then reach the card byte for
// byte in the form the conversion rule chooses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "sim/firmware/bss_description.h"
#include "sim/firmware/event_blocks.h"
#include "tests/driver/events_fixture.h"
#include "tests/support/case_print.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The six bytes that go in front of the Ethernet type in a converted frame. The type itself comes
// from the frame, so an IP body starts AA AA 03 00 00 00 08 00.
const Bytes kSnap{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

// Converted drops the 14-byte Ethernet header from the body, and Raw keeps the whole frame, header
// included, as the body.
enum class Form { Converted, Raw };

// One event from the firmware and the driver's reaction to it. The codes are compared in order and
// in full, so an empty list asserts that the event triggers no management request.
struct ConnectStep {
  fw::EventBlock event;
  std::vector<uint8_t> posted;  // management request codes the card is given next
};

void PrintTo(const ConnectStep& c, std::ostream* os) {
  // The event by its type (byte 2 of the block) and length; its bytes would bury the row.
  CaseText(os)
      .field("eventType", c.event.size() > 2 ? c.event[2] : 0)
      .field("eventBytes", c.event.size())
      .field("posted", c.posted);
}

struct NetworkCase {
  std::string name;
  uint32_t networkType;
  uint32_t llcType;
  // Compared with the last management code seen after bring-up, so other management requests may
  // come before it.
  uint8_t firstRequest;
  std::vector<ConnectStep> steps;
  Form form;
};

void PrintTo(const NetworkCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("networkType", c.networkType)
      .field("llcType", c.llcType)
      .field("firstRequest", c.firstRequest)
      .field("steps", c.steps)
      .field("form", c.form);
}

// Builds the scan confirm that reports one network. Only the capability and the address vary
// between cases; the name and channel stay fixed.
fw::EventBlock Found(uint16_t capability, const fw::MacAddress& bssid) {
  fw::BssDescription d;
  d.capability = capability;
  d.bssid = bssid;
  d.ssid = fw::SsidElement::of("lab");
  d.channel = 3;
  return fw::event::scanConfirm(d);
}

// With llcType 0 the table expects converted frames on the network with this address and raw ones
// on kOtherNetwork.
constexpr fw::MacAddress kAccessPoint{0x00, 0x60, 0x1D, 0x00, 0x00, 0x01};
constexpr fw::MacAddress kOtherNetwork{0x02, 0x33, 0x44, 0x00, 0x00, 0x01};

class EndToEndTest : public ::testing::TestWithParam<NetworkCase> {
 protected:
  // Management requests the firmware took since the last call.
  std::vector<uint8_t> NewManagementCodes() {
    // Reads the firmware's log from where the last call stopped. Transmit and MIB requests are
    // skipped but still counted as seen, so the steps list only the requests that drive the
    // connection.
    std::vector<uint8_t> codes;
    const auto& log = tb.firmware().requestLog();
    for (; seen < log.size(); ++seen) {
      uint8_t code = log[seen].code;
      if (code != req::kTransmit && code != req::kMibGet && code != req::kMibSet)
        codes.push_back(code);
    }
    return codes;
  }
  Testbed tb;
  // Index of the first log entry not yet looked at. It must persist between calls, or a step would
  // see the codes of earlier steps again.
  size_t seen = 0;
};

TEST_P(EndToEndTest, ConnectsThenSendsEveryFrameInItsForm) {
  const NetworkCase& c = GetParam();
  AdapterSetup setup = tb.setup();
  // Both settings have to be in place before initialize, which is handed this setup.
  setup.config.setInteger("NetworkTypeWLU", c.networkType);
  setup.config.setInteger("LLCType", c.llcType);
  ASSERT_TRUE(tb.initialize(setup).ok());
  tb.run(300'000);
  WLA_ADAPTER* a = tb.adapter();
  std::vector<uint8_t> first = NewManagementCodes();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), c.firstRequest);
  EXPECT_EQ(a->Disconnected, 1);

  // The events go in one at a time because each stands for the firmware's answer to what the
  // driver asked before. Reading the codes after each run also moves the cursor on for the next
  // step.
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_TRUE(tb.firmware().injectEvent(c.steps[i].event));
    tb.run(20'000);
    EXPECT_THAT(NewManagementCodes(), ElementsAreArray(c.steps[i].posted));
  }
  // Fatal, because the frame checks below mean nothing unless the adapter is connected.
  ASSERT_EQ(a->Disconnected, 0);

  // Two frames carry a type and the third a length: its field says 100, and 3 + 97 bytes follow.
  // Both branches of the conversion rule are thus exercised.
  std::vector<Bytes> frames{
      EthernetFrame(kStationB, kStationA, 0x0800, Pattern(1486, 1)),  // 1500 bytes of IP
      EthernetFrame(kBroadcast, kStationA, 0x0806, Pattern(28, 2)),
      EthernetFrame(kStationB, kStationA, 100, Concat({{0xF0, 0xF0, 0x03}, Pattern(97, 3)})),
  };
  // Kept in the order of the frames, so that index i names the same frame in frames, sends and
  // sent.
  std::vector<SendResult> sends;
  for (const Bytes& f : frames)
    sends.push_back(tb.host().send(tb.id(), PacketSpec::split(f, {14, 7})));
  tb.run(100'000);

  const auto& sent = tb.firmware().framesSent();
  // Fatal, since the loop below indexes sent by the position in frames.
  ASSERT_EQ(sent.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Bytes& f = frames[i];
    Bytes expected = f;
    if (c.form == Form::Converted) {
      // The field is big-endian: bytes 08 00 give 0x0800 = 2048, which is above 1500 and so a
      // type.
      uint16_t type = uint16_t(f[12] << 8 | f[13]);
      // A value up to and including 1500 is a length, and the payload then goes out without kSnap.
      // The first frame, 1500 bytes long, loses its 12 address bytes and gains 6, giving 1494; the
      // third becomes its 100 payload bytes.
      expected = type > 1500 ? Concat({kSnap, Bytes(f.begin() + 12, f.end())})
                             : Bytes(f.begin() + 14, f.end());
    }
    EXPECT_EQ(sent[i].body, expected);
    // The length in the request counts 28 bytes more than the body: 1494 becomes 1522 when
    // converted, and a raw 1500 becomes 1528.
    EXPECT_EQ(sent[i].frameLength, expected.size() + 28);
    // A converted body no longer holds the addresses, so they must reach the card in the request's
    // own fields.
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 6, sent[i].destination.begin()));
    EXPECT_TRUE(std::equal(f.begin() + 6, f.begin() + 12, sent[i].source.begin()));
    EXPECT_TRUE(sent[i].confirmed);
    // A pending status obliges the driver to complete the packet later, and the next check wants
    // that exactly once.
    EXPECT_EQ(sends[i].status, NDIS_STATUS_PENDING);
    EXPECT_EQ(CompletionsOf(tb.host(), sends[i].packet), 1u);
  }
  EXPECT_THAT(tb.host().outstandingPackets(tb.id()), IsEmpty());
  EXPECT_EQ(a->XmitOkCount, frames.size());
  // Every buffer block must be back in the free pool once the sends are confirmed; a block lost on
  // the way would show as a lower count.
  EXPECT_EQ(a->FreeBufferCount, tb.firmware().config().hostBufferBlocks);
  EXPECT_THAT(tb.host().halt(tb.id()), IsEmpty());
}

// llcType 1 expects converted frames, 2 raw ones, and 0 lets the network found decide. Only the
// infrastructure case goes on to authenticate and associate; the others are connected by the join
// or start confirm. In the last case each scan that finds nothing leads to another, until the
// final one makes the driver start its own network.
INSTANTIATE_TEST_SUITE_P(
    NetworkTypes, EndToEndTest,
    ::testing::Values(NetworkCase{.name = "Infrastructure",
                                  .networkType = 0,
                                  .llcType = 1,
                                  .firstRequest = req::kScan,
                                  .steps = {{Found(fw::desc::kCapabilityEss, kAccessPoint), {}},
                                            {fw::event::scanComplete(), {req::kJoin}},
                                            {fw::event::joinConfirm(0), {req::kAuthenticate}},
                                            {fw::event::authenticateConfirm(0), {req::kAssociate}},
                                            {fw::event::associateConfirm(0), {}}},
                                  .form = Form::Converted},
                      NetworkCase{.name = "IndependentRaw",
                                  .networkType = 1,
                                  .llcType = 2,
                                  .firstRequest = req::kScan,
                                  .steps = {{Found(fw::desc::kCapabilityIbss, kOtherNetwork), {}},
                                            {fw::event::scanComplete(), {req::kJoin}},
                                            {fw::event::joinConfirm(0), {}}},
                                  .form = Form::Raw},
                      NetworkCase{.name = "AnyNetworkPeerOnly",
                                  .networkType = 2,
                                  .llcType = 0,
                                  .firstRequest = req::kScan,
                                  .steps = {{Found(fw::desc::kCapabilityIbss, kAccessPoint), {}},
                                            {fw::event::scanComplete(), {req::kJoin}},
                                            {fw::event::joinConfirm(0), {}}},
                                  .form = Form::Converted},
                      NetworkCase{.name = "AnyNetworkOtherMaker",
                                  .networkType = 2,
                                  .llcType = 0,
                                  .firstRequest = req::kScan,
                                  .steps = {{Found(fw::desc::kCapabilityEss, kOtherNetwork), {}},
                                            {fw::event::scanComplete(), {req::kJoin}},
                                            {fw::event::joinConfirm(0), {}}},
                                  .form = Form::Raw},
                      NetworkCase{.name = "OwnNetwork",
                                  .networkType = 10,
                                  .llcType = 1,
                                  .firstRequest = req::kStart,
                                  .steps = {{fw::event::startConfirm(0), {}}},
                                  .form = Form::Converted},
                      NetworkCase{.name = "IndependentStartsAfterFruitlessScans",
                                  .networkType = 1,
                                  .llcType = 1,
                                  .firstRequest = req::kScan,
                                  .steps = {{fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kScan}},
                                            {fw::event::scanComplete(), {req::kStart}},
                                            {fw::event::startConfirm(0), {}}},
                                  .form = Form::Converted}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvanwl::test::evtest
