/*
 * Checks how the firmware takes requests from the host's ring, acts on them and answers with
 * events. The tests post through the bench's queues, run the world, then compare the request
 * flags, the drained events and the firmware's own logs and counters. MIB requests are answered by
 * the firmware itself, while management and data requests go on to a MAC engine. Most tests use
 * the engine without air; the last one puts in an engine that answers, to test the path back from
 * engine to host.
 */
#include "sim/firmware/requests.h"

#include <gtest/gtest.h>

#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "sim/firmware/management.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/no_air_mac.h"
#include "sim/firmware/ram_map.h"
#include "tests/firmware/bench.h"
#include "tests/support/bytes.h"
#include "tests/support/dsss_timing.h"

namespace orvanwl::test {
namespace {

namespace ram = fw::ram;
namespace evt = fw::evt;

const fw::MacAddress kStation{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const fw::MacAddress kPeer{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// With n zero the result is empty, so a case that expects no value checks only the status and the
// id.
Bytes valueOf(const HostEvent& e, size_t n) {
  return Bytes(e.bytes.begin() + evt::kMibValue, e.bytes.begin() + evt::kMibValue + long(n));
}

class Requests : public ::testing::Test {
 protected:
  static FirmwareConfig config() {
    FirmwareConfig c;
    c.stationAddress = kStation;
    // The MIB test reads this back as the value of id 0x2B.
    c.regDomain = 0x30;
    return c;
  }
  // Every test in this fixture starts with firmware that is up and rings that are unused, which is
  // why entry numbers can be expected to count from zero.
  void SetUp() override { ASSERT_TRUE(b.bringUp()); }
  Bench b{config()};
};

TEST_F(Requests, MibRequestsAreAnsweredInRingOrderAndTheirEntriesGiveBack) {
  struct Case {
    Bytes request;
    uint16_t status;
    uint16_t id;
    Bytes value;
  };
  // The order matters: the first case sets id 0x15 to 2300, which is 0x08FC, and the fourth reads
  // it back as FC 08, low byte first. The refused write to the read-only id 0x13 must return the
  // unchanged station address and not the 0x1234 it was given.
  const std::vector<Case> cases = {
      {.request = MibSetRequest(0x15, 2300),
       .status = fw::mib::kStatusSuccess,
       .id = 0x15,
       .value = {0xFC, 0x08}},
      {.request = MibGetRequest(0x2B),
       .status = fw::mib::kStatusSuccess,
       .id = 0x2B,
       .value = {0x30}},
      {.request = MibGetRequest(0x13),
       .status = fw::mib::kStatusSuccess,
       .id = 0x13,
       .value = Bytes(kStation.begin(), kStation.end())},
      {.request = MibGetRequest(0x15),
       .status = fw::mib::kStatusSuccess,
       .id = 0x15,
       .value = {0xFC, 0x08}},
      {.request = MibGetRequest(0x14),
       .status = fw::mib::kStatusUnknownId,
       .id = 0x14,
       .value = {}},
      {.request = MibSetRequest(0x13, 0x1234),
       .status = fw::mib::kStatusReadOnly,
       .id = 0x13,
       .value = Bytes(kStation.begin(), kStation.end())},
      {.request = MibGetRequest(0x1F),
       .status = fw::mib::kStatusSuccess,
       .id = 0x1F,
       .value = {0, 0, 0, 0}},
      {.request = MibSetRequest(0x5C, 10),
       .status = fw::mib::kStatusSuccess,
       .id = 0x5C,
       .value = {10}},
  };
  // All are posted before the world runs again, so the firmware finds them waiting together.
  for (const Case& c : cases) ASSERT_TRUE(b.queues->post(c.request));
  // Each is taken a few tens of microseconds after the previous one.
  EXPECT_EQ(b.queues->requestFlags(unsigned(cases.size() - 1)), 0);
  b.run(1000);
  // A flag of 0 means the entry still waits for the firmware; 0x80 means that the firmware has
  // taken it and given it back.
  for (unsigned i = 0; i < cases.size(); ++i) EXPECT_EQ(b.queues->requestFlags(i), 0x80) << i;
  EXPECT_TRUE(b.card.interruptRequested());

  std::vector<HostEvent> events = b.queues->drain();
  ASSERT_EQ(events.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const HostEvent& e = events[i];
    EXPECT_EQ(e.type(), evt::kMibConfirm);
    EXPECT_EQ(e.word(evt::kMibStatus), cases[i].status);
    EXPECT_EQ(e.word(evt::kMibId), cases[i].id);
    EXPECT_EQ(valueOf(e, cases[i].value.size()), cases[i].value);
    // The events fill their ring from its first entry, one for each request and in the same order.
    EXPECT_EQ(e.entry, i);
  }
}

TEST_F(Requests, TheRingIsFollowedAcrossItsEnd) {
  // Twelve requests fit in the ring of 16 entries, and the run gives them back before the next
  // round. The second round takes entries 12 to 15 and then 0 to 7, so it crosses the end.
  for (uint16_t round = 0; round < 3; ++round) {
    for (uint16_t i = 0; i < 12; ++i) ASSERT_TRUE(b.queues->post(MibGetRequest(0x13)));
    b.run(2000);
    std::vector<HostEvent> events = b.queues->drain();
    ASSERT_EQ(events.size(), 12u);
    for (const HostEvent& e : events) EXPECT_EQ(e.word(evt::kMibId), 0x13);
  }
  EXPECT_EQ(b.firmware.requestLog().size(), 36u);
  // The 36th request has index 35, and 35 % 16 is entry 3.
  EXPECT_EQ(b.firmware.requestLog().back().entry, (36u - 1) % 16);
}

TEST(RequestLog, KeepsTheNewestRecords) {
  FirmwareConfig config;
  config.logLimit = 5;
  Bench b(config);
  ASSERT_TRUE(b.bringUp());
  // The ids 1 to 8 go into entries 0 to 7. A log of five keeps entries 3 to 7, so the oldest
  // record left is entry 3, which asked for id 4.
  for (uint16_t id = 1; id <= 8; ++id) ASSERT_TRUE(b.queues->post(MibGetRequest(id)));
  b.run(1000);
  ASSERT_EQ(b.firmware.requestLog().size(), 5u);
  EXPECT_EQ(b.firmware.requestLog().front().entry, 3u);
  EXPECT_EQ(b.firmware.requestLog().front().bytes, MibGetRequest(4));
}

TEST_F(Requests, DataRequestIsConfirmedNamingItsChainAfterItsAirTime) {
  Bytes body = Pattern(600, 5, 13);
  auto chain = b.queues->postData(kPeer, kStation, body);
  ASSERT_TRUE(chain);
  EXPECT_LT(*chain, 0x8000);  // the chain goes on above 0x8000

  // Long enough for the request to be read but not for the frame to be sent: its 628 bytes alone
  // take 2512 us at 2 Mbit/s.
  b.run(200);
  EXPECT_EQ(b.queues->requestFlags(0), 0x80);  // the request was read...
  EXPECT_FALSE(b.queues->peekEvent());         // ...but is not sent yet
  ASSERT_EQ(b.firmware.framesSent().size(), 1u);
  const SentFrame& f = b.firmware.framesSent()[0];
  EXPECT_EQ(f.destination, kPeer);
  EXPECT_EQ(f.source, kStation);
  // The body must come out whole although its chain crosses 0x8000.
  EXPECT_EQ(f.body, body);
  EXPECT_EQ(f.frameLength, 628);
  EXPECT_EQ(f.chain, *chain);

  // DIFS, the frame (header and FCS, 28 bytes, around the body) at 2 Mbit/s, SIFS, the ACK.
  b.run(dsss::kDifs + dsss::AirTime(28 + body.size(), 2) + dsss::kSifs + dsss::kAck2Mbps);
  // The 200 us already run cover the time the firmware needed to read the request, so the confirm
  // must be there by now.
  auto e = b.queues->peekEvent();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type(), evt::kTxConfirm);
  EXPECT_EQ(e->word(evt::kTxChain), *chain);
  EXPECT_EQ(e->bytes[evt::kTxStatus], evt::kTxSent);
  // The record was logged when the frame was handed over for sending; this mark is set on it only
  // with the confirm.
  EXPECT_TRUE(b.firmware.framesSent()[0].confirmed);
  EXPECT_EQ(b.firmware.mib().counter(fw::mib::kTxFrames), 1u);
}

TEST_F(Requests, MalformedDataRequestsAreConfirmedAsBad) {
  // Too short for its overhead, and a body longer than its chain.
  auto shortFrame = b.queues->postData(kPeer, kStation, Bytes(10), uint16_t(20));
  // The last argument replaces the frame length that the request states. Here 328 claims a body of
  // 300 bytes where the chain holds 10; the one above states 20, less than the 28 bytes of
  // overhead.
  auto longFrame = b.queues->postData(kPeer, kStation, Bytes(10), uint16_t(28 + 300));
  ASSERT_TRUE(shortFrame && longFrame);
  b.run(1000);
  std::vector<HostEvent> events = b.queues->drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].word(evt::kTxChain), *shortFrame);
  EXPECT_EQ(events[1].word(evt::kTxChain), *longFrame);
  // A refused request is still confirmed with its chain, so the host learns which buffers are its
  // own again.
  for (const HostEvent& e : events) EXPECT_EQ(e.bytes[evt::kTxStatus], evt::kTxBadRequest);
  EXPECT_TRUE(b.firmware.framesSent().empty());
}

Bytes startRequest() {
  // All bytes start as zero and 16-bit fields are stored low byte first, so small values need only
  // their low byte set.
  Bytes r(82);
  r[2] = req::kStart;
  r[3] = 0;    // infrastructure
  r[4] = 100;  // beacon period
  r[6] = 1;    // DTIM period
  r[8] = 8;
  r[10] = 2;
  r[12] = 0;  // SSID element
  r[13] = 3;
  r[14] = 'n', r[15] = 'e', r[16] = 't';
  r[74] = 3, r[75] = 1, r[76] = 11;  // channel 11
  r[77] = 6, r[78] = 2, r[79] = 10;  // ATIM window 10
  return r;
}

TEST_F(Requests, ManagementRequestsAreDecodedLoggedAndTakenWithoutConfirm) {
  Bytes join(108);
  join[2] = req::kJoin;
  join[16] = 10;
  join[40] = 0x01;                                           // capability: ESS
  std::copy(kPeer.begin(), kPeer.end(), join.begin() + 43);  // BSSID
  join[85] = 6;                                              // channel
  Bytes auth(14);
  auth[2] = req::kAuthenticate;
  // The timeout is 0x03E8, low byte first, and is decoded below as 1000.
  auth[6] = 0xE8, auth[7] = 0x03;
  std::copy(kPeer.begin(), kPeer.end(), auth.begin() + 8);
  Bytes scan(66);
  scan[2] = req::kScan, scan[3] = 1, scan[4] = 16, scan[6] = 100, scan[8] = 100;
  // The last two requests consist of four bytes, with nothing set but their code. The checks below
  // rely on this order when they index the decoded requests.
  const std::vector<Bytes> requests = {
      startRequest(), scan, join, auth, {0, 0, req::kSite, 0}, {0, 0, req::kResync, 0}};
  for (const Bytes& r : requests) ASSERT_TRUE(b.queues->post(r));
  b.run(2000);

  EXPECT_FALSE(b.queues->peekEvent());  // no air: nothing is confirmed
  ASSERT_EQ(b.firmware.requestLog().size(), requests.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(b.firmware.requestLog()[i].bytes, requests[i]) << i;
    EXPECT_EQ(b.queues->requestFlags(unsigned(i)), 0x80) << i;
  }
  // The cast to a reference throws if the bench runs another engine, which fails the test at once.
  auto& mac = dynamic_cast<fw::NoAirMac&>(b.firmware.mac());
  ASSERT_EQ(mac.managementRequests().size(), requests.size());
  // std::get throws when the variant holds another type, so each of these lines also checks that
  // the request was decoded as the right kind.
  const auto& start = std::get<fw::StartRequest>(mac.managementRequests()[0].body);
  EXPECT_EQ(start.beaconPeriod, 100);
  EXPECT_EQ(start.channel, 11);
  EXPECT_EQ(start.atimWindow, 10);
  EXPECT_EQ(Bytes(start.ssid.ssid().begin(), start.ssid.ssid().end()), (Bytes{'n', 'e', 't'}));
  const auto& scanned = std::get<fw::ScanRequest>(mac.managementRequests()[1].body);
  EXPECT_EQ(scanned.bssType, 1);
  EXPECT_EQ(scanned.maxChannelTime, 100);
  const auto& joined = std::get<fw::JoinRequest>(mac.managementRequests()[2].body);
  EXPECT_EQ(joined.description.bssid, kPeer);
  EXPECT_EQ(joined.description.channel, 6);
  EXPECT_EQ(joined.description.capability, fw::desc::kCapabilityEss);
  const auto& authenticate = std::get<fw::AuthenticateRequest>(mac.managementRequests()[3].body);
  EXPECT_EQ(authenticate.timeout, 1000);
  EXPECT_EQ(authenticate.peer, kPeer);
  EXPECT_TRUE(std::holds_alternative<fw::SiteRequest>(mac.managementRequests()[4].body));
  EXPECT_TRUE(std::holds_alternative<fw::ResyncRequest>(mac.managementRequests()[5].body));
}

// A MAC engine that answers through the seam the way an air engine would.
class AnsweringMac : public fw::Mac {
 public:
  // The host pointer is valid only between start() and stop(), and the two methods below use it
  // unchecked, so they must be called within that span.
  void start(fw::MacHost& host) override { host_ = &host; }
  void stop() override { host_ = nullptr; }
  void management(const fw::ManagementRequest& request) override {
    // Other management requests are taken without an answer.
    if (request.code == req::kStart) host_->postEvent(fw::event::startConfirm(0));
  }
  // Sends the frame back to its sender with the addresses swapped, then reports it as
  // unacknowledged after three retries. Both happen within the call, and the echo comes first,
  // which sets the order of the events the test expects.
  void transmit(fw::TxFrame frame, fw::TxConfirmed done) override {
    fw::ReceivedFrame echo;
    echo.destination = frame.source;
    echo.source = frame.destination;
    echo.body = frame.body;
    host_->deliverFrame(echo);
    done(fw::TxConfirmation{fw::evt::kTxNoAck, 3});
  }

 private:
  fw::MacHost* host_ = nullptr;
};

TEST(RequestsThroughTheSeam, AMacEngineAnswersWithEventsAndFrames) {
  Bench b(FirmwareConfig{}, fw::image::build(0x0102), std::make_unique<AnsweringMac>());
  ASSERT_TRUE(b.bringUp());
  ASSERT_TRUE(b.queues->post(startRequest()));
  ASSERT_TRUE(b.queues->postData(kPeer, kStation, Bytes{1, 2, 3}));
  b.run(1000);
  std::vector<HostEvent> events = b.queues->drain();
  // The start confirm comes from management(), the other two from the single transmit() call.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type(), evt::kStartConfirm);
  EXPECT_EQ(events[0].word(evt::kResult), evt::kResultSuccess);
  EXPECT_EQ(events[1].type(), evt::kRxIndication);
  // The three body bytes plus 28 bytes of header and FCS make 31.
  EXPECT_EQ(events[1].word(evt::kRxFrameLength), 3 + 28);
  EXPECT_EQ(events[2].type(), evt::kTxConfirm);
  EXPECT_EQ(events[2].bytes[evt::kTxStatus], evt::kTxNoAck);
  EXPECT_EQ(events[2].bytes[evt::kTxRetries], 3);
  // The engine reports only a status and a number of retries; the firmware turns them into MIB
  // counters, one failed frame and three retries.
  EXPECT_EQ(b.firmware.mib().counter(fw::mib::kTxFailures), 1u);
  EXPECT_EQ(b.firmware.mib().counter(fw::mib::kTxRetries), 3u);
}

}  // namespace
}  // namespace orvanwl::test
