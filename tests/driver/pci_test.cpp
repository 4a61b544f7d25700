// The self-enumerating configuration's PCI search.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "tests/driver/core_fixture.h"

namespace orvanwl::test::core {
namespace {

// A PCI function with a configuration space of the test's, recording writes.
class FakeFunction : public PciFunction {
 public:
  // Values are stored low byte first, as PCI lays them out, so 0x1638 becomes 0x38, 0x16. Header
  // bytes not set here stay zero.
  FakeFunction(uint16_t vendor, uint16_t device, uint32_t bar2, uint32_t bar3, uint8_t line) {
    config_.fill(0);
    Put(0x00, vendor, 2);
    Put(0x02, device, 2);
    Put(0x18, bar2, 4);
    Put(0x1C, bar3, 4);
    config_[0x3C] = line;
    // The filler is neither zero nor the 0x77 a test puts in its buffer, so bytes copied from here
    // can be told from cleared or untouched ones.
    for (size_t i = 0x40; i < 256; ++i) config_[i] = 0xA5;  // past the header
  }
  uint8_t readConfig(uint32_t offset) override { return config_[offset]; }
  // A write is recorded but does not change config_, so later reads still return the constructor's
  // values.
  void writeConfig(uint32_t offset, uint8_t value) override { writes.push_back({offset, value}); }
  std::vector<std::pair<uint32_t, uint8_t>> writes;

 private:
  void Put(size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) config_[at + i] = uint8_t(value >> (8 * i));
  }
  std::array<uint8_t, 256> config_;
};

class PciSearchTest : public ::testing::Test {
 protected:
  // The testbed's own card is taken out, so that a search meets only the functions a test
  // attaches.
  PciSearchTest() { tb.card().remove(); }
  NTSTATUS Find() { return FindPciDevice(0x1638, 0x0200, &memory, &io, &line); }

  Testbed tb;
  // Declared after tb because it takes tb's host; members are destroyed in reverse order, so the
  // scope ends while that host still exists.
  CurrentHost::Scope scope{tb.host()};
  uint32_t memory = 0, io = 0;
  uint8_t line = 0;
};

TEST_F(PciSearchTest, NothingFound) { EXPECT_EQ(Find(), STATUS_DEVICE_DOES_NOT_EXIST); }

// With every bus present and no card, the search reads the identifiers of
// devices 0 to 31 (function 0) on buses 0 to 255, in that order, and not
// one slot or bus more, although bus 256 answers too.
TEST_F(PciSearchTest, ReadsEveryDeviceOfEveryBusAndNothingBeyond) {
  for (uint32_t bus = 1; bus <= 256; ++bus) tb.bus.addPciBus(bus);
  tb.bus.setPciTrace(true);
  EXPECT_EQ(Find(), STATUS_DEVICE_DOES_NOT_EXIST);
  std::vector<std::pair<uint32_t, uint32_t>> slots, expected;
  size_t notIdentifierReads = 0;
  for (const Bus::PciAccess& access : tb.bus.pciTrace()) {
    notIdentifierReads += access.write || access.offset != 0 || access.length != 4;
    slots.push_back({access.bus, access.slot});
  }
  EXPECT_EQ(notIdentifierReads, 0u);
  for (uint32_t bus = 0; bus < 256; ++bus)
    for (uint32_t device = 0; device < 32; ++device) expected.push_back({bus, device});
  EXPECT_EQ(slots.size(), 8192u);
  EXPECT_EQ(slots, expected);
}

TEST_F(PciSearchTest, ReportsTheRegistersAsTheyRead) {
  // Bit 0 of 0x0341 marks an I/O register; the expected value keeps it instead of the bare base
  // 0x0340.
  FakeFunction card(0x1638, 0x0200, 0xD8000, 0x0341, 11);
  tb.bus.attachPci(0, 31, card);
  ASSERT_EQ(Find(), STATUS_SUCCESS);
  EXPECT_EQ(memory, 0xD8000u);
  EXPECT_EQ(io, 0x0341u) << "the I/O indicator stays";
  EXPECT_EQ(line, 11);
  // The bus belongs to the fixture and outlives this local object, so the function is detached
  // before it goes out of scope.
  tb.bus.detachPci(card);
}

TEST_F(PciSearchTest, FirstMatchInBusThenDeviceOrderWins) {
  FakeFunction later(0x1638, 0x0200, 0x2000, 0x0201, 5);
  FakeFunction first(0x1638, 0x0200, 0x1000, 0x0101, 4);
  FakeFunction otherDevice(0x1638, 0x0201, 0x3000, 0x0301, 6);
  FakeFunction otherVendor(0x1639, 0x0200, 0x4000, 0x0401, 7);
  tb.bus.addPciBus(1);
  tb.bus.addPciBus(3);
  // Both near misses sit at lower device numbers than the match, one with the wrong device and one
  // with the wrong vendor, so a search that compared only one identifier would stop too early.
  tb.bus.attachPci(0, 1, otherDevice);
  tb.bus.attachPci(0, 2, otherVendor);
  tb.bus.attachPci(1, 0, later);
  tb.bus.attachPci(0, 3, first);
  ASSERT_EQ(Find(), STATUS_SUCCESS);
  EXPECT_EQ(memory, 0x1000u);
  tb.bus.detachPci(first);
  ASSERT_EQ(Find(), STATUS_SUCCESS);
  EXPECT_EQ(memory, 0x2000u);
  tb.bus.detachPci(later);
  tb.bus.detachPci(otherDevice);
  tb.bus.detachPci(otherVendor);
}

TEST_F(PciSearchTest, AMissingBusDoesNotEndTheSearch) {
  FakeFunction card(0x1638, 0x0200, 0x1000, 0x0101, 4);
  tb.bus.addPciBus(5);  // buses 1 to 4 do not exist
  tb.bus.attachPci(5, 9, card);
  ASSERT_EQ(Find(), STATUS_SUCCESS);
  EXPECT_EQ(memory, 0x1000u);
  tb.bus.detachPci(card);
}

TEST_F(PciSearchTest, ConfigurationDataIsTheHeaderThenZeros) {
  FakeFunction card(0x1638, 0x0200, 0x1000, 0x0101, 4);
  tb.bus.attachPci(0, 4, card);
  std::array<uint8_t, 256> buffer;
  // Prefilled with a nonzero value, so the zeros expected from byte 64 on must have been written
  // by the call.
  buffer.fill(0x77);
  ASSERT_EQ(GetPciConfigurationData(0, 4, buffer.data()), STATUS_SUCCESS);
  EXPECT_EQ(buffer[0], 0x38);
  EXPECT_EQ(buffer[0x1C], 0x01);
  EXPECT_EQ(buffer[0x3C], 4);
  for (size_t i = 64; i < 256; ++i) ASSERT_EQ(buffer[i], 0) << i;
  // The identifiers were written back, unchanged.
  EXPECT_EQ(card.writes, (std::vector<std::pair<uint32_t, uint8_t>>{
                             {0, 0x38}, {1, 0x16}, {2, 0x00}, {3, 0x02}}));
  EXPECT_FALSE(tb.host().debugLog().contains("PCI: HalSetBusData caused nonfatal error \n"));
  tb.bus.detachPci(card);
}

TEST_F(PciSearchTest, ConfigurationDataFailures) {
  std::array<uint8_t, 256> buffer;
  EXPECT_EQ(GetPciConfigurationData(256, 0, buffer.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(GetPciConfigurationData(0, 0x100, buffer.data()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(tb.host().debugLog().count("PCI: Invalid bus, device number, or function number \n"),
            2u);
  // Bus 7 was never added, so the identifiers cannot be read, and that ends the call with an
  // error.
  EXPECT_EQ(GetPciConfigurationData(7, 0, buffer.data()), STATUS_DEVICE_NOT_READABLE);
  EXPECT_TRUE(tb.host().debugLog().contains("PCI: Unable to read VendorId and DeviceId \n"));
  // An empty slot takes no write-back: reported, and the read goes on.
  EXPECT_EQ(GetPciConfigurationData(0, 9, buffer.data()), STATUS_SUCCESS);
  EXPECT_TRUE(tb.host().debugLog().contains("PCI: HalSetBusData caused nonfatal error \n"));
  EXPECT_EQ(buffer[0], 0xFF);
}

}  // namespace
}  // namespace orvanwl::test::core
