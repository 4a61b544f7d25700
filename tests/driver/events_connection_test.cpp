// Connection handling: what each confirm and indication posts next and what
// it leaves in the record, as the card sees it (the requests in its queue).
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
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Separate bits of the capability field, so a description can carry both, as kEss | kIbss = 3 does
// in one row below.
constexpr uint16_t kEss = 1, kIbss = 2;

// Addresses differ only in the last byte, so a test can tell which network a table entry holds by
// looking at that one byte.
fw::MacAddress Bssid(uint8_t n) { return {0x00, 0x60, 0xB3, 0x00, 0x00, n}; }

fw::BssDescription Desc(uint8_t n, uint16_t capability, const std::string& ssid,
                        uint8_t channel = 6) {
  fw::BssDescription d;
  d.capability = capability;
  d.bssid = Bssid(n);
  d.ssid = fw::SsidElement::of(ssid);
  d.channel = channel;
  return d;
}

fw::EventBlock Scan(uint8_t n, uint16_t capability, const std::string& ssid) {
  return fw::event::scanConfirm(Desc(n, capability, ssid));
}

// An empty posted list is a real expectation: the event must lead to no request.
struct Step {
  fw::EventBlock event;
  std::vector<uint8_t> posted;  // request codes the event leads to, in order
};

void PrintTo(const Step& c, std::ostream* os) {
  // The event by its type (byte 2 of the block) and length; its bytes would bury the row.
  CaseText(os)
      .field("eventType", c.event.size() > 2 ? c.event[2] : 0)
      .field("eventBytes", c.event.size())
      .field("posted", c.posted);
}

struct Scenario {
  std::string name;
  // The rows show the effect: 0 takes kEss descriptions and goes through authentication and
  // association, 1 takes kIbss ones, and 1 and 2 count as connected right after the join confirm.
  // With 10 no description becomes a candidate.
  uint8_t networkType;
  std::string ssid;  // configured SSID ("" = any)
  uint8_t utility;   // UtilityRequest before the first step
  std::vector<Step> steps;
  uint8_t disconnected;  // Disconnected after the last step
  uint16_t candidates;   // CandidateCount after the last step
};

void PrintTo(const Scenario& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("networkType", c.networkType)
      .field("ssid", c.ssid)
      .field("utility", c.utility)
      .field("steps", c.steps)
      .field("disconnected", c.disconnected)
      .field("candidates", c.candidates);
}

// The name goes to gtest unchanged, so it must be unique in the table and hold only letters and
// digits, with no spaces.
std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

// Starts out disconnected with a station address in place, without running a scan. Tests set the
// configuration in the record directly, feed events through Deliver and then compare the posted
// requests and the record.
class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() {
    a->Disconnected = 1;
    std::memcpy(a->CurrentAddress, kStationA.data(), 6);
  }
  // Copies the SSID without a terminator and leaves the bytes behind it as they were, so
  // SsidLength alone says how much counts. An empty string sets the length to 0, which accepts any
  // network name. The string must fit the record's array.
  void Configure(uint8_t networkType, const std::string& ssid) {
    a->NetworkType = networkType;
    a->SsidLength = uint8_t(ssid.size());
    std::memcpy(a->Ssid, ssid.data(), ssid.size());
  }
  // The card delivers one event; returns the requests the driver posted.
  std::vector<PostedRequest> Deliver(const fw::EventBlock& event) {
    bare.postEvent(event);
    bare.drain();
    // Collected before the requests are finished, so the result holds just what this one event led
    // to.
    std::vector<PostedRequest> posted = bare.newRequests();
    // Plays the card completing the requests. The next drain can then take their blocks back, so a
    // scenario of many steps does not run out of them.
    bare.finishRequests();
    return posted;
  }
  // Delivers the event as well, so each call moves the connection on; calling it twice for one
  // event is not the same as reading a result twice.
  std::vector<uint8_t> Codes(const fw::EventBlock& event) {
    std::vector<uint8_t> codes;
    for (const PostedRequest& r : Deliver(event)) codes.push_back(r.code);
    return codes;
  }
  fw::MacAddress CurrentBssid() const {
    fw::MacAddress m;
    std::memcpy(m.data(), a->CurrentBssid, 6);
    return m;
  }

  // Must stay declared before the pointer below, which is initialized from it; members are built
  // in the order of declaration.
  BareAdapter bare;
  WLA_ADAPTER* a = bare.adapter();
};

// Adds the parameter to the plain fixture through WithParamInterface, so that the TEST_F cases can
// go on using the same fixture without one.
class ConnectionTableTest : public ConnectionTest,
                            public ::testing::WithParamInterface<Scenario> {};

// Runs the steps against one record, so each step starts from the state the step before it left.
// The two final checks look at the record after the last step only.
TEST_P(ConnectionTableTest, PostsTheNextRequestForEachEvent) {
  const Scenario& s = GetParam();
  Configure(s.networkType, s.ssid);
  a->UtilityRequest = s.utility;
  for (size_t i = 0; i < s.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // Not fatal, so a wrong step still lets the later ones run; the trace above tells them apart.
    EXPECT_THAT(Codes(s.steps[i].event), ElementsAreArray(s.steps[i].posted));
  }
  EXPECT_EQ(a->Disconnected, s.disconnected);
  EXPECT_EQ(a->CandidateCount, s.candidates);
}

// Blocks shared by many rows. For the join confirm the argument is the status: 0 is success, 1 a
// failure.
const fw::EventBlock kComplete = fw::event::scanComplete();
const fw::EventBlock kJoinOk = fw::event::joinConfirm(0);
const fw::EventBlock kJoinFail = fw::event::joinConfirm(1);
const fw::EventBlock kResyncDone = fw::event::resyncConfirm();

// Example of how a row runs: in FailedJoinsTryTheNextCandidateThenScan two descriptions are stored
// without a request, and the end of the scan posts a join for the first. The first failure posts a
// join for the second, and the second failure finds the list used up, so a new scan goes out and
// the count falls back to 0. A failed authentication or association takes the same way, but with a
// resync before the next join.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConnectionTableTest,
    ::testing::Values(
        Scenario{.name = "InfrastructureConnects",
                 .networkType = 0,
                 .ssid = "lab",
                 .utility = 0,
                 .steps = {{Scan(1, kEss, "lab"), {}},
                           {kComplete, {req::kJoin}},
                           {kJoinOk, {req::kAuthenticate}},
                           {fw::event::authenticateConfirm(0), {req::kAssociate}},
                           {fw::event::associateConfirm(0), {}}},
                 .disconnected = 0,
                 .candidates = 1},
        Scenario{.name = "FailedJoinsTryTheNextCandidateThenScan",
                 .networkType = 0,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{Scan(1, kEss, "x"), {}},
                           {Scan(2, kEss, "y"), {}},
                           {kComplete, {req::kJoin}},
                           {kJoinFail, {req::kJoin}},
                           {kJoinFail, {req::kScan}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "FailedAuthenticationResyncsThenTriesTheNext",
                 .networkType = 0,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{Scan(1, kEss, "x"), {}},
                           {Scan(2, kEss, "y"), {}},
                           {kComplete, {req::kJoin}},
                           {kJoinOk, {req::kAuthenticate}},
                           {fw::event::authenticateConfirm(1), {req::kResync}},
                           {kResyncDone, {req::kJoin}},
                           {kJoinOk, {req::kAuthenticate}},
                           {fw::event::authenticateConfirm(0), {req::kAssociate}},
                           {fw::event::associateConfirm(3), {req::kResync}},
                           {kResyncDone, {req::kScan}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "JoinWithoutAccessPointConnectsAtOnce",
                 .networkType = 2,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{Scan(1, kIbss, "x"), {}}, {kComplete, {req::kJoin}}, {kJoinOk, {}}},
                 .disconnected = 0,
                 .candidates = 1},
        Scenario{.name = "IndependentTakesOnlyIbssDescriptions",
                 .networkType = 1,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{Scan(1, kEss, "x"), {}},
                           {Scan(2, kIbss, "x"), {}},
                           {kComplete, {req::kJoin}},
                           {kJoinOk, {}}},
                 .disconnected = 0,
                 .candidates = 1},
        Scenario{.name = "OwnNetworkTakesNoCandidate",
                 .networkType = 10,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{Scan(1, kEss | kIbss, "x"), {}}, {kComplete, {req::kScan}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "StartConfirmConnects",
                 .networkType = 1,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{fw::event::startConfirm(0), {}}},
                 .disconnected = 0,
                 .candidates = 0},
        Scenario{.name = "FailedStartPostsNothing",
                 .networkType = 1,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{fw::event::startConfirm(1), {}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "DisconnectInInfrastructureResyncs",
                 .networkType = 0,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{fw::event::disconnect(fw::evt::kDisconnect), {req::kResync}},
                           {fw::event::disconnect(fw::evt::kDeauthenticated), {req::kResync}},
                           {fw::event::disconnect(fw::evt::kDisassociated), {req::kResync}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "DisconnectElsewhereIsIgnored",
                 .networkType = 1,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{fw::event::disconnect(fw::evt::kDisconnect), {}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "UtilityScanCompletionPostsNothing",
                 .networkType = 0,
                 .ssid = "",
                 .utility = req::kScan,
                 .steps = {{Scan(1, kEss, "x"), {}},
                           {kComplete, {}},
                           {kResyncDone, {}},
                           {kComplete, {req::kScan}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "SiteRequestResyncPostsSite",
                 .networkType = 0,
                 .ssid = "",
                 .utility = req::kSite,
                 .steps = {{kResyncDone, {req::kSite}}, {fw::event::siteConfirm(0, {}), {}}},
                 .disconnected = 1,
                 .candidates = 0},
        Scenario{.name = "UnknownScanResultDoesNothing",
                 .networkType = 0,
                 .ssid = "",
                 .utility = 0,
                 .steps = {{Scan(1, kEss, "x"), {}},
                           {fw::event::bare(fw::evt::kScanConfirm, 96), {}},
                           {[] {
                              // Called in place to get an ordinary scan-complete block in which
                              // just byte 4 is changed. Neither this block nor the bare one before
                              // it may post a request or touch the one candidate already stored.
                              fw::EventBlock b = fw::event::scanComplete();
                              b[4] = 3;
                              return b;
                            }(),
                            {}}},
                 .disconnected = 1,
                 .candidates = 1}),
    ScenarioName);

// Of five descriptions two remain: the first 0xA is taken, 0xB lacks kEss, 0x6 has the longer name
// "lab2", which shows that a matching prefix is not enough, the second 0xA is a repeat, and 0xD is
// taken. The table keeps them in the order they came.
TEST_F(ConnectionTest, CandidatesPassTheFilterInTheOrderReported) {
  Configure(0, "lab");
  Deliver(Scan(0xA, kEss, "lab"));
  Deliver(Scan(0xB, kIbss, "lab"));
  Deliver(Scan(0x6, kEss, "lab2"));
  Deliver(Scan(0xA, kEss, "lab"));
  Deliver(Scan(0xD, kEss, "lab"));
  EXPECT_EQ(a->CandidateCount, 2);
  // The BSSID lies 29 bytes into a stored candidate; the tests below use the same offset.
  EXPECT_EQ(std::memcmp(a->CandidateTable[0] + 29, Bssid(0xA).data(), 6), 0);
  EXPECT_EQ(std::memcmp(a->CandidateTable[1] + 29, Bssid(0xD).data(), 6), 0);
  std::vector<PostedRequest> posted = Deliver(kComplete);
  // Fatal, since the next check indexes the first request. One request also means that only the
  // first candidate is joined, not both.
  ASSERT_EQ(posted.size(), 1u);
  // The join carries the first 72 bytes of the description of A.
  auto desc = Desc(0xA, kEss, "lab").encode();
  EXPECT_EQ(Bytes(posted[0].bytes.begin() + 36, posted[0].bytes.begin() + 108),
            Bytes(desc.begin(), desc.begin() + 72));
}

// The SSIDs are 1 to 11 characters long, so none equals another, and an empty configured name lets
// them all match. The eleventh finds the table full and is dropped without replacing an older one.
TEST_F(ConnectionTest, AnySsidAndOnlyTheFirstTenCandidates) {
  Configure(0, "");
  for (uint8_t n = 1; n <= 11; ++n) Deliver(Scan(n, kEss, std::string(n, 'q')));
  EXPECT_EQ(a->CandidateCount, 10);
  // Index 9 is the tenth entry, and 29 + 5 is the last byte of its BSSID, which Bssid set to n =
  // 10.
  EXPECT_EQ(a->CandidateTable[9][29 + 5], 10);
}

// Capability 0 and a configured name that matches nothing would keep these descriptions out of the
// candidate table. They reach the site table all the same, so a utility scan does not apply the
// connection filter. Number 21 and the repeat of number 1 leave the count at 20.
TEST_F(ConnectionTest, UtilityScanFillsTheSiteTableWithTheFirstTwenty) {
  Configure(1, "nothing matches");
  a->UtilityRequest = req::kScan;
  for (uint8_t n = 1; n <= 21; ++n) Deliver(Scan(n, 0, "s"));
  Deliver(Scan(1, 0, "s"));
  EXPECT_EQ(a->SiteCount, 20);
  EXPECT_EQ(a->CandidateCount, 0);
  EXPECT_EQ(a->SiteTable[19][29 + 5], 20);
}

// The two reports use different patterns, so a failed confirm that overwrote the stored one would
// show. The utility request is cleared in both cases, or the failed one would stay pending.
TEST_F(ConnectionTest, SiteConfirmKeepsTheReportOnlyOnSuccess) {
  a->UtilityRequest = req::kSite;
  Bytes report = Pattern(101, 1);
  Deliver(fw::event::siteConfirm(0, report));
  EXPECT_EQ(Bytes(a->SiteReport, a->SiteReport + 101), report);
  EXPECT_EQ(a->UtilityRequest, 0);
  // Set again because the first confirm cleared it.
  a->UtilityRequest = req::kSite;
  Deliver(fw::event::siteConfirm(1, Pattern(101, 9)));
  EXPECT_EQ(Bytes(a->SiteReport, a->SiteReport + 101), report);
  EXPECT_EQ(a->UtilityRequest, 0);
}

// Follows ScanAttempts through its whole life. Completions 1 to 8 without a candidate each post
// another scan; from the ninth on a start is posted instead, and the count goes on rising. It
// returns to 0 when a resync runs off the end of a list that held a candidate.
TEST_F(ConnectionTest, FruitlessScansStartANetworkUntilAResyncClearsTheCount) {
  Configure(1, "");
  for (int i = 1; i <= 8; ++i) EXPECT_THAT(Codes(kComplete), ElementsAre(req::kScan)) << i;
  EXPECT_THAT(Codes(kComplete), ElementsAre(req::kStart));
  EXPECT_THAT(Codes(kComplete), ElementsAre(req::kStart)) << "the count is not cleared by a start";
  // A resync whose next index runs past an empty list posts nothing.
  EXPECT_THAT(Codes(kResyncDone), IsEmpty());
  // Eight scans and two starts make 10; the resync on the empty list neither adds to the count nor
  // clears it.
  EXPECT_EQ(a->ScanAttempts, 10);
  // One candidate joined; the resync after it reaches the end of the list.
  Deliver(Scan(1, kIbss, "x"));
  EXPECT_THAT(Codes(kComplete), ElementsAre(req::kJoin));
  EXPECT_THAT(Codes(kResyncDone), ElementsAre(req::kScan));
  EXPECT_EQ(a->ScanAttempts, 0);
  EXPECT_THAT(Codes(kComplete), ElementsAre(req::kScan));
  // The first fruitless scan after the clearing counts as 1, so the full run of eight scans is
  // available again.
  EXPECT_EQ(a->ScanAttempts, 1);
}

TEST_F(ConnectionTest, JoinTakesTheCandidateAsTheCurrentNetwork) {
  Configure(2, "");
  // A filler that cannot be mistaken for a cleared field, so the bytes the join leaves alone can
  // be recognized.
  std::memset(a->CurrentSsidElement, 0xAA, sizeof(a->CurrentSsidElement));
  Deliver(fw::event::scanConfirm(Desc(7, kEss, "net", 11)));
  Deliver(kComplete);
  Deliver(kJoinOk);
  EXPECT_EQ(CurrentBssid(), Bssid(7));
  EXPECT_EQ(a->CurrentChannel, 11);
  // Element id 0, length 3, then the letters of "net".
  EXPECT_EQ(Bytes(a->CurrentSsidElement, a->CurrentSsidElement + 5),
            (Bytes{0x00, 0x03, 0x6E, 0x65, 0x74}));
  // Only length + 2 = 5 bytes are copied. The other 29 of the 34 keep the filler, so readers of
  // the element must go by its length byte.
  EXPECT_EQ(Bytes(a->CurrentSsidElement + 5, a->CurrentSsidElement + 34), Bytes(29, 0xAA));
}

// The length byte comes from the air and may claim more than the 32 bytes an SSID can have. The
// copy has to stop at the 34 bytes of the element, whatever the byte says; RegDomain, NetworkType
// and LLCType hold known values to show that nothing spills over them.
TEST_F(ConnectionTest, AnSsidLengthAbove32IsCutAtTheElement) {
  Configure(2, "");
  a->RegDomain = 0x30;
  a->LLCType = 1;
  fw::EventBlock scan = Scan(3, kEss, "");
  scan[36] = 200;  // the description's SSID length byte
  // Bytes 37 to 68 are the 32 SSID bytes that follow the length byte.
  for (int i = 37; i < 69; ++i) scan[size_t(i)] = 0x5A;
  Deliver(scan);
  Deliver(kComplete);
  Deliver(kJoinOk);
  // The length is stored as received, not reduced to 32, so code that reads the element has to
  // apply the limit itself.
  EXPECT_EQ(a->CurrentSsidElement[1], 200);
  EXPECT_EQ(Bytes(a->CurrentSsidElement + 2, a->CurrentSsidElement + 34), Bytes(32, 0x5A));
  EXPECT_EQ(a->RegDomain, 0x30);
  EXPECT_EQ(a->NetworkType, 2);
  EXPECT_EQ(a->LLCType, 1);
}

// Type 0 would go on to authenticate and type 2 would connect at once. With an empty candidate
// list neither may happen, and the 0x11 filler shows that no BSSID was copied from an unused
// entry.
TEST_F(ConnectionTest, AJoinConfirmWithoutACandidateChangesNothing) {
  for (uint8_t type : {uint8_t(0), uint8_t(2)}) {
    Configure(type, "");
    std::memset(a->CurrentBssid, 0x11, 6);
    EXPECT_THAT(Codes(kJoinOk), IsEmpty());
    EXPECT_EQ(a->Disconnected, 1) << int(type);
    EXPECT_EQ(a->CurrentBssid[0], 0x11);
  }
}

// Connects to the first of two candidates, then loses it. The disconnect clears the current BSSID
// and SSID element but keeps the candidate list and the place in it, so the resync goes on with
// the second candidate instead of scanning again.
TEST_F(ConnectionTest, DisconnectForgetsTheNetworkAndResyncMovesOn) {
  Configure(0, "");
  Deliver(Scan(1, kEss, "a"));
  Deliver(Scan(2, kEss, "b"));
  Deliver(kComplete);
  Deliver(kJoinOk);
  Deliver(fw::event::authenticateConfirm(0));
  Deliver(fw::event::associateConfirm(0));
  ASSERT_EQ(a->Disconnected, 0);
  EXPECT_THAT(Codes(fw::event::disconnect()), ElementsAre(req::kResync));
  EXPECT_EQ(a->Disconnected, 1);
  EXPECT_EQ(Bytes(a->CurrentBssid, a->CurrentBssid + 6), Bytes(6, 0));
  EXPECT_EQ(Bytes(a->CurrentSsidElement, a->CurrentSsidElement + 34), Bytes(34, 0));
  std::vector<PostedRequest> next = Deliver(kResyncDone);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].code, req::kJoin);
  fw::MacAddress second = Bssid(2);
  // The description starts at byte 36 of the join request and its BSSID 7 bytes further on, so
  // bytes 43 to 48 name the network being joined.
  EXPECT_EQ(Bytes(next[0].bytes.begin() + 43, next[0].bytes.begin() + 49),
            Bytes(second.begin(), second.end()));
  // The station is still disconnected here, yet another disconnect posts a resync too. That resync
  // finds no third candidate, which leads to a scan.
  EXPECT_THAT(Codes(fw::event::disconnect()), ElementsAre(req::kResync));
  EXPECT_THAT(Codes(kResyncDone), ElementsAre(req::kScan)) << "the list was used up";
}

// A follow-up request that cannot be posted is called 3000 times (each call
// checks the queue slot: one window read of four port accesses) and then
// dropped.
TEST_F(ConnectionTest, AFollowUpIsTried3000TimesThenDropped) {
  // Returns the port accesses of one drain that handles a successful join confirm while the
  // request queue is full.
  auto accessesFor = [&](uint8_t type) {
    Configure(type, "");
    // The helper runs twice on one record, and the first run leaves it connected with a candidate
    // stored, so both are put back.
    a->Disconnected = 1;
    a->CandidateCount = 0;
    Deliver(Scan(1, kEss, "a"));
    a->CandidateIndex = 0;
    bare.postEvent(kJoinOk);
    bare.fillRequestQueue();
    // Read after the queue was filled and the event posted, so only the accesses of the drain are
    // counted.
    uint64_t before = bare.tb.bus.portAccesses();
    bare.drain();
    uint64_t used = bare.tb.bus.portAccesses() - before;
    EXPECT_THAT(bare.newRequests(), IsEmpty());
    bare.unfillRequestQueue();
    return used;
  };
  // Type 2 connects without a further request, which gives the base cost. Type 0 has the same cost
  // plus the authentication attempts, so the difference is 3000 * 4 = 12000 accesses. Type 0 must
  // run last, because the check of Disconnected below is about the run in which the request was
  // dropped.
  uint64_t withoutFollowUp = accessesFor(2);
  uint64_t withAuthentication = accessesFor(0);
  EXPECT_EQ(withAuthentication - withoutFollowUp, 3000u * 4u);
  EXPECT_EQ(a->Disconnected, 1);
  EXPECT_THAT(bare.newRequests(), IsEmpty()) << "nothing is posted later either";
}

// A follow-up request that could not be posted is posted again by the next
// hang check, by the same rule, and then not again: nothing else would move
// the connection on.
struct DroppedFollowUp {
  std::string name;
  uint8_t networkType;
  uint8_t utility;                     // UtilityRequest before the events
  std::vector<fw::EventBlock> before;  // delivered with room on the card
  fw::EventBlock dropped;              // delivered with the request queue full
  uint8_t retried;                     // the request the hang check posts
};

// The name is enough to identify a row; the event blocks would print as long runs of bytes.
void PrintTo(const DroppedFollowUp& c, std::ostream* os) { *os << c.name; }

class DroppedFollowUpTest : public ConnectionTest,
                            public ::testing::WithParamInterface<DroppedFollowUp> {};

TEST_P(DroppedFollowUpTest, TheNextHangCheckPostsItOnce) {
  const DroppedFollowUp& c = GetParam();
  Configure(c.networkType, "");
  a->UtilityRequest = c.utility;
  for (const fw::EventBlock& e : c.before) Deliver(e);
  // The event is queued first and the request queue filled after it, so the drain meets the event
  // at a moment when its follow-up has no room.
  bare.postEvent(c.dropped);
  bare.fillRequestQueue();
  bare.drain();
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  bare.unfillRequestQueue();
  // There is room again, but a drain alone does not repeat the request. This separates the retry
  // in the hang check from ordinary event handling.
  bare.drain();
  EXPECT_THAT(bare.newRequests(), IsEmpty()) << "no event posts it";

  // False tells NDIS that no reset is wanted: a request that was dropped is repeated and not
  // treated as a hung card.
  EXPECT_FALSE(bare.host().callCheckForHang(bare.id()));
  std::vector<uint8_t> codes;
  for (const PostedRequest& r : bare.newRequests()) codes.push_back(r.code);
  EXPECT_THAT(codes, ElementsAre(c.retried));
  bare.finishRequests();
  // The first check used up the pending request. A second post would repeat a step that the card
  // has already been given.
  EXPECT_FALSE(bare.host().callCheckForHang(bare.id()));
  EXPECT_THAT(bare.newRequests(), IsEmpty()) << "posted once";
}

// The events that take a station of network type 0 from a scan to a finished association. They fit
// no other type, since types 1 and 2 skip the last two steps.
const std::vector<fw::EventBlock> kConnected = {
    Scan(1, kEss, "a"), fw::event::scanComplete(), fw::event::joinConfirm(0),
    fw::event::authenticateConfirm(0), fw::event::associateConfirm(0)};

// Each row stops the connection at a different step. An empty list of earlier events means the
// step is reached from the fresh fixture: a scan that ends without a candidate would post another
// scan, that post fails, and the hang check must send kScan.
INSTANTIATE_TEST_SUITE_P(
    Rows, DroppedFollowUpTest,
    ::testing::Values(
        DroppedFollowUp{"resync after a disconnect", 0, 0, kConnected, fw::event::disconnect(),
                        req::kResync},
        DroppedFollowUp{"association after the authentication",
                        0,
                        0,
                        {Scan(1, kEss, "a"), fw::event::scanComplete(), fw::event::joinConfirm(0)},
                        fw::event::authenticateConfirm(0),
                        req::kAssociate},
        DroppedFollowUp{
            "scan after a fruitless scan", 0, 0, {}, fw::event::scanComplete(), req::kScan},
        DroppedFollowUp{
            "site request after the resync", 0, 0x2D, {}, fw::event::resyncConfirm(), req::kSite}),
    NamedBy<&DroppedFollowUp::name>());

// The resync for the disconnect is dropped and would be due at the next hang check. The
// association confirm that arrives first makes it obsolete, and posting it anyway would break the
// new connection.
TEST_F(ConnectionTest, AFollowUpNotPostedIsForgottenOnceConnected) {
  Configure(0, "");
  for (const fw::EventBlock& e : kConnected) Deliver(e);
  bare.postEvent(fw::event::disconnect());
  bare.fillRequestQueue();
  bare.drain();
  bare.unfillRequestQueue();
  EXPECT_THAT(bare.newRequests(), IsEmpty());
  Deliver(fw::event::associateConfirm(0));  // connected again after all
  ASSERT_EQ(a->Disconnected, 0);
  EXPECT_FALSE(bare.host().callCheckForHang(bare.id()));
  EXPECT_THAT(bare.newRequests(), IsEmpty()) << "no resync of a connected station";
}

// With no room for any request, the join for the first candidate fails, then the one for the
// second, and the scan that follows cannot be posted either. All of this happens within the one
// drain, which must end and not go round the list again.
TEST_F(ConnectionTest, JoinsThatCannotBePostedMoveToTheNextCandidateThenToTheScan) {
  Configure(0, "");
  Deliver(Scan(1, kEss, "a"));
  Deliver(Scan(2, kEss, "b"));
  bare.postEvent(kComplete);
  bare.fillRequestQueue();
  bare.drain();
  EXPECT_EQ(a->CandidateIndex, 0) << "the scan dropped the list";
  EXPECT_EQ(a->CandidateCount, 0);
  bare.unfillRequestQueue();
  // Making room does not post anything by itself.
  EXPECT_THAT(bare.newRequests(), IsEmpty());
}

}  // namespace
}  // namespace orvanwl::test::evtest
