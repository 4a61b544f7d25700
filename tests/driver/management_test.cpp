// The eight management requests: their blocks byte for byte, their record
// updates, and their failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/driver/core_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "tests/support/requests.h"

namespace orvanwl::test::core {
namespace {

// Starts each test from the same record values, so a test sets only the fields it is about. With
// these values a start request carries channel 3 and an ATIM window of 10, and the default SSID
// element.
class ManagementTest : public HeldCardTest {
 protected:
  void SetUp() override {
    HeldCardTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // lines below could write through an adapter pointer that was never set.
    if (HasFatalFailure()) return;
    a->FirmwareRevision = 0x0102;
    a->RegDomain = 0x10;
    a->DefaultChannel = 3;
    a->NetworkType = 0;
    a->LLCType = 1;
    a->SsidElementId = 0;
    a->SsidLength = 0;
  }
  // The block posted in the first request entry.
  std::vector<uint8_t> Posted(size_t length) { return PostedBlock(kRequestQueue, length); }
  // 34 bytes are the id, the length and room for the longest SSID, 32 bytes.
  std::vector<uint8_t> CurrentSsidElement() const {
    return std::vector<uint8_t>(a->CurrentSsidElement, a->CurrentSsidElement + 34);
  }
};

// Stores low byte first, so 100 becomes 0x64, 0x00. Writing single bytes also allows odd offsets
// such as 79; the caller must ensure that at + 1 lies inside the block.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// Builds the expected start request independently of the driver, so that a comparison covers all
// 82 bytes. Bytes not set here must be zero in the posted block too, including the unused tail of
// the SSID element.
std::vector<uint8_t> ExpectedStart(uint8_t bssType, uint16_t beacon,
                                   const std::vector<uint8_t>& ssidElement, uint8_t channel,
                                   uint16_t atim) {
  std::vector<uint8_t> b(82, 0);
  b[2] = req::kStart;
  b[3] = bssType;
  Put16(b, 4, beacon);
  Put16(b, 6, 1);
  Put16(b, 8, 8);
  Put16(b, 10, 2);
  // The element has the 34 bytes from 12 to 45. A longer one would run into the rates at 46.
  std::copy(ssidElement.begin(), ssidElement.end(), b.begin() + 12);
  // The same four-byte rates element appears twice, ten bytes apart; the six bytes after each copy
  // stay zero.
  for (size_t at : {46u, 56u}) {
    b[at] = 1;
    b[at + 1] = 2;
    b[at + 2] = 0x82;
    b[at + 3] = 0x84;
  }
  b[74] = 3;
  b[75] = 1;
  b[76] = channel;
  b[77] = 6;
  b[78] = 2;
  Put16(b, 79, atim);
  return b;
}

const std::vector<uint8_t> kDefaultElement =
    Bytes({0x00, 0x07, 0x64, 0x65, 0x66, 0x61, 0x75, 0x6C, 0x74});

// An SsidLength of 0 selects the built-in element. The station then acts as founder of the
// network, so its own address becomes the BSSID and the sent element and channel are stored as
// current.
TEST_F(ManagementTest, StartWithoutSsidSendsDefaultAndTakesOverTheNetwork) {
  a->NetworkType = 10;
  ASSERT_TRUE(MgmtStart(a));
  EXPECT_EQ(Posted(82), ExpectedStart(0, 100, kDefaultElement, 3, 10));
  std::vector<uint8_t> kept = CurrentSsidElement();
  // Nine bytes are the id, the length and the 7 name bytes; what follows them in the field is not
  // part of this test.
  EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.begin() + 9), kDefaultElement);
  EXPECT_EQ(std::vector<uint8_t>(a->CurrentBssid, a->CurrentBssid + 6),
            std::vector<uint8_t>(a->CurrentAddress, a->CurrentAddress + 6));
  EXPECT_EQ(a->CurrentChannel, 3);
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks - 1);
}

TEST_F(ManagementTest, StartWithAnSsidSendsTheConfiguredElement) {
  a->NetworkType = 10;
  a->SsidLength = 3;
  std::memcpy(a->Ssid, "net", 3);
  // Fills the field with a marker so that the check of byte 5 shows where copying stopped: 2 + 3
  // bytes are written and the sixth still holds 0x77.
  std::memset(a->CurrentSsidElement, 0x77, sizeof(a->CurrentSsidElement));
  ASSERT_TRUE(MgmtStart(a));
  EXPECT_EQ(Posted(82), ExpectedStart(0, 100, Bytes({0, 3, 'n', 'e', 't'}), 3, 10));
  std::vector<uint8_t> kept = CurrentSsidElement();
  EXPECT_EQ(std::vector<uint8_t>(kept.begin(), kept.begin() + 6),
            Bytes({0, 3, 'n', 'e', 't', 0x77}))
      << "only id, length and the SSID bytes are kept";
}

// The length must be limited before it is used for copying. The name starts at byte 14 of the
// block, so 32 bytes end just before the rates at 46, while 200 would overwrite them and run past
// the 82-byte block.
TEST_F(ManagementTest, StartCutsAnSsidLengthAbove32) {
  a->NetworkType = 10;
  a->SsidLength = 200;
  std::memset(a->Ssid, 's', 32);
  // Kept to detect a copy that runs beyond the 34 bytes of CurrentSsidElement in the record.
  uint8_t domain = a->RegDomain;
  ASSERT_TRUE(MgmtStart(a));
  std::vector<uint8_t> block = Posted(82);
  EXPECT_EQ(block[13], 32);
  EXPECT_EQ(block[46], 1) << "the rates element is where it belongs";
  EXPECT_EQ(a->CurrentSsidElement[1], 32);
  EXPECT_EQ(a->CurrentSsidElement[33], 's');
  EXPECT_EQ(a->RegDomain, domain) << "nothing past CurrentSsidElement is written";
}

// Inputs and expected bytes for the choice of BSS type and beacon period, which depends on the
// network type and, for type 1, on the LLC type as well.
struct StartTypeCase {
  uint8_t networkType, llcType, bssType;
  uint16_t beacon;
};

void PrintTo(const StartTypeCase& c, std::ostream* os) {
  CaseText(os)
      .field("networkType", c.networkType)
      .field("llcType", c.llcType)
      .field("bssType", c.bssType)
      .field("beacon", c.beacon);
}

class StartTypes : public ManagementTest, public ::testing::WithParamInterface<StartTypeCase> {};

TEST_P(StartTypes, BssTypeAndBeaconPeriod) {
  const StartTypeCase& c = GetParam();
  a->NetworkType = c.networkType;
  a->LLCType = c.llcType;
  ASSERT_TRUE(MgmtStart(a));
  std::vector<uint8_t> block = Posted(82);
  EXPECT_EQ(block[3], c.bssType);
  // The shift binds tighter than the OR, so this joins the two bytes low first: 0x90 and 0x01 give
  // 400.
  EXPECT_EQ(block[4] | block[5] << 8, c.beacon);
}

// Network type 10 gives BSS type 0 and period 100 with either LLC type. Types 0 and 1 give BSS
// type 1, and there the period is 400, except for type 1 with LLC type 2, which gets 100.
INSTANTIATE_TEST_SUITE_P(
    Types, StartTypes,
    ::testing::Values(StartTypeCase{.networkType = 10, .llcType = 1, .bssType = 0, .beacon = 100},
                      StartTypeCase{.networkType = 10, .llcType = 0, .bssType = 0, .beacon = 100},
                      StartTypeCase{.networkType = 1, .llcType = 2, .bssType = 1, .beacon = 100},
                      StartTypeCase{.networkType = 1, .llcType = 0, .bssType = 1, .beacon = 400},
                      StartTypeCase{.networkType = 0, .llcType = 1, .bssType = 1, .beacon = 400}),
    [](const auto& info) {
      // Both inputs go into the name, since types 10 and 1 each occur twice and test names must be
      // unique.
      return test::NumberName("NetworkType", info.param.networkType) +
             test::NumberName("Llc", info.param.llcType);
    });

// The before value is CurrentChannel ahead of the start; it matters for domains the driver does
// not know, where it is sent unchanged.
struct ChannelCase {
  uint8_t regDomain, defaultChannel, before, sent;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
  CaseText(os)
      .field("regDomain", c.regDomain)
      .field("defaultChannel", c.defaultChannel)
      .field("before", c.before)
      .field("sent", c.sent);
}

class StartChannels : public ManagementTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(StartChannels, ChannelByRegulatoryDomain) {
  const ChannelCase& c = GetParam();
  a->RegDomain = c.regDomain;
  a->DefaultChannel = c.defaultChannel;
  a->CurrentChannel = c.before;
  ASSERT_TRUE(MgmtStart(a));
  EXPECT_EQ(Posted(82)[76], c.sent);
  // The record must follow the channel really sent, not the configured one, when the two differ.
  EXPECT_EQ(a->CurrentChannel, c.sent);
}

// A configured channel is kept if the domain allows it and otherwise replaced by the domain's
// fallback. Domain 0x10 keeps 11 but turns 13 and 0 into 1; 0x31 and 0x32 fall back to 10; 0x40
// sends 14 whatever is configured. In domains 0x50 and 0x00 the configured channel is ignored and
// the previous one goes out, even if it is 0.
INSTANTIATE_TEST_SUITE_P(
    Domains, StartChannels,
    ::testing::Values(ChannelCase{.regDomain = 0x10, .defaultChannel = 11, .before = 0, .sent = 11},
                      ChannelCase{.regDomain = 0x10, .defaultChannel = 13, .before = 0, .sent = 1},
                      ChannelCase{.regDomain = 0x10, .defaultChannel = 0, .before = 5, .sent = 1},
                      ChannelCase{.regDomain = 0x20, .defaultChannel = 1, .before = 0, .sent = 1},
                      ChannelCase{.regDomain = 0x20, .defaultChannel = 12, .before = 0, .sent = 1},
                      ChannelCase{.regDomain = 0x30, .defaultChannel = 13, .before = 0, .sent = 13},
                      ChannelCase{.regDomain = 0x30, .defaultChannel = 14, .before = 0, .sent = 1},
                      ChannelCase{.regDomain = 0x31, .defaultChannel = 3, .before = 0, .sent = 10},
                      ChannelCase{.regDomain = 0x31, .defaultChannel = 11, .before = 0, .sent = 11},
                      ChannelCase{.regDomain = 0x32, .defaultChannel = 13, .before = 0, .sent = 13},
                      ChannelCase{.regDomain = 0x32, .defaultChannel = 9, .before = 0, .sent = 10},
                      ChannelCase{.regDomain = 0x40, .defaultChannel = 3, .before = 0, .sent = 14},
                      ChannelCase{.regDomain = 0x40, .defaultChannel = 14, .before = 0, .sent = 14},
                      ChannelCase{.regDomain = 0x50, .defaultChannel = 3, .before = 7, .sent = 7},
                      ChannelCase{.regDomain = 0x00, .defaultChannel = 3, .before = 0, .sent = 0}),
    [](const auto& info) {
      return test::HexName("Domain", info.param.regDomain) +
             test::NumberName("Channel", info.param.defaultChannel) +
             test::NumberName("Before", info.param.before);
    });

// A candidate record whose description carries `capability` and `atim`.
std::vector<uint8_t> Candidate(uint16_t capability, uint16_t atim) {
  std::vector<uint8_t> r(96);
  // Gives each byte its own value, 0x80 up to 0xDF, so a copy from a wrong offset cannot match by
  // chance.
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(0x80 + i);
  Put16(r, 26, capability);
  Put16(r, 82, atim);
  return r;
}

// Pairs a firmware revision and a candidate's window with the windows expected in a start and in a
// join block.
struct AtimCase {
  uint16_t revision, candidateAtim, startAtim, joinAtim;
};

void PrintTo(const AtimCase& c, std::ostream* os) {
  CaseText(os)
      .field("revision", c.revision)
      .field("candidateAtim", c.candidateAtim)
      .field("startAtim", c.startAtim)
      .field("joinAtim", c.joinAtim);
}

class AtimWindow : public ManagementTest, public ::testing::WithParamInterface<AtimCase> {};

TEST_P(AtimWindow, StartAndJoinByFirmwareRevision) {
  const AtimCase& c = GetParam();
  a->FirmwareRevision = c.revision;
  ASSERT_TRUE(MgmtStart(a));
  std::vector<uint8_t> start = Posted(82);
  EXPECT_EQ(start[79] | start[80] << 8, c.startAtim);

  // Posted reads the first request entry, so the queue is laid out anew; otherwise the join would
  // sit in the second entry and the start block would be read again.
  Layout(kPoolBlocks);
  std::vector<uint8_t> candidate = Candidate(0x0021, c.candidateAtim);
  ASSERT_TRUE(MgmtJoin(a, candidate.data()));
  std::vector<uint8_t> join = Posted(108);
  // Offset 96 is where the candidate's window at 82 lands, as the join copies from 22 to 36: 82 -
  // 22 + 36 = 96.
  EXPECT_EQ(join[96] | join[97] << 8, c.joinAtim);
}

// The low byte of the revision decides. With 0x02 a start sends 10 and a join raises smaller
// windows to 10, so 4 becomes 10 but 20 stays. The other revisions send 0 in a start and pass the
// candidate's window on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Revisions, AtimWindow,
    ::testing::Values(
        AtimCase{.revision = 0x0102, .candidateAtim = 4, .startAtim = 10, .joinAtim = 10},
        AtimCase{.revision = 0x0102, .candidateAtim = 20, .startAtim = 10, .joinAtim = 20},
        AtimCase{.revision = 0x0002, .candidateAtim = 9, .startAtim = 10, .joinAtim = 10},
        AtimCase{.revision = 0x0202, .candidateAtim = 10, .startAtim = 10, .joinAtim = 10},
        AtimCase{.revision = 0x0103, .candidateAtim = 4, .startAtim = 0, .joinAtim = 4},
        AtimCase{.revision = 0x0000, .candidateAtim = 0, .startAtim = 0, .joinAtim = 0}),
    [](const auto& info) {
      return test::HexName("Revision", info.param.revision, 4) +
             test::NumberName("Atim", info.param.candidateAtim);
    });

TEST_F(ManagementTest, JoinCopiesTheDescriptionAndItsCapabilityGoesToTheAssociation) {
  // With this revision the window of 4 is not raised to 10, so the description can be compared as
  // an exact copy.
  a->FirmwareRevision = 0x0103;
  std::vector<uint8_t> candidate = Candidate(0x0431, 4);
  ASSERT_TRUE(MgmtJoin(a, candidate.data()));
  std::vector<uint8_t> expected(108, 0);
  expected[2] = req::kJoin;
  Put16(expected, 16, 10);
  // The 72 bytes from 22 to 93 fill the block from 36 to its end at 108. The candidate's first 22
  // and last 2 bytes are not sent.
  std::copy(candidate.begin() + 22, candidate.begin() + 94, expected.begin() + 36);
  EXPECT_EQ(Posted(108), expected);
  // The association request has no candidate to read from, so the join must save the capability;
  // it reappears below as 0x31, 0x04.
  EXPECT_EQ(a->JoinCapability, 0x0431);

  const uint8_t bssid[6] = {0x00, 0x40, 0x96, 0x11, 0x22, 0x33};
  std::memcpy(a->CurrentBssid, bssid, 6);
  Layout(kPoolBlocks);
  ASSERT_TRUE(MgmtAssociation(a));
  EXPECT_EQ(Posted(16), Bytes({0x00, 0x00, 0x20, 0x00, 0xE8, 0x03, 0x31, 0x04, 0x05, 0x00, 0x00,
                               0x40, 0x96, 0x11, 0x22, 0x33}));
}

// Type 0 scans with 0 in byte 3, types 1 and 10 with 1. The counters are set to nonzero values in
// each round so that the reset to 0 is visible.
TEST_F(ManagementTest, ScanBlockAndItDropsEarlierResults) {
  for (uint8_t type : {0, 1, 10}) {
    Layout(kPoolBlocks);
    a->NetworkType = type;
    a->SiteCount = 4;
    a->CandidateCount = 3;
    a->CandidateIndex = 2;
    ASSERT_TRUE(MgmtScan(a, 100));
    std::vector<uint8_t> expected(66, 0);
    expected[2] = req::kScan;
    expected[3] = type == 0 ? 0 : 1;
    Put16(expected, 4, 16);
    Put16(expected, 6, 100);
    Put16(expected, 8, 100);
    EXPECT_EQ(Posted(66), expected) << int(type);
    EXPECT_EQ(a->SiteCount, 0);
    EXPECT_EQ(a->CandidateCount, 0);
    EXPECT_EQ(a->CandidateIndex, 0);
  }
}

// Fixes the order inside the scan: the old results are dropped before the queue is examined, so
// they are gone even if no request can be posted.
TEST_F(ManagementTest, ScanClearsTheCandidatesEvenWhenTheQueueIsFull) {
  tb.card().writeRam(kRequestQueue + 3, Bytes({0x00}));
  a->CandidateCount = 5;
  EXPECT_FALSE(MgmtScan(a, 100));
  EXPECT_EQ(a->CandidateCount, 0);
}

// The counterpart to the full queue: the scratch allocation comes before the reset, so when it
// fails the candidates, the pool and the queue position all stay as they were.
TEST_F(ManagementTest, ScanWithoutScratchChangesNothing) {
  a->CandidateCount = 5;
  tb.host().memory().failNth(1);
  EXPECT_FALSE(MgmtScan(a, 100));
  EXPECT_EQ(a->CandidateCount, 5);
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
}

TEST_F(ManagementTest, AuthenticateDeauthenticateResyncAndSiteBlocks) {
  const uint8_t bssid[6] = {0x00, 0x40, 0x96, 0xAA, 0xBB, 0xCC};
  std::memcpy(a->CurrentBssid, bssid, 6);
  ASSERT_TRUE(MgmtAuthetication(a));
  EXPECT_EQ(Posted(14), Bytes({0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x40, 0x96,
                               0xAA, 0xBB, 0xCC}));
  Layout(kPoolBlocks);
  ASSERT_TRUE(MgmtResync(a));
  EXPECT_EQ(Posted(4), Bytes({0x00, 0x00, 0x2C, 0x00}));
  Layout(kPoolBlocks);
  ASSERT_TRUE(MgmtSite(a));
  EXPECT_EQ(Posted(4), Bytes({0x00, 0x00, 0x2D, 0x00}));
  Layout(kPoolBlocks);
  // Deauthentication is posted even with a BSSID of zeros; the driver does not treat that as a
  // reason to refuse.
  std::memset(a->CurrentBssid, 0, 6);
  ASSERT_TRUE(MgmtDeauthetication(a));
  EXPECT_EQ(Posted(12), Bytes({0x00, 0x00, 0x22, 0x00, 0x08, 0x00, 0, 0, 0, 0, 0, 0}));
}

// One function that posts a request, so that the shared rules for queue, pool and scratch memory
// are tested the same way for each. The scratch flag tells whether it builds its block in
// allocated host memory first.
struct Producer {
  const char* name;
  std::function<bool(WLA_ADAPTER*)> post;
  bool scratch;
};

void PrintTo(const Producer& c, std::ostream* os) {
  CaseText(os).field("name", c.name).field("post", c.post).field("scratch", c.scratch);
}

// Lives at namespace scope because the join lambda captures nothing and reads it only when a test
// runs.
const std::vector<uint8_t> kCandidate = Candidate(0x0001, 0);

// The MIB read is not a management request, but it is held to the same rules for queue entries and
// pool blocks. A new request function should get a row here.
const Producer kProducers[] = {
    {.name = "start", .post = [](WLA_ADAPTER* a) { return MgmtStart(a); }, .scratch = true},
    {.name = "scan", .post = [](WLA_ADAPTER* a) { return MgmtScan(a, 100); }, .scratch = true},
    {.name = "join",
     .post = [](WLA_ADAPTER* a) { return MgmtJoin(a, kCandidate.data()); },
     .scratch = true},
    {.name = "site", .post = [](WLA_ADAPTER* a) { return MgmtSite(a); }, .scratch = true},
    {.name = "authenticate",
     .post = [](WLA_ADAPTER* a) { return MgmtAuthetication(a); },
     .scratch = false},
    {.name = "associate",
     .post = [](WLA_ADAPTER* a) { return MgmtAssociation(a); },
     .scratch = false},
    {.name = "deauthenticate",
     .post = [](WLA_ADAPTER* a) { return MgmtDeauthetication(a); },
     .scratch = false},
    {.name = "resync", .post = [](WLA_ADAPTER* a) { return MgmtResync(a); }, .scratch = false},
    {.name = "mib get",
     .post = [](WLA_ADAPTER* a) { return CardGetMib(a, 0x2B); },
     .scratch = false},
};

class Producers : public ManagementTest, public ::testing::WithParamInterface<Producer> {};

TEST_P(Producers, QueueFullPostsNothingAndGivesTheScratchBack) {
  // An entry is free when the top bit of its fourth byte is set. 0x7F has all the other bits set,
  // so a check for merely nonzero would wrongly take the entry.
  tb.card().writeRam(kRequestQueue + 3, Bytes({0x7F}));
  uint64_t calls = tb.host().memory().calls();
  size_t live = tb.host().memory().liveCount();
  EXPECT_FALSE(GetParam().post(a));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
  // One allocation even though nothing is posted: the scratch is taken before the queue is
  // checked, so the refusal path has to free it, which the live count confirms.
  EXPECT_EQ(tb.host().memory().calls() - calls, GetParam().scratch ? 1u : 0u);
  EXPECT_EQ(tb.host().memory().liveCount(), live);
}

TEST_P(Producers, PoolEmptyPostsNothingAndGivesTheScratchBack) {
  // Head and count describe the same list and are cleared together, so the record stays consistent
  // whichever of them the driver tests.
  a->FreeBufferHead = 0;
  a->FreeBufferCount = 0;
  size_t live = tb.host().memory().liveCount();
  EXPECT_FALSE(GetParam().post(a));
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
  // The entry was free and must still be: marking it as used before a block is obtained would hand
  // the card an entry with no request behind it.
  EXPECT_EQ(Ram(kRequestQueue, 4), Bytes({0, 0, 0, 0x80}));
  EXPECT_EQ(tb.host().memory().liveCount(), live);
}

TEST_P(Producers, PostedRequestTakesOneBlockAndTheNextEntry) {
  size_t live = tb.host().memory().liveCount();
  EXPECT_TRUE(GetParam().post(a));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks - 1);
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue + 4);
  // The first two bytes now hold the block's address, 0x7F00 low byte first, and the free bit is
  // gone, which passes the entry to the card.
  EXPECT_EQ(Ram(kRequestQueue, 4), Bytes({0x00, 0x7F, 0, 0}));
  // Scratch memory must also be released on success, since the block has been copied to the card
  // by then.
  EXPECT_EQ(tb.host().memory().liveCount(), live);
}

INSTANTIATE_TEST_SUITE_P(All, Producers, ::testing::ValuesIn(kProducers),
                         [](const ::testing::TestParamInfo<Producer>& info) {
                           std::string name = info.param.name;
                           // GoogleTest does not accept spaces in test names, so "mib get" becomes
                           // "mib_get".
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace orvanwl::test::core
