// Loading the driver, adding and halting adapters, what is recorded of
// them, the hang check with reset, and the rules the host enforces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every case builds its own World, Bus and Host, because registrations() must hold exactly one
// status; the fixture's own host takes no part. The fake driver is global and is not reset between
// cases, so all three of its fields are written each time round.
TEST_F(HostTest, RegistrationChecksVersionAndLength) {
  struct Case {
    UCHAR major;
    UCHAR minor;
    UINT length;
    std::optional<NDIS_STATUS> fault;
    NDIS_STATUS status;
  };
  const Case cases[] = {
      {.major = 3,
       .minor = 0,
       .length = NDIS30_MINIPORT_CHARACTERISTICS_LENGTH,
       .fault = std::nullopt,
       .status = NDIS_STATUS_SUCCESS},
      {.major = 4,
       .minor = 0,
       .length = NDIS30_MINIPORT_CHARACTERISTICS_LENGTH,
       .fault = std::nullopt,
       .status = NDIS_STATUS_BAD_VERSION},
      {.major = 3,
       .minor = 1,
       .length = NDIS30_MINIPORT_CHARACTERISTICS_LENGTH,
       .fault = std::nullopt,
       .status = NDIS_STATUS_BAD_VERSION},
      {.major = 3,
       .minor = 0,
       .length = NDIS30_MINIPORT_CHARACTERISTICS_LENGTH - 4,
       .fault = std::nullopt,
       .status = NDIS_STATUS_BAD_CHARACTERISTICS},
      {.major = 3,
       .minor = 0,
       .length = NDIS30_MINIPORT_CHARACTERISTICS_LENGTH,
       .fault = NDIS_STATUS_RESOURCES,
       .status = NDIS_STATUS_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    World w;
    Bus b(w);
    Host h(w, b, 1);
    driver().major = c.major;
    driver().minor = c.minor;
    driver().characteristicsLength = c.length;
    // The fault has to be in place before loadDriver, since the registration happens while the
    // driver's entry routine runs. In that case version and length are valid, so
    // NDIS_STATUS_RESOURCES can only come from the injected fault.
    if (c.fault) h.failMiniportRegistration(*c.fault);
    NTSTATUS entry = h.loadDriver(FakeDriverEntry);
    // The entry status keeps no detail: bad version, bad length and injected fault all come back
    // as STATUS_UNSUCCESSFUL. Which one it was can be read only from registrations().
    EXPECT_EQ(entry, c.status == NDIS_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    EXPECT_THAT(h.registrations(), ElementsAre(c.status));
    EXPECT_EQ(h.driverRegistered(), c.status == NDIS_STATUS_SUCCESS);
  }
}

TEST_F(HostTest, AdapterRecordShowsWhatInitializeRegistered) {
  AdapterSetup setup;
  setup.name = "card";
  // The order matters: selectedMedium is an index into this list, and NdisMedium802_3 stands
  // third, hence the 2 expected below.
  setup.media = {NdisMedium802_5, NdisMediumFddi, NdisMedium802_3};
  AdapterId id = start(std::move(setup));
  const AdapterRecord& r = host.adapter(id);
  EXPECT_EQ(r.name, "card");
  EXPECT_EQ(r.state, AdapterState::Running);
  EXPECT_EQ(r.selectedMedium, 2u);
  ASSERT_TRUE(r.attributes);
  EXPECT_EQ(r.attributes->context, &fake());
  EXPECT_EQ(r.attributes->busType, NdisInterfaceIsa);
  EXPECT_FALSE(r.attributes->busMaster);
  EXPECT_EQ(host.miniportContext(id), &fake());
  EXPECT_EQ(host.miniportHandle(id), fake().handle);
  ASSERT_EQ(r.portRanges.size(), 1u);
  EXPECT_EQ(r.portRanges[0].base, kPorts);
  EXPECT_EQ(r.portRanges[0].count, 0x40u);
  // The offset handed to the driver is the port base itself, 0x300, so a port number cast to a
  // pointer works as a port address. HostTest::port() relies on this when it builds addresses from
  // kPorts.
  EXPECT_EQ(fake().portOffset, reinterpret_cast<PVOID>(uintptr_t{kPorts}));
  ASSERT_EQ(r.interrupts.size(), 1u);
  EXPECT_EQ(r.interrupts[0].vector, kIrq);
  EXPECT_EQ(r.interrupts[0].level, kIrq);
  EXPECT_TRUE(r.interrupts[0].shared);
  EXPECT_TRUE(r.interrupts[0].isrRequested);
  EXPECT_EQ(r.interrupts[0].mode, NdisInterruptLatched);
  EXPECT_EQ(fake().interrupt.Vector, kIrq);
}

TEST_F(HostTest, FailedInitializeReportsAndTakesBackWhatWasLeft) {
  // This runs after the default initialize has registered ports and interrupt, so failing here
  // without releasing them leaves both behind. That gives the two problems below, the port range
  // first; 64 is 0x40 in decimal.
  driver().initialize = [](FakeAdapter&) { return NDIS_STATUS_ADAPTER_NOT_FOUND; };
  host.loadDriver(FakeDriverEntry);
  AddAdapterResult added = host.addAdapter({});
  EXPECT_EQ(added.status, NDIS_STATUS_ADAPTER_NOT_FOUND);
  const AdapterRecord& r = host.adapter(added.id);
  EXPECT_EQ(r.state, AdapterState::Failed);
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_THAT(r.problems[0], HasSubstr("port range 0x300 (64 ports) not deregistered"));
  EXPECT_THAT(r.problems[1], HasSubstr("interrupt 10 not deregistered"));
  int source = 0;
  // Raising the line after the failure shows that the interrupt was really disconnected and not
  // just reported: the count in the record, read through the same reference, stays at zero.
  bus.interruptLine(kIrq).drive(&source, true);
  host.run(10);
  EXPECT_EQ(r.isrCalls, 0u);  // nothing calls into the failed adapter
}

TEST_F(HostTest, NoMediumOfferedLeavesNothingBehind) {
  host.loadDriver(FakeDriverEntry);
  AdapterSetup setup;
  // The list lacks 802.3, and initialize fails before it has registered anything. The empty
  // problem list proves that, in contrast to the failure above, which leaves two entries.
  setup.media = {NdisMedium802_5};
  AddAdapterResult added = host.addAdapter(std::move(setup));
  EXPECT_EQ(added.status, NDIS_STATUS_UNSUPPORTED_MEDIA);
  EXPECT_THAT(host.adapter(added.id).problems, IsEmpty());
}

TEST_F(HostTest, RegistrationsCanBeMadeToFail) {
  struct Case {
    CallFaults faults;
    NDIS_STATUS status;
    size_t ports;
    size_t interrupts;
  };
  CallFaults ports;
  ports.registerIoPortRange = NDIS_STATUS_RESOURCES;
  CallFaults interrupt;
  interrupt.registerInterrupt = NDIS_STATUS_NOT_SUPPORTED;
  // The counts tell how far initialize got. Ports are registered before the interrupt, so a port
  // fault leaves 0 and 0, while an interrupt fault leaves one range on record. A range stays in
  // the record after it is given back, marked released, so the 1 does not mean it is still held.
  const Case cases[] = {
      {.faults = ports, .status = NDIS_STATUS_RESOURCES, .ports = 0, .interrupts = 0},
      {.faults = interrupt, .status = NDIS_STATUS_NOT_SUPPORTED, .ports = 1, .interrupts = 0}};
  host.loadDriver(FakeDriverEntry);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    AdapterSetup setup;
    setup.faults = c.faults;
    AddAdapterResult added = host.addAdapter(std::move(setup));
    EXPECT_EQ(added.status, c.status);
    EXPECT_EQ(host.adapter(added.id).portRanges.size(), c.ports);
    EXPECT_EQ(host.adapter(added.id).interrupts.size(), c.interrupts);
  }
}

TEST_F(HostTest, HaltWithoutGivingBackIsReportedAndTheInterruptDisconnected) {
  // An empty halt replaces the default one, which would have released ports and interrupt. Both
  // are therefore reported, the range stays unreleased, and the host itself has to cut the
  // interrupt off, which the raised line below checks.
  driver().halt = [](FakeAdapter&) {};
  AdapterId id = start();
  std::vector<std::string> problems = host.halt(id);
  EXPECT_EQ(problems.size(), 2u);
  EXPECT_FALSE(host.adapter(id).portRanges[0].released);
  int source = 0;
  bus.interruptLine(kIrq).drive(&source, true);
  host.run(10);
  EXPECT_EQ(host.adapter(id).isrCalls, 0u);
  EXPECT_THROW(host.query(id, 0, 4), std::logic_error);
}

TEST_F(HostTest, NestedHandlerCallIsAViolation) {
  AdapterId id = start();
  driver().set = [&](FakeAdapter&, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    host.query(id, 0, 4);  // NDIS never calls a serialized miniport like this
    return NDIS_STATUS_SUCCESS;
  };
  // The nested query is what breaks the rule, but the exception comes out of the outer host.set,
  // through the fake's handler. Exactly one violation is recorded for it.
  EXPECT_THROW(host.set(id, 1, {0, 0, 0, 0}), HostViolation);
  ASSERT_EQ(host.violations().size(), 1u);
  EXPECT_THAT(host.violations()[0].what, HasSubstr("QueryInformationHandler called while"));
  // Clearing the handler brings back the fake's default, so the second set no longer nests a query
  // and shows that the host is not left stuck inside a handler.
  driver().set = nullptr;
  EXPECT_EQ(host.set(id, 1, {0, 0, 0, 0}).status, NDIS_STATUS_SUCCESS);  // still usable
}

TEST_F(HostTest, HandlerReturningWithInterruptsDisabledIsAViolation) {
  AdapterId id = start();
  EXPECT_THROW(inHandler(id, [] { KeDisableInterrupts(); }), HostViolation);
  // The host turns interrupts on again after reporting the violation, so one bad handler does not
  // leave the processor masked for later calls.
  EXPECT_TRUE(host.processor().interruptsEnabled());
}

TEST_F(HostTest, PortAccessOutsideTheRegisteredRangeIsAViolation) {
  AdapterId id = start();
  // The range is 0x300 with 0x40 ports, so 0x33F is its last port and 0x340 the first one outside.
  // The violation list grows through the test, which is why each message is read with back().
  EXPECT_THROW(inHandler(id, [] { READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x340)); }),
               HostViolation);
  EXPECT_THAT(host.violations().back().what, HasSubstr("outside the port ranges"));
  inHandler(id,
            [&] { NdisMDeregisterIoPortRange(fake().handle, kPorts, 0x40, fake().portOffset); });
  EXPECT_TRUE(host.adapter(id).portRanges[0].released);
  // The same port was valid until the range was given back. The message now says deregistered and
  // not outside, because the record keeps the released range and can tell the two apart. Giving
  // the range back a second time is a violation as well.
  EXPECT_THROW(inHandler(id, [&] { WRITE_PORT_UCHAR(port(0), 0); }), HostViolation);
  EXPECT_THAT(host.violations().back().what, HasSubstr("deregistered"));
  EXPECT_THROW(
      inHandler(
          id, [&] { NdisMDeregisterIoPortRange(fake().handle, kPorts, 0x40, fake().portOffset); }),
      HostViolation);
}

// The check holds within one handler too: the range the handler's first
// access found is not allowed after it is given back, and its end is its end.
TEST_F(HostTest, PortChecksHoldWithinTheHandlerThatChangesTheRange) {
  AdapterId id = start();
  EXPECT_THROW(inHandler(id,
                         [&] {
                           // Offset 0x3F is port 0x33F, the last one allowed, so this write
                           // passes. The read of 0x340 right after it must still fail, although
                           // the access before it found a valid range.
                           WRITE_PORT_UCHAR(port(0x3F), 0);
                           READ_PORT_UCHAR(port(0x40));
                         }),
               HostViolation);
  EXPECT_THAT(host.violations().back().what, HasSubstr("outside the port ranges"));
  EXPECT_THROW(inHandler(id,
                         [&] {
                           WRITE_PORT_UCHAR(port(0), 0);
                           NdisMDeregisterIoPortRange(fake().handle, kPorts, 0x40,
                                                      fake().portOffset);
                           WRITE_PORT_UCHAR(port(0), 0);
                         }),
               HostViolation);
  EXPECT_THAT(host.violations().back().what, HasSubstr("deregistered"));
}

// ---- hang check and reset -----------------------------------------------------------

class HangTest : public HostTest {
 protected:
  // The handlers capture this and work on the members below; ~HostTest drops them by resetting the
  // driver. Check times are stored relative to started, which is taken once start() has returned,
  // so tests can expect plain multiples of the period whatever initialization took.
  HangTest() {
    driver().checkForHang = [this](FakeAdapter&) {
      checks.push_back(world.now() - started);
      return hung;
    };
    driver().reset = [this](FakeAdapter&, PBOOLEAN addressing) {
      *addressing = addressingReset;
      return NDIS_STATUS_SUCCESS;
    };
    driver().set = [this](FakeAdapter&, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read,
                          PULONG) {
      auto* b = static_cast<uint8_t*>(buffer);
      sets.push_back({oid, std::vector<uint8_t>(b, b + length)});
      *read = length;
      return NDIS_STATUS_SUCCESS;
    };
    id = start();
    started = world.now();
  }
  AdapterId id;
  Micros started = 0;
  bool hung = false;
  bool addressingReset = true;
  std::vector<Micros> checks;
  std::vector<std::pair<NDIS_OID, std::vector<uint8_t>>> sets;
};

TEST_F(HangTest, CheckRunsEveryTwoSecondsFromTheAdaptersStart) {
  host.run(6'500'000);
  EXPECT_THAT(checks, ElementsAre(2'000'000u, 4'000'000u, 6'000'000u));
  EXPECT_EQ(host.adapter(id).resets, 0u);
}

TEST_F(HangTest, CheckDueDuringAHandlerWaitsForItsEnd) {
  // The check is due at 2,000,000, ten microseconds into a stall that lasts from 1,999,990 to
  // 2,000,040. It runs at the later time, when the handler has returned.
  host.run(1'999'990);
  inHandler(id, [] { KeStallExecutionProcessor(50); });
  EXPECT_THAT(checks, ElementsAre(2'000'040u));
}

TEST_F(HangTest, HangResetsAndGivesTheAddressingBack) {
  host.set(id, host_oid::kCurrentLookahead, {0xF0, 0, 0, 0});
  host.set(id, host_oid::kCurrentPacketFilter, {0x0B, 0, 0, 0});
  host.set(id, host_oid::kMulticastList, {1, 0, 0x5E, 0, 0, 1});
  // Only the sets made by the host after the reset are to be counted. They come in the host's own
  // order, filter, multicast list, lookahead, and not in the order of the three calls above.
  sets.clear();
  hung = true;
  host.run(2'000'000);
  EXPECT_EQ(host.adapter(id).resets, 1u);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0], (std::pair<NDIS_OID, std::vector<uint8_t>>{host_oid::kCurrentPacketFilter,
                                                                {0x0B, 0, 0, 0}}));
  EXPECT_EQ(sets[1].first, host_oid::kMulticastList);
  EXPECT_EQ(sets[2].first, host_oid::kCurrentLookahead);
  std::vector<std::string> last(driver().calls.end() - 5, driver().calls.end());
  EXPECT_THAT(last, ElementsAre("CheckForHang", "Reset", "Set", "Set", "Set"));
}

TEST_F(HangTest, ChecksDueDuringALongResetAreSkipped) {
  // A card that stays hung and a reset of 2.5 s, longer than the period: the
  // check due at 4 s falls in the first reset and is not made up for when it
  // returns (that would make each reset follow the last without end).
  hung = true;
  driver().reset = [](FakeAdapter&, PBOOLEAN) {
    // 50,000 stalls of 50 microseconds make 2.5 s. The resets run from 2 to 4.5 s, 6 to 8.5 s and
    // 10 to 12.5 s. The check after the first comes at 6 s, not 6.5 s: checks stay on the
    // two-second grid from the start and are not counted from the reset's return.
    for (int i = 0; i < 50'000; ++i) KeStallExecutionProcessor(50);
    return NDIS_STATUS_SUCCESS;
  };
  host.run(10'500'000);
  EXPECT_THAT(checks, ElementsAre(2'000'000u, 6'000'000u, 10'000'000u));
  EXPECT_EQ(host.adapter(id).resets, 3u);
}

TEST_F(HangTest, ResetWithoutAddressingResetSetsNothing) {
  host.set(id, host_oid::kCurrentPacketFilter, {0x01, 0, 0, 0});
  sets.clear();
  addressingReset = false;
  ResetResult r = host.callReset(id);
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(r.addressingReset);
  EXPECT_THAT(sets, IsEmpty());
  // The filter set at the beginning is still kept after the first reset, so this one gives it
  // back. It is one set, not three, because no multicast list or lookahead was ever set here.
  addressingReset = true;
  EXPECT_TRUE(host.callReset(id).addressingReset);
  EXPECT_EQ(sets.size(), 1u);
}

// ---- a watcher's query between handlers ---------------------------------------------

// A watcher asks for the current address each time a handler returns, as the
// scenario runner asks for the BSSID.
class BetweenHandlersTest : public HangTest {
 protected:
  static constexpr ULONG kAddressLength = 6;
  BetweenHandlersTest() {
    // Installed after HangTest has started the adapter, so id is valid whenever this runs. The
    // query made here is itself a handler that returns and calls the observer again; without the
    // asking flag it would recurse without end.
    host.setHandlerObserver([this] {
      if (asking) return;  // the watcher's own query returning
      asking = true;
      answers.push_back(host.queryBetweenHandlers(id, host_oid::kCurrentAddress, kAddressLength));
      asking = false;
    });
  }
  // The host belongs to a base class and outlives asking and answers, so the observer that uses
  // them has to go first.
  ~BetweenHandlersTest() override { host.setHandlerObserver({}); }

  // Runs `work` on the computer's process, outside every handler.
  void onProcess(std::function<void()> work) {
    host.post(std::move(work));
    host.run(1);
  }

  bool asking = false;
  std::vector<std::optional<RequestResult>> answers;
};

TEST_F(BetweenHandlersTest, AnswersWhenAHandlerReturnsAndRunsNothingAheadOfTheCall) {
  // The hang check falls due while the set handler runs: it waits for the
  // set call to finish, the filter it keeps included, watcher or not.
  host.run(1'999'990);
  driver().set = [](FakeAdapter&, NDIS_OID, PVOID, ULONG length, PULONG read, PULONG) {
    KeStallExecutionProcessor(50);
    *read = length;
    return NDIS_STATUS_SUCCESS;
  };
  std::vector<uint32_t> filterAtCheck;
  driver().checkForHang = [&](FakeAdapter&) {
    filterAtCheck.push_back(host.filter(id).packetFilter());
    return BOOLEAN(FALSE);
  };
  driver().calls.clear();
  answers.clear();
  host.set(id, host_oid::kCurrentPacketFilter, {0x0B, 0, 0, 0});
  // Set returns and the watcher asks; the host then stores the filter, and only after that runs
  // the check that fell due during the stall, whose return makes the watcher ask again. Had the
  // watcher's query let the waiting check in early, the check would have seen the old filter.
  EXPECT_THAT(driver().calls, ElementsAre("Set", "Query", "CheckForHang", "Query"));
  EXPECT_THAT(filterAtCheck, ElementsAre(0x0Bu));
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(answer->bytesDone, kAddressLength);
    EXPECT_THAT(answer->buffer, ElementsAre(0x02, 0, 0, 0, 0, 0x01));
  }
  EXPECT_THAT(host.violations(), IsEmpty());
}

TEST_F(BetweenHandlersTest, AnswersNoneWhereNoHandlerMayBeCalled) {
  struct Case {
    const char* where;
    std::function<std::optional<RequestResult>()> ask;
  };
  auto ask = [this] { return host.queryBetweenHandlers(id, host_oid::kCurrentAddress, 6); };
  auto fromSetHandler = [this, ask] {
    std::optional<RequestResult> inner;
    driver().set = [&](FakeAdapter&, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
      inner = ask();
      return NDIS_STATUS_SUCCESS;
    };
    onProcess([this] { host.set(id, 1, {0, 0, 0, 0}); });
    driver().set = nullptr;
    return inner;
  };
  auto afterHalt = [this, ask] {
    host.halt(id);
    // Starts out holding a value, so that an empty result proves ask() ran and refused, and not
    // that the posted work never ran.
    std::optional<RequestResult> answer = RequestResult{};
    onProcess([&] { answer = ask(); });
    return answer;
  };
  // The halted adapter comes last because halting cannot be undone for the cases after it.
  const Case cases[] = {
      {.where = "test code, off the computer's process", .ask = ask},
      {.where = "inside a handler", .ask = fromSetHandler},
      {.where = "a halted adapter", .ask = afterHalt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // With the flag clear, the observer would query after the set handler returns, and the check
    // below that no Query was called would fail.
    asking = true;  // the watcher stays out of the way
    driver().calls.clear();
    EXPECT_FALSE(c.ask().has_value());
    EXPECT_THAT(driver().calls, ::testing::Not(::testing::Contains("Query")));
  }
  // Asking at a wrong moment is answered with nothing and is not recorded, unlike host.query from
  // inside a handler, which is a violation.
  EXPECT_THAT(host.violations(), IsEmpty());
}

TEST_F(BetweenHandlersTest, AnswersOnTheProcessOutsideEveryHandler) {
  // Keeps the observer quiet, so the answer can come only from the explicit call, made on the
  // process while no handler runs. The bytes expected are the default address of FakeAdapter.
  asking = true;
  std::optional<RequestResult> answer;
  onProcess([&] { answer = host.queryBetweenHandlers(id, host_oid::kCurrentAddress, 6); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_THAT(answer->buffer, ElementsAre(0x02, 0, 0, 0, 0, 0x01));
}

}  // namespace
}  // namespace orvanwl::testing
