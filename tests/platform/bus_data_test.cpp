// PCI configuration space through HalGetBusData / HalSetBusData, and device
// memory through NdisMMapIoSpace and the register calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/host/current_host.h"
#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;

// Answers the four id bytes at offsets 0 to 3 and zero beyond them. Writes are logged but never
// stored in `id`, so a write can't change what a later read returns.
class FakeFunction : public PciFunction {
 public:
  uint8_t readConfig(uint32_t offset) override { return offset < 4 ? id[offset] : 0; }
  void writeConfig(uint32_t offset, uint8_t value) override { writes.push_back({offset, value}); }
  std::array<uint8_t, 4> id = {0x38, 0x16, 0x00, 0x02};
  std::vector<std::pair<uint32_t, uint8_t>> writes;
};

// A slot number packs the device into its low five bits and the function into the three above. So
// 3 | (1 << 5) = 35 is function 1 of device 3, which stays empty although function 0 answers.
TEST_F(HostTest, PciReadsAnswerByBusAndSlot) {
  FakeFunction function;
  bus.attachPci(0, 3, function);
  // The Hal calls take no host argument, so the scope says which host they act on. It must be open
  // before the first of them.
  CurrentHost::Scope scope(host);
  struct Case {
    ULONG bus;
    ULONG slot;
    ULONG moved;
    std::array<uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {.bus = 0, .slot = 3, .moved = 4, .bytes = {0x38, 0x16, 0x00, 0x02}},  // the device
      // empty slot: vendor 0xFFFF
      {.bus = 0, .slot = 4, .moved = 4, .bytes = {0xFF, 0xFF, 0xFF, 0xFF}},
      // function 1 of the device
      {.bus = 0, .slot = 3 | (1 << 5), .moved = 4, .bytes = {0xFF, 0xFF, 0xFF, 0xFF}},
      // no such bus: nothing moved
      {.bus = 1, .slot = 0, .moved = 0, .bytes = {0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    std::array<uint8_t, 4> buffer;
    // 0xAA differs from the device's bytes and from the 0xFF of an empty slot, so a buffer the
    // call left alone can be told from one it filled.
    buffer.fill(0xAA);
    EXPECT_EQ(HalGetBusData(PCIConfiguration, c.bus, c.slot, buffer.data(), 4), c.moved);
    EXPECT_EQ(buffer, c.bytes);
  }
  std::array<uint8_t, 4> buffer{};
  // Slot 3 holds a device, but another bus data type moves nothing.
  EXPECT_EQ(HalGetBusData(Cmos, 0, 3, buffer.data(), 4), 0u);
}

TEST_F(HostTest, PciWritesReachTheFunction) {
  FakeFunction function;
  bus.attachPci(0, 3, function);
  CurrentHost::Scope scope(host);
  uint8_t bytes[2] = {0x41, 0x42};
  EXPECT_EQ(HalSetBusData(PCIConfiguration, 0, 3, bytes, 2), 2u);
  EXPECT_EQ(HalSetBusData(PCIConfiguration, 7, 3, bytes, 2), 0u);
  // The two bytes arrive one at a time with rising offsets from 0. The write to bus 7 leaves no
  // entry.
  EXPECT_THAT(function.writes, ElementsAre(std::pair<uint32_t, uint8_t>{0, 0x41},
                                           std::pair<uint32_t, uint8_t>{1, 0x42}));
}

// Each offset reads as three times itself, cut to eight bits, so a read from the wrong place
// shows. Offset 2 gives 6, and 0x803 gives 0x1809, kept as 0x09.
class Attribute : public MemoryDevice {
 public:
  uint8_t readMemory(uint64_t offset) override { return static_cast<uint8_t>(offset * 3); }
  void writeMemory(uint64_t offset, uint8_t value) override { writes.push_back({offset, value}); }
  std::vector<std::pair<uint64_t, uint8_t>> writes;
};

TEST_F(HostTest, MappedRegistersReachBusMemory) {
  Attribute device;
  bus.mapMemory(0xD0000, 0x804, device);
  AdapterId id = start();
  // Kept outside the handler because the later handler calls use the same mapping again.
  PUCHAR window = nullptr;
  std::vector<UCHAR> read;
  inHandler(id, [&] {
    PVOID va = nullptr;
    ASSERT_EQ(NdisMMapIoSpace(&va, fake().handle, NDIS_PHYSICAL_ADDRESS{0xD0000, 0}, 0x804),
              NDIS_STATUS_SUCCESS);
    window = static_cast<PUCHAR>(va);
    read = {READ_REGISTER_UCHAR(window + 2), READ_REGISTER_UCHAR(window + 0x803)};
    WRITE_REGISTER_UCHAR(window + 0x800, 0x41);
  });
  EXPECT_THAT(read, ElementsAre(6, static_cast<UCHAR>(0x803 * 3)));
  EXPECT_THAT(device.writes, ElementsAre(std::pair<uint64_t, uint8_t>{0x800, 0x41}));
  ASSERT_EQ(host.adapter(id).mappings.size(), 1u);
  EXPECT_EQ(host.adapter(id).mappings[0].physical, 0xD0000u);
  EXPECT_EQ(host.adapter(id).mappings[0].length, 0x804u);

  // The window is 0x804 bytes long, so 0x803 is its last valid offset and 0x804 the first one
  // outside.
  EXPECT_THROW(inHandler(id, [&] { READ_REGISTER_UCHAR(window + 0x804); }), HostViolation);
  // Unmapping must name the full mapped length. The refused call leaves the mapping in place,
  // which the correct unmap after it relies on.
  EXPECT_THROW(inHandler(id, [&] { NdisMUnmapIoSpace(fake().handle, window, 0x800); }),
               HostViolation);
  inHandler(id, [&] { NdisMUnmapIoSpace(fake().handle, window, 0x804); });
  // The record stays in the list after the unmap and is only marked released, so index 0 still
  // finds it.
  EXPECT_TRUE(host.adapter(id).mappings[0].released);
  EXPECT_THROW(inHandler(id, [&] { READ_REGISTER_UCHAR(window + 2); }), HostViolation);
}

TEST_F(HostTest, MappingCanBeMadeToFail) {
  AdapterSetup setup;
  setup.faults.mapIoSpace = NDIS_STATUS_RESOURCES;
  AdapterId id = start(std::move(setup));
  NDIS_STATUS status = 0;
  inHandler(id, [&] {
    PVOID va = nullptr;
    status = NdisMMapIoSpace(&va, fake().handle, NDIS_PHYSICAL_ADDRESS{0xD0000, 0}, 0x804);
  });
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
  // A mapping that failed leaves no record behind.
  EXPECT_TRUE(host.adapter(id).mappings.empty());
}

}  // namespace
}  // namespace orvanwl::testing
