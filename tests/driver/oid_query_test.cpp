// Query answers taken from constants and the adapter record. These cases
// need no card: the record is set up directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "oid/wla_oids.h"
#include "tests/support/bytes.h"
#include "transmit/transmit.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A fill other than zero lets a test tell bytes the handler left alone from zero bytes it wrote,
// such as the terminator of a string answer.
constexpr uint8_t kFill = 0xEE;        // caller buffer contents before a query
// Larger than any size the cases expect, so finding it afterwards means that the handler did not
// store a needed size.
constexpr ULONG kNeededMark = 0xBEEF;  // BytesNeeded before a query

struct Answer {
  NDIS_STATUS status;
  // The handler adds to this count. It equals the size of one answer only because Query starts it
  // at 0 by default.
  ULONG written;
  ULONG needed;
  std::vector<uint8_t> bytes;  // the whole caller buffer afterwards
};

// Low byte first whatever the host order: Le32(0x00010102) gives 02 01 01 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class OidQueryTest : public ::testing::Test {
 protected:
  // The clearing has to come before the two assignments, or it would wipe them. The zeros matter
  // too: several cases count on a site count of 0 and an empty SSID element without setting them.
  // GoogleTest builds a new fixture for each test, so a field changed in one test is not seen by
  // the next.
  OidQueryTest() : record_(std::make_unique<WLA_ADAPTER>()) {
    std::memset(record_.get(), 0, sizeof(WLA_ADAPTER));
    record_->MulticastListMax = 8;
    record_->CurrentLookahead = 240;
  }

  // Calls the query handler with a buffer of exactly `length` bytes.
  Answer Query(NDIS_OID oid, size_t length, ULONG writtenBefore = 0) {
    // The status of 0 is only a placeholder that the call replaces. The vector has no spare room,
    // so a memory checker can notice a write beyond `length`.
    Answer a{0, writtenBefore, kNeededMark, std::vector<uint8_t>(length, kFill)};
    a.status = WLAQueryInformation(record_.get(), oid, a.bytes.data(), ULONG(length), &a.written,
                                   &a.needed);
    return a;
  }

  // This is the same record that Query passes to the handler, so a field changed here shows in the
  // next query.
  WLA_ADAPTER& adapter() { return *record_; }

 private:
  std::unique_ptr<WLA_ADAPTER> record_;
};

TEST_F(OidQueryTest, SupportedListNeeds232BytesAndGivesTheOidsInOrder) {
  // The list has 58 OIDs of 4 bytes, 58 * 4 = 232. One byte less is refused as a whole: the 57
  // entries that would fit are not copied, and BytesNeeded gets the full size.
  Answer shortAnswer = Query(OID_GEN_SUPPORTED_LIST, 231);
  EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortAnswer.needed, 232u);
  EXPECT_EQ(shortAnswer.written, 0u);
  EXPECT_THAT(shortAnswer.bytes, Each(kFill));

  // The order is part of the expectation and is not numeric everywhere: 0x00010113 comes before
  // 0x00010112, and 0x0001010D before 0x0001010C. An OID added to the driver's list needs its
  // place here, a new array size and new byte counts in this test.
  const uint32_t expected[58] = {
      0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106, 0x00010111,
      0x00010113, 0x00010112, 0x00010107, 0x00010108, 0x00010109, 0x0001010A, 0x0001010B,
      0x0001010D, 0x0001010C, 0x00010110, 0x0001010E, 0x0001010F, 0x00020101, 0x00020102,
      0x00020103, 0x00020104, 0x00020105, 0x00020106, 0x00020108, 0x00020109, 0x00020110,
      0x00020111, 0x00020112, 0x00020113, 0x00020114, 0x00020115, 0x00020116, 0x01010101,
      0x01010102, 0x01010103, 0x01010104, 0x01020101, 0x01020102, 0x01020208, 0x01020209,
      0x01020210, 0x01020211, 0x01020212, 0x01020213, 0x01020214, 0x01020215, 0x01020216,
      0x01020217, 0x01020218, 0x01020219, 0x01020220, 0x01020221, 0x00030101, 0x00030102,
      0x00030103, 0x00030104};
  std::vector<uint8_t> expectedBytes;
  for (uint32_t oid : expected) {
    for (uint8_t b : Le32(oid)) expectedBytes.push_back(b);
  }
  Answer full = Query(OID_GEN_SUPPORTED_LIST, 232);
  EXPECT_EQ(full.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(full.written, 232u);
  EXPECT_EQ(full.bytes, expectedBytes);
}

TEST_F(OidQueryTest, DriverVersionIsTwoBytesEvenIntoALargerBuffer) {
  // The version is the 16-bit value 0x0300, stored as 00 03. The count follows the width of the
  // value, not the buffer, and the last two bytes keep their fill.
  Answer a = Query(OID_GEN_DRIVER_VERSION, 4);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.written, 2u);
  EXPECT_THAT(a.bytes, ElementsAre(0x00, 0x03, kFill, kFill));
}

TEST_F(OidQueryTest, VendorDescriptionNeeds21Bytes) {
  // The text has 20 characters, so this buffer lacks room only for the terminating zero. That is
  // enough to have the query refused.
  Answer shortAnswer = Query(OID_GEN_VENDOR_DESCRIPTION, 20);
  EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortAnswer.needed, 21u);
  EXPECT_THAT(shortAnswer.bytes, Each(kFill));

  Answer a = Query(OID_GEN_VENDOR_DESCRIPTION, 21);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.written, 21u);
  const char text[] = "WLAN 802.11 Adapter.";
  // sizeof counts the terminator, so the comparison covers the zero byte as well.
  EXPECT_THAT(a.bytes, ElementsAreArray(reinterpret_cast<const uint8_t*>(text), sizeof(text)));
}

TEST_F(OidQueryTest, BytesWrittenIsIncreasedNotOverwritten) {
  // The count starts at 5 and the answer adds 4, which gives 9. A caller that wants the size of
  // one answer must clear its count first. BytesNeeded is not touched on success.
  Answer a = Query(OID_GEN_LINK_SPEED, 4, 5);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.written, 9u);
  EXPECT_EQ(a.needed, kNeededMark);
}

struct ValueCase {
  NDIS_OID oid;
  uint32_t value;
};

TEST_F(OidQueryTest, FourByteValuesAnswerTheirConstantOrCounter) {
  WLA_ADAPTER& r = adapter();
  // The value differs from the fixture's 240, which is also the constant answer of 0x00010105.
  // With 240 in both places, a mix-up of the two lookahead OIDs would pass.
  r.CurrentLookahead = 200;
  // Each counter gets its own pattern, so an OID that reads a neighbouring field fails. Repeated
  // bytes cannot show a wrong byte order; the constants do that, for example 1514 = 0x05EA,
  // expected as EA 05 00 00.
  r.XmitOkCount = 0x01010101;
  r.RcvOkCount = 0x02020202;
  r.XmitErrorCount = 0x03030303;
  r.RcvErrorCount = 0x04040404;
  r.RcvNoBufferCount = 0x05050505;
  r.RcvAlignmentErrorCount = 0x06060606;
  r.XmitOneCollisionCount = 0x07070707;
  r.XmitMoreCollisionsCount = 0x08080808;
  // The 8 for 0x01010104 and the 200 for 0x0001010F come from the record. The other small numbers
  // do not depend on a field that this test or the fixture sets.
  const ValueCase cases[] = {
      {.oid = 0x00010102, .value = 0},          {.oid = 0x00010103, .value = 0},
      {.oid = 0x00010104, .value = 0},          {.oid = 0x00010105, .value = 240},
      {.oid = 0x00010106, .value = 1500},       {.oid = 0x00010111, .value = 1514},
      {.oid = 0x00010113, .value = 0x0F},       {.oid = 0x00010107, .value = 20000},
      {.oid = 0x00010108, .value = 6144},       {.oid = 0x00010109, .value = 8192},
      {.oid = 0x0001010A, .value = 256},        {.oid = 0x0001010B, .value = 256},
      {.oid = 0x0001010F, .value = 200},        {.oid = 0x00020101, .value = 0x01010101},
      {.oid = 0x00020102, .value = 0x02020202}, {.oid = 0x00020103, .value = 0x03030303},
      {.oid = 0x00020104, .value = 0x04040404}, {.oid = 0x00020105, .value = 0x05050505},
      {.oid = 0x01010104, .value = 8},          {.oid = 0x01020101, .value = 0x06060606},
      {.oid = 0x01020102, .value = 0x07070707}, {.oid = 0x01020103, .value = 0x08080808},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << c.oid);
    // Three bytes are one too few for a 32-bit value. The handler must refuse without writing a
    // part of it.
    Answer shortAnswer = Query(c.oid, 3);
    EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortAnswer.needed, 4u);
    EXPECT_THAT(shortAnswer.bytes, Each(kFill));
    Answer a = Query(c.oid, 4);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 4u);
    EXPECT_EQ(a.bytes, Le32(c.value));
  }
}

// The last byte of the OID is read as two decimal digits. 0x01020210 is attribute 10, and 10 + 19
// = 29 = 0x1D, so it answers MibValue1D. 0x01020221 is attribute 21, and 21 + 19 = 40 = 0x28. This
// is why the OIDs step from 0x...19 to 0x...20 while the fields run on from 26 to 27.
TEST_F(OidQueryTest, MibValueOidsAnswerAttributeNumberPlus19) {
  WLA_ADAPTER& r = adapter();
  // The high byte of each value repeats the suffix of its field, so a failure shows which field
  // was read instead.
  r.MibValue1D = 0x1D00;
  r.MibValue1E = 0x1E00;
  r.MibValue1F = 0x1F00;
  r.MibValue20 = 0x2000;
  r.MibValue21 = 0x2100;
  r.MibValue22 = 0x2200;
  r.MibValue23 = 0x2300;
  r.MibValue24 = 0x2400;
  r.MibValue25 = 0x2500;
  r.MibValue26 = 0x2600;
  r.MibValue27 = 0x2700;
  r.MibValue28 = 0x2800;
  const ValueCase cases[] = {
      {.oid = 0x01020210, .value = 0x1D00}, {.oid = 0x01020211, .value = 0x1E00},
      {.oid = 0x01020212, .value = 0x1F00}, {.oid = 0x01020213, .value = 0x2000},
      {.oid = 0x01020214, .value = 0x2100}, {.oid = 0x01020215, .value = 0x2200},
      {.oid = 0x01020216, .value = 0x2300}, {.oid = 0x01020217, .value = 0x2400},
      {.oid = 0x01020218, .value = 0x2500}, {.oid = 0x01020219, .value = 0x2600},
      {.oid = 0x01020220, .value = 0x2700}, {.oid = 0x01020221, .value = 0x2800},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << c.oid);
    Answer a = Query(c.oid, 4);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.bytes, Le32(c.value));
  }
}

TEST_F(OidQueryTest, OidsWithoutAQueryAnswerAreInvalidAndLeaveTheCountsAlone) {
  // The second group lies between 0x01020219 and 0x01020220. A plain range check from 0x01020210
  // to 0x01020221 would let these six through, although they are not pairs of decimal digits.
  const NDIS_OID oids[] = {// set only, or listed without an answer
                           0x0001010E, 0x01010103, 0x00010112, 0x00020108, 0x00020110, 0x00020111,
                           0x00020112, 0x00020113, 0x00020116, 0x00030102, 0x00030103, 0x00030104,
                           // the numbers the MIB value range skips
                           0x0102021A, 0x0102021B, 0x0102021C, 0x0102021D, 0x0102021E, 0x0102021F,
                           // unknown
                           0x00000000, 0xFFFFFFFF};
  for (NDIS_OID oid : oids) {
    SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << oid);
    // The large buffer rules out a refusal for length. Starting the count at 7 shows that it is
    // neither raised nor reset to 0.
    Answer a = Query(oid, 256, 7);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(a.written, 7u);
    EXPECT_EQ(a.needed, kNeededMark);
    EXPECT_THAT(a.bytes, Each(kFill));
  }
}

TEST_F(OidQueryTest, SiteTableAnswersSiteCountRecords) {
  // The cleared record has no sites, so the answer is 0 bytes long and even an empty buffer is
  // enough.
  Answer none = Query(OID_WLA_SCAN, 0);
  EXPECT_EQ(none.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(none.written, 0u);

  WLA_ADAPTER& r = adapter();
  // Four rows are filled but SiteCount is set to 3 below. The fourth must stay out of the answer,
  // which shows that the count decides and not the contents of the table.
  for (int site = 0; site < 4; ++site) {
    std::memset(r.SiteTable[site], 0x30 + site, 96);
  }
  r.SiteCount = 3;
  // Three records of 96 bytes need 288. The two whole records that would fit are not given.
  Answer shortAnswer = Query(OID_WLA_SCAN, 287);
  EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortAnswer.needed, 288u);
  EXPECT_THAT(shortAnswer.bytes, Each(kFill));

  Answer a = Query(OID_WLA_SCAN, 400);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.written, 288u);
  for (size_t i = 0; i < 400; ++i) {
    // Byte 95 belongs to site 0 and is 0x30, byte 96 starts site 1 with 0x31, and byte 287 ends
    // site 2 with 0x32. From 288 on the fill must remain.
    uint8_t expected = i < 288 ? uint8_t(0x30 + i / 96) : kFill;
    ASSERT_EQ(a.bytes[i], expected) << "byte " << i;
  }
}

TEST_F(OidQueryTest, SsidIsTheJoinedSsidAndAZeroByte) {
  // In the cleared record the length byte of the element is 0, so only the terminating zero is
  // answered. That is a success with one byte, not an error.
  Answer notJoined = Query(OID_WLA_SSID, 40);
  EXPECT_EQ(notJoined.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(notJoined.written, 1u);
  EXPECT_EQ(notJoined.bytes[0], 0x00);

  WLA_ADAPTER& r = adapter();
  // Byte 0 is the element id, byte 1 the length, and the characters follow. The 'x' lies beyond
  // the length of 3 and must not appear in the answer.
  const uint8_t element[] = {0x00, 0x03, 'a', 'b', 'c', 'x'};
  std::memcpy(r.CurrentSsidElement, element, sizeof(element));
  Answer shortAnswer = Query(OID_WLA_SSID, 3);
  EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortAnswer.needed, 4u);
  Answer joined = Query(OID_WLA_SSID, 4);
  EXPECT_EQ(joined.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(joined.written, 4u);
  EXPECT_THAT(joined.bytes, ElementsAre(0x61, 0x62, 0x63, 0x00));
}

TEST_F(OidQueryTest, SsidLengthByteAbove32GivesAtMost32Bytes) {
  WLA_ADAPTER& r = adapter();
  // The buffer of 300 could take 200 characters and a zero, so it is the cap on the length that
  // limits the answer: 32 + 1 = 33 bytes.
  r.CurrentSsidElement[1] = 200;
  std::memset(r.CurrentSsidElement + 2, 's', 32);
  Answer a = Query(OID_WLA_SSID, 300);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.written, 33u);
  EXPECT_THAT(std::vector<uint8_t>(a.bytes.begin(), a.bytes.begin() + 32), Each(uint8_t('s')));
  EXPECT_EQ(a.bytes[32], 0x00);
  EXPECT_EQ(a.bytes[33], kFill);
}

TEST_F(OidQueryTest, ConfigurationRecordLayout) {
  WLA_ADAPTER& r = adapter();
  r.DefaultChannel = 6;
  r.NetworkType = 10;
  r.LLCType = 2;
  r.SsidElementId = 0;
  r.SsidLength = 4;
  std::memcpy(r.Ssid, "wlan", 4);
  // This is the last byte of the SSID field, far beyond SsidLength. It is expected at offset 9 +
  // 31 = 40, so the whole 32-byte field is copied and not just the four characters in use.
  r.Ssid[31] = 0x5A;
  r.FirmwareRevision = 0x0102;
  r.RTSThreshold = 0x0917;
  Answer shortAnswer = Query(OID_WLA_GET_CONFIGURATION, 47);
  EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortAnswer.needed, 48u);

  Answer a = Query(OID_WLA_GET_CONFIGURATION, 48);
  // The offsets read below mean nothing after a refusal, so the test stops here in that case.
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.written, 48u);
  EXPECT_EQ(a.bytes[4], 6);
  EXPECT_EQ(a.bytes[5], 10);
  EXPECT_EQ(a.bytes[6], 2);
  EXPECT_EQ(a.bytes[7], 0);
  EXPECT_EQ(a.bytes[8], 4);
  EXPECT_EQ(std::string(a.bytes.begin() + 9, a.bytes.begin() + 13), "wlan");
  EXPECT_EQ(a.bytes[40], 0x5A);
  // Two 16-bit fields, low byte first: the firmware revision 0x0102 at offset 42 and the RTS
  // threshold 0x0917 at 44.
  EXPECT_THAT(std::vector<uint8_t>(a.bytes.begin() + 42, a.bytes.begin() + 46),
              ElementsAre(0x02, 0x01, 0x17, 0x09));
}

TEST_F(OidQueryTest, RecordFieldsAnswerWithTheirWidths) {
  WLA_ADAPTER& r = adapter();
  // The three addresses differ from one another, so an OID that answers with the wrong one is
  // caught.
  const uint8_t permanent[6] = {0x00, 0x60, 0xB3, 0x11, 0x22, 0x33};
  const uint8_t current[6] = {0x02, 0x60, 0xB3, 0x44, 0x55, 0x66};
  const uint8_t bssid[6] = {0x00, 0x60, 0x1D, 0x77, 0x88, 0x99};
  std::memcpy(r.PermanentAddress, permanent, 6);
  std::memcpy(r.CurrentAddress, current, 6);
  std::memcpy(r.CurrentBssid, bssid, 6);
  r.FlashId = 0x2001;
  r.CurrentChannel = 11;
  r.RegDomain = 0x30;
  for (int i = 0; i < 101; ++i) r.SiteReport[i] = uint8_t(i + 1);

  struct FieldCase {
    NDIS_OID oid;
    std::vector<uint8_t> bytes;
  };
  // The comparison holds only if this gives the same bytes as the loop above: 1, 2 and so on up to
  // 101.
  std::vector<uint8_t> report = orvanwl::test::Pattern(101, 1);
  const FieldCase cases[] = {
      {.oid = 0x01010101, .bytes = {permanent, permanent + 6}},
      {.oid = 0x01010102, .bytes = {current, current + 6}},
      {.oid = 0x01020208, .bytes = {bssid, bssid + 6}},
      {.oid = 0x00020109, .bytes = {0x01, 0x20}},
      {.oid = 0x00020114, .bytes = {11}},
      {.oid = 0x00020115, .bytes = {0x30}},
      {.oid = 0x00020107, .bytes = report},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << c.oid);
    size_t length = c.bytes.size();
    // The size of the expected bytes is also the expected width. For the one-byte fields this is a
    // query with length 0, which must still be refused and report 1.
    Answer shortAnswer = Query(c.oid, length - 1);
    EXPECT_EQ(shortAnswer.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortAnswer.needed, length);
    EXPECT_THAT(shortAnswer.bytes, Each(kFill));
    Answer a = Query(c.oid, length);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, length);
    EXPECT_EQ(a.bytes, c.bytes);
  }

  Answer vendor = Query(OID_GEN_VENDOR_ID, 4);
  EXPECT_EQ(vendor.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(vendor.written, 4u);
  // Only the first three bytes are compared; the fourth is left open, although it counts as
  // written.
  EXPECT_THAT(std::vector<uint8_t>(vendor.bytes.begin(), vendor.bytes.begin() + 3),
              ElementsAre(0x00, 0x60, 0xB3));
}

}  // namespace
