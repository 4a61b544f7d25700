// The flash chip's command set: identify, reset, byte and page programming,
// sector erase, busy read-back, and the stuck-cell fault.
#include "sim/card/flash.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/core/world.h"
#include "tests/support/bytes.h"
#include "tests/support/flash_chip_name.h"

namespace orvanwl {
namespace {

// Wraps a chip with the write sequences its tests share. Every command is an unlock, 0xAA to
// 0x5555 and 0x55 to 0x2AAA, followed by the command byte at 0x5555. None of the helpers moves the
// world's clock, so a test sees the chip as it stands right after the last write and has to
// advance time itself.
class Flash {
 public:
  Flash(World& world, FlashChipType type, std::vector<uint8_t> image = {})
      : chip(world, type, std::move(image)) {}
  void command(uint8_t value) {
    chip.write(0x5555, 0xAA);
    chip.write(0x2AAA, 0x55);
    chip.write(0x5555, value);
  }
  // The write after 0xA0 is data, not a command, so it goes to the target address without another
  // unlock.
  void program(uint16_t address, uint8_t value) {
    command(0xA0);
    chip.write(address, value);
  }
  // An erase needs two unlocks, one for 0x80 and one for the closing 0x30. That last byte goes to
  // an address inside the sector instead of 0x5555, which is how the chip learns what to erase.
  void eraseSector(uint16_t address) {
    command(0x80);
    chip.write(0x5555, 0xAA);
    chip.write(0x2AAA, 0x55);
    chip.write(address, 0x30);
  }
  FlashChip chip;
};

// The sector erase test calls this twice, once to fill the chip and once for the expected bytes,
// so equal sizes must give equal contents.
std::vector<uint8_t> patterned(size_t size) { return test::Pattern(size, 3, 7); }

class FlashTypeTest : public ::testing::TestWithParam<FlashChipType> {
 protected:
  World world;
};

TEST_P(FlashTypeTest, IdentifyGivesTheCodesAndResetGoesBackToTheData) {
  Flash f(world, GetParam(), {0x11, 0x22});
  // The enumerator's value is itself the expected identifier, low byte at address 0 and high byte
  // at address 1.
  uint16_t id = uint16_t(GetParam());
  f.command(0x90);
  EXPECT_EQ(f.chip.read(0), id & 0xFF);
  EXPECT_EQ(f.chip.read(1), id >> 8);
  f.command(0xF0);
  EXPECT_EQ(f.chip.read(0), 0x11);
  EXPECT_EQ(f.chip.read(1), 0x22);

  f.command(0x90);
  f.chip.write(0x1234, 0xF0);  // a lone reset also leaves identify mode
  EXPECT_EQ(f.chip.read(0), 0x11);
}

TEST_P(FlashTypeTest, IncompleteUnlockGivesNoCommand) {
  Flash f(world, GetParam(), {0x11});
  f.chip.write(0x5555, 0xAA);
  // One address past 0x2AAA, so the second unlock step fails and the 0x90 that follows must not
  // enter identify mode.
  f.chip.write(0x2AAB, 0x55);
  f.chip.write(0x5555, 0x90);
  EXPECT_EQ(f.chip.read(0), 0x11);
}

INSTANTIATE_TEST_SUITE_P(Card, FlashTypeTest,
                         ::testing::Values(FlashChipType::PageMode, FlashChipType::SectorErase2001,
                                           FlashChipType::SectorErase6E01, FlashChipType::Unknown),
                         test::ChipCaseName);

class SectorEraseChipTest : public ::testing::TestWithParam<FlashChipType> {
 protected:
  World world;
};

TEST_P(SectorEraseChipTest, ProgrammingClearsBitsAndIsBusyUntilDone) {
  // Programming can only clear bits: 0xF0 AND 0x3C is 0x30, which differs from both the old and
  // the new byte, so neither a lost write nor a plain overwrite would pass.
  Flash f(world, GetParam(), std::vector<uint8_t>(0x100, 0xF0));
  f.program(0x0040, 0x3C);
  EXPECT_TRUE(f.chip.busy());
  // A busy read has a side effect, as each one flips bit 6. The value is kept in a variable so
  // that the checks below look at one poll and the next read is a second one. Bit 7 of the final
  // 0x30 is 0, hence 0x80 here.
  uint8_t polled = f.chip.read(0x0040);
  EXPECT_NE(polled, 0x30);
  EXPECT_EQ(polled & 0x80, 0x80) << "bit 7 is the complement of the data's";
  EXPECT_EQ(f.chip.read(0x0040) & 0x40, (polled & 0x40) ^ 0x40) << "bit 6 toggles";
  // The two steps bracket the programming time: still busy after 19 microseconds, done by 40.
  world.advance(19);
  EXPECT_TRUE(f.chip.busy());
  world.advance(21);
  EXPECT_FALSE(f.chip.busy());
  EXPECT_EQ(f.chip.read(0x0040), 0x30) << "old AND new";
  EXPECT_EQ(f.chip.read(0x0041), 0xF0);
  EXPECT_EQ(f.chip.programmedBytes(), 1u);
}

TEST_P(SectorEraseChipTest, WritesWhileBusyAreIgnored) {
  Flash f(world, GetParam());
  f.program(0x0010, 0x00);
  // Arrives with the first byte still in progress, so its unlock and data are dropped, not queued:
  // 100 microseconds would be enough for both.
  f.program(0x0011, 0x00);
  world.advance(100);
  EXPECT_EQ(f.chip.read(0x0010), 0x00);
  EXPECT_EQ(f.chip.read(0x0011), 0xFF);
}

TEST_P(SectorEraseChipTest, SectorEraseSetsOnlyThatSectorWithinASecond) {
  Flash f(world, GetParam(), patterned(FlashChip::kSize));
  // Any address in the sector selects it: 0x4123 erases 0x4000 to 0x7FFF.
  f.eraseSector(0x4123);
  EXPECT_TRUE(f.chip.busy());
  EXPECT_NE(f.chip.read(0x4000), 0xFF) << "polling until the erase is done";
  world.advance(500'000);
  EXPECT_TRUE(f.chip.busy());
  world.advance(500'000);
  EXPECT_FALSE(f.chip.busy());
  auto cells = f.chip.contents();
  auto image = patterned(FlashChip::kSize);
  // The whole sector must be 0xFF, and the two comparisons after it catch an erase that spills
  // over either edge.
  EXPECT_TRUE(std::all_of(cells.begin() + 0x4000, cells.begin() + 0x8000,
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(cells.begin(), cells.begin() + 0x4000, image.begin()));
  EXPECT_TRUE(std::equal(cells.begin() + 0x8000, cells.end(), image.begin() + 0x8000));
  EXPECT_EQ(f.chip.read(0x7FFF), 0xFF);
  EXPECT_EQ(f.chip.erasedSectors(), 1u);
}

TEST_P(SectorEraseChipTest, StuckCellNeverTakesProgrammingOrErasing) {
  Flash f(world, GetParam(), std::vector<uint8_t>(0x10, 0xF0));
  f.chip.setStuckCell(0x0005);
  // A working cell would end at 0xF0 AND 0x0F, which is 0x00.
  f.program(0x0005, 0x0F);
  world.advance(1000);
  EXPECT_EQ(f.chip.read(0x0005), 0xF0);
  // Moves the fault instead of adding a second one: 0x0005 erases to 0xFF at the end of the test,
  // while 0x0000 keeps 0xF0.
  f.chip.setStuckCell(0x0000);
  f.program(0x0000, 0x00);
  world.advance(1000);
  EXPECT_EQ(f.chip.read(0x0000), 0xF0);
  f.eraseSector(0x0000);
  world.advance(1'000'000);
  EXPECT_EQ(f.chip.read(0x0000), 0xF0);
  EXPECT_EQ(f.chip.read(0x0005), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Card, SectorEraseChipTest,
                         ::testing::Values(FlashChipType::SectorErase2001,
                                           FlashChipType::SectorErase6E01),
                         test::ChipCaseName);

class PageModeTest : public ::testing::Test {
 protected:
  // Sends a single unlock and then the bytes one microsecond apart, with no command to end the
  // load. On return the clock is one microsecond past the last byte, which is why callers take 1
  // from now().
  void load(uint16_t address, const std::vector<uint8_t>& bytes) {
    flash.command(0xA0);
    for (size_t i = 0; i < bytes.size(); ++i) {
      flash.chip.write(uint16_t(address + i), bytes[i]);
      world.advance(1);
    }
  }
  // Must stay ahead of flash, which is constructed from it; members are built in declaration
  // order.
  World world;
  Flash flash{world, FlashChipType::PageMode};
};

TEST_F(PageModeTest, AFullPageProgramsAtOnceInAbout10ms) {
  auto page = patterned(FlashChip::kPageSize);
  load(0x0080, page);
  Micros end = world.now() - 1;  // the 128th byte
  world.runUntil(end + 9'000);
  EXPECT_TRUE(flash.chip.busy());
  EXPECT_NE(flash.chip.read(0x00FF), page.back());
  world.runUntil(end + 11'000);
  EXPECT_FALSE(flash.chip.busy());
  for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(flash.chip.read(uint16_t(0x80 + i)), page[i]);
  // The bytes just below and just above the page 0x0080 to 0x00FF stay erased.
  EXPECT_EQ(flash.chip.read(0x007F), 0xFF);
  EXPECT_EQ(flash.chip.read(0x0100), 0xFF);
  EXPECT_EQ(flash.chip.programmedPages(), 1u);
}

TEST_F(PageModeTest, APartialLoadProgramsWhenTheBytesStopComing) {
  load(0x0200, {0x01, 0x02, 0x03});
  Micros last = world.now() - 1;
  world.runUntil(last + 100);
  EXPECT_TRUE(flash.chip.busy()) << "still loading";
  flash.chip.write(0x0203, 0x04);  // within the page and the load window: taken
  last = world.now();
  // The time is counted from the last byte taken: 150 microseconds in which another byte may come,
  // then up to 10 ms of programming.
  world.runUntil(last + 150 + 9'000);
  EXPECT_TRUE(flash.chip.busy());
  world.runUntil(last + 150 + 10'000);
  EXPECT_FALSE(flash.chip.busy());
  EXPECT_EQ(flash.chip.read(0x0203), 0x04);
  EXPECT_EQ(flash.chip.read(0x0200), 0x01);
}

TEST_F(PageModeTest, BytesOutsideThePageOfTheFirstAreNotTaken) {
  load(0x0300, {0x00, 0x00});
  // The first byte fixed the page as 0x0300 to 0x037F, so 0x0380 is the first address outside it.
  // It is dropped and does not start a page of its own.
  flash.chip.write(0x0380, 0x00);
  world.advance(20'000);
  EXPECT_EQ(flash.chip.read(0x0301), 0x00);
  EXPECT_EQ(flash.chip.read(0x0380), 0xFF);
}

TEST_F(PageModeTest, APageWriteReplacesItsPageAndThereIsNoSectorErase) {
  // This is the chip's own load, which sets the cells directly, unlike the fixture's load, which
  // goes through the command set.
  flash.chip.load(std::vector<uint8_t>{0xF0, 0x00, 0x12}, 0x4000);
  flash.chip.load(std::vector<uint8_t>{0x00}, 0x4080);  // the next page
  // Without the page's erase the result would be 0xF0 AND 0x3C, or 0x30, and 0x4001 would keep its
  // 0x00.
  load(0x4000, {0x3C});
  world.advance(20'000);
  EXPECT_EQ(flash.chip.read(0x4000), 0x3C) << "bits set again: the page was erased first";
  EXPECT_EQ(flash.chip.read(0x4001), 0xFF) << "not loaded: erased";
  EXPECT_EQ(flash.chip.read(0x4080), 0x00) << "other pages untouched";
  flash.eraseSector(0x4000);
  EXPECT_FALSE(flash.chip.busy());
  world.advance(1'000'000);
  EXPECT_EQ(flash.chip.read(0x4000), 0x3C);
  EXPECT_EQ(flash.chip.erasedSectors(), 0u);
}

TEST(UnknownFlashTest, ProgramAndEraseDoNothing) {
  World world;
  Flash f(world, FlashChipType::Unknown, std::vector<uint8_t>(0x10, 0xAB));
  f.program(0x0001, 0x00);
  EXPECT_FALSE(f.chip.busy());
  f.eraseSector(0x0000);
  EXPECT_FALSE(f.chip.busy());
  world.advance(1'000'000);
  EXPECT_EQ(f.chip.read(0x0001), 0xAB);
  EXPECT_EQ(f.chip.read(0x0002), 0xAB);
}

TEST(FlashImageTest, RevisionWordComesFromTheImage) {
  World world;
  // Ends right after the word at 0x4004, so that 0x4006 is the first address the image does not
  // cover.
  std::vector<uint8_t> image(0x4006, 0xFF);
  image[0x4004] = 0x34;
  image[0x4005] = 0x12;
  FlashChip chip(world, FlashChipType::SectorErase2001, image);
  EXPECT_EQ(chip.word(0x4004), 0x1234);
  EXPECT_EQ(chip.read(0x4006), 0xFF) << "past the image the chip is erased";
}

}  // namespace
}  // namespace orvanwl
