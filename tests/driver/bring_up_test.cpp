// Card bring-up: start sequence, control block, the address poll, the first
// management request, and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/firmware/event_blocks.h"
#include "tests/driver/core_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "tests/support/requests.h"
#include "tests/support/window_transfers.h"

namespace orvanwl::test::core {
namespace {

// Brings a simulated card up through the driver, then checks what the adapter record, the host's
// logs and the firmware's request log hold. The first tests vary the bus type, the network type
// and the control block's sizes, each through a whole initialize. The two fixtures start from an
// adapter that is already up, clear InterruptArmed and call one driver function directly, the full
// reset or the address poll. The last tests make the firmware misbehave from the start and compare
// the final status and the complete error log.
const fw::MacAddress kStation{0x02, 0x00, 0x11, 0x22, 0x33, 0x44};

// Reads six bytes from p, so p must point at that many. Both overloads give a vector, so a raw
// array in the adapter record can be compared with a MacAddress and a mismatch prints its bytes.
std::vector<uint8_t> Address(const uint8_t* p) { return std::vector<uint8_t>(p, p + 6); }
std::vector<uint8_t> Address(const fw::MacAddress& m) {
  return std::vector<uint8_t>(m.begin(), m.end());
}

class BusTypes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BusTypes, CardComesUpWithItsAddressAndAScan) {
  if (kResourceListConfiguration && GetParam() == 1) GTEST_SKIP() << "ISA is self-enumerating only";
  TestbedOptions options;
  options.card.busType = GetParam();
  options.card.firmware.stationAddress = kStation;
  options.card.firmware.regDomain = 0x30;
  Testbed tb(options);
  AddAdapterResult r = tb.initialize();
  ASSERT_TRUE(r.ok()) << tb.host().errorLog().describe();
  WLA_ADAPTER* a = tb.adapter();
  EXPECT_EQ(Address(a->PermanentAddress), Address(kStation));
  EXPECT_EQ(Address(a->CurrentAddress), Address(kStation));
  EXPECT_EQ(a->RegDomain, 0x30);
  EXPECT_EQ(a->Disconnected, 1);
  EXPECT_EQ(a->InterruptArmed, 1);
  EXPECT_EQ(a->ResetInProgress, 0);
  EXPECT_NE(tb.card().controlRegister() & 0x02, 0) << "the card interrupt is enabled";
  EXPECT_TRUE(tb.host().errorLog().empty());
  EXPECT_TRUE(tb.host().debugLog().contains("WLAregisterAdapter\n"));
  EXPECT_TRUE(tb.host().debugLog().contains("Card initial\n"));

  // Initialize has already posted the requests; the run gives the firmware time to take them
  // before its log is read.
  tb.run(5'000);
  const auto& log = tb.firmware().requestLog();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].bytes, MibSetRequest(0x15, 2300));
  EXPECT_EQ(log[1].bytes, MibGetRequest(0x2B));
  EXPECT_EQ(log[2].bytes, MibGetRequest(0x13));
  EXPECT_EQ(log[3].code, req::kScan);
  // Stored low byte first, so 100 is the bytes 0x64, 0x00.
  EXPECT_EQ(log[3].bytes[6] | log[3].bytes[7] << 8, 100);
  EXPECT_EQ(tb.firmware().startModeByte(), 0x41);
  EXPECT_TRUE(tb.host().halt(r.id).empty());
}

INSTANTIATE_TEST_SUITE_P(Buses, BusTypes, ::testing::Values(1u, 5u, 8u),
                         [](const auto& info) { return test::NumberName("BusType", info.param); });

struct ModeCase {
  uint32_t networkType;
  uint8_t startMode;
  uint8_t firstRequest;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  CaseText(os)
      .field("networkType", c.networkType)
      .field("startMode", c.startMode)
      .field("firstRequest", c.firstRequest);
}

class StartModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StartModes, ModeByteAndFirstRequestByNetworkType) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  // The setting has to be in the configuration before initialize, which is when the start mode and
  // first request are chosen.
  setup.config.setInteger("NetworkTypeWLU", GetParam().networkType);
  ASSERT_TRUE(tb.initialize(std::move(setup)).ok());
  tb.run(5'000);
  EXPECT_EQ(tb.firmware().startModeByte(), GetParam().startMode);
  const auto& log = tb.firmware().requestLog();
  ASSERT_GE(log.size(), 4u);
  // Entries 0 to 2 are the three MIB requests of every bring-up, so index 3 is the first one that
  // depends on the network type.
  EXPECT_EQ(log[3].code, GetParam().firstRequest);
}

INSTANTIATE_TEST_SUITE_P(
    Types, StartModes,
    ::testing::Values(ModeCase{.networkType = 0, .startMode = 0x41, .firstRequest = req::kScan},
                      ModeCase{.networkType = 1, .startMode = 0x41, .firstRequest = req::kScan},
                      ModeCase{.networkType = 10, .startMode = 0x42, .firstRequest = req::kStart}),
    [](const auto& info) { return test::NumberName("NetworkType", info.param.networkType); });

TEST(BringUpTest, ControlBlockBecomesQueuePositionsAndAPool) {
  TestbedOptions options;
  options.card.firmware.requestEntries = 16;
  options.card.firmware.eventEntries = 32;
  options.card.firmware.hostBufferBlocks = 20;
  Testbed tb(options);
  ASSERT_TRUE(tb.initialize().ok());
  WLA_ADAPTER* a = tb.adapter();
  EXPECT_EQ(a->RequestQueueBase, 0x0500);
  // Queue entries are four bytes: 16 requests take 0x40 bytes and 32 events take 0x80, and each
  // end is the position just past the last entry.
  EXPECT_EQ(a->RequestQueueEnd, 0x0540);
  EXPECT_EQ(a->RequestQueuePut, 0x0500 + 4 * 4) << "three MIB requests and the scan";
  EXPECT_EQ(a->EventQueueBase, 0x0600);
  EXPECT_EQ(a->EventQueueEnd, 0x0680);
  EXPECT_EQ(a->BufferAreaLength, 20 * 256);
  EXPECT_EQ(a->BssIndexBase, tb.card().ramWord(0x0494));
  EXPECT_EQ(a->BssIndexLength, tb.card().ramWord(0x0498));
  EXPECT_EQ(a->CardStatusByte, tb.card().readRam(0x0481, 1)[0]);
  // The poll took back what the card had finished.
  uint16_t inFlight = uint16_t((a->RequestQueuePut - a->RequestQueueReclaim) / 4);
  // Each request not yet reclaimed holds one pool block. With put at 0x0510 and reclaim at 0x050C,
  // one is in flight and 19 of 20 are free. The subtraction needs no wrap handling because four
  // requests do not reach the end of a 16-entry queue.
  EXPECT_EQ(a->FreeBufferCount, 20 - inFlight);
}

class FullResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tb.initialize().ok());
    tb.run(10'000);
    a = tb.adapter();
    a->InterruptArmed = 0;
    // Tracing starts only after bring-up, so the control writes compared below are those of the
    // reset under test alone.
    tb.card().setTrace(true);
  }
  Testbed tb;
  WLA_ADAPTER* a = nullptr;
};

const std::vector<uint8_t> kStartSequence = Bytes({0x40, 0x80, 0x00, 0x40, 0x00});

// After the last poll, ready or not: 10000 waits of 20 us, to the microsecond.
constexpr Micros kSettle = 10'000 * 20;

// The bank-register accesses of a trace, in order: a write as its value, a
// read as kBankRead.
constexpr int kBankRead = -1;
std::vector<int> BankAccesses(const std::vector<PortTraceEntry>& trace) {
  std::vector<int> accesses;
  for (const PortTraceEntry& e : trace)
    if (e.offset == 1) accesses.push_back(e.write ? e.value : kBankRead);
  return accesses;
}

PortTraceEntry LastBankRead(const std::vector<PortTraceEntry>& trace) {
  for (auto e = trace.rbegin(); e != trace.rend(); ++e)
    if (e->offset == 1 && !e->write) return *e;
  ADD_FAILURE() << "no bank-register read in the trace";
  return {};
}

TEST_F(FullResetTest, ReadyAtTheFirstAttemptTakesAbout200ms) {
  CurrentHost::Scope scope(tb.host());
  unsigned starts = tb.card().startSequences();
  Micros begin = tb.world.now();
  EXPECT_TRUE(Full_Reset_188(a));
  Micros took = tb.world.now() - begin;
  EXPECT_GE(took, 200'000u);
  EXPECT_LE(took, 202'000u);
  EXPECT_EQ(tb.card().startSequences(), starts + 1);
  EXPECT_EQ(ControlWrites(tb.card().trace()), kStartSequence);
  // The ignored read, then the first poll: 0x00 written, ready read back.
  EXPECT_EQ(BankAccesses(tb.card().trace()), (std::vector<int>{kBankRead, 0x00, kBankRead}));
  EXPECT_EQ(LastBankRead(tb.card().trace()).value, 0x80);
  EXPECT_EQ(tb.world.now() - (LastBankRead(tb.card().trace()).time + 1), kSettle);
}

TEST_F(FullResetTest, ACardThatNeverAnswersGetsFiveSequencesInAbout250ms) {
  CurrentHost::Scope scope(tb.host());
  tb.firmware().faults().neverReady = true;
  unsigned starts = tb.card().startSequences();
  Micros begin = tb.world.now();
  EXPECT_FALSE(Full_Reset_188(a));
  Micros took = tb.world.now() - begin;
  EXPECT_GE(took, 250'000u);
  EXPECT_LE(took, 253'000u);
  EXPECT_EQ(tb.card().startSequences(), starts + 5);
  std::vector<uint8_t> five;
  for (int i = 0; i < 5; ++i) five.insert(five.end(), kStartSequence.begin(), kStartSequence.end());
  EXPECT_EQ(ControlWrites(tb.card().trace()), five);
  // Each attempt polls the bank register 100 times after its first read.
  size_t bankReads = 0;
  for (const PortTraceEntry& e : tb.card().trace()) bankReads += !e.write && e.offset == 1;
  EXPECT_EQ(bankReads, 5u * 101u);
  // Every poll writes 0x00 to the bank register before it reads it back.
  std::vector<int> attempts;
  for (int attempt = 0; attempt < 5; ++attempt) {
    attempts.push_back(kBankRead);
    for (int poll = 0; poll < 100; ++poll) attempts.insert(attempts.end(), {0x00, kBankRead});
  }
  EXPECT_EQ(BankAccesses(tb.card().trace()), attempts);
  EXPECT_EQ(tb.world.now() - (LastBankRead(tb.card().trace()).time + 1), kSettle);
}

// The address poll, called on a running card whose interrupt is switched
// off so that events wait for the poll.
class AddressPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestbedOptions options;
    options.card.firmware.stationAddress = kStation;
    tb.emplace(options);
    ASSERT_TRUE(tb->initialize().ok());
    tb->run(10'000);
    a = tb->adapter();
    a->InterruptArmed = 0;
    CurrentHost::Scope scope(tb->host());
    // Zero clears bit 0x02, the bit that the bring-up test reads as the card's interrupt enable.
    CardWriteControl(a, 0x00);
  }
  // Lets the firmware post what it was given.
  void Settle() { tb->run(2'000); }

  // Optional because the station address must be in the options before the testbed is built, which
  // happens in SetUp.
  std::optional<Testbed> tb;
  WLA_ADAPTER* a = nullptr;
};

TEST_F(AddressPollTest, OtherEventsAndFailedAnswersAreGivenBackAndThePollGoesOn) {
  const uint8_t wrong[6] = {0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_TRUE(tb->firmware().injectEvent(fw::event::bare(0x04)));
  ASSERT_TRUE(tb->firmware().injectEvent(fw::event::mibConfirm(1, 0x13, wrong)));
  Settle();
  // Bring-up has already filled in both fields. Clearing them proves that the values checked below
  // come from this poll.
  std::memset(a->PermanentAddress, 0, 6);
  a->RegDomain = 0;
  uint16_t get = a->EventQueueGet;
  {
    CurrentHost::Scope scope(tb->host());
    EXPECT_TRUE(CardReadEthernetAddress(a));
  }
  EXPECT_EQ(Address(a->PermanentAddress), Address(kStation));
  EXPECT_EQ(Address(a->CurrentAddress), Address(kStation));
  // The poll went past the two injected events and the three answers, the
  // address answer last, and gave every entry back.
  int taken = 0;
  // Walks from the old get position to the new one, wrapping at the queue's end. The limit of 64
  // ends the walk if the two never meet.
  for (uint16_t e = get; e != a->EventQueueGet && taken < 64;
       e = CardAdvanceQueuePosition(e, a->EventQueueBase, a->EventQueueEnd), ++taken) {
    EXPECT_EQ(tb->card().readRam(e + 2, 2), Bytes({0, 0})) << std::hex << e;
  }
  EXPECT_EQ(taken, 5);
  EXPECT_EQ(a->RegDomain, 0x10);
}

TEST_F(AddressPollTest, NoAnswerWithinTheBoundKeepsTheOldAddress) {
  tb->firmware().faults().ignoreAddressGet = true;
  const uint8_t old[6] = {0x02, 0x01, 0x02, 0x03, 0x04, 0x05};
  std::memcpy(a->PermanentAddress, old, 6);
  Micros begin = tb->world.now();
  {
    CurrentHost::Scope scope(tb->host());
    EXPECT_FALSE(CardReadEthernetAddress(a));
  }
  // Even a failed poll copies the permanent address to the current one.
  EXPECT_EQ(Address(a->CurrentAddress), Address(old));
  // At least four port accesses per pass for 50000 passes.
  EXPECT_GE(tb->world.now() - begin, 200'000u);
}

TEST(BringUpFailureTest, MissingAddressFailsTheRestart) {
  TestbedOptions options;
  // Set in the options rather than after bring-up, so the fault already acts during initialize.
  options.card.firmware.faults.ignoreAddressGet = true;
  Testbed tb(options);
  EXPECT_EQ(tb.initialize().status, 0xC0000001u);
  EXPECT_EQ(LogLines(tb.host()),
            (std::vector<LogLine>{{0xC0001391, {0x0D}}, {0xC0001391, {0x0A}}, {0xC000138B, {}}}));
}

struct FirstRequestCase {
  std::string name;
  bool atReset;  // else at initialize
  std::vector<LogLine> log;
};

void PrintTo(const FirstRequestCase& c, std::ostream* os) {
  CaseText(os).field("name", c.name).field("atReset", c.atReset).field("log", c.log);
}

class FirstRequestBound : public ::testing::TestWithParam<FirstRequestCase> {};

// A card that never gives its request entries back: once the three MIB
// requests fill the queue, the first management request is tried exactly
// 1000 times (one slot check each, after the interrupt is enabled), then
// the failure is logged.
TEST_P(FirstRequestBound, TriedExactly1000TimesThenLogged) {
  const FirstRequestCase& c = GetParam();
  TestbedOptions options;
  options.card.firmware.requestEntries = 3;
  options.card.firmware.faults.keepRequestEntries = !c.atReset;
  Testbed tb(options);
  if (c.atReset) {
    ASSERT_TRUE(tb.initialize().ok());
    tb.firmware().faults().keepRequestEntries = true;
  }
  tb.card().setTrace(true);
  NDIS_STATUS status = c.atReset ? tb.host().callReset(tb.id()).status : tb.initialize().status;
  EXPECT_EQ(status, 0xC0000001u);
  EXPECT_EQ(LogLines(tb.host()), c.log);

  const std::vector<PortTraceEntry>& trace = tb.card().trace();
  auto enabled = std::find_if(trace.begin(), trace.end(), [](const PortTraceEntry& e) {
    return e.write && e.offset == 0 && (e.value & 0x0A) == 0x0A;
  });
  ASSERT_NE(enabled, trace.end()) << "the restart enabled the card interrupt";
  const uint16_t putFlags = uint16_t(tb.card().ramWord(0x0482) + 3);  // the queue wrapped
  size_t tries = 0;
  for (const WindowTransfer& t : WindowTransfers({enabled, trace.end()}))
    tries += !t.write && t.address == putFlags && t.bytes.size() == 1;
  EXPECT_EQ(tries, 1000u);
  if (!c.atReset) {
    EXPECT_EQ(tb.host().memory().liveCount(), 0u) << "every scan try gave its scratch back";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, FirstRequestBound,
    ::testing::Values(FirstRequestCase{.name = "Initialize",
                                       .atReset = false,
                                       .log = {{0xC0001391, {0x0B}}, {0xC000138B, {}}}},
                      FirstRequestCase{
                          .name = "Reset", .atReset = true, .log = {{0xC0001391, {0x0F}}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvanwl::test::core
