// Driver entry, the fresh adapter record and the adapter list.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/driver/core_fixture.h"
#include "tests/support/case_name.h"

namespace orvanwl::test::core {
namespace {

// The parameter is the status the host hands back when the driver registers its miniport, so each
// instance loads the driver once with a different failure.
class RegistrationFailure : public ::testing::TestWithParam<NDIS_STATUS> {};

TEST_P(RegistrationFailure, DriverEntryAnswersUnsuccessfulWhateverTheStatus) {
  World world;
  Bus bus(world);
  Host host(world, bus, 1);
  host.failMiniportRegistration(GetParam());
  // The cast makes both sides unsigned, because NTSTATUS is a signed type and 0xC0000001 would
  // otherwise compare as a negative number.
  EXPECT_EQ(static_cast<uint32_t>(host.loadDriver(DriverEntry)), 0xC0000001u);
  EXPECT_TRUE(host.errorLog().empty());
}

// The last value, 0x00000001, is not negative, so a check by sign in the style of NT_SUCCESS would
// let it pass. It is listed to hold DriverEntry to treating it as a failure like the others.
INSTANTIATE_TEST_SUITE_P(Statuses, RegistrationFailure,
                         ::testing::Values(NDIS_STATUS_FAILURE, NDIS_STATUS_BAD_VERSION,
                                           NDIS_STATUS_BAD_CHARACTERISTICS, NDIS_STATUS_RESOURCES,
                                           0x00000001u),
                         [](const auto& info) { return test::HexName("Status", info.param, 8); });

TEST(DriverEntryTest, RegistersEveryHandlerOfThe30Layout) {
  World world;
  Bus bus(world);
  Host host(world, bus, 1);
  EXPECT_EQ(host.loadDriver(DriverEntry), STATUS_SUCCESS);
  // Fatal on purpose: the characteristics read next have meaning only once a registration took
  // place.
  ASSERT_TRUE(host.driverRegistered());
  const NDIS_MINIPORT_CHARACTERISTICS& c = host.characteristics();
  EXPECT_EQ(c.MajorNdisVersion, 3);
  EXPECT_EQ(c.MinorNdisVersion, 0);
  EXPECT_EQ(c.CheckForHangHandler, &WLACheckForHang);
  EXPECT_EQ(c.DisableInterruptHandler, &WLADisableInterrupt);
  EXPECT_EQ(c.EnableInterruptHandler, &WLAEnableInterrupt);
  EXPECT_EQ(c.HaltHandler, &WLAHalt);
  EXPECT_EQ(c.HandleInterruptHandler, &WLAHandleInterrupt);
  EXPECT_EQ(c.InitializeHandler, &WLAInitialize);
  EXPECT_EQ(c.ISRHandler, &WLAIsr);
  EXPECT_EQ(c.QueryInformationHandler, &WLAQueryInformation);
  EXPECT_EQ(c.ReconfigureHandler, nullptr);
  EXPECT_EQ(c.ResetHandler, &WLAReset);
  EXPECT_EQ(c.SendHandler, &WLASend);
  EXPECT_EQ(c.SetInformationHandler, &WLASetInformation);
  EXPECT_EQ(c.TransferDataHandler, &WLATransferData);
  // Loading creates no adapter, so the list is still empty, while the wrapper handle must already
  // be kept for later calls.
  EXPECT_EQ(WLAMiniportBlock.AdapterList, nullptr);
  EXPECT_NE(WLAMiniportBlock.NdisWrapperHandle, nullptr);
}

// Compares byte by byte, so one helper serves counters, pointers and whole tables. A length of 0
// gives true.
bool AllZero(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
}

// Needs a local pointer named a at the place of use. Address and sizeof are taken from the field
// itself, so an array is checked to its last byte, and #field puts its name in the failure
// message.
#define EXPECT_ZERO(field) EXPECT_TRUE(AllZero(&a->field, sizeof(a->field))) << #field

// Reads the record straight after a successful initialize, before any traffic. A field that
// initialize starts to fill with something other than zero has to leave this list.
TEST(AdapterRecordTest, FieldsInitializeDoesNotSetReadZero) {
  Testbed tb;
  ASSERT_TRUE(tb.initialize().ok());
  WLA_ADAPTER* a = tb.adapter();
  EXPECT_ZERO(IoBaseAddressHigh);
  EXPECT_ZERO(MemoryBase);
  EXPECT_ZERO(MemoryLength);
  EXPECT_ZERO(MemoryVirtual);
  EXPECT_ZERO(SendQueueHead);
  EXPECT_ZERO(SendQueueTail);
  EXPECT_ZERO(RxFrameDataLength);
  EXPECT_ZERO(PacketFilter);
  EXPECT_ZERO(ReceiveIndicated);
  EXPECT_ZERO(ResetInProgress);
  EXPECT_ZERO(JoinCapability);
  EXPECT_ZERO(XmitOkCount);
  EXPECT_ZERO(RcvOkCount);
  EXPECT_ZERO(XmitErrorCount);
  EXPECT_ZERO(XmitOneCollisionCount);
  EXPECT_ZERO(XmitMoreCollisionsCount);
  EXPECT_ZERO(RcvAlignmentErrorCount);
  EXPECT_ZERO(RcvErrorCount);
  EXPECT_ZERO(RcvNoBufferCount);
  EXPECT_ZERO(SiteTable);
  EXPECT_ZERO(SiteCount);
  EXPECT_ZERO(CandidateTable);
  EXPECT_ZERO(CandidateCount);
  EXPECT_ZERO(CandidateIndex);
  EXPECT_ZERO(ScanAttempts);
  EXPECT_ZERO(RxFrameBlock);
  EXPECT_ZERO(RxLengthForm);
  EXPECT_ZERO(RxFrameBuffer);
  EXPECT_ZERO(SiteReport);
  EXPECT_ZERO(UtilityRequest);
  EXPECT_ZERO(MulticastList);
  EXPECT_ZERO(CurrentBssid);
  EXPECT_ZERO(CurrentChannel);
  EXPECT_ZERO(CurrentSsidElement);
  EXPECT_ZERO(MibValue1D);
  EXPECT_ZERO(MibValue28);
  EXPECT_ZERO(MibValue22);
  EXPECT_ZERO(BssTableCount);
  EXPECT_ZERO(BssTableUnused);
  EXPECT_ZERO(BssTable);
  EXPECT_ZERO(NextAdapter);
}

// The adapter list from its head.
std::vector<WLA_ADAPTER*> AdapterList() {
  std::vector<WLA_ADAPTER*> list;
  // The limit of 10 ends the walk if the links form a loop, so a broken list shows up as a failed
  // comparison and not as a hang.
  for (WLA_ADAPTER* p = WLAMiniportBlock.AdapterList; p != nullptr && list.size() < 10;
       p = p->NextAdapter)
    list.push_back(p);
  return list;
}

// The parameter is the index of the adapter that is halted first.
class ThreeAdapters : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // The testbed already has card 0, so the loop adds two more with resources of their own: card
    // 1 gets I/O base 0x340 and IRQ 11, card 2 gets 0x380 and IRQ 12.
    for (int i = 1; i < 3; ++i) {
      CardOptions card;
      card.ioBase = 0x300 + 0x40 * i;
      card.irq = 10 + i;
      card.firmware.stationAddress = {0x02, 0x00, 0x00, 0x00, 0x00, uint8_t(i)};
      tb.addCard(card);
    }
    // The order of these calls fixes the order of the list that the test expects.
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(tb.initialize(i).ok()) << i;
      adapters[i] = tb.adapter(i);
    }
  }
  Testbed tb;
  WLA_ADAPTER* adapters[3] = {};
};

TEST_P(ThreeAdapters, HaltUnlinksOneAndKeepsTheOthersInOrder) {
  // A new adapter goes in at the head, so the last one initialized comes first. Parameter 2
  // therefore unlinks the head, 1 the middle and 0 the tail.
  ASSERT_EQ(AdapterList(), (std::vector<WLA_ADAPTER*>{adapters[2], adapters[1], adapters[0]}));
  int gone = GetParam();
  EXPECT_TRUE(tb.host().halt(tb.id(gone)).empty());
  std::vector<WLA_ADAPTER*> expected;
  // Builds the list without the halted adapter: with gone = 1 it is adapter 2, then adapter 0.
  for (int i = 2; i >= 0; --i)
    if (i != gone) expected.push_back(adapters[i]);
  EXPECT_EQ(AdapterList(), expected);
  for (int i = 0; i < 3; ++i) {
    if (i != gone) {
      EXPECT_TRUE(tb.host().halt(tb.id(i)).empty());
    }
  }
  EXPECT_EQ(WLAMiniportBlock.AdapterList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Halted, ThreeAdapters, ::testing::Values(0, 1, 2), [](const auto& info) {
  return test::NumberName("Adapter", unsigned(info.param));
});

TEST(MultiprocessorTest, SecondAdapterIsRefusedWithoutReadingAKey) {
  TestbedOptions options;
  options.processors = 2;
  Testbed tb(options);
  CardOptions second;
  second.ioBase = 0x340;
  second.irq = 11;
  tb.addCard(second);
  ASSERT_TRUE(tb.initialize(0).ok());
  // Cleared after the first adapter came up, so what is counted below stems from the second one
  // alone.
  tb.host().errorLog().clear();
  tb.host().debugLog().clear();

  AddAdapterResult refused = tb.initialize(1);
  EXPECT_EQ(refused.status, 0xC0000001u);
  const AdapterRecord& record = tb.host().adapter(refused.id);
  // No configuration read at all shows that the refusal comes before the driver looks at its
  // parameters.
  EXPECT_TRUE(record.configReads.empty());
  // The streamed front() is evaluated only when the expectation fails, that is when the vector has
  // an entry.
  EXPECT_TRUE(record.problems.empty()) << record.problems.front();
  ASSERT_EQ(tb.host().errorLog().size(), 1u);
  const ErrorLogEntry& entry = tb.host().errorLog().entries()[0];
  EXPECT_EQ(entry.code, 0xC0001391u);
  EXPECT_EQ(entry.values, std::vector<ULONG>{0xC0001391u});
  EXPECT_TRUE(tb.host().debugLog().contains("register adapter error\n"));
  // The refused adapter must not stay linked, so the first one is alone in the list.
  EXPECT_EQ(AdapterList(), std::vector<WLA_ADAPTER*>{tb.adapter(0)});
}

// The counterpart to the refusal above: the same second card with the default options is accepted.
TEST(MultiprocessorTest, OneProcessorTakesASecondAdapterAtTheHead) {
  Testbed tb;
  CardOptions second;
  second.ioBase = 0x340;
  second.irq = 11;
  tb.addCard(second);
  ASSERT_TRUE(tb.initialize(0).ok());
  ASSERT_TRUE(tb.initialize(1).ok());
  EXPECT_EQ(AdapterList(), (std::vector<WLA_ADAPTER*>{tb.adapter(1), tb.adapter(0)}));
}

}  // namespace
}  // namespace orvanwl::test::core
