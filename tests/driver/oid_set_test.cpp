// Set requests that only change the adapter record: packet filter,
// lookahead, multicast list, the configuration set, and the refusals of
// short or unknown requests. The record is set up directly; none of these
// cases reaches the card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "oid/wla_oids.h"
#include "transmit/transmit.h"

namespace {

using ::testing::Each;

// The two marks differ from each other and from every count expected below, so a test can tell a
// count left alone from one set to 0, and notice if the two are swapped.
constexpr ULONG kReadMark = 0x7777;
constexpr ULONG kNeededMark = 0x8888;

struct SetResult {
  NDIS_STATUS status;
  ULONG read;
  ULONG needed;
};

// Builds request values low byte first: Le32(241) is F1 00 00 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class OidSetTest : public ::testing::Test {
 protected:
  // The filter starts at 0x01 rather than 0, so a refused request that cleared it would be
  // noticed. The limits of 8 addresses and a lookahead of 240 match the bounds tested below.
  OidSetTest() : record_(std::make_unique<WLA_ADAPTER>()) {
    std::memset(record_.get(), 0, sizeof(WLA_ADAPTER));
    record_->MulticastListMax = 8;
    record_->CurrentLookahead = 240;
    record_->PacketFilter = 0x01;
  }

  // Calls the set handler with a copy of `bytes` in a buffer of exactly their length.
  SetResult Set(NDIS_OID oid, std::vector<uint8_t> bytes) {
    // Both counts start at their marks because the handler does not write them on every path: a
    // lookahead that is too large leaves them as they are.
    SetResult r{0, kReadMark, kNeededMark};
    r.status = WLASetInformation(record_.get(), oid, bytes.data(), ULONG(bytes.size()), &r.read,
                                 &r.needed);
    return r;
  }

  WLA_ADAPTER& adapter() { return *record_; }

  // The whole record as bytes, to show that a refused request changed nothing.
  std::vector<uint8_t> Snapshot() {
    // The range is copied, so later changes to the record do not alter a snapshot. Padding is
    // included, which works because the same record is compared with itself.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(record_.get());
    return {p, p + sizeof(WLA_ADAPTER)};
  }

 private:
  std::unique_ptr<WLA_ADAPTER> record_;
};

struct FilterCase {
  std::vector<uint8_t> bytes;
  NDIS_STATUS status;
  ULONG read;
  uint32_t filterAfter;
};

TEST_F(OidSetTest, PacketFilter) {
  // A filter with an unsupported bit is refused after its 4 bytes have been counted as read, while
  // a wrong length counts 0. In both cases the old filter stays. The length must be exactly 4: a
  // longer buffer is refused just like a short one.
  const FilterCase cases[] = {
      // directed, multicast, broadcast
      {.bytes = Le32(0x0B), .status = NDIS_STATUS_SUCCESS, .read = 4, .filterAfter = 0x0B},
      // source routing
      {.bytes = Le32(0x10), .status = NDIS_STATUS_NOT_SUPPORTED, .read = 4, .filterAfter = 0x01},
      // MAC frame
      {.bytes = Le32(0x8000), .status = NDIS_STATUS_NOT_SUPPORTED, .read = 4, .filterAfter = 0x01},
      // high bits are not tested
      {.bytes = Le32(0x00010001),
       .status = NDIS_STATUS_SUCCESS,
       .read = 4,
       .filterAfter = 0x00010001},
      // promiscuous
      {.bytes = Le32(0x20), .status = NDIS_STATUS_SUCCESS, .read = 4, .filterAfter = 0x20},
      // 8 bytes
      {.bytes = {1, 0, 0, 0, 0, 0, 0, 0},
       .status = NDIS_STATUS_INVALID_LENGTH,
       .read = 0,
       .filterAfter = 0x01},
      {.bytes = {1, 0}, .status = NDIS_STATUS_INVALID_LENGTH, .read = 0, .filterAfter = 0x01},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "filter bytes " << c.bytes.size() << " status " << std::hex << c.status);
    // Accepted cases change the filter. Without this reset, the refused 0x10 would find the 0x0B
    // of the case before it instead of 0x01.
    adapter().PacketFilter = 0x01;
    SetResult r = Set(OID_GEN_CURRENT_PACKET_FILTER, c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.read, c.read);
    EXPECT_EQ(r.needed, 0u);
    EXPECT_EQ(adapter().PacketFilter, c.filterAfter);
  }
}

TEST_F(OidSetTest, LookaheadUpTo240) {
  SetResult ok = Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(100));
  EXPECT_EQ(ok.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(ok.read, 4u);
  EXPECT_EQ(ok.needed, 0u);
  EXPECT_EQ(adapter().CurrentLookahead, 100u);

  // The limit itself is still accepted. It also leaves 240 in the record, which the two refusals
  // below must not change.
  SetResult max = Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(240));
  EXPECT_EQ(max.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(adapter().CurrentLookahead, 240u);

  // Too large: refused, and the caller's counts stay as the caller gave them.
  SetResult tooLarge = Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(241));
  EXPECT_EQ(tooLarge.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(tooLarge.read, kReadMark);
  EXPECT_EQ(tooLarge.needed, kNeededMark);
  EXPECT_EQ(adapter().CurrentLookahead, 240u);

  // The status is the same as for 241, but here both counts are set to 0. Only a request of the
  // right length with too large a value leaves them alone.
  SetResult wrongLength = Set(OID_GEN_CURRENT_LOOKAHEAD, {100, 0});
  EXPECT_EQ(wrongLength.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(wrongLength.read, 0u);
  EXPECT_EQ(wrongLength.needed, 0u);
  EXPECT_EQ(adapter().CurrentLookahead, 240u);
}

TEST_F(OidSetTest, MulticastListOfWholeAddressesUpToEight) {
  // Addresses are 6 bytes each and lie one after the other, so two of them make 12 bytes.
  std::vector<uint8_t> two = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01,
                              0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
  SetResult r = Set(OID_802_3_MULTICAST_LIST, two);
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.read, 12u);
  EXPECT_EQ(r.needed, 0u);
  EXPECT_EQ(std::vector<uint8_t>(adapter().MulticastList, adapter().MulticastList + 12), two);

  // Zero is a whole number of addresses, so an empty list is a valid request and not a short one.
  SetResult empty = Set(OID_802_3_MULTICAST_LIST, {});
  EXPECT_EQ(empty.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(empty.read, 0u);

  // Taken after the empty list, since that request succeeded and may have changed the record. The
  // two refusals below are compared with this state.
  std::vector<uint8_t> before = Snapshot();
  // 13 bytes are two addresses and one byte over. Nothing is stored, not even the two whole ones.
  SetResult partial = Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(13, 0x01));
  EXPECT_EQ(partial.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(partial.read, 0u);
  EXPECT_EQ(partial.needed, 0u);
  EXPECT_EQ(Snapshot(), before);

  // Nine addresses are 54 bytes, a valid multiple of 6 but more than MulticastListMax allows. The
  // status differs from that of a bad length, and BytesNeeded gives the most that fits: 8 * 6 =
  // 48.
  SetResult nine = Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(54, 0x01));
  EXPECT_EQ(nine.status, NDIS_STATUS_MULTICAST_FULL);
  EXPECT_EQ(nine.read, 0u);
  EXPECT_EQ(nine.needed, 48u);
  EXPECT_EQ(Snapshot(), before);

  SetResult eight = Set(OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(48, 0x01));
  EXPECT_EQ(eight.status, NDIS_STATUS_SUCCESS);
  EXPECT_THAT(adapter().MulticastList, Each(0x01));
}

// Uses the same offsets as the record that the configuration query returns. Bytes that must not
// reach the adapter get values that would stand out there.
std::vector<uint8_t> ConfigurationRecord() {
  std::vector<uint8_t> c(48, 0);
  c[0] = c[1] = c[2] = c[3] = 0xA5;  // reserved
  c[4] = 3;                          // channel
  c[5] = 1;                          // network type
  c[6] = 2;                          // LLC type: not taken
  c[7] = 0;                          // SSID element id
  c[8] = 5;                          // SSID length
  std::memcpy(&c[9], "hello", 5);
  // The last byte of the SSID field, 9 + 31 = 40, well beyond the length of 5.
  c[40] = 0x77;
  c[41] = 0xA5;
  c[42] = 0x99;  // firmware revision: not taken
  c[43] = 0x99;
  c[44] = 0x00;  // RTS threshold 0x0100
  c[45] = 0x01;
  c[46] = c[47] = 0xA5;
  return c;
}

TEST_F(OidSetTest, ConfigurationSetTakesTheNetworkSettingsOnly) {
  WLA_ADAPTER& r = adapter();
  // Both fields are preset to values that differ from the 2 and 0x9999 in the request. If the set
  // took them over, the last two checks would fail.
  r.LLCType = 1;
  r.FirmwareRevision = 0x0102;
  SetResult s = Set(OID_WLA_SET_CONFIGURATION, ConfigurationRecord());
  EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(s.read, 48u);
  EXPECT_EQ(s.needed, 0u);
  EXPECT_EQ(r.DefaultChannel, 3);
  EXPECT_EQ(r.NetworkType, 1);
  EXPECT_EQ(r.SsidElementId, 0);
  EXPECT_EQ(r.SsidLength, 5);
  EXPECT_EQ(std::memcmp(r.Ssid, "hello", 5), 0);
  // All 32 bytes of the SSID field are taken, whatever the length byte says.
  EXPECT_EQ(r.Ssid[31], 0x77);
  EXPECT_EQ(r.RTSThreshold, 0x0100);
  EXPECT_EQ(r.LLCType, 1);
  EXPECT_EQ(r.FirmwareRevision, 0x0102);
}

TEST_F(OidSetTest, ConfigurationSetNeeds46BytesAndAnSsidOfAtMost32) {
  std::vector<uint8_t> before = Snapshot();
  std::vector<uint8_t> record = ConfigurationRecord();

  // The RTS threshold is the last field taken and ends with byte 45, so 46 bytes are enough. The
  // two reserved bytes after it may be missing, although the query returns 48.
  SetResult shortSet = Set(OID_WLA_SET_CONFIGURATION, {record.begin(), record.begin() + 45});
  EXPECT_EQ(shortSet.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(shortSet.read, 0u);
  EXPECT_EQ(shortSet.needed, 46u);
  EXPECT_EQ(Snapshot(), before);

  // The buffer is long enough here, so the refusal is about the content and has its own status.
  // The unchanged snapshot shows that the length is checked before any field is stored.
  record[8] = 33;
  SetResult badSsid = Set(OID_WLA_SET_CONFIGURATION, record);
  EXPECT_EQ(badSsid.status, NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(badSsid.read, 0u);
  EXPECT_EQ(Snapshot(), before);

  // Both limits at once: the longest SSID and the shortest record. This case comes last because it
  // changes the record, which would upset the snapshot comparisons above.
  record[8] = 32;
  SetResult exact = Set(OID_WLA_SET_CONFIGURATION, {record.begin(), record.begin() + 46});
  EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(exact.read, 46u);
  EXPECT_EQ(adapter().SsidLength, 32);
}

TEST_F(OidSetTest, ShortRequestsOfTheAdaptersOwnOidsChangeNothing) {
  struct ShortCase {
    NDIS_OID oid;
    std::vector<uint8_t> bytes;
    ULONG needed;
  };
  // A flash write starts with 8 bytes, and bytes 4 to 7 hold the data length. A length of 10 needs
  // 8 + 10 = 18 bytes, and the case gives 17. For 0xFFFFFFFF the sum would wrap to 7 in 32 bits
  // and the 8 bytes given would look sufficient, so the needed size must stop at 0xFFFFFFFF.
  const ShortCase cases[] = {
      {.oid = OID_WLA_SCAN, .bytes = {}, .needed = 2},
      {.oid = OID_WLA_SCAN, .bytes = {0x64}, .needed = 2},
      {.oid = OID_WLA_FLASH_WRITE, .bytes = {0, 0, 0, 0, 0, 0, 0}, .needed = 8},
      {.oid = OID_WLA_FLASH_WRITE,
       .bytes = {0, 0, 0, 0, 10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       .needed = 18},
      {.oid = OID_WLA_FLASH_WRITE,
       .bytes = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       .needed = 0xFFFFFFFF},
      {.oid = OID_WLA_SET_CONFIGURATION, .bytes = std::vector<uint8_t>(10), .needed = 46},
  };
  // One snapshot serves the whole loop, because no case may change the record.
  std::vector<uint8_t> before = Snapshot();
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << c.oid << std::dec << " with "
                                    << c.bytes.size() << " bytes");
    SetResult r = Set(c.oid, c.bytes);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.read, 0u);
    EXPECT_EQ(r.needed, c.needed);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(OidSetTest, QueryOnlyAndUnknownOidsAreInvalid) {
  const NDIS_OID oids[] = {OID_GEN_XMIT_OK,
                           OID_GEN_SUPPORTED_LIST,
                           OID_WLA_FLASH_ID,
                           OID_WLA_GET_CONFIGURATION,
                           OID_WLA_BSS_TABLE,
                           OID_WLA_SSID,
                           OID_GEN_PROTOCOL_OPTIONS,
                           0x00020111,
                           0xFFFFFFFF};
  std::vector<uint8_t> before = Snapshot();
  for (NDIS_OID oid : oids) {
    SCOPED_TRACE(testing::Message() << std::hex << "OID 0x" << oid);
    // Here both counts become 0, unlike an invalid OID in a query, which leaves the caller's
    // counts as they were.
    SetResult r = Set(oid, Le32(0));
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(r.read, 0u);
    EXPECT_EQ(r.needed, 0u);
  }
  // Checked once after the loop: a failure says that one of the requests changed the record, but
  // not which one.
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
