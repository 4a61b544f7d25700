// The five-port window: address and bank bytes, the auto-advancing data
// register, flash space, the processor's RAM hooks, undecoded ports, trace.
#include <gmock/gmock.h>

#include "tests/card/card_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The three register bytes and the 16-bit address they should add up to, shared by the RAM and the
// flash tests.
struct Addressing {
  const char* name;
  friend void PrintTo(const Addressing& c, std::ostream* os) { *os << c.name; }
  uint8_t bank, low, high;
  uint16_t address;
};

class WindowAddressTest : public CardTest, public ::testing::WithParamInterface<Addressing> {};

TEST_P(WindowAddressTest, RamBytesLandAtTheAddressTheRegistersName) {
  insert();
  const Addressing& a = GetParam();
  select(a.bank, a.low, a.high);
  writeData({0x11, 0x22});
  // The first byte lands at the lower address, so 0x11 and 0x22 read as the little-endian word
  // 0x2211.
  EXPECT_EQ(card.ramWord(a.address), 0x2211);

  card.setRamWord(a.address, 0xBEEF);
  // Needed again because the two writes moved the address on by two.
  select(a.bank, a.low, a.high);
  EXPECT_THAT(readData(2), ElementsAre(0xEF, 0xBE));
}

INSTANTIATE_TEST_SUITE_P(
    Card, WindowAddressTest,
    ::testing::Values(Addressing{"Bit15Clear", 0x00, 0x34, 0x12, 0x1234},
                      Addressing{"Bit15Set", 0x08, 0x34, 0x12, 0x9234},
                      Addressing{"HighByteMaskedTo7Bits", 0x00, 0x34, 0x92, 0x1234},
                      Addressing{"OtherBankBitsIgnored", 0x97, 0x00, 0x7E, 0x7E00},
                      Addressing{"TopOfRam", 0x08, 0xFF, 0x7F, 0xFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

class FlashAddressTest : public CardTest, public ::testing::WithParamInterface<Addressing> {};

TEST_P(FlashAddressTest, FlashSpaceReadsTheFlashNotRam) {
  insert();
  const Addressing& a = GetParam();
  const std::vector<uint8_t> image = {0x5A, 0xC3};
  card.flash().load(image, a.address);
  // Zeroes RAM at the same address, so the image bytes can only have come from flash.
  card.setRamWord(a.address, 0x0000);
  // Flash answers only while the processor is held, so the test asks for the hold itself.
  out(card_port::kControl, 0x40);
  select(a.bank, a.low, a.high);
  EXPECT_THAT(readData(2), ElementsAreArray(image));
}

INSTANTIATE_TEST_SUITE_P(Card, FlashAddressTest,
                         ::testing::Values(Addressing{"Command1", 0x20, 0x55, 0x55, 0x5555},
                                           Addressing{"Command2", 0x20, 0xAA, 0x2A, 0x2AAA},
                                           Addressing{"Revision", 0x20, 0x04, 0x40, 0x4004},
                                           Addressing{"UpperHalf", 0x28, 0x00, 0x00, 0x8000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start position and the four addresses that successive data accesses must reach from it.
struct Advance {
  const char* name;
  friend void PrintTo(const Advance& c, std::ostream* os) { *os << c.name; }
  uint8_t bank, low, high;
  std::vector<uint16_t> addresses;
};

class AutoAdvanceTest : public CardTest, public ::testing::WithParamInterface<Advance> {};

TEST_P(AutoAdvanceTest, DataRegisterAdvancesThroughAll16Bits) {
  insert();
  const Advance& a = GetParam();
  select(a.bank, a.low, a.high);
  writeData({1, 2, 3, 4});
  for (size_t i = 0; i < a.addresses.size(); ++i)
    EXPECT_EQ(card.ram()[a.addresses[i]], i + 1) << "byte " << i;

  // New values put in directly, so the reads cannot pass on what the write half left behind.
  for (size_t i = 0; i < a.addresses.size(); ++i) card.ram()[a.addresses[i]] = uint8_t(0xA0 + i);
  select(a.bank, a.low, a.high);
  EXPECT_THAT(readData(4), ElementsAre(0xA0, 0xA1, 0xA2, 0xA3));
}

INSTANTIATE_TEST_SUITE_P(
    Card, AutoAdvanceTest,
    ::testing::Values(Advance{"IntoBit15", 0x00, 0xFE, 0x7F, {0x7FFE, 0x7FFF, 0x8000, 0x8001}},
                      Advance{"WrapsToZero", 0x08, 0xFE, 0x7F, {0xFFFE, 0xFFFF, 0x0000, 0x0001}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardTest, ProcessorHearsOfEveryHostWriteAfterTheByteIsStored) {
  insert();
  select(0x08, 0x10, 0x00);
  writeData({0x01, 0x02});
  // The processor is told the full 16-bit address, 0x8010 from bank 0x08 and low byte 0x10, after
  // the advance for the second byte too.
  EXPECT_THAT(processor.wrote, ElementsAre(FakeProcessor::Written{0x8010, 0x01},
                                           FakeProcessor::Written{0x8011, 0x02}));
}

TEST_F(CardTest, ProcessorHearsOfEveryHostReadBeforeTheByteIsRead) {
  insert();
  // Fills the cell only when the read is announced, so the expected bytes appear only if the hook
  // runs before the card fetches from RAM.
  processor.onRead = [this](uint16_t address) { card.ram()[address] = uint8_t(address); };
  select(0x00, 0x42, 0x00);
  EXPECT_THAT(readData(2), ElementsAre(0x42, 0x43));
  EXPECT_THAT(processor.reads, ElementsAre(0x0042, 0x0043));
}

TEST_F(CardTest, FlashAnswersOnlyWhileTheProcessorIsHeld) {
  insert();
  card.flash().load(std::vector<uint8_t>{0x12}, 0x0100);
  startAndWaitReady();
  select(0x20, 0x00, 0x01);
  EXPECT_EQ(in(card_port::kData), 0xFF);
  // An identify sequence while running is lost too.
  select(0x20, 0x55, 0x55);
  out(card_port::kData, 0xAA);
  select(0x20, 0xAA, 0x2A);
  out(card_port::kData, 0x55);
  select(0x20, 0x55, 0x55);
  out(card_port::kData, 0x90);
  EXPECT_FALSE(card.flash().identifyMode());

  // The hold makes flash visible again, and 0x12 instead of an identifier byte confirms that the
  // sequence sent while running was lost.
  out(card_port::kControl, 0x40);
  select(0x20, 0x00, 0x01);
  EXPECT_EQ(in(card_port::kData), 0x12);
}

TEST_F(CardTest, FlashIdentifiesThroughTheWindow) {
  insert();
  out(card_port::kControl, 0x40);
  // Selects before each byte because every data write advances the address, which would put the
  // next unlock step in the wrong place.
  auto command = [this](uint8_t value) {
    select(0x20, 0x55, 0x55);
    out(card_port::kData, 0xAA);
    select(0x20, 0xAA, 0x2A);
    out(card_port::kData, 0x55);
    select(0x20, 0x55, 0x55);
    out(card_port::kData, value);
  };
  command(0x90);
  select(0x20, 0x00, 0x00);
  EXPECT_THAT(readData(2), ElementsAre(0x01, 0x20));
  command(0xF0);
  select(0x20, 0x00, 0x00);
  // Back to the cells, which are erased because nothing was loaded.
  EXPECT_THAT(readData(2), ElementsAre(0xFF, 0xFF));
  EXPECT_EQ(card.ramWord(0x5555), 0) << "flash commands never reach RAM";
}

TEST_F(CardTest, PortsPastTheWindowAndWriteOnlyRegistersReadFF) {
  insert();
  card.ram()[0] = 0x77;
  // The card claims 0x40 ports but decodes only the first five; writes to the others must change
  // neither the control register nor RAM.
  for (uint32_t offset : {5u, 6u, 0x20u, 0x3Fu}) out(offset, 0x5A);
  EXPECT_EQ(card.controlRegister(), 0x40);
  EXPECT_EQ(card.ram()[0], 0x77);
  for (uint32_t offset : {2u, 3u, 5u, 0x3Fu}) EXPECT_EQ(in(offset), 0xFF) << offset;
  EXPECT_EQ(in(0x40), 0xFF) << "outside the claimed range";
}

TEST_F(CardTest, TraceRecordsTimeOffsetDirectionAndValue) {
  insert();
  // Sent before tracing starts, so it must not appear among the entries.
  out(card_port::kControl, 0x40);
  card.setTrace(true);
  Micros t = world.now();
  out(card_port::kBank, 0x28);
  in(card_port::kControl);
  in(7);
  // Each entry holds the time, the port offset, true for a write, and the value. Accesses are one
  // microsecond apart, and an undecoded port is recorded with the 0xFF it answered.
  EXPECT_THAT(card.trace(),
              ElementsAre(PortTraceEntry{t, 1, true, 0x28}, PortTraceEntry{t + 1, 0, false, 0x40},
                          PortTraceEntry{t + 2, 7, false, 0xFF}));
  card.clearTrace();
  card.setTrace(false);
  in(card_port::kControl);
  EXPECT_TRUE(card.trace().empty());
}

TEST_F(CardTest, InsertClaimsTheRangeAndRemoveGivesItBack) {
  insert();
  EXPECT_TRUE(bus.portsClaimed(kIo, 0x40));
  EXPECT_FALSE(bus.portsClaimed(kIo + 0x40, 1));
  Card other(world, bus);
  // The 5 is the interrupt number, not a length. The claim is again 0x40 ports, so starting at
  // 0x20 it meets the upper half of the first card's range, and a refused claim leaves the card
  // not inserted.
  EXPECT_FALSE(other.insertDirect(kIo + 0x20, 5)) << "overlapping claim";
  EXPECT_FALSE(other.inserted());

  card.remove();
  EXPECT_FALSE(bus.portsClaimed(kIo, 0x40));
  EXPECT_EQ(in(card_port::kControl), 0xFF);
}

// A byte read a second time answers what the fault says, until the card
// raises its interrupt again; bytes the host writes count as unread; string
// transfers see it byte by byte.
TEST_F(CardTest, DoubleFetchAnswersTheSecondReadDifferently) {
  insert();
  startAndWaitReady();
  card.writeRam(0x1000, std::vector<uint8_t>{0x10, 0x20, 0x30});
  std::vector<uint16_t> asked;
  // Called only for a byte already read, with the stored value; its result is what the host sees,
  // while RAM keeps the original.
  card.setDoubleFetch([&](uint16_t address, uint8_t stored) {
    asked.push_back(address);
    return uint8_t(stored ^ 0xFF);
  });

  select(0x00, 0x00, 0x10);
  EXPECT_THAT(readData(2), ElementsAre(0x10, 0x20)) << "first reads answer RAM";
  select(0x00, 0x00, 0x10);
  // Inverted, 0x10 becomes 0xEF and 0x20 becomes 0xDF. The third byte had not been read before, so
  // it comes from RAM and the function is not asked about it.
  EXPECT_THAT(readData(3), ElementsAre(0xEF, 0xDF, 0x30)) << "second reads answer the fault";
  EXPECT_THAT(asked, ElementsAre(0x1000, 0x1001));

  select(0x00, 0x01, 0x10);
  writeData({0x21});
  select(0x00, 0x00, 0x10);
  uint8_t bytes[3] = {};
  bus.inString(kIo + card_port::kData, bytes, 3);
  // 0x1000 and 0x1002 were read before and come back inverted, 0x30 as 0xCF. Only the rewritten
  // 0x1001 counts as unread.
  EXPECT_THAT(bytes, ElementsAre(0xEF, 0x21, 0xCF)) << "a written byte reads as fresh";

  card.raiseInterrupt();
  select(0x00, 0x00, 0x10);
  EXPECT_THAT(readData(3), ElementsAre(0x10, 0x21, 0x30)) << "an interrupt makes every byte fresh";

  // An empty function switches the fault off; these bytes were read just above and would otherwise
  // come back inverted.
  card.setDoubleFetch({});
  select(0x00, 0x00, 0x10);
  EXPECT_THAT(readData(3), ElementsAre(0x10, 0x21, 0x30)) << "off";
}

}  // namespace
}  // namespace orvanwl::testing
