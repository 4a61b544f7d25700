// The hang check, the reset handler and the halt handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/event_blocks.h"
#include "tests/driver/core_fixture.h"
#include "tests/support/bytes.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "tests/support/requests.h"

namespace orvanwl::test::core {
namespace {

// A 60-byte IP frame to 02:00:00:00:00:09 from 02:00:00:00:00:01, its data all `tag`.
std::vector<uint8_t> Frame(uint8_t tag) {
  // The 14 header bytes and 46 data bytes give the 60 in all. A different tag for each frame makes
  // their contents distinct.
  return EthernetFrame({0x02, 0, 0, 0, 0, 0x09}, {0x02, 0, 0, 0, 0, 0x01}, 0x0800,
                       std::vector<uint8_t>(46, tag));
}

// The card start leaves the word its firmware keeps as the sample; each case
// here starts with no sample held (a card that kept the word at 0 from its
// start), and feeds the words itself.
class HangCheckTest : public HeldCardTest {
 protected:
  void SetUp() override {
    HeldCardTest::SetUp();
    a->HangCheckSample = 0;
  }
};

// Traces six checks. Check 0 sees 5 and is quiet, check 1 sees 5 again, and check 2 sees 6 and
// reports a hang. Checks 3 and 4 see 6 again and are quiet, so a reported change becomes the new
// reference. Check 5 sees 7 and reports again.
TEST_F(HangCheckTest, ReportsTheFirstCheckAfterTheWordChanged) {
  const uint16_t samples[] = {5, 5, 6, 6, 6, 7};
  // Runs parallel to samples and is indexed by the same counter, so both arrays must keep the same
  // length.
  const bool hung[] = {false, false, true, false, false, true};
  for (size_t i = 0; i < std::size(samples); ++i) {
    tb.card().setRamWord(0x03FC, samples[i]);
    EXPECT_EQ(tb.host().callCheckForHang(tb.id()), hung[i]) << "check " << i;
  }
}

// Zero compares equal to the stored sample at each of the five checks, and the sample itself must
// still be zero at the end.
TEST_F(HangCheckTest, AWordKeptAtZeroIsNeverAHang) {
  tb.card().setRamWord(0x03FC, 0);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(tb.host().callCheckForHang(tb.id()));
  EXPECT_EQ(a->HangCheckSample, 0);
}

TEST_F(HangCheckTest, OwnNetworkRefreshesTheBssTableAtEveryCheck) {
  a->BssIndexLength = 0;
  for (uint8_t type : {0, 10}) {
    a->NetworkType = type;
    for (uint16_t word : {0x5A01, 0x5AFE}) {
      // Set again before each check, so a count cleared by the first word cannot pass for a
      // refresh at the second. With type 10 both checks must bring 77 down to 0; with type 0 it
      // must survive both.
      a->BssTableCount = 77;
      tb.card().setRamWord(0x03FC, word);
      tb.host().callCheckForHang(tb.id());
      EXPECT_EQ(a->BssTableCount, type == 10 ? 0 : 77) << int(type) << " " << word;
    }
  }
}

class ResetTest : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so the tests do not run with a null
  // adapter pointer.
  void SetUp() override {
    ASSERT_TRUE(tb.initialize().ok());
    tb.run(10'000);
    a = tb.adapter();
  }
  Testbed tb;
  WLA_ADAPTER* a = nullptr;
};

TEST_F(ResetTest, HoldsWaitsAndBringsTheCardBackUp) {
  // The 0xEE fill makes the clearing visible, since memory that was already zero would prove
  // nothing. Further down, the BSSID is compared in full, while the other two are sampled at one
  // byte each, CurrentSsidElement[33] and BssTable[63][15].
  std::memset(a->BssTable, 0xEE, sizeof(a->BssTable));
  std::memset(a->CurrentSsidElement, 0xEE, sizeof(a->CurrentSsidElement));
  std::memset(a->CurrentBssid, 0xEE, sizeof(a->CurrentBssid));
  a->UtilityRequest = 0x28;
  // Boot count, trace and firmware logs are all prepared just before the reset, so what they show
  // afterwards belongs to the reset and not to the first bring-up.
  unsigned boots = tb.firmware().boots();
  tb.card().setTrace(true);
  tb.firmware().clearLogs();

  ResetResult r = tb.host().callReset(tb.id());
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(r.addressingReset);
  EXPECT_TRUE(tb.host().debugLog().contains("WLAReset\n"));
  EXPECT_EQ(a->ResetInProgress, 0);
  EXPECT_EQ(a->Disconnected, 1);
  EXPECT_EQ(a->UtilityRequest, 0x28) << "a reset keeps the utility request";
  std::vector<uint8_t> zero6(6, 0);
  EXPECT_EQ(std::vector<uint8_t>(a->CurrentBssid, a->CurrentBssid + 6), zero6);
  EXPECT_EQ(a->CurrentSsidElement[33], 0);
  EXPECT_EQ(a->BssTable[63][15], 0);
  EXPECT_TRUE(tb.host().errorLog().empty());

  // Held first; the start sequence follows 40 ms later.
  const std::vector<PortTraceEntry>& trace = tb.card().trace();
  // Guards the access to the first entry, which must be the hold itself: no other port access may
  // come before the write of 0x40 to offset 0.
  ASSERT_FALSE(trace.empty());
  EXPECT_TRUE(trace[0].write && trace[0].offset == 0 && trace[0].value == 0x40);
  Micros held = trace[0].time;
  Micros started = 0;
  for (size_t i = 1; i < trace.size() && started == 0; ++i)
    if (trace[i].write && trace[i].offset == 0 && trace[i].value == 0x80) started = trace[i].time;
  EXPECT_GE(started - held, 40'000u);

  tb.run(5'000);
  EXPECT_EQ(tb.firmware().boots(), boots + 1);
  bool scanned = false;
  // The code looked for is the value put in UtilityRequest before the reset, so the kept request
  // must also reach the firmware. The log was cleared earlier, so an older request cannot match.
  for (const RequestRecord& rec : tb.firmware().requestLog()) scanned |= rec.code == 0x28;
  EXPECT_TRUE(scanned);
}

TEST_F(ResetTest, FailedRestartAnswersFailureAndEndsTheReset) {
  // Set after SetUp, so the first bring-up succeeds and only the restart fails. The log then ends
  // with 0x0E, where a failed first bring-up has 0x0A followed by 0xC000138B.
  tb.firmware().faults().neverReady = true;
  ResetResult r = tb.host().callReset(tb.id());
  EXPECT_EQ(r.status, 0xC0000001u);
  EXPECT_EQ(a->ResetInProgress, 0);
  EXPECT_EQ(a->Disconnected, 1);
  EXPECT_EQ(LogLines(tb.host()),
            (std::vector<LogLine>{{0xC0001391, {0x0C}}, {0xC0001391, {0x0E}}}));
}

// The halt and the reset handler mark the adapter resetting before they
// touch the card: an event drain that runs meanwhile (here at the handler's
// first port access) stops at its next entry, takes nothing and indicates
// nothing.
struct StopCase {
  std::string name;
  bool halt;  // else a reset
  std::string print;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  CaseText(os).field("name", c.name).field("halt", c.halt).field("print", c.print);
}

class DrainWhileStoppingTest : public HeldCardTest,
                               public ::testing::WithParamInterface<StopCase> {};

TEST_P(DrainWhileStoppingTest, TakesNothingAndIndicatesNothing) {
  // A received broadcast frame waits in the first event entry.
  constexpr uint16_t kEvent = 0x2000, kFrame = 0x2100;
  const std::vector<uint8_t> body = Concat({{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}, Pattern(46)});
  fw::EventBlock ev = fw::event::bare(fw::evt::kRxIndication, fw::evt::kRxIndicationLength);
  ev[4] = uint8_t(kFrame);
  ev[5] = uint8_t(kFrame >> 8);
  ev[6] = uint8_t(body.size() + 28);
  std::fill_n(ev.begin() + 11, 6, 0xFF);
  tb.card().writeRam(kEvent, std::vector<uint8_t>(ev.begin(), ev.end()));
  tb.card().writeRam(kFrame, std::vector<uint8_t>(256, 0));
  tb.card().writeRam(kFrame + 46, body);
  tb.card().writeRam(kEventQueue, Bytes({uint8_t(kEvent), uint8_t(kEvent >> 8), 0, 0x80}));

  bool inHandler = false;
  uint8_t flags = 0;
  size_t indications = 1, completes = 1;
  tb.bus.atPortAccess(1, [&] {
    inHandler = tb.host().debugLog().contains(GetParam().print);
    WLAConfirmDpc(a);
    flags = Ram(kEventQueue + 3, 1)[0];
    indications = tb.host().indications().size();
    completes = tb.host().receiveCompletes(tb.id());
  });
  if (GetParam().halt) {
    EXPECT_TRUE(tb.host().halt(tb.id()).empty());
  } else {
    EXPECT_EQ(tb.host().callReset(tb.id()).status, NDIS_STATUS_SUCCESS);
  }
  EXPECT_TRUE(inHandler) << "the drain ran inside the handler";
  EXPECT_EQ(flags, 0x80) << "the frame's entry stays the card's";
  EXPECT_EQ(indications, 0u);
  EXPECT_EQ(completes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, DrainWhileStoppingTest,
    ::testing::Values(StopCase{.name = "Halt", .halt = true, .print = "WLAHalt\n"},
                      StopCase{.name = "Reset", .halt = false, .print = "WLAReset\n"}),
    [](const auto& info) { return info.param.name; });

TEST(ResetFirstRequestTest, NeverPostedAfter1000TriesLogs0x0F) {
  TestbedOptions options;
  options.card.firmware.requestEntries = 3;
  Testbed tb(options);
  ASSERT_TRUE(tb.initialize().ok());
  // The fault must wait until initialize is done. In QueuedFramesTest six kept entries leave two
  // after bring-up, so with only three the first bring-up would already run short and the reset
  // would not be reached.
  tb.firmware().faults().keepRequestEntries = true;
  ResetResult r = tb.host().callReset(tb.id());
  EXPECT_EQ(r.status, 0xC0000001u);
  EXPECT_EQ(LogLines(tb.host()), (std::vector<LogLine>{{0xC0001391, {0x0F}}}));
}

// After a restart that could not post its first request, the next hang
// check asks for a reset again, unless a utility has taken the adapter over
// since (a scan, a site report, a firmware update that holds the card); a
// restart whose card does not come up is not tried again.
struct RetryCase {
  std::string name;
  bool cardComesUp;
  std::optional<NDIS_OID> utility;  // a set request after the failed restart
  std::vector<uint8_t> utilityBytes;
  bool retried;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class FailedRestartRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(FailedRestartRetry, NextHangCheckAsksForAResetOnlyWhenNothingElseWill) {
  const RetryCase& c = GetParam();
  Testbed tb;
  ASSERT_TRUE(tb.initialize().ok());
  tb.run(10'000);
  tb.host().memory().failEvery(true);
  ASSERT_EQ(tb.host().callReset(tb.id()).status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(LogLines(tb.host()).back().values, std::vector<ULONG>{0x0F});
  if (!c.cardComesUp) {
    // The reset the check asks for finds a card that does not answer.
    tb.firmware().faults().neverReady = true;
    ASSERT_EQ(tb.host().callReset(tb.id()).status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(LogLines(tb.host()).back().values, std::vector<ULONG>{0x0E});
  }
  if (c.utility) tb.host().set(tb.id(), *c.utility, c.utilityBytes);
  EXPECT_EQ(tb.host().callCheckForHang(tb.id()), c.retried);
  EXPECT_EQ(tb.host().callCheckForHang(tb.id()), c.retried) << "at each check";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRestartRetry,
    ::testing::Values(RetryCase{"first request not posted", true, {}, {}, true},
                      RetryCase{"then a card that does not come up", false, {}, {}, false},
                      RetryCase{"then a utility scan", true, oid::kScan, {100, 0}, false},
                      RetryCase{"then a site report", true, oid::kSiteReport, {}, false},
                      RetryCase{"then a firmware update", true, oid::kFlashWrite,
                                std::vector<uint8_t>(8, 0), false}),
    NamedBy<&RetryCase::name>());

// A card that keeps its request entries: after bring-up two entries are
// left, so of five frames two reach the card and three wait in the queue.
class QueuedFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestbedOptions options;
    options.card.firmware.requestEntries = 6;
    options.card.firmware.faults.keepRequestEntries = true;
    tb.emplace(options);
    ASSERT_TRUE(tb->initialize().ok()) << tb->host().errorLog().describe();
    a = tb->adapter();
    // Cleared by hand because these tests send without joining a network first. A reset sets the
    // flag to 1, so the reset test clears it again before its last send.
    a->Disconnected = 0;
    for (uint8_t i = 0; i < 5; ++i)
      sent.push_back(tb->host().send(tb->id(), PacketSpec::single(Frame(i))).packet);
    // Both tests rely on this split: sent[0] and sent[1] are complete, and sent[2] to sent[4] are
    // still owned by the driver.
    ASSERT_EQ(tb->host().outstandingPackets(tb->id()).size(), 3u);
  }
  // Returns every completion of one packet, in the order the host recorded them. Comparing with a
  // one-element vector therefore proves exactly one completion: a lost packet gives an empty
  // vector and a double completion gives two elements.
  std::vector<NDIS_STATUS> Statuses(PacketId packet) {
    std::vector<NDIS_STATUS> statuses;
    for (const SendCompletion& c : tb->host().completions(tb->id()))
      if (c.packet == packet) statuses.push_back(c.status);
    return statuses;
  }
  std::optional<Testbed> tb;
  WLA_ADAPTER* a = nullptr;
  std::vector<PacketId> sent;
};

// The restarts that leave the card empty: the host's reset, and a utility's
// restart request (the same, or into network type 10). None leaves a frame
// waiting for a transmit confirmation that cannot come.
enum class Restart { ResetHandler, UtilityReset, RelayMode };

void PrintTo(Restart r, std::ostream* os) {
  *os << (r == Restart::ResetHandler   ? "ResetHandler"
          : r == Restart::UtilityReset ? "UtilityReset"
                                       : "RelayMode");
}

class QueuedFramesRestartTest : public QueuedFramesTest,
                                public ::testing::WithParamInterface<Restart> {
 protected:
  NDIS_STATUS RunRestart() {
    switch (GetParam()) {
      case Restart::ResetHandler:
        return tb->host().callReset(tb->id()).status;
      case Restart::UtilityReset:
        return tb->host().set(tb->id(), oid::kReset, {}).status;
      case Restart::RelayMode:
        return tb->host().set(tb->id(), oid::kRelayMode, {}).status;
    }
    return NDIS_STATUS_FAILURE;
  }
};

TEST_P(QueuedFramesRestartTest, CompletesQueuedFramesOnceAsFailed) {
  ASSERT_EQ(RunRestart(), NDIS_STATUS_SUCCESS) << tb->host().errorLog().describe();
  EXPECT_TRUE(tb->host().outstandingPackets(tb->id()).empty());
  EXPECT_EQ(a->SendQueueHead, nullptr);
  EXPECT_EQ(a->SendQueueTail, nullptr);
  for (size_t i = 0; i < 5; ++i) {
    std::vector<NDIS_STATUS> expected{i < 2 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE};
    EXPECT_EQ(Statuses(sent[i]), expected) << "frame " << i;
  }
  // After the restart a send starts a new queue and reaches the card.
  a->Disconnected = 0;
  PacketId next = tb->host().send(tb->id(), PacketSpec::single(Frame(9))).packet;
  EXPECT_EQ(Statuses(next), std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS});
  EXPECT_EQ(a->SendQueueHead, nullptr);
  EXPECT_TRUE(tb->host().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Restarts, QueuedFramesRestartTest,
                         ::testing::Values(Restart::ResetHandler, Restart::UtilityReset,
                                           Restart::RelayMode),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST_F(QueuedFramesTest, HaltCompletesQueuedFramesOnceAsFailed) {
  // From here on only the host's records are read. The pointer a must not be used, since the halt
  // frees the driver's memory.
  EXPECT_TRUE(tb->host().halt(tb->id()).empty());
  for (size_t i = 2; i < 5; ++i)
    EXPECT_EQ(Statuses(sent[i]), std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}) << "frame " << i;
}

struct HaltCase {
  uint32_t networkType;
  bool deauthenticates;
};

void PrintTo(const HaltCase& c, std::ostream* os) {
  CaseText(os).field("networkType", c.networkType).field("deauthenticates", c.deauthenticates);
}

class HaltTest : public ::testing::TestWithParam<HaltCase> {};

TEST_P(HaltTest, LeavesTheNetworkStopsTheCardAndGivesEverythingBack) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  // The network type comes from the configuration, so it has to be set before initialize consumes
  // the setup.
  setup.config.setInteger("NetworkTypeWLU", GetParam().networkType);
  ASSERT_TRUE(tb.initialize(std::move(setup)).ok());
  tb.run(10'000);
  WLA_ADAPTER* a = tb.adapter();
  // Queue position and BSSID are copied now because the adapter is gone after the halt. The card's
  // memory can still be read then, and put tells where the next request entry would have been
  // written.
  const uint16_t put = a->RequestQueuePut;
  std::vector<uint8_t> bssid(a->CurrentBssid, a->CurrentBssid + 6);
  Micros begin = tb.world.now();

  EXPECT_TRUE(tb.host().halt(tb.id()).empty());
  EXPECT_GE(tb.world.now() - begin, 10'000u);
  EXPECT_TRUE(tb.host().debugLog().contains("WLAHalt\n"));
  EXPECT_EQ(tb.card().controlRegister(), 0x40);
  EXPECT_FALSE(tb.card().processorRunning());
  EXPECT_EQ(WLAMiniportBlock.AdapterList, nullptr);
  // No live allocation may remain, which also means that a is dangling from here on.
  EXPECT_EQ(tb.host().memory().liveCount(), 0u);
  const AdapterRecord& record = tb.host().adapter(tb.id());
  EXPECT_TRUE(record.interrupts.at(0).released);
  EXPECT_TRUE(record.portRanges.at(0).released);

  if (GetParam().deauthenticates) {
    EXPECT_EQ(tb.card().readRam(put + 2, 2), Bytes({0, 0})) << "posted";
    std::vector<uint8_t> expected = Bytes({0x00, 0x00, 0x22, 0x00, 0x08, 0x00});
    expected.insert(expected.end(), bssid.begin(), bssid.end());
    // The word at put is the address of the request data in card memory. Its 12 bytes are the six
    // fixed ones above followed by the six of the BSSID saved before the halt.
    EXPECT_EQ(tb.card().readRam(tb.card().ramWord(put), 12), expected);
  } else {
    EXPECT_EQ(tb.card().readRam(put + 3, 1), Bytes({0x80})) << "nothing posted";
  }
}

INSTANTIATE_TEST_SUITE_P(NetworkTypes, HaltTest,
                         ::testing::Values(HaltCase{.networkType = 0, .deauthenticates = true},
                                           HaltCase{.networkType = 1, .deauthenticates = false},
                                           HaltCase{.networkType = 10, .deauthenticates = true}),
                         [](const auto& info) {
                           return test::NumberName("NetworkType", info.param.networkType);
                         });

// Unlike the tests that call callReset, this one only lets time pass and leaves the host to check
// and reset. The sample must be taken before the hang, so that the next check has something to
// compare with. One reset and one more boot are expected, and the count must still be 1 after the
// long run at the end.
TEST(HangTest, AHungCardIsResetByTheHostAndComesBack) {
  Testbed tb;
  ASSERT_TRUE(tb.initialize().ok());
  tb.run(2'100'000);  // the first check takes its sample
  unsigned boots = tb.firmware().boots();
  tb.firmware().hang();
  tb.run(2'000'000);
  EXPECT_EQ(tb.host().adapter(tb.id()).resets, 1u);
  EXPECT_TRUE(tb.host().debugLog().contains("WLAReset\n"));
  tb.run(50'000);
  EXPECT_TRUE(tb.firmware().running());
  EXPECT_EQ(tb.firmware().boots(), boots + 1);
  EXPECT_EQ(tb.adapter()->ResetInProgress, 0);
  EXPECT_TRUE(tb.host().errorLog().empty()) << tb.host().errorLog().describe();
  // Running again: later checks see a steady word.
  tb.run(4'000'000);
  EXPECT_EQ(tb.host().adapter(tb.id()).resets, 1u);
  EXPECT_TRUE(tb.host().halt(tb.id()).empty());
}

}  // namespace
}  // namespace orvanwl::test::core
