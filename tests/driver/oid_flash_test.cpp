// The firmware update through OID_WLA_FLASH_WRITE: the flash-space window
// transfers it makes, what ends up in the flash, and how the card comes back
// with the new firmware.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oid/wla_oids.h"
#include "sim/firmware/image.h"
#include "tests/support/bytes.h"
#include "tests/support/case_print.h"
#include "tests/support/testbed.h"
#include "tests/support/window_transfers.h"

namespace orvanwl::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Tests the firmware update from the request's bytes down to single port accesses, against a
// simulated card and flash chip. Start builds a testbed with the chosen chip and image,
// initializes the adapter and then empties the port trace, so the trace holds what the test itself
// causes. Transfers folds the traced accesses into window transfers, which are compared with lists
// built by FlashWrite and Command, while FlashBytes reads the simulated chip directly. Once an
// update has begun, the card stays held whether it succeeds or fails, and the last test brings it
// back with OID_WLA_RESET.
constexpr uint8_t kFlashSpace = 0x20;

using Transfer = WindowTransfer;

// Builds the transfer a flash write must leave in the trace. Equality includes the bank, so bit 15
// has to go there as well: 0x4000 gives bank 0x20, 0x8003 gives 0x28.
Transfer FlashWrite(uint16_t address, std::vector<uint8_t> bytes) {
  uint8_t bank = uint8_t(kFlashSpace | ((address >> 12) & 0x08));  // address bit 15
  return Transfer{.bank = bank, .address = address, .write = true, .bytes = std::move(bytes)};
}

// The usual flash command sequence: two unlock writes, then the command byte at the first unlock
// address. Each is a transfer of its own with one data byte.
std::vector<Transfer> Command(uint8_t command) {
  return {FlashWrite(0x5555, {0xAA}), FlashWrite(0x2AAA, {0x55}), FlashWrite(0x5555, {command})};
}

// Lays out the request: address and byte count, four bytes each with the low byte first, then the
// data. A given count replaces the data's real size, so a test can announce more bytes than it
// sends.
std::vector<uint8_t> Request(uint32_t address, const std::vector<uint8_t>& data,
                             std::optional<uint32_t> count = std::nullopt) {
  uint32_t n = count.value_or(uint32_t(data.size()));
  // Sized once and filled in place (g++ 12 at -O2 misreads growing inserts
  // into a small vector as out of bounds).
  std::vector<uint8_t> r(8 + data.size());
  for (int i = 0; i < 4; ++i) {
    r[i] = uint8_t(address >> (8 * i));
    r[4 + i] = uint8_t(n >> (8 * i));
  }
  std::copy(data.begin(), data.end(), r.begin() + 8);
  return r;
}

// A small accepted image (boot block and a 256-byte firmware) whose first
// bytes are erased, so that the page-mode chip can be programmed there.
std::vector<uint8_t> SmallImage(uint16_t revision) {
  std::vector<uint8_t> image = fw::image::build(revision, 0x4100);
  std::fill(image.begin(), image.begin() + 0x400, 0xFF);
  return image;
}

class OidFlashTest : public ::testing::Test {
 protected:
  // `onAir`: the card's firmware runs a MAC on the air, so that the adapter
  // can connect.
  void Start(FlashChipType chip, std::vector<uint8_t> image = SmallImage(0x0102),
             bool onAir = false) {
    TestbedOptions options;
    // Must come before the chip and image are set, as it replaces the whole card description.
    if (onAir) options.card = networkCard(0);
    options.card.flashChip = chip;
    options.card.flashImage = std::move(image);
    tb = std::make_unique<Testbed>(options);
    AddAdapterResult r = tb->initialize();
    // A fatal assertion leaves only Start, not the test that called it. TearDown looks for such a
    // failure before it halts the adapter.
    ASSERT_TRUE(r.ok()) << std::hex << r.status << "\n" << tb->host().errorLog().describe();
    tb->run(10'000);
    tb->card().setTrace(true);
    tb->card().clearTrace();
  }

  void TearDown() override {
    // tb is also null when a test has halted and released its testbed itself, as
    // NoEraseInsideASector does.
    if (tb && !HasFatalFailure()) {
      EXPECT_THAT(tb->host().halt(tb->id()), IsEmpty());
    }
  }

  RequestResult Set(NDIS_OID oid, std::vector<uint8_t> bytes = {}) {
    return tb->host().set(tb->id(), oid, std::move(bytes));
  }

  std::vector<Transfer> FlashTransfers(bool writes) {
    std::vector<Transfer> out;
    for (const Transfer& t : WindowTransfers(tb->card().trace())) {
      if (t.flash() && t.write == writes) out.push_back(t);
    }
    return out;
  }

  // Control-register writes, in order.
  std::vector<uint8_t> ControlWrites() {
    std::vector<uint8_t> out;
    for (const PortTraceEntry& e : tb->card().trace()) {
      if (e.offset == card_port::kControl && e.write) out.push_back(e.value);
    }
    return out;
  }

  std::vector<uint8_t> FlashBytes(uint16_t address, size_t count) {
    // Kept in a local so that both iterators come from the same object. The range asked for must
    // lie within the chip, as nothing here checks it.
    auto contents = tb->card().flash().contents();
    return {contents.begin() + address, contents.begin() + address + count};
  }

  // The card's processor is held and sends are dropped.
  void ExpectCardStopped() {
    EXPECT_EQ(tb->card().controlRegister(), 0x40);
    EXPECT_FALSE(tb->card().processorRunning());
    EXPECT_EQ(tb->adapter()->Disconnected, 1);
  }

  std::unique_ptr<Testbed> tb;
};

TEST_F(OidFlashTest, PageModeWritesWholePagesEachAfterTheProgramCommand) {
  Start(FlashChipType::PageMode);
  std::vector<uint8_t> data = Pattern(256, 1, 13);
  Micros before = tb->world.now();
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x0000, data));
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  // The 8 bytes of address and count are included: 8 + 256 = 264.
  EXPECT_EQ(r.bytesDone, 264u);
  EXPECT_GE(tb->world.now() - before, 22'000u);

  // Two pages of 128 bytes, each sent as a single transfer after its own three command writes,
  // make 8 transfers.
  std::vector<Transfer> expected = Command(0xA0);
  expected.push_back(FlashWrite(0x0000, {data.begin(), data.begin() + 128}));
  for (const Transfer& t : Command(0xA0)) expected.push_back(t);
  expected.push_back(FlashWrite(0x0080, {data.begin() + 128, data.end()}));
  EXPECT_THAT(FlashTransfers(true), ElementsAreArray(expected));
  // One control write in all: the update holds the card and does not release it.
  EXPECT_THAT(ControlWrites(), ElementsAre(0x40));
  EXPECT_EQ(FlashBytes(0, 256), data);
  ExpectCardStopped();
}

TEST_F(OidFlashTest, PageModeFillsTheLastPagePastTheDataWithErasedBytes) {
  Start(FlashChipType::PageMode);
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x0100, {0x11, 0x22}));
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  std::vector<Transfer> writes = FlashTransfers(true);
  // Three command writes and one page, so the page is at index 3.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3].address, 0x0100);
  ASSERT_EQ(writes[3].bytes.size(), 128u);
  EXPECT_EQ(writes[3].bytes[0], 0x11);
  EXPECT_EQ(writes[3].bytes[1], 0x22);
  EXPECT_THAT(std::vector<uint8_t>(writes[3].bytes.begin() + 2, writes[3].bytes.end()), Each(0xFF));
}

TEST_F(OidFlashTest, SectorEraseAtASectorStartIsCheckedBeforeProgramming) {
  Start(FlashChipType::SectorErase2001);
  std::vector<uint8_t> data = Pattern(16, 5, 13);
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x4000, data));
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tb->card().flash().erasedSectors(), 1u);

  std::vector<Transfer> writes = FlashTransfers(true);
  std::vector<Transfer> expected = Command(0x80);
  expected.push_back(FlashWrite(0x5555, {0xAA}));
  expected.push_back(FlashWrite(0x2AAA, {0x55}));
  expected.push_back(FlashWrite(0x4000, {0x30}));
  for (size_t i = 0; i < data.size(); ++i) {
    for (const Transfer& t : Command(0xA0)) expected.push_back(t);
    expected.push_back(FlashWrite(uint16_t(0x4000 + i), {data[i]}));
  }
  EXPECT_THAT(writes, ElementsAreArray(expected));

  // The check reads the whole sector byte by byte before the first byte is
  // programmed.
  std::vector<Transfer> transfers = WindowTransfers(tb->card().trace());
  auto firstProgram = std::find(transfers.begin(), transfers.end(), FlashWrite(0x5555, {0xA0}));
  std::vector<uint16_t> checked;
  for (auto t = transfers.begin(); t != firstProgram; ++t) {
    if (t->flash() && !t->write) {
      ASSERT_EQ(t->bytes.size(), 1u);
      checked.push_back(t->address);
    }
  }
  ASSERT_EQ(checked.size(), 0x4000u);
  for (size_t i = 0; i < checked.size(); ++i) ASSERT_EQ(checked[i], 0x4000 + i);

  EXPECT_EQ(FlashBytes(0x4000, 16), data);
  EXPECT_THAT(FlashBytes(0x4010, 0x3FF0), Each(0xFF));
  ExpectCardStopped();
}

TEST_F(OidFlashTest, NoEraseInsideASector) {
  for (FlashChipType chip : {FlashChipType::SectorErase2001, FlashChipType::SectorErase6E01}) {
    SCOPED_TRACE(testing::Message() << std::hex << "chip 0x" << uint16_t(chip));
    Start(chip);
    std::vector<uint8_t> old = FlashBytes(0x4000, 0x100);
    // Programming only clears bits: take the bits of the bytes already there.
    std::vector<uint8_t> data = FlashBytes(0x4100, 8);
    for (uint8_t& b : data) b &= 0x5A;
    RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x4100, data));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(tb->card().flash().erasedSectors(), 0u);
    // 0x80 would start an erase. Data cannot be mistaken for it, because the mask 0x5A clears bit
    // 7 of every byte.
    for (const Transfer& t : FlashTransfers(true)) {
      EXPECT_NE(t.bytes, std::vector<uint8_t>{0x80});
    }
    EXPECT_EQ(FlashBytes(0x4100, 8), data);
    EXPECT_EQ(FlashBytes(0x4000, 0x100), old);
    // Each chip gets a testbed of its own, so the adapter is halted here before the next Start
    // replaces it.
    EXPECT_THAT(tb->host().halt(tb->id()), IsEmpty());
    tb.reset();
  }
}

TEST_F(OidFlashTest, UnknownChipWritesNothingAndFails) {
  Start(FlashChipType::Unknown);
  std::vector<uint8_t> flash = FlashBytes(0, 0x8000);
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x4000, Pattern(16, 9, 13)));
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  // Not even a command write reaches the flash, yet the card has already been held by then, as the
  // control write below shows.
  EXPECT_THAT(FlashTransfers(true), IsEmpty());
  EXPECT_EQ(FlashBytes(0, 0x8000), flash);
  EXPECT_THAT(ControlWrites(), ElementsAre(0x40));
  ExpectCardStopped();
}

TEST_F(OidFlashTest, AByteThatNeverReadsBackIsTried16TimesThenTheUpdateFails) {
  Start(FlashChipType::SectorErase2001);
  // 0x8000 starts a sector, so an erase comes first. A cell stuck at 0xFF passes the erase check
  // and fails only when 0x04 is programmed into it.
  tb->card().flash().setStuckCell(0x8003);  // stays erased
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x8000, {0x01, 0x02, 0x03, 0x04, 0x05}));
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  std::vector<Transfer> writes = FlashTransfers(true);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), FlashWrite(0x8003, {0x04})), 16);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), FlashWrite(0x8002, {0x03})), 1);
  // The update stops there.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), FlashWrite(0x8004, {0x05})), 0);
  // The bytes programmed before the failure stay. The fourth is the stuck cell and the fifth was
  // never tried.
  EXPECT_THAT(FlashBytes(0x8000, 5), ElementsAre(0x01, 0x02, 0x03, 0xFF, 0xFF));
  ExpectCardStopped();
}

TEST_F(OidFlashTest, AnEraseCheckThatGivesUpFailsTheUpdate) {
  Start(FlashChipType::SectorErase2001);
  tb->card().flash().setStuckCell(0x4000);  // keeps the image's first byte
  Micros before = tb->world.now();
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x4000, Pattern(4, 3, 13)));
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  // 1 s for the erase, then 1 ms after each of the 501 misses: the check
  // gives up after reading the stuck cell 501 times.
  EXPECT_GE(tb->world.now() - before, 1'501'000u);
  std::vector<Transfer> reads = FlashTransfers(false);
  EXPECT_EQ(std::count_if(reads.begin(), reads.end(),
                          [](const Transfer& t) { return t.address == 0x4000; }),
            501);
  // 0xA0 comes before every byte programmed, so its absence shows that the update ended at the
  // erase check.
  for (const Transfer& t : FlashTransfers(true)) {
    EXPECT_NE(t.bytes, std::vector<uint8_t>{0xA0}) << "nothing is programmed";
  }
  ExpectCardStopped();
}

// A miss in the middle of the sector: after its wait the check starts again
// at the sector's first byte, not at the byte that missed.
TEST_F(OidFlashTest, AnEraseMissRestartsTheCheckAtTheSectorStartAfterItsWait) {
  constexpr uint16_t kMiss = 0x4010;
  constexpr size_t kPass = kMiss - 0x4000 + 1;  // bytes read up to and with the miss
  Start(FlashChipType::SectorErase2001);
  ASSERT_NE(FlashBytes(kMiss, 1)[0], 0xFF) << "the stuck cell must keep a byte that misses";
  tb->card().flash().setStuckCell(kMiss);
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(0x4000, Pattern(4, 3, 13)));
  EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
  std::vector<Transfer> reads = FlashTransfers(false);
  ASSERT_EQ(reads.size(), 501 * kPass) << "501 passes, each from 0x4000 to the miss";
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_EQ(reads[i].address, 0x4000 + i % kPass) << "read " << i;
    if (i == 0) continue;
    Micros gap = reads[i].time - reads[i - 1].time;
    if (i % kPass == 0) {
      ASSERT_GE(gap, 1'000u) << "the wait after miss " << i / kPass;
    } else {
      ASSERT_LT(gap, 1'000u) << "no wait inside a pass, read " << i;
    }
  }
  ExpectCardStopped();
}

// A connected adapter, one that runs a network of its own, is disconnected
// by the update: its sends are dropped while the card is held.
TEST_F(OidFlashTest, AnUpdateDisconnectsAConnectedAdapter) {
  Start(FlashChipType::SectorErase2001, SmallImage(0x0102), /*onAir=*/true);
  tb->card().setTrace(false);
  ASSERT_EQ(Set(OID_WLA_RELAY_MODE).status, NDIS_STATUS_SUCCESS);
  ASSERT_TRUE(tb->runUntil([&] { return tb->connected(0); }, 1'000'000));
  const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> f = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02,
                              0x4F, 0x57, 0x00, 0x00, 0x01, 0x08, 0x00};
    f.resize(60, 0x5A);
    return f;
  }();
  // The send's status does not tell whether the frame was dropped, so the firmware's count of
  // frames sent is compared across 20 ms. The packet must have been returned to the host in either
  // case.
  auto sendReachesCard = [&] {
    size_t before = tb->firmware().framesSent().size();
    SendResult sent = tb->host().send(tb->id(), PacketSpec::single(frame));
    EXPECT_TRUE(sent.status == NDIS_STATUS_SUCCESS || sent.status == NDIS_STATUS_PENDING);
    tb->run(20'000);
    EXPECT_TRUE(tb->host().outstandingPackets(tb->id()).empty());
    return tb->firmware().framesSent().size() > before;
  };
  // Shows that the same frame does get through while connected, without which the failed send
  // below would prove nothing.
  ASSERT_TRUE(sendReachesCard());

  EXPECT_EQ(Set(OID_WLA_FLASH_WRITE, Request(0x8000, {0x01, 0x02})).status, NDIS_STATUS_SUCCESS);
  ExpectCardStopped();
  EXPECT_FALSE(sendReachesCard());
  // The dropped send must not have released the card.
  ExpectCardStopped();
}

TEST_F(OidFlashTest, ShortRequestsTouchNoCard) {
  Start(FlashChipType::SectorErase2001);
  const std::vector<uint8_t> requests[] = {
      {0x00, 0x40, 0x00},             // no count
      Request(0x4000, {1, 2, 3}, 4),  // one byte short
  };
  for (const std::vector<uint8_t>& request : requests) {
    RequestResult r = Set(OID_WLA_FLASH_WRITE, request);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesDone, 0u);
  }
  // Start cleared the trace, so an empty one means that the length is checked before any port is
  // touched, and the card keeps running.
  EXPECT_TRUE(tb->card().trace().empty());
  EXPECT_TRUE(tb->card().processorRunning());
}

// The head's address and count are whole 32-bit values: only the address's
// low 16 bits reach the card, a range that runs past 2^32 programs nothing,
// and a count of 0 is a request that programs nothing.
struct HeadCase {
  std::string name;
  FlashChipType chip;
  uint32_t address;
  uint32_t count;
  size_t dataBytes;  // after the head
  NDIS_STATUS status;
  ULONG bytesRead;
  ULONG bytesNeeded;
  std::optional<uint16_t> programmedAt;  // where the data lands; none: no flash write
  unsigned erasedSectors;
  bool cardStopped;  // and the adapter disconnected; else neither is touched
};

void PrintTo(const HeadCase& c, std::ostream* os) {
  CaseText(os)
      .field("name", c.name)
      .field("address", c.address)
      .field("count", c.count)
      .field("dataBytes", c.dataBytes)
      .field("status", c.status)
      .field("bytesRead", c.bytesRead)
      .field("bytesNeeded", c.bytesNeeded);
}

class FlashRequestHeadTest : public OidFlashTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(FlashRequestHeadTest, AddressAndCountAreWhole32BitValues) {
  const HeadCase& c = GetParam();
  Start(c.chip);
  std::vector<uint8_t> flash = FlashBytes(0, 0x10000);
  std::vector<uint8_t> data = Pattern(c.dataBytes, 7, 13);
  tb->adapter()->Disconnected = 0;  // as if connected: the update disconnects it
  RequestResult r = Set(OID_WLA_FLASH_WRITE, Request(c.address, data, c.count));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.bytesDone, c.bytesRead);
  EXPECT_EQ(r.bytesNeeded, c.bytesNeeded);
  EXPECT_EQ(tb->card().flash().erasedSectors(), c.erasedSectors);
  if (c.programmedAt) {
    EXPECT_EQ(FlashBytes(*c.programmedAt, data.size()), data);
  } else {
    EXPECT_THAT(FlashTransfers(true), IsEmpty());
    EXPECT_EQ(FlashBytes(0, 0x10000), flash);
  }
  if (c.cardStopped) {
    EXPECT_THAT(ControlWrites(), ElementsAre(0x40));
    ExpectCardStopped();
  } else {
    EXPECT_TRUE(tb->card().trace().empty());
    EXPECT_TRUE(tb->card().processorRunning());
    EXPECT_EQ(tb->adapter()->Disconnected, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, FlashRequestHeadTest,
                         ::testing::Values(HeadCase{.name = "HeadOnly",
                                                    .chip = FlashChipType::SectorErase2001,
                                                    .address = 0x4000,
                                                    .count = 0,
                                                    .dataBytes = 0,
                                                    .status = NDIS_STATUS_SUCCESS,
                                                    .bytesRead = 8,
                                                    .bytesNeeded = 0,
                                                    .programmedAt = std::nullopt,
                                                    .erasedSectors = 0,
                                                    .cardStopped = true},
                                           HeadCase{.name = "AddressAboveBit15",
                                                    .chip = FlashChipType::SectorErase2001,
                                                    .address = 0xABCD4000,
                                                    .count = 4,
                                                    .dataBytes = 4,
                                                    .status = NDIS_STATUS_SUCCESS,
                                                    .bytesRead = 12,
                                                    .bytesNeeded = 0,
                                                    .programmedAt = 0x4000,
                                                    .erasedSectors = 1,
                                                    .cardStopped = true},
                                           HeadCase{.name = "RangeEndingJustBelow2To32",
                                                    .chip = FlashChipType::PageMode,
                                                    .address = 0xFFFFFF00,
                                                    .count = 0xFF,
                                                    .dataBytes = 0xFF,
                                                    .status = NDIS_STATUS_SUCCESS,
                                                    .bytesRead = 8 + 0xFF,
                                                    .bytesNeeded = 0,
                                                    .programmedAt = 0xFF00,
                                                    .erasedSectors = 0,
                                                    .cardStopped = true},
                                           HeadCase{.name = "RangeRunningPast2To32",
                                                    .chip = FlashChipType::PageMode,
                                                    .address = 0xFFFFFF00,
                                                    .count = 0x100,
                                                    .dataBytes = 0x100,
                                                    .status = NDIS_STATUS_FAILURE,
                                                    .bytesRead = 8 + 0x100,
                                                    .bytesNeeded = 0,
                                                    .programmedAt = std::nullopt,
                                                    .erasedSectors = 0,
                                                    .cardStopped = true},
                                           HeadCase{.name = "Count65536",
                                                    .chip = FlashChipType::PageMode,
                                                    .address = 0,
                                                    .count = 0x10000,
                                                    .dataBytes = 0x10000,
                                                    .status = NDIS_STATUS_SUCCESS,
                                                    .bytesRead = 8 + 0x10000,
                                                    .bytesNeeded = 0,
                                                    .programmedAt = 0,
                                                    .erasedSectors = 0,
                                                    .cardStopped = true},
                                           HeadCase{.name = "Count65536WithoutItsData",
                                                    .chip = FlashChipType::PageMode,
                                                    .address = 0,
                                                    .count = 0x10000,
                                                    .dataBytes = 16,
                                                    .status = NDIS_STATUS_INVALID_LENGTH,
                                                    .bytesRead = 0,
                                                    .bytesNeeded = 8 + 0x10000,
                                                    .programmedAt = std::nullopt,
                                                    .erasedSectors = 0,
                                                    .cardStopped = false}),
                         [](const auto& info) { return info.param.name; });

// A rejected image stops the card for good; a good one brings it back at the
// next restart, and the revision shows after the next registration.
TEST_F(OidFlashTest, NewFirmwareRunsAfterTheRestart) {
  Start(FlashChipType::SectorErase2001);
  // Leaves out the boot block, so the write starts at a sector start, 0x4000. That makes the
  // update erase the old firmware before programming.
  auto firmwareSector = [](const std::vector<uint8_t>& image) {
    return std::vector<uint8_t>(image.begin() + 0x4000, image.end());
  };

  RequestResult bad = Set(OID_WLA_FLASH_WRITE,
                          Request(0x4000, firmwareSector(fw::image::buildCorrupt(0x0103, 0x4100))));
  // The update checks only that the bytes reached the flash. The bad image shows at the reset,
  // when the firmware is rejected.
  EXPECT_EQ(bad.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Set(OID_WLA_RESET).status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(tb->firmware().state(), Firmware::State::Rejected);

  // Programming works through the flash window with the processor held, so a card with rejected
  // firmware can still be updated.
  RequestResult good =
      Set(OID_WLA_FLASH_WRITE, Request(0x4000, firmwareSector(fw::image::build(0x0103, 0x4100))));
  EXPECT_EQ(good.status, NDIS_STATUS_SUCCESS);
  ASSERT_EQ(Set(OID_WLA_RESET).status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(tb->firmware().running());
  EXPECT_EQ(tb->firmware().imageInfo().revision, 0x0103);

  // The revision is read at registration.
  RequestResult config = tb->host().query(tb->id(), OID_WLA_GET_CONFIGURATION, 48);
  EXPECT_THAT(std::vector<uint8_t>(config.buffer.begin() + 42, config.buffer.begin() + 44),
              ElementsAre(0x02, 0x01));
  EXPECT_THAT(tb->host().halt(tb->id()), IsEmpty());
  // The testbed is kept, and with it the card and its flash, so the new registration finds 0x0103.
  // TearDown halts this second adapter.
  ASSERT_TRUE(tb->initialize().ok());
  config = tb->host().query(tb->id(), OID_WLA_GET_CONFIGURATION, 48);
  EXPECT_THAT(std::vector<uint8_t>(config.buffer.begin() + 42, config.buffer.begin() + 44),
              ElementsAre(0x03, 0x01));
}

}  // namespace
}  // namespace orvanwl::test
