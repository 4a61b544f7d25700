/*
 * Checks the builder and the validator of firmware images against each other. Images come from
 * build() or buildCorrupt(), some are then altered by hand, and validate() must return the
 * matching verdict. The first test pins the checksum to a published value, so that builder and
 * validator cannot merely agree on a wrong one.
 */
#include "sim/firmware/image.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orvanwl::fw::image {
namespace {

TEST(Image, CrcIsTheIeeeOne) {
  // 0xCBF43926 is the standard CRC-32 check value for these nine digits.
  std::string_view check = "123456789";
  EXPECT_EQ(crc32(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())),
            0xCBF43926u);
}

TEST(Image, BuiltImagesAreAcceptedWithTheirRevisionAt4004) {
  struct Case {
    uint16_t revision;
    size_t size;
  };
  for (Case c : {Case{.revision = 0x0102, .size = kDefaultImageSize},
                 Case{.revision = 0x0002, .size = kMinImageSize},
                 Case{.revision = 0xBEEF, .size = kMaxImageSize},
                 Case{.revision = 0x0103, .size = 0x4400}}) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes = build(c.revision, c.size);
    ASSERT_EQ(bytes.size(), c.size);
    // The revision is stored low byte first: 0x0102 appears as 0x02 at 0x4004 and 0x01 at 0x4005.
    EXPECT_EQ(bytes[0x4004] | bytes[0x4005] << 8, c.revision);
    Info info = validate(bytes);
    EXPECT_EQ(info.verdict, Verdict::Accepted);
    EXPECT_EQ(info.revision, c.revision);
    // The length leaves out the boot block in front of kFirmwareBase.
    EXPECT_EQ(info.length, c.size - kFirmwareBase);
  }
}

TEST(Image, SizesOutsideTheFlashAreRefused) {
  EXPECT_THROW(build(1, kMinImageSize - 1), std::invalid_argument);
  EXPECT_THROW(build(1, kMaxImageSize + 1), std::invalid_argument);
}

TEST(Image, EveryChangeToTheFirmwareIsCaughtButTheBootBlockIsFree) {
  struct Case {
    size_t at;
    Verdict verdict;
  };
  const std::vector<uint8_t> good = build(0x0102);
  // Magic, format and length faults get their own verdicts although the flipped bit would spoil
  // the checksum too, so those tests must come before it. A changed revision has no verdict of its
  // own and is caught by the checksum.
  for (Case c : {Case{.at = 0x0000, .verdict = Verdict::Accepted},
                 Case{.at = 0x3FFF, .verdict = Verdict::Accepted},
                 Case{.at = 0x4000, .verdict = Verdict::BadMagic},
                 Case{.at = 0x4002, .verdict = Verdict::BadFormat},
                 Case{.at = 0x4004, .verdict = Verdict::BadCheck},
                 Case{.at = 0x4007, .verdict = Verdict::BadLength},
                 Case{.at = 0x4009, .verdict = Verdict::BadCheck},
                 Case{.at = 0x400C, .verdict = Verdict::BadCheck},
                 Case{.at = 0x4010, .verdict = Verdict::BadCheck},
                 Case{.at = 0x7FFF, .verdict = Verdict::BadCheck}}) {
    SCOPED_TRACE(c.at);
    std::vector<uint8_t> bytes = good;
    // Flips a single bit in a fresh copy, so no case builds on the damage of another.
    bytes[c.at] ^= 0x01;
    EXPECT_EQ(validate(bytes).verdict, c.verdict);
  }
}

TEST(Image, CorruptTruncatedAndErasedImagesAreRejected) {
  EXPECT_EQ(validate(buildCorrupt(0x0102)).verdict, Verdict::BadCheck);
  EXPECT_EQ(validate(buildCorrupt(0x0102, kMinImageSize)).verdict, Verdict::BadCheck);
  std::vector<uint8_t> truncated = build(0x0102);
  // The header survives the cut intact, but its length no longer fits the 0x5000 bytes that
  // remain.
  truncated.resize(0x5000);
  EXPECT_EQ(validate(truncated).verdict, Verdict::BadLength);
  // Erased flash reads as 0xFF throughout and fails at the magic.
  EXPECT_EQ(validate(std::vector<uint8_t>(0x10000, 0xFF)).verdict, Verdict::BadMagic);
  EXPECT_EQ(validate({}).verdict, Verdict::TooShort);
}

TEST(Image, OnlyTheFirmwareSectorDependsOnTheRevision) {
  std::vector<uint8_t> a = build(0x0102), b = build(0x0103);
  // The first kFirmwareBase bytes agree, so the difference found next must lie behind them.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + kFirmwareBase, b.begin()));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvanwl::fw::image
