// The configuration utility's requests on a running adapter: scan, site
// report, restart, relay mode, configuration set and the BSS table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "oid/wla_oids.h"
#include "tests/support/bytes.h"
#include "tests/support/case_print.h"
#include "tests/support/requests.h"
#include "tests/support/testbed.h"

namespace orvanwl::test {
namespace {

using ::testing::ElementsAre;

constexpr NDIS_ERROR_CODE kUnsupportedConfiguration = 0xC0001391;

// A 60-byte IP frame to 02:11:22:33:44:55 from the card, its data all `tag`.
std::vector<uint8_t> TaggedFrame(uint8_t tag) {
  return EthernetFrame({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x02, 0x4F, 0x57, 0x00, 0x00, 0x01},
                       0x0800, Bytes(46, tag));
}

class OidUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAdapterResult r = tb.initialize();
    ASSERT_TRUE(r.ok()) << std::hex << r.status << "\n" << tb.host().errorLog().describe();
    tb.run(10'000);
  }

  // Whatever a request did, the adapter gives everything back at halt.
  void TearDown() override {
    if (!HasFatalFailure()) {
      EXPECT_THAT(tb.host().halt(tb.id()), ::testing::IsEmpty());
    }
  }

  RequestResult Set(NDIS_OID oid, std::vector<uint8_t> bytes = {}) {
    return tb.host().set(tb.id(), oid, std::move(bytes));
  }
  RequestResult Query(NDIS_OID oid, ULONG length) { return tb.host().query(tb.id(), oid, length); }

  // Requests of `code` the firmware took, oldest first.
  std::vector<RequestRecord> Requests(uint8_t code) {
    std::vector<RequestRecord> found;
    for (const RequestRecord& r : tb.firmware().requestLog()) {
      if (r.code == code) found.push_back(r);
    }
    return found;
  }

  // Sends one frame; true when it reached the card. Either way the packet is
  // the driver's no longer.
  bool SendReachesCard(uint8_t tag) {
    size_t before = tb.firmware().framesSent().size();
    SendResult s = tb.host().send(tb.id(), PacketSpec::single(TaggedFrame(tag)));
    EXPECT_TRUE(s.status == NDIS_STATUS_SUCCESS || s.status == NDIS_STATUS_PENDING);
    tb.run(20'000);
    EXPECT_TRUE(tb.host().outstandingPackets(tb.id()).empty());
    return tb.firmware().framesSent().size() > before;
  }

  // Leaves the card's request path without buffer blocks: no request can be posted.
  void EmptyThePool() {
    tb.adapter()->FreeBufferHead = 0;
    tb.adapter()->FreeBufferCount = 0;
  }

  Testbed tb;
};

TEST_F(OidUtilityTest, ScanPostsTheDriversOwnScanAndDropsSendsFromThenOn) {
  std::vector<RequestRecord> ownScans = Requests(req::kScan);
  ASSERT_EQ(ownScans.size(), 1u) << "bring-up posts one scan";

  tb.adapter()->Disconnected = 0;  // as if a network had been joined
  ASSERT_TRUE(SendReachesCard(1));

  RequestResult r = Set(OID_WLA_SCAN, {0x64, 0x00});
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.bytesDone, 2u);
  EXPECT_EQ(r.bytesNeeded, 0u);
  tb.run(10'000);
  std::vector<RequestRecord> scans = Requests(req::kScan);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[1].bytes, ownScans[0].bytes);
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0x28);

  // Dropped: answered with success at once, nothing reaches the card.
  SendResult dropped = tb.host().send(tb.id(), PacketSpec::single(TaggedFrame(2)));
  EXPECT_EQ(dropped.status, NDIS_STATUS_SUCCESS);
  tb.run(20'000);
  EXPECT_EQ(tb.firmware().framesSent().size(), 1u);
}

TEST_F(OidUtilityTest, ScanTimeComesFromTheRequest) {
  ASSERT_EQ(Set(OID_WLA_SCAN, {0x34, 0x12, 0xFF}).status, NDIS_STATUS_SUCCESS);
  tb.run(10'000);
  std::vector<RequestRecord> scans = Requests(req::kScan);
  ASSERT_EQ(scans.size(), 2u);
  // The scan time goes into both of its words.
  EXPECT_THAT(std::vector<uint8_t>(scans[1].bytes.begin() + 6, scans[1].bytes.begin() + 10),
              ElementsAre(0x34, 0x12, 0x34, 0x12));
}

TEST_F(OidUtilityTest, ScanThatCannotBePostedFailsButKeepsItsEffects) {
  tb.adapter()->Disconnected = 0;
  tb.host().memory().failEvery(true);  // no scratch for the scan request
  RequestResult r = Set(OID_WLA_SCAN, {0x64, 0x00});
  tb.host().memory().failEvery(false);
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  tb.run(10'000);
  EXPECT_EQ(Requests(req::kScan).size(), 1u);
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0x28);
  EXPECT_FALSE(SendReachesCard(3));
}

TEST_F(OidUtilityTest, SiteReportResynchronisesFirst) {
  RequestResult r = Set(OID_WLA_SITE_REPORT);
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.bytesDone, 0u);
  tb.run(10'000);
  EXPECT_EQ(Requests(req::kResync).size(), 1u);
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0x2D);
  EXPECT_EQ(tb.adapter()->Disconnected, 1);
}

TEST_F(OidUtilityTest, SiteReportThatCannotBePostedFails) {
  EmptyThePool();
  RequestResult r = Set(OID_WLA_SITE_REPORT);
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  tb.run(10'000);
  EXPECT_TRUE(Requests(req::kResync).empty());
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0x2D);
}

// A utility scan tries to post its request 3000 times: a request that can be
// posted only at the last try is posted; one that cannot be posted in 3000
// tries fails as when nothing was posted. Each try allocates the request once.
struct ScanPostingCase {
  std::string name;
  uint64_t failedTries;
  NDIS_STATUS status;
};

void PrintTo(const ScanPostingCase& c, std::ostream* os) {
  CaseText(os).field("name", c.name).field("failedTries", c.failedTries).field("status", c.status);
}

class ScanPostingTest : public OidUtilityTest,
                        public ::testing::WithParamInterface<ScanPostingCase> {};

TEST_P(ScanPostingTest, PostsWithinExactly3000Tries) {
  const ScanPostingCase& c = GetParam();
  uint64_t failuresBefore = tb.host().memory().failures();
  tb.host().memory().failNext(c.failedTries);
  RequestResult r = Set(OID_WLA_SCAN, {0x64, 0x00});
  tb.host().memory().clearFaults();
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(tb.host().memory().failures() - failuresBefore, c.failedTries);
  tb.run(10'000);
  bool posted = c.status == NDIS_STATUS_SUCCESS;
  EXPECT_EQ(Requests(req::kScan).size(), posted ? 2u : 1u) << "bring-up posts one scan";
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0x28);
  EXPECT_FALSE(SendReachesCard(4));
}

INSTANTIATE_TEST_SUITE_P(
    Tries, ScanPostingTest,
    ::testing::Values(
        ScanPostingCase{.name = "AtTheLastTry", .failedTries = 2999, .status = NDIS_STATUS_SUCCESS},
        ScanPostingCase{.name = "NeverPosted", .failedTries = 3000, .status = NDIS_STATUS_FAILURE}),
    [](const auto& info) { return info.param.name; });

// A site report that finds no room on the card tries its resync 3000 times:
// each try reads the flags of the request queue's next entry once (one data
// port read) before it finds no buffer block.
TEST_F(OidUtilityTest, SiteReportTriesItsResyncExactly3000Times) {
  EmptyThePool();
  tb.card().setTrace(true);
  tb.card().clearTrace();
  RequestResult r = Set(OID_WLA_SITE_REPORT);
  std::vector<PortTraceEntry> trace = tb.card().trace();
  tb.card().setTrace(false);
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  size_t dataReads = size_t(std::count_if(trace.begin(), trace.end(), [](const PortTraceEntry& e) {
    return e.offset == card_port::kData && !e.write;
  }));
  EXPECT_EQ(dataReads, 3000u);
}

TEST_F(OidUtilityTest, ResetRestartsTheCardAndEndsTheUtilityScan) {
  ASSERT_EQ(Set(OID_WLA_SCAN, {0x64, 0x00}).status, NDIS_STATUS_SUCCESS);
  tb.run(10'000);
  unsigned starts = tb.card().startSequences();
  unsigned boots = tb.firmware().boots();

  RequestResult r = Set(OID_WLA_RESET);
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0);
  EXPECT_EQ(tb.adapter()->Disconnected, 1);
  EXPECT_EQ(tb.card().startSequences(), starts + 1);
  EXPECT_EQ(tb.firmware().boots(), boots + 1);
  tb.run(10'000);
  // The restart posts its own scan, the third of the run.
  EXPECT_EQ(Requests(req::kScan).size(), 3u);
  EXPECT_TRUE(tb.host().errorLog().empty()) << tb.host().errorLog().describe();
}

TEST_F(OidUtilityTest, ResetWhenTheCardDoesNotComeBackFails) {
  ASSERT_EQ(Set(OID_WLA_SCAN, {0x64, 0x00}).status, NDIS_STATUS_SUCCESS);
  tb.firmware().faults().neverReady = true;
  RequestResult r = Set(OID_WLA_RESET);
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(tb.adapter()->UtilityRequest, 0);
  EXPECT_EQ(tb.adapter()->Disconnected, 1);
  const std::vector<ErrorLogEntry>& log = tb.host().errorLog().entries();
  ASSERT_EQ(log.size(), 2u) << tb.host().errorLog().describe();
  EXPECT_EQ(log[0].code, kUnsupportedConfiguration);
  EXPECT_THAT(log[0].values, ElementsAre(0x0Cu));
  EXPECT_EQ(log[1].code, kUnsupportedConfiguration);
  EXPECT_THAT(log[1].values, ElementsAre(0x0Eu));
}

TEST_F(OidUtilityTest, RelayModeRestartsTheCardWithANetworkOfItsOwn) {
  RequestResult r = Set(OID_WLA_RELAY_MODE);
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  tb.run(10'000);
  EXPECT_EQ(tb.firmware().startModeByte(), std::optional<uint8_t>(0x42));
  EXPECT_EQ(Requests(req::kStart).size(), 1u);
  RequestResult config = Query(OID_WLA_GET_CONFIGURATION, 48);
  ASSERT_EQ(config.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(config.buffer[5], 10);
}

TEST_F(OidUtilityTest, RelayModeWhenTheCardDoesNotComeBackFails) {
  tb.firmware().faults().neverReady = true;
  RequestResult r = Set(OID_WLA_RELAY_MODE);
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(tb.adapter()->NetworkType, 10);
  EXPECT_EQ(tb.adapter()->Disconnected, 1);
}

TEST_F(OidUtilityTest, ConfigurationSetTouchesNoCardAndIsUsedAtTheNextRestart) {
  std::vector<uint8_t> record(48, 0);
  record[4] = 6;   // channel
  record[5] = 10;  // network type
  record[8] = 3;
  record[9] = 'n';
  record[10] = 'e';
  record[11] = 't';
  tb.card().setTrace(true);
  tb.card().clearTrace();
  ASSERT_EQ(Set(OID_WLA_SET_CONFIGURATION, record).status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(tb.card().trace().empty());
  tb.card().setTrace(false);

  ASSERT_EQ(Set(OID_WLA_RESET).status, NDIS_STATUS_SUCCESS);
  tb.run(10'000);
  std::vector<RequestRecord> starts = Requests(req::kStart);
  ASSERT_EQ(starts.size(), 1u);
  // The start request's SSID element at offset 12: id, length, SSID.
  EXPECT_THAT(std::vector<uint8_t>(starts[0].bytes.begin() + 12, starts[0].bytes.begin() + 17),
              ElementsAre(0x00, 0x03, 'n', 'e', 't'));
}

TEST_F(OidUtilityTest, BssTableIsReadFromTheCardBeforeTheLengthTest) {
  constexpr uint64_t kClock = 50'000'000;
  tb.firmware().setCardClock(kClock, true);
  const unsigned heads[5] = {0, 0, 1, 3, 3};
  for (uint8_t i = 0; i < 5; ++i) {
    fw::BssNode node;
    node.station = {0x02, 0xAA, 0x00, 0x00, 0x00, uint8_t(i + 1)};
    node.nodeWord = uint16_t(0x0100 + i);
    node.nodeByte = uint8_t(0x10 + i);
    node.lastHeard = kClock - 1000u * (i + 1) * 7;  // 7, 14, ... ms ago
    ASSERT_NE(tb.firmware().bssIndex().add(node, heads[i]), 0u);
  }

  RequestResult shortAnswer = Query(OID_WLA_BSS_TABLE, 3);
  EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortAnswer.bytesNeeded, 84u);
  EXPECT_EQ(shortAnswer.bytesDone, 0u);

  RequestResult r = Query(OID_WLA_BSS_TABLE, 84);
  ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.bytesDone, 84u);
  EXPECT_THAT(std::vector<uint8_t>(r.buffer.begin(), r.buffer.begin() + 4),
              ElementsAre(5, 0, 0, 0));
  for (uint8_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << int(i));
    const uint8_t* e = r.buffer.data() + 4 + 16 * i;
    EXPECT_THAT(std::vector<uint8_t>(e, e + 6), ElementsAre(0x02, 0xAA, 0, 0, 0, i + 1));
    uint32_t age = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24);
    EXPECT_EQ(age, 7u * (i + 1));
    EXPECT_EQ(e[12] | e[13] << 8, 0x0100 + i);
    EXPECT_EQ(e[14], 0x10 + i);
  }
}

}  // namespace
}  // namespace orvanwl::test
