// The initialize handler: medium, record, configuration keys, bus resources
// and every failure it reports.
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

// One row of kFailures. The test builds a card on busType, lets arrange spoil the testbed or the
// setup, runs initialize and compares the status, the error log and, where given, the debug text.
// The two flags choose the build configurations that run the row, because the expected outcome can
// depend on how the driver learns its bus resources.
struct FailureCase {
  const char* name;
  uint32_t busType;
  // Runs after the testbed and its default setup exist but before initialize, so it can change the
  // host, the card or the setup.
  std::function<void(Testbed&, AdapterSetup&)> arrange;
  NDIS_STATUS status;
  // This is the whole expected log, not a subset: a row that leaves it empty demands that nothing
  // is logged, as the two medium rows do.
  std::vector<LogLine> log = {};
  const char* debug = nullptr;  // a debug text that must appear
  // Both flags default to true, so a row runs in both configurations unless it clears one of them.
  bool selfEnumerating = true;  // a case of the self-enumerating configuration
  bool resourceList = true;     // a case of the resource-list configuration
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it a failing row would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("busType", c.busType)
      .field("arrange", c.arrange)
      .field("status", c.status)
      .field("log", c.log)
      .field("debug", c.debug)
      .field("selfEnumerating", c.selfEnumerating)
      .field("resourceList", c.resourceList);
}

// Missing bus resources appear in separate rows per configuration because the logged value
// differs: 0x15 when self-enumerating, 0x16 with the resource list. The rows for a missing
// InterruptNumber or IoBaseAddress clear resourceList, since those keys are read only in the
// self-enumerating configuration.
const FailureCase kFailures[] = {
    {.name = "NoEthernetMedium",
     .busType = 8,
     .arrange =
         [](Testbed&, AdapterSetup& s) {
           // A list with entries but no Ethernet medium must end exactly like the empty list of
           // the next row.
           s.media = {NdisMedium802_5, NdisMediumFddi};
         },
     .status = 0xC0010019},
    {.name = "EmptyMediumArray",
     .busType = 8,
     .arrange = [](Testbed&, AdapterSetup& s) { s.media.clear(); },
     .status = 0xC0010019},
    {.name = "RecordNotAllocated",
     .busType = 8,
     .arrange = [](Testbed& tb, AdapterSetup&) { tb.host().memory().failNth(1); },
     .status = NDIS_STATUS_FAILURE,
     .log = {{0xC0001389, {0x10}}}},
    {.name = "ConfigurationNotOpened",
     .busType = 8,
     .arrange = [](Testbed&, AdapterSetup& s) { s.faults.openConfiguration = 0xC000009A; },
     .status = 0xC000009A,
     .log = {{0xC0001391, {0x11}}},
     .debug = "open config error\n"},
    {.name = "BusTypeAbsent",
     .busType = 8,
     .arrange = [](Testbed&, AdapterSetup& s) { s.config.erase("BusType"); },
     .status = NDIS_STATUS_FAILURE,
     .log = {{NDIS_STATUS_FAILURE, {}}}},
    {.name = "BusType2",
     .busType = 8,
     .arrange = [](Testbed&, AdapterSetup& s) { s.config.setInteger("BusType", 2); },
     .status = 0xC0001391,
     .log = {{0xC0001391, {5}}}},
    {.name = "BusType1WithoutItsKeysInTheResourceList",
     .busType = 1,
     .arrange = [](Testbed&, AdapterSetup&) {},
     .status = 0xC0001391,
     .log = {{0xC0001391, {5}}},
     .selfEnumerating = false},
    {.name = "IsaWithoutInterruptNumber",
     .busType = 1,
     .arrange = [](Testbed&, AdapterSetup& s) { s.config.erase("InterruptNumber"); },
     .status = NDIS_STATUS_FAILURE,
     .log = {{NDIS_STATUS_FAILURE, {}}},
     .resourceList = false},
    {.name = "IsaWithoutIoBaseAddress",
     .busType = 1,
     .arrange = [](Testbed&, AdapterSetup& s) { s.config.erase("IoBaseAddress"); },
     .status = NDIS_STATUS_FAILURE,
     .log = {{NDIS_STATUS_FAILURE, {}}},
     .resourceList = false},
    {.name = "PcCardResourceQueryFailsSelfEnumerating",
     .busType = 8,
     .arrange = [](Testbed&, AdapterSetup& s) { s.resources.reset(); },
     .status = 0xC0001391,
     .log = {{0xC0001391, {0x15}}},
     .resourceList = false},
    {.name = "PcCardResourceQueryFailsResourceList",
     .busType = 8,
     .arrange = [](Testbed&, AdapterSetup& s) { s.resources.reset(); },
     .status = 0xC0001391,
     .log = {{0xC0001391, {0x16}}},
     .selfEnumerating = false},
    {.name = "PciResourceQueryFailsResourceList",
     .busType = 5,
     .arrange = [](Testbed&, AdapterSetup& s) { s.resources.reset(); },
     .status = 0xC0001391,
     .log = {{0xC0001391, {0x16}}},
     .selfEnumerating = false},
    {.name = "PortRangeOfLength0x20",
     .busType = 8,
     .arrange =
         [](Testbed&, AdapterSetup& s) {
           // Base and interrupt are values that initialize accepts elsewhere in this file, so the
           // length 0x20 in place of 0x40 is the only reason to fail.
           s.resources = ResourceList().port(0x300, 0x20).interrupt(10, 10);
         },
     .status = 0x40001395,
     .log = {{0x40001395, {6}}}},
    {.name = "PciDeviceNotFound",
     .busType = 5,
     .arrange = [](Testbed& tb, AdapterSetup&) { tb.card().remove(); },
     .status = 0xC000138B,
     .log = {{0xC000138B, {0x12}}},
     .debug = "Can't find 2M PCI adapter!\n",
     .resourceList = false},
};

class InitializeFailure : public ::testing::TestWithParam<FailureCase> {};

// The checks shared by all rows: a failed initialize reports its status, logs exactly its own
// entries and leaves neither resources nor a linked adapter behind.
TEST_P(InitializeFailure, LogsItsEntryAndGivesEverythingBack) {
  const FailureCase& c = GetParam();
  // Reads as "skip if the flag of the configuration being built is cleared"; the other flag is not
  // looked at.
  if (kResourceListConfiguration ? !c.resourceList : !c.selfEnumerating) {
    GTEST_SKIP() << "not a case of this configuration";
  }
  TestbedOptions options;
  options.card.busType = c.busType;
  Testbed tb(options);
  AdapterSetup setup = tb.setup();
  // Has to come before the setup is moved into initialize, as later changes to it would not reach
  // the driver.
  c.arrange(tb, setup);
  AddAdapterResult r = tb.initialize(std::move(setup));
  EXPECT_EQ(r.status, c.status) << std::hex << r.status;
  // Compares complete lists, so an extra entry fails the test just as a missing or reordered one
  // does.
  EXPECT_EQ(LogLines(tb.host()), c.log) << tb.host().errorLog().describe();
  if (c.debug != nullptr) {
    EXPECT_TRUE(tb.host().debugLog().contains(c.debug)) << c.debug;
  }
  // Expected of every row, even those that fail at the medium, so the driver must write this text
  // before its first possible failure.
  EXPECT_TRUE(tb.host().debugLog().contains("WLAinitial\n"));
  const AdapterRecord& record = tb.host().adapter(r.id);
  // The streamed front() is evaluated only when the expectation fails, which is when the list has
  // an element; on an empty list it would be undefined.
  EXPECT_TRUE(record.problems.empty()) << record.problems.front();
  EXPECT_TRUE(tb.host().violations().empty()) << tb.host().violations().front().what;
  // The list head is a global shared by all tests in the process, so a record left linked here
  // would also leak into the next test.
  EXPECT_EQ(WLAMiniportBlock.AdapterList, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitializeFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           // Becomes part of the test name, so row names must be unique and use
                           // only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(InitializeTest, NoMediumAllocatesNothing) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.media = {NdisMedium802_5};
  // Read after the testbed and setup are built, so their own allocations are not counted. Counting
  // calls rather than live blocks also catches memory that is allocated and freed again.
  uint64_t calls = tb.host().memory().calls();
  EXPECT_EQ(tb.initialize(std::move(setup)).status, 0xC0010019u);
  EXPECT_EQ(tb.host().memory().calls(), calls);
}

// With Ethernet at indexes 1 and 2, the answer 1 shows that the search stops at the first match
// and reports a position in the host's array, not a medium value.
TEST(InitializeTest, PicksTheFirstEthernetMedium) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.media = {NdisMedium802_5, NdisMedium802_3, NdisMedium802_3};
  AddAdapterResult r = tb.initialize(std::move(setup));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(tb.host().adapter(r.id).selectedMedium, 1u);
}

// Pins the values used when the setup has none of the optional keys. A change to a default in the
// driver must be made here too.
TEST(InitializeTest, DefaultsWithoutOptionalKeys) {
  Testbed tb;
  ASSERT_TRUE(tb.initialize().ok());
  WLA_ADAPTER* a = tb.adapter();
  EXPECT_EQ(a->BusType, 8);
  EXPECT_EQ(a->NetworkType, 0);
  EXPECT_EQ(a->DefaultChannel, 3);
  EXPECT_EQ(a->LLCType, 1);
  EXPECT_EQ(a->RTSThreshold, 2300);
  EXPECT_EQ(a->SsidElementId, 0);
  EXPECT_EQ(a->SsidLength, 0);
  EXPECT_EQ(a->CurrentLookahead, 240u);
  EXPECT_EQ(a->MulticastListMax, 8u);
  EXPECT_EQ(a->IoBaseAddress, 0x300u);
  EXPECT_EQ(a->InterruptNumber, 10u);
  EXPECT_EQ(a->MiniportAdapterHandle, tb.host().adapter(tb.id()).handle);
}

// Values wider than their field lose their high bits instead of being refused: 0x101 becomes 1 in
// NetworkType and 0x1ABCD becomes 0xABCD as the threshold. The name loses its two leading spaces,
// which leaves 6 characters.
TEST(InitializeTest, KeysAreTakenTruncatedToTheirFields) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.config.setInteger("NetworkTypeWLU", 0x101)
      .setInteger("DefaultChannel", 11)
      .setInteger("LLCType", 0)
      .setInteger("RTSThreshold", 0x1ABCD)
      .setString("NetworkName", "  My Net");
  ASSERT_TRUE(tb.initialize(std::move(setup)).ok());
  WLA_ADAPTER* a = tb.adapter();
  EXPECT_EQ(a->NetworkType, 1);
  EXPECT_EQ(a->DefaultChannel, 11);
  EXPECT_EQ(a->LLCType, 0);
  EXPECT_EQ(a->CurrentLookahead, 246u);
  EXPECT_EQ(a->SsidLength, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->Ssid), 6), "My Net");
  // The card was given the truncated threshold.
  bool sent = false;
  // The size test has to come before the indexing, as shorter requests may be in the log. The
  // threshold is looked for low byte first, 0xCD then 0xAB, and one matching request is enough.
  for (const RequestRecord& r : tb.firmware().requestLog())
    sent |= r.code == req::kMibSet && r.bytes.size() >= 8 && r.bytes[4] == 0x15 &&
            r.bytes[6] == 0xCD && r.bytes[7] == 0xAB;
  EXPECT_TRUE(sent);
}

TEST(InitializeTest, KeysAreReadInOrderWithTheirTypes) {
  TestbedOptions options;
  // The self-enumerating build uses bus type 1 because that bus adds two keys to the reads; the
  // resource-list build refuses bus type 1, so it uses 8.
  options.card.busType = kResourceListConfiguration ? 8 : 1;
  Testbed tb(options);
  AddAdapterResult r = tb.initialize();
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<std::string, NDIS_PARAMETER_TYPE>> reads;
  for (const ConfigRead& read : tb.host().adapter(r.id).configReads)
    reads.emplace_back(read.key, read.type);
  std::vector<std::pair<std::string, NDIS_PARAMETER_TYPE>> expected{
      {"BusType", NdisParameterHexInteger}};
  // These two keys must come directly after BusType, which decides whether they are needed at all.
  if (!kResourceListConfiguration) {
    expected.emplace_back("InterruptNumber", NdisParameterHexInteger);
    expected.emplace_back("IoBaseAddress", NdisParameterHexInteger);
  }
  for (const char* key : {"NetworkTypeWLU", "DefaultChannel", "LLCType", "RTSThreshold"})
    expected.emplace_back(key, NdisParameterInteger);
  expected.emplace_back("NetworkName", NdisParameterString);
  // Comparing the full lists checks order, types and the absence of further reads in one step.
  EXPECT_EQ(reads, expected);
}

// The two kinds of resource follow different rules. Ports are chosen by length, so the 0x80 range
// is passed over although it comes first; for interrupts a later entry replaces an earlier one, so
// 10 wins over 5.
TEST(InitializeTest, ResourceListTakesThe0x40PortAndTheLastInterrupt) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.resources =
      ResourceList().port(0x500, 0x80).port(0x300, 0x40).interrupt(5, 5).interrupt(10, 10);
  AddAdapterResult r = tb.initialize(std::move(setup));
  ASSERT_TRUE(r.ok()) << tb.host().errorLog().describe();
  const AdapterRecord& record = tb.host().adapter(r.id);
  ASSERT_EQ(record.portRanges.size(), 1u);
  EXPECT_EQ(record.portRanges[0].base, 0x300u);
  EXPECT_EQ(record.portRanges[0].count, 0x40u);
  ASSERT_EQ(record.interrupts.size(), 1u);
  EXPECT_EQ(record.interrupts[0].vector, 10u);
}

// A PCI I/O base register has bit 0 set to mark port space. The bit must be cleared before the
// base is used: a register value of 0x301 means ports from 0x300.
TEST(InitializeTest, PciCardPortBaseLosesItsIoIndicator) {
  TestbedOptions options;
  options.card.busType = 5;
  Testbed tb(options);
  AddAdapterResult r = tb.initialize();
  ASSERT_TRUE(r.ok()) << tb.host().errorLog().describe();
  EXPECT_EQ(tb.adapter()->IoBaseAddress, 0x300u);
  EXPECT_EQ(tb.adapter()->MemoryBase.LowPart, 0xD0000u);
  EXPECT_EQ(tb.host().adapter(r.id).portRanges.at(0).base, 0x300u);
  if (!kResourceListConfiguration) {
    // The number is printed in hexadecimal, so interrupt 10 appears as "a".
    EXPECT_TRUE(tb.host().debugLog().contains("Interrupt number! a\n"));
  }
}

// NetworkName conversion, on the bytes of a UTF-16 string.
struct NameCase {
  // Also supplies the test name through NamedBy, so it must differ between cases.
  const char* what;
  // Cases with an embedded zero pass an explicit length, because a plain literal would end at that
  // zero.
  std::u16string name;
  std::string ssid;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  CaseText(os).field("what", c.what).field("name", c.name).field("ssid", c.ssid);
}

class NetworkName : public ::testing::TestWithParam<NameCase> {};

// Runs the conversion on a bare record without a testbed, so it depends on nothing but the bytes
// and the length passed in.
TEST_P(NetworkName, ConvertsToTheSsid) {
  const NameCase& c = GetParam();
  WLA_ADAPTER a;
  std::memset(&a, 0, sizeof(a));
  // A marker behind the name buffer: a conversion that runs past Ssid would replace the first
  // 0xEE, which is checked at the end.
  std::memset(a.CurrentSsidElement, 0xEE, sizeof(a.CurrentSsidElement));
  // The length is in bytes, two per UTF-16 unit, and does not count a terminator.
  WLAConvertNetworkName(&a, reinterpret_cast<const uint8_t*>(c.name.data()),
                        uint32_t(c.name.size() * 2));
  EXPECT_EQ(a.SsidElementId, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Ssid), a.SsidLength), c.ssid) << c.what;
  EXPECT_EQ(a.CurrentSsidElement[0], 0xEE) << "nothing written past Ssid";
}

// The conversion works on bytes and drops zero ones: U+0141 is stored as 0x41, 0x01 and yields
// both, while "a" yields only 0x61. Leading spaces and zero characters are skipped before the
// comparison with ANY, which ignores case and gives an empty SSID. Once characters have been
// taken, a zero character ends the name. The expected text "A\x01" is split from "a" because the
// escape would otherwise swallow the letter.
INSTANTIATE_TEST_SUITE_P(
    Names, NetworkName,
    ::testing::Values(
        NameCase{.what = "ANY", .name = u"ANY", .ssid = ""},
        NameCase{.what = "any", .name = u"any", .ssid = ""},
        NameCase{.what = "mixed case", .name = u"aNy", .ssid = ""},
        NameCase{.what = "ANY and more", .name = u"ANYX", .ssid = "ANYX"},
        NameCase{.what = "space then ANY", .name = u" ANY", .ssid = ""},
        NameCase{.what = "two spaces", .name = u"  abc", .ssid = "abc"},
        NameCase{.what = "inner space", .name = u"a b", .ssid = "a b"},
        NameCase{.what = "zero character first", .name = std::u16string(u"\0xy", 3), .ssid = "xy"},
        NameCase{.what = "double zero ends", .name = std::u16string(u"ab\0cd", 5), .ssid = "ab"},
        NameCase{.what = "above U+00FF",
                 .name = u"\u0141a",
                 .ssid = "A\x01"
                         "a"},
        NameCase{.what = "over 32 bytes",
                 .name = u"0123456789abcdefghijklmnopqrstuvwxyz",
                 .ssid = "0123456789abcdefghijklmnopqrstuv"},
        NameCase{.what = "empty", .name = u"", .ssid = ""}),
    test::NamedBy<&NameCase::what>());

// The result 2 can only come from the wrapped length, 260 - 256 = 4 bytes; without the wrap the
// 130 characters would be cut at 32.
TEST(NetworkNameTest, LengthIsTakenModulo256Bytes) {
  // 130 characters: 260 bytes, of which the conversion walks 4.
  std::u16string name(130, u'z');
  WLA_ADAPTER a;
  std::memset(&a, 0, sizeof(a));
  WLAConvertNetworkName(&a, reinterpret_cast<const uint8_t*>(name.data()), 260);
  EXPECT_EQ(a.SsidLength, 2);
}

}  // namespace
}  // namespace orvanwl::test::core
