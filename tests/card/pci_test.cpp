// The card behind a PCI bridge: the configuration header, the attribute
// memory with its information structure and option register, the ports that
// answer only once configured, and an empty slot.
#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "tests/card/card_fixture.h"
#include "tests/support/case_print.h"

namespace orvanwl::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class PciCardTest : public CardTest {
 protected:
  static constexpr uint32_t kBus = 1, kDevice = 3;
  static constexpr uint32_t kMemory = 0xD0000;

  std::vector<uint8_t> header() {
    std::vector<uint8_t> bytes(64);
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A full 64-byte
    // count is expected even after the card is removed, when the bytes read 0xFF.
    EXPECT_EQ(bus.pciRead(kBus, kDevice, 0, bytes.data(), 64), 64u);
    return bytes;
  }
  // With a step of 2 this reads only even or only odd offsets, depending on `from`; with 1 it
  // reads every byte.
  std::vector<uint8_t> attribute(uint64_t from, size_t count, size_t step = 1) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(bus.memRead(kMemory + from + i * step));
    return bytes;
  }
};

TEST_F(PciCardTest, HeaderNamesTheBridgeAndTheCardsResources) {
  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  auto h = header();
  // Two little-endian identifiers: vendor 0x1638, then device 0x0200.
  EXPECT_THAT(std::vector(h.begin(), h.begin() + 4), ElementsAre(0x38, 0x16, 0x00, 0x02));
  // Two little-endian base registers: 0x000D0000 is kMemory, and 0x00000301 is kIo with bit 0 set,
  // which marks an I/O range in PCI.
  EXPECT_THAT(std::vector(h.begin() + 0x18, h.begin() + 0x20),
              ElementsAre(0x00, 0x00, 0x0D, 0x00, 0x01, 0x03, 0x00, 0x00));
  EXPECT_EQ(h[0x3C], kIrq);
  EXPECT_EQ(h[0x0B], 0x06) << "a bridge";

  const uint8_t ids[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  bus.pciWrite(kBus, kDevice, 0, ids, 4);
  h = header();
  EXPECT_THAT(std::vector(h.begin(), h.begin() + 4), ElementsAre(0x38, 0x16, 0x00, 0x02))
      << "identifiers are read only";
}

TEST_F(PciCardTest, AttributeMemoryHoldsTheInformationStructureAtEvenOffsets) {
  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  // Each tuple is a code, a length and that many bytes: 01 03 with three bytes, then 1C 04 with
  // four. That makes 11 bytes, and at two offsets a byte the next tuple starts at 22.
  EXPECT_THAT(attribute(0, 11, 2),
              ElementsAre(0x01, 0x03, 0x00, 0x03, 0xFF, 0x1C, 0x04, 0x01, 0x00, 0x03, 0xFF));
  EXPECT_THAT(attribute(1, 11, 2), Each(0x00));
  EXPECT_EQ(bus.memRead(kMemory + 22), 0x15) << "a version tuple follows";

  const std::vector<uint8_t> other = {0x01, 0x02, 0x00, 0x00, 0xFF};
  card.setCis(other);
  // The sixth byte lies past the new structure's end and reads 0xFF. The old structure had 0x1C
  // there, so this also shows that nothing of it is left.
  EXPECT_THAT(attribute(0, 6, 2), ElementsAre(0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF));
}

struct Option {
  uint8_t value;
  bool portsAnswer;
};

void PrintTo(const Option& c, std::ostream* os) {
  test::CaseText(os).field("value", c.value).field("portsAnswer", c.portsAnswer);
}

class OptionRegisterTest : public PciCardTest, public ::testing::WithParamInterface<Option> {};

TEST_P(OptionRegisterTest, PortsAnswerOnlyInConfigurationOne) {
  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  card.attachProcessor(&processor);
  EXPECT_EQ(in(card_port::kControl), 0xFF) << "unconfigured";
  // A start sequence written while the ports are silent is lost, not kept for later.
  startSequence();
  EXPECT_EQ(processor.started, 0);

  bus.memWrite(kMemory + 0x800, GetParam().value);
  // The register reads back what was written even when that value leaves the ports silent.
  EXPECT_EQ(bus.memRead(kMemory + 0x800), GetParam().value);
  EXPECT_EQ(in(card_port::kControl), GetParam().portsAnswer ? 0x40 : 0xFF);
  startSequence();
  EXPECT_EQ(processor.started, GetParam().portsAnswer ? 1 : 0);
}

// The low bits must make exactly 1; bit 0x40 makes no difference. So 0x41 and 0x01 open the ports,
// while 0x40 (configuration 0) and 0x42 (configuration 2) do not.
INSTANTIATE_TEST_SUITE_P(Card, OptionRegisterTest,
                         ::testing::Values(Option{.value = 0x41, .portsAnswer = true},
                                           Option{.value = 0x01, .portsAnswer = true},
                                           Option{.value = 0x00, .portsAnswer = false},
                                           Option{.value = 0x40, .portsAnswer = false},
                                           Option{.value = 0x42, .portsAnswer = false}),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Option%02X",
                                         unsigned(info.param.value));
                           return std::string(name);
                         });

// A card taken from a direct slot and put behind a bridge decodes nothing
// until it is configured there: the address writes before that are lost.
TEST_F(PciCardTest, CardMovedBehindABridgeIgnoresAddressWritesUntilConfigured) {
  insert();
  select(0x00, 0x10, 0x00);
  const uint8_t kept[] = {0x5A}, other[] = {0xAB};
  // Different bytes at the two addresses, so the final read tells which address the card holds.
  card.writeRam(0x0010, kept);
  card.writeRam(0x1234, other);
  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  // Would set 0x1234, but the option register has not been written yet, so the card keeps 0x0010.
  select(0x00, 0x34, 0x12);
  bus.memWrite(kMemory + 0x800, 0x41);
  EXPECT_EQ(in(card_port::kData), 0x5A) << "the address the card had before the move";
}

TEST_F(PciCardTest, OptionRegisterFaultLosesTheWriteAndKeepsThePortsSilent) {
  card.setOptionRegisterFault(true);
  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  bus.memWrite(kMemory + 0x800, 0x41);
  EXPECT_NE(bus.memRead(kMemory + 0x800), 0x41);
  EXPECT_EQ(in(card_port::kControl), 0xFF);
}

TEST_F(PciCardTest, EmptySlotHasTheBridgeButNoCard) {
  ASSERT_TRUE(card.insertPciEmptySlot(kBus, kDevice, kMemory, kIo, kIrq));
  auto h = header();
  EXPECT_THAT(std::vector(h.begin(), h.begin() + 4), ElementsAre(0x38, 0x16, 0x00, 0x02));
  bus.memWrite(kMemory + 0x800, 0x41);
  // One byte at a time over 0x804 bytes, so the range takes in offset 0x800, where the write just
  // before must have left nothing.
  EXPECT_THAT(attribute(0, 0x804), Each(0xFF));
  EXPECT_FALSE(bus.portsClaimed(kIo, 0x40));
  EXPECT_EQ(in(card_port::kControl), 0xFF);
}

TEST_F(PciCardTest, RemoveTakesHeaderMemoryAndPortsAway) {
  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  // Configured first, so that the ports are claimed and remove() has them to give up as well as
  // the header and memory.
  bus.memWrite(kMemory + 0x800, 0x41);
  card.remove();
  EXPECT_EQ(header()[0], 0xFF);
  EXPECT_FALSE(bus.memoryPresent(kMemory, 0x804));
  EXPECT_FALSE(bus.portsClaimed(kIo, 0x40));

  ASSERT_TRUE(card.insertPci(kBus, kDevice, kMemory, kIo, kIrq));
  EXPECT_EQ(bus.memRead(kMemory + 0x800), 0x00) << "a new insertion starts unconfigured";
}

}  // namespace
}  // namespace orvanwl::testing
