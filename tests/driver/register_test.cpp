// The registration: attribute memory behind a PCI bridge, port range,
// interrupt, flash identification, bring-up failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/driver/core_fixture.h"
#include "tests/support/case_print.h"
#include "tests/support/flash_chip_name.h"

namespace orvanwl::test::core {
namespace {

// Each bus type gets a fresh Testbed, so no registration or debug text from one pass can satisfy
// the next. Bus type 1 is left out when kResourceListConfiguration is set, and then only 8 is
// tried.
TEST(RegisterTest, DirectBusTypesMapNoAttributeMemory) {
  for (uint32_t busType : {1u, 8u}) {
    if (kResourceListConfiguration && busType == 1) continue;
    TestbedOptions options;
    options.card.busType = busType;
    Testbed tb(options);
    AddAdapterResult r = tb.initialize();
    ASSERT_TRUE(r.ok()) << busType;
    const AdapterRecord& record = tb.host().adapter(r.id);
    EXPECT_TRUE(record.mappings.empty());
    // The optional must hold a value before the lines below read through it, so this check ends
    // the test on failure while the field checks carry on.
    ASSERT_TRUE(record.attributes.has_value());
    EXPECT_EQ(record.attributes->context, static_cast<NDIS_HANDLE>(tb.adapter()));
    EXPECT_FALSE(record.attributes->busMaster);
    EXPECT_EQ(record.attributes->busType, NDIS_INTERFACE_TYPE(busType));
    // Exactly one interrupt is expected, and the fatal check keeps the index below in range. These
    // bus types get a latched interrupt, where the bus type 5 test expects a level-sensitive one.
    ASSERT_EQ(record.interrupts.size(), 1u);
    const InterruptRecord& irq = record.interrupts[0];
    EXPECT_EQ(irq.vector, 10u);
    EXPECT_EQ(irq.level, 10u);
    EXPECT_TRUE(irq.shared);
    EXPECT_TRUE(irq.isrRequested);
    EXPECT_EQ(irq.mode, NdisInterruptLatched);
    EXPECT_FALSE(tb.host().debugLog().contains("NdisMMapIOSpace"));
  }
}

// Follows bus type 5 to a successful start. The window is mapped and released within initialize,
// but the host keeps its record, so address and length can still be compared afterwards. The
// option register must still hold 0x41 once the window is gone, and MemoryVirtual must be null so
// that no pointer to the released window remains.
TEST(RegisterTest, PciCardIsCheckedConfiguredAndUnmapped) {
  TestbedOptions options;
  options.card.busType = 5;
  Testbed tb(options);
  AddAdapterResult r = tb.initialize();
  ASSERT_TRUE(r.ok()) << tb.host().errorLog().describe();
  const AdapterRecord& record = tb.host().adapter(r.id);
  ASSERT_EQ(record.mappings.size(), 1u);
  EXPECT_EQ(record.mappings[0].physical, 0xD0000u);
  EXPECT_EQ(record.mappings[0].length, 0x804u);
  EXPECT_TRUE(record.mappings[0].released) << "the window is given back after its check";
  EXPECT_EQ(tb.card().optionRegister(), 0x41);
  EXPECT_TRUE(tb.host().debugLog().contains("WLA-->NdisMMapIOSpace, Memory mapped at "));
  EXPECT_EQ(record.interrupts.at(0).mode, NdisInterruptLevelSensitive);
  EXPECT_EQ(tb.adapter()->MemoryVirtual, nullptr);
  EXPECT_TRUE(tb.host().halt(r.id).empty());
}

// One way for a bus type 5 start to fail before a port range is claimed. The log is compared as a
// whole, so an empty one means that nothing may be logged, not that the log is ignored.
struct AttributeCase {
  const char* name;
  // Takes both objects because the faults live in two places: three cases change the card through
  // tb, while MappingFails sets a fault in the setup that initialize consumes later.
  std::function<void(Testbed&, AdapterSetup&)> arrange;
  std::vector<LogLine> log;
};

// Googletest finds this function by argument-dependent lookup when it prints a parameter, so it
// must stay in the namespace of AttributeCase.
void PrintTo(const AttributeCase& c, std::ostream* os) {
  CaseText(os).field("name", c.name).field("arrange", c.arrange).field("log", c.log);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores. EmptySlot and OptionRegisterDoesNotReadBack share the code 0xC0001391 and are told
// apart by the value, 0x14 against 9.
const AttributeCase kAttributeCases[] = {
    {.name = "EmptySlot",
     .arrange = [](Testbed& tb,
                   AdapterSetup&) { tb.card().insertPciEmptySlot(0, 3, 0xD0000, 0x300, 10); },
     .log = {{0xC0001391, {0x14}}}},
    {.name = "OtherInformationStructure",
     .arrange =
         [](Testbed& tb, AdapterSetup&) {
           tb.card().setCis(
               Bytes({0x01, 0x03, 0x00, 0x03, 0xFF, 0x1C, 0x04, 0x01, 0x00, 0x03, 0xFE}));
         },
     .log = {{0xC0001392, {8}}}},
    {.name = "OptionRegisterDoesNotReadBack",
     .arrange = [](Testbed& tb, AdapterSetup&) { tb.card().setOptionRegisterFault(true); },
     .log = {{0xC0001391, {9}}}},
    {.name = "MappingFails",
     .arrange = [](Testbed&, AdapterSetup& s) { s.faults.mapIoSpace = NDIS_STATUS_RESOURCES; },
     .log = {}},
};

class AttributeMemoryFailure : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeMemoryFailure, RefusesTheCardAndGivesTheWindowBack) {
  TestbedOptions options;
  options.card.busType = 5;
  Testbed tb(options);
  AdapterSetup setup = tb.setup();
  // Must run between setup and initialize: the card has to be altered before the driver looks at
  // it, and the setup is moved away on the next line.
  GetParam().arrange(tb, setup);
  AddAdapterResult r = tb.initialize(std::move(setup));
  EXPECT_EQ(r.status, 0xC0000001u);
  EXPECT_EQ(LogLines(tb.host()), GetParam().log) << tb.host().errorLog().describe();
  EXPECT_TRUE(tb.host().debugLog().contains("register adapter error\n"));
  const AdapterRecord& record = tb.host().adapter(r.id);
  // The streamed part is evaluated only when the check fails, so front is not called on an empty
  // list.
  EXPECT_TRUE(record.problems.empty()) << record.problems.front();
  EXPECT_TRUE(record.portRanges.empty()) << "no port range is claimed";
}

INSTANTIATE_TEST_SUITE_P(Cases, AttributeMemoryFailure, ::testing::ValuesIn(kAttributeCases),
                         [](const ::testing::TestParamInfo<AttributeCase>& info) {
                           return std::string(info.param.name);
                         });

// This failure and the interrupt failure below end with the same status, so the logs are what
// tells them apart: here a debug line alone, there an error log entry.
TEST(RegisterTest, PortRangeFailureIsPrintedNotLogged) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.faults.registerIoPortRange = NDIS_STATUS_RESOURCES;
  AddAdapterResult r = tb.initialize(std::move(setup));
  EXPECT_EQ(r.status, 0xC0000001u);
  EXPECT_TRUE(tb.host().errorLog().empty());
  EXPECT_TRUE(tb.host().debugLog().contains("WLAregister IOPORT 300 Error\n"));
  EXPECT_TRUE(tb.host().adapter(r.id).problems.empty());
}

TEST(RegisterTest, InterruptFailureLogsOnceAndGivesThePortsBack) {
  Testbed tb;
  AdapterSetup setup = tb.setup();
  setup.faults.registerInterrupt = NDIS_STATUS_RESOURCES;
  AddAdapterResult r = tb.initialize(std::move(setup));
  EXPECT_EQ(r.status, 0xC0000001u);
  EXPECT_EQ(LogLines(tb.host()), (std::vector<LogLine>{{0xC000138C, {}}}));
  const AdapterRecord& record = tb.host().adapter(r.id);
  // A recorded range shows that the ports were claimed before the interrupt was refused, and it
  // makes the index below valid.
  ASSERT_EQ(record.portRanges.size(), 1u);
  EXPECT_TRUE(record.portRanges[0].released);
  EXPECT_TRUE(record.problems.empty()) << record.problems.front();
}

TEST(RegisterTest, BringUpFailureLeavesTheCardHeldAndUnlisted) {
  TestbedOptions options;
  options.card.firmware.faults.neverReady = true;
  Testbed tb(options);
  AddAdapterResult r = tb.initialize();
  EXPECT_EQ(r.status, 0xC0000001u);
  EXPECT_EQ(LogLines(tb.host()),
            (std::vector<LogLine>{{0xC0001391, {0x0C}}, {0xC0001391, {0x0A}}, {0xC000138B, {}}}));
  EXPECT_EQ(tb.card().controlRegister(), 0x40);
  // WLAMiniportBlock is global and not part of the Testbed, so an adapter left in its list would
  // still be there for later tests in the same process.
  EXPECT_EQ(WLAMiniportBlock.AdapterList, nullptr);
  const AdapterRecord& record = tb.host().adapter(r.id);
  // The at call throws if nothing was registered, so these two lines also prove that the interrupt
  // and the ports had been claimed before bring-up failed.
  EXPECT_TRUE(record.interrupts.at(0).released);
  EXPECT_TRUE(record.portRanges.at(0).released);
  EXPECT_TRUE(record.problems.empty()) << record.problems.front();
  EXPECT_TRUE(tb.host().debugLog().contains("Card initial\n"));
}

class FlashIdentification : public ::testing::TestWithParam<FlashChipType> {};

TEST_P(FlashIdentification, ReadsTheChipCodesAndTheRevision) {
  TestbedOptions options;
  options.card.flashChip = GetParam();
  options.card.firmwareRevision = 0x0203;
  Testbed tb(options);
  // Tracing has to start before initialize, or the first writes of bring-up would be missing from
  // the comparison below.
  tb.card().setTrace(true);
  ASSERT_TRUE(tb.initialize().ok());
  // The expected id is the enumerator's own value, so FlashChipType::Unknown must also be stored
  // as it was read, and initialize must succeed with it.
  EXPECT_EQ(tb.adapter()->FlashId, uint16_t(GetParam()));
  EXPECT_EQ(tb.adapter()->FirmwareRevision, 0x0203);

  // The card is held, then the identify sequence goes to the flash space.
  std::vector<PortWrite> writes = PortWrites(tb.card().trace());
  // Each pair is a port offset and the value written. After the one write to offset 0 come eight
  // groups that start at offset 1: six go on to offset 4, and two stop at offset 3. That makes 1 +
  // 6 * 4 + 2 * 3 = 31 writes, whose order matters.
  std::vector<PortWrite> expected{
      {0, 0x40}, {1, 0x20}, {2, 0x55}, {3, 0x55}, {4, 0xAA}, {1, 0x20}, {2, 0xAA}, {3, 0x2A},
      {4, 0x55}, {1, 0x20}, {2, 0x55}, {3, 0x55}, {4, 0x90}, {1, 0x20}, {2, 0x00}, {3, 0x00},
      {1, 0x20}, {2, 0x55}, {3, 0x55}, {4, 0xAA}, {1, 0x20}, {2, 0xAA}, {3, 0x2A}, {4, 0x55},
      {1, 0x20}, {2, 0x55}, {3, 0x55}, {4, 0xF0}, {1, 0x20}, {2, 0x04}, {3, 0x40}};
  // Only the first 31 writes are compared, since bring-up may write more. The fatal size check
  // keeps begin plus that count inside the vector.
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<PortWrite>(writes.begin(), writes.begin() + expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Chips, FlashIdentification,
                         ::testing::Values(FlashChipType::PageMode, FlashChipType::SectorErase2001,
                                           FlashChipType::SectorErase6E01, FlashChipType::Unknown),
                         test::ChipCaseName);

}  // namespace
}  // namespace orvanwl::test::core
