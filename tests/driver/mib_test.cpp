// MIB requests through the request path, and the storing of MIB confirms.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver/core_fixture.h"

namespace orvanwl::test::core {
namespace {

using MibTest = HeldCardTest;

// Checks both halves of a MIB exchange separately. The request tests call CardSetMib or CardGetMib
// on the fixture's adapter, then compare card RAM, the free-buffer count and the queue's put
// position, so a refused request must leave all of these as they were. The confirm tests need no
// card: Confirm builds the bytes, and CardStoreMibConfirm copies the value into a zeroed
// WLA_ADAPTER. No test joins the two halves, so a request's confirm is never awaited here.
TEST_F(MibTest, SetOfTheRtsThresholdWritesItsBlockAndPostsIt) {
  const uint8_t value[2] = {0xFC, 0x08};  // 2300
  ASSERT_TRUE(CardSetMib(a, 0x15, 2, value));
  // Words are little-endian: a zero word, the request code 0x29, the identifier 0x15, then the
  // value, 0x08FC = 2300.
  EXPECT_EQ(Ram(kPool, 8), Bytes({0x00, 0x00, 0x29, 0x00, 0x15, 0x00, 0xFC, 0x08}));
  // The queue entry holds the block's address, and its fourth byte is 0 once posted; the put
  // position then moves on by one 4-byte entry.
  EXPECT_EQ(Ram(kRequestQueue, 4), Bytes({0x00, 0x7F, 0x00, 0x00}));
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue + 4);
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks - 1);
}

TEST_F(MibTest, GetWritesSixBytesInOneBlock) {
  // The 0xEE fill shows where the write ends: bytes 6 and 7, where a set carries its value, must
  // keep it.
  tb.card().writeRam(kPool, std::vector<uint8_t>(16, 0xEE));
  ASSERT_TRUE(CardGetMib(a, 0x13));
  EXPECT_EQ(Ram(kPool, 8), Bytes({0x00, 0x00, 0x24, 0x00, 0x13, 0x00, 0xEE, 0xEE}));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks - 1);
  EXPECT_EQ(tb.card().ramWord(kRequestQueue), kPool);
}

TEST_F(MibTest, SetWithAValueLongerThanTwoBytesIsNotSent) {
  const uint8_t value[4] = {1, 2, 3, 4};
  EXPECT_FALSE(CardSetMib(a, 0x15, 4, value));
  // The length is refused before anything is taken, so no block has leaked and no entry is used
  // up.
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
}

TEST_F(MibTest, QueueFullTakesNoBlockAndWritesNothing) {
  // A 0 in the fourth byte of the entry at the put position marks it as still occupied, which is
  // how the queue looks full.
  tb.card().writeRam(kRequestQueue + 3, Bytes({0x00}));
  std::vector<uint8_t> before = Ram(0, 0xFFFF);
  const uint8_t value[2] = {0xFC, 0x08};
  EXPECT_FALSE(CardSetMib(a, 0x15, 2, value));
  EXPECT_FALSE(CardGetMib(a, 0x13));
  EXPECT_EQ(a->FreeBufferCount, kPoolBlocks);
  EXPECT_EQ(Ram(0, 0xFFFF), before);
}

TEST_F(MibTest, PoolEmptyLeavesTheQueueUntouched) {
  // Head and count are cleared together so that the free list is consistently empty while the
  // queue still has room.
  a->FreeBufferHead = 0;
  a->FreeBufferCount = 0;
  std::vector<uint8_t> before = Ram(0, 0xFFFF);
  const uint8_t value[2] = {0xFC, 0x08};
  EXPECT_FALSE(CardSetMib(a, 0x15, 2, value));
  EXPECT_FALSE(CardGetMib(a, 0x13));
  EXPECT_EQ(a->RequestQueuePut, kRequestQueue);
  EXPECT_EQ(Ram(0, 0xFFFF), before);
}

// A MIB confirm of 108 bytes: status, identifier, value.
std::vector<uint8_t> Confirm(uint16_t status, uint16_t id, std::vector<uint8_t> value) {
  // The value starts at offset 8 and is copied without a bound, so it may be at most 100 bytes;
  // what it doesn't fill stays 0.
  std::vector<uint8_t> c(108, 0);
  c[2] = 0x0B;
  c[4] = uint8_t(status);
  c[5] = uint8_t(status >> 8);
  c[6] = uint8_t(id);
  c[7] = uint8_t(id >> 8);
  std::copy(value.begin(), value.end(), c.begin() + 8);
  return c;
}

class MibConfirmStore : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&record, 0, sizeof(record)); }
  // Compares the whole record, padding included, which works because the tests clear it with
  // memset rather than by field.
  std::vector<uint8_t> RecordBytes() const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof(record));
  }
  WLA_ADAPTER record;
};

TEST_F(MibConfirmStore, RtsThresholdOnlyWithStatus0) {
  record.RTSThreshold = 2300;
  // 0x05DC is 1500, so a store that ignored the status would show as a change from 2300.
  CardStoreMibConfirm(&record, Confirm(1, 0x15, {0xDC, 0x05}).data());
  EXPECT_EQ(record.RTSThreshold, 2300);
  CardStoreMibConfirm(&record, Confirm(0, 0x15, {0xDC, 0x05}).data());
  EXPECT_EQ(record.RTSThreshold, 1500);
}

TEST_F(MibConfirmStore, StationAddressRegDomainChannelAndNetworkType) {
  // Each value here carries extra bytes that must not be taken: a seventh address byte, or 0x99
  // after a one-byte value, where a two-byte read would give 0x9930 for RegDomain.
  CardStoreMibConfirm(&record, Confirm(0, 0x13, {1, 2, 3, 4, 5, 6, 7}).data());
  CardStoreMibConfirm(&record, Confirm(0, 0x2B, {0x30, 0x99}).data());
  CardStoreMibConfirm(&record, Confirm(0, 0x59, {11, 0x99}).data());
  CardStoreMibConfirm(&record, Confirm(0, 0x5C, {10, 0x99}).data());
  EXPECT_EQ(std::vector<uint8_t>(record.PermanentAddress, record.PermanentAddress + 6),
            Bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(record.CurrentAddress[0], 0) << "the drain's store does not change the address in use";
  EXPECT_EQ(record.RegDomain, 0x30);
  EXPECT_EQ(record.DefaultChannel, 11);
  EXPECT_EQ(record.NetworkType, 10);
}

TEST_F(MibConfirmStore, SsidElementReplacesAll34BytesWhateverItsLength) {
  std::vector<uint8_t> element(34);
  element[0] = 0;
  // The length is stored as received, so SsidLength can exceed the size of Ssid; the copy is a
  // fixed 34 bytes and does not follow it.
  element[1] = 40;  // more than the 32 bytes there are
  for (int i = 2; i < 34; ++i) element[i] = uint8_t('a' + i);
  std::memset(record.CurrentSsidElement, 0x77, sizeof(record.CurrentSsidElement));
  // Starts nonzero so that storing element identifier 0 is visible.
  record.SsidElementId = 9;
  CardStoreMibConfirm(&record, Confirm(0, 0x5A, element).data());
  EXPECT_EQ(record.SsidElementId, 0);
  EXPECT_EQ(record.SsidLength, 40);
  EXPECT_EQ(std::vector<uint8_t>(record.Ssid, record.Ssid + 32),
            std::vector<uint8_t>(element.begin() + 2, element.end()));
  EXPECT_EQ(record.CurrentSsidElement[0], 0x77) << "nothing past Ssid is written";
}

TEST_F(MibConfirmStore, EveryCounterGoesToItsOwnField) {
  struct Row {
    uint16_t id;
    uint32_t WLA_ADAPTER::*field;
  };
  const Row rows[] = {{.id = 0x1D, .field = &WLA_ADAPTER::MibValue1D},
                      {.id = 0x1E, .field = &WLA_ADAPTER::MibValue1E},
                      {.id = 0x1F, .field = &WLA_ADAPTER::MibValue1F},
                      {.id = 0x20, .field = &WLA_ADAPTER::MibValue20},
                      {.id = 0x21, .field = &WLA_ADAPTER::MibValue21},
                      {.id = 0x22, .field = &WLA_ADAPTER::MibValue22},
                      {.id = 0x23, .field = &WLA_ADAPTER::MibValue23},
                      {.id = 0x24, .field = &WLA_ADAPTER::MibValue24},
                      {.id = 0x25, .field = &WLA_ADAPTER::MibValue25},
                      {.id = 0x26, .field = &WLA_ADAPTER::MibValue26},
                      {.id = 0x27, .field = &WLA_ADAPTER::MibValue27},
                      {.id = 0x28, .field = &WLA_ADAPTER::MibValue28}};
  for (const Row& row : rows) {
    std::memset(&record, 0, sizeof(record));
    // The identifier is the top byte, so every row expects a different number: 0x1D gives
    // 0x1D223344.
    CardStoreMibConfirm(&record, Confirm(0, row.id, {0x44, 0x33, 0x22, uint8_t(row.id)}).data());
    EXPECT_EQ(record.*row.field, 0x00223344u | (uint32_t(row.id) << 24)) << std::hex << row.id;
    // With its own field cleared again, any nonzero byte left in the record was written to the
    // wrong place.
    record.*row.field = 0;
    EXPECT_EQ(RecordBytes(), std::vector<uint8_t>(sizeof(record), 0))
        << "only the counter's own field changes, id " << std::hex << row.id;
  }
}

TEST_F(MibConfirmStore, UnknownIdentifiersAndFailedConfirmsChangeNothing) {
  // 0x1C and 0x29 sit just outside the counter range 0x1D to 0x28, and 0x5B lies between two
  // stored identifiers, so a range check that is off by one is caught.
  for (uint16_t id : {0x14, 0x50, 0x1C, 0x29, 0x5B}) {
    CardStoreMibConfirm(&record, Confirm(0, id, std::vector<uint8_t>(40, 0xAB)).data());
  }
  // These identifiers are stored when the status is 0, so here the status alone must stop them; 40
  // bytes of 0xAB cover even the 34-byte SSID element.
  for (uint16_t id : {0x13, 0x15, 0x1D, 0x2B, 0x59, 0x5A, 0x5C}) {
    CardStoreMibConfirm(&record, Confirm(1, id, std::vector<uint8_t>(40, 0xAB)).data());
  }
  EXPECT_EQ(RecordBytes(), std::vector<uint8_t>(sizeof(record), 0));
}

}  // namespace
}  // namespace orvanwl::test::core
