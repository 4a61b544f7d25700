/*
 * Checks the 802.11 frame code in both directions: frames and element lists are built, compared
 * with known bytes or fields, and parsed back. The parameterized test places three fixed addresses
 * by DS flags and recovers their roles from the parsed frame. Other tests feed in short or altered
 * bytes and expect a refusal, an empty result or an exception.
 */
#include "sim/air/frame80211.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/case_print.h"

namespace orvanwl::dot11 {
namespace {

// The three addresses differ only in their last byte, so a swapped field shows up in a comparison.
constexpr MacAddress kDa = {0x02, 0, 0, 0, 0, 0xDA};
constexpr MacAddress kSa = {0x02, 0, 0, 0, 0, 0x5A};
constexpr MacAddress kBssid = {0x02, 0, 0, 0, 0, 0xB5};

TEST(Crc32, MatchesTheIeeeCheckValue) {
  std::string_view text = "123456789";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(crc32(bytes), 0xCBF43926u);
}

TEST(Fcs, AppendedLittleEndianAndCheckedOverTheWholeFrame) {
  std::vector<uint8_t> frame = serialize(makeAck(kDa));
  appendFcs(frame);
  ASSERT_EQ(frame.size(), 14u);
  // An ACK is 10 bytes, so the CRC covers bytes 0 to 9 and fills 10 to 13, low byte first.
  uint32_t crc = crc32(std::span(frame).first(10));
  EXPECT_EQ(frame[10], crc & 0xFF);
  EXPECT_EQ(frame[13], crc >> 24);
  EXPECT_TRUE(fcsValid(frame));
  // Flips one bit of the receiver address and leaves the FCS as it was.
  frame[4] ^= 0x01;
  EXPECT_FALSE(fcsValid(frame));
}

TEST(Ack, IsFrameControlDurationAndReceiver) {
  std::vector<uint8_t> expected = {0xD4, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0xDA};
  EXPECT_EQ(serialize(makeAck(kDa)), expected);
}

struct DataCase {
  uint8_t dsFlags;
  const MacAddress* addr1;
  const MacAddress* addr2;
  const MacAddress* addr3;
};

void PrintTo(const DataCase& c, std::ostream* os) {
  test::CaseText(os)
      .field("dsFlags", c.dsFlags)
      .field("addr1", c.addr1)
      .field("addr2", c.addr2)
      .field("addr3", c.addr3);
}

class DataAddressing : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataAddressing, PlacesDestinationSourceAndBssidByDsFlags) {
  const DataCase& c = GetParam();
  std::vector<uint8_t> body = {1, 2, 3};
  std::vector<uint8_t> mpdu = serialize(makeData(c.dsFlags, kDa, kSa, kBssid, body, 0x123));
  ASSERT_EQ(mpdu.size(), 24u + 3u);
  EXPECT_EQ(mpdu[0], 0x08);  // data
  EXPECT_EQ(mpdu[1], c.dsFlags);
  EXPECT_EQ(*readAddress(mpdu, header::kAddress1), *c.addr1);
  EXPECT_EQ(*readAddress(mpdu, header::kAddress2), *c.addr2);
  EXPECT_EQ(*readAddress(mpdu, header::kAddress3), *c.addr3);
  // The sequence number sits above a 4-bit fragment number, here 0: 0x123 << 4 is 0x1230.
  EXPECT_EQ(*readLe16(mpdu, header::kSequenceControl), 0x1230);

  auto parsed = parse(mpdu);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(dataDestination(*parsed), kDa);
  EXPECT_EQ(dataSource(*parsed), kSa);
  EXPECT_EQ(dataBssid(*parsed), kBssid);
  EXPECT_EQ(parsed->sequenceNumber, 0x123);
  EXPECT_EQ(parsed->body, body);
}

// makeData gets destination, source and BSSID in the same order each time; the flags decide which
// address field each fills. With To DS the BSSID is the receiver and the destination moves to
// address 3.
INSTANTIATE_TEST_SUITE_P(
    DsFlags, DataAddressing,
    ::testing::Values(
        DataCase{.dsFlags = 0, .addr1 = &kDa, .addr2 = &kSa, .addr3 = &kBssid},
        DataCase{.dsFlags = fc_flag::kToDs, .addr1 = &kBssid, .addr2 = &kSa, .addr3 = &kDa},
        DataCase{.dsFlags = fc_flag::kFromDs, .addr1 = &kDa, .addr2 = &kBssid, .addr3 = &kSa}),
    [](const auto& info) -> std::string {
      if (info.param.dsFlags == fc_flag::kToDs) return "ToDs";
      if (info.param.dsFlags == fc_flag::kFromDs) return "FromDs";
      return "NoDsBit";
    });

TEST(Parse, RoundTripsEveryHeaderShape) {
  Frame ack = makeAck(kDa);
  Frame beacon = makeManagement(mgmt::kBeacon, kBroadcast, kSa, kBssid, {9, 9}, 7);
  Frame wds = makeData(0, kDa, kSa, kBssid, {4});
  // Both DS bits make a four-address frame. They are set by hand together with addr4, and the
  // header grows from 24 to 30 bytes.
  wds.fc.flags = fc_flag::kToDs | fc_flag::kFromDs;
  wds.addr4 = kSa;
  Frame rts;
  rts.fc = {FrameType::kControl, ctrl::kRts, 0};
  rts.durationId = 500;
  rts.addr1 = kDa;
  rts.addr2 = kSa;
  for (const Frame& f : {ack, beacon, wds, rts}) {
    std::vector<uint8_t> bytes = serialize(f);
    EXPECT_EQ(bytes.size(), headerLength(f.fc) + f.body.size());
    auto back = parse(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
  }
}

TEST(Parse, RefusesShortFramesAndOtherProtocolVersions) {
  std::vector<uint8_t> data = serialize(makeData(0, kDa, kSa, kBssid, {}));
  // One byte short of the 24-byte data header.
  EXPECT_FALSE(parse(std::span(data).first(23)));
  data[0] |= 0x01;  // protocol version 1
  EXPECT_FALSE(parse(data));
  // Address 1 occupies bytes 4 to 9, so nine bytes cut off its last.
  EXPECT_FALSE(peekAddress1(std::span(data).first(9)));
}

TEST(ManagementBody, FixedFieldsThenElements) {
  // Rates count in units of 500 kbit/s, with 0x80 marking a basic rate: 1 and 2 Mbit/s become 0x82
  // and 0x84.
  const uint8_t rates[] = {rate_code::kBasic | rate_code::k1Mbps,
                           rate_code::kBasic | rate_code::k2Mbps};
  std::vector<uint8_t> body = BodyWriter()
                                  .le64(0x0102030405060708)
                                  .le16(100)
                                  .le16(capability::kEss)
                                  .ssid("orvan")
                                  .rates(rates)
                                  .dsChannel(6)
                                  .take();
  EXPECT_EQ(*readLe64(body, body::kTimestamp), 0x0102030405060708u);
  EXPECT_EQ(*readLe16(body, body::kBeaconInterval), 100);
  EXPECT_EQ(*readLe16(body, body::kBeaconCapability), capability::kEss);
  // Skips the fixed fields: 8 bytes of timestamp, 2 of interval and 2 of capability, 12 in all.
  auto elements = std::span(body).subspan(body::kBeaconElements);
  auto parsed = parseElements(elements);
  ASSERT_TRUE(parsed);
  std::vector<Element> expected = {{element::kSsid, {'o', 'r', 'v', 'a', 'n'}},
                                   {element::kSupportedRates, {0x82, 0x84}},
                                   {element::kDsParameterSet, {6}}};
  EXPECT_EQ(*parsed, expected);
  EXPECT_EQ(findElement(elements, element::kDsParameterSet), std::vector<uint8_t>{6});
  EXPECT_FALSE(findElement(elements, element::kTim));
}

TEST(Elements, TruncatedListIsRefusedAndReadsStayInBounds) {
  // The element claims 4 bytes but 2 follow; cut to one byte, the list lacks even a length.
  std::vector<uint8_t> bytes = {element::kSsid, 4, 'a', 'b'};
  EXPECT_FALSE(parseElements(bytes));
  EXPECT_FALSE(parseElements(std::span(bytes).first(1)));
  // Offset 3 leaves one byte for a two-byte read; offset 100 lies past the end.
  EXPECT_FALSE(readLe16(bytes, 3));
  EXPECT_FALSE(readLe16(bytes, 100));
  EXPECT_THROW(BodyWriter().ssid(std::string(33, 'x')), std::length_error);
}

TEST(Addresses, GroupBitAndText) {
  // The group bit is the lowest of the first byte: set in 0xFF and 0x01, clear in kDa's 0x02.
  EXPECT_TRUE(isGroup(kBroadcast));
  EXPECT_TRUE(isGroup({0x01, 0x00, 0x5E, 0, 0, 1}));
  EXPECT_FALSE(isGroup(kDa));
  EXPECT_EQ(toString(kDa), "02:00:00:00:00:da");
}

}  // namespace
}  // namespace orvanwl::dot11
