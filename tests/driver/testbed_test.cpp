// The test bed itself: an adapter comes up on every bus type the build
// configuration accepts, with its address read and its first request posted.
#include "tests/support/testbed.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace orvanwl::test {
namespace {

class TestbedBusTypes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TestbedBusTypes, AdapterComesUpWithItsAddressAndFirstRequest) {
  uint32_t busType = GetParam();
  if (kResourceListConfiguration && busType == 1) GTEST_SKIP() << "ISA is self-enumerating only";
  TestbedOptions options;
  options.card.busType = busType;
  options.card.firmware.stationAddress = {0x02, 0x00, 0x11, 0x22, 0x33, 0x44};
  Testbed tb(options);
  AddAdapterResult r = tb.initialize();
  ASSERT_TRUE(r.ok()) << std::hex << r.status << "\n" << tb.host().errorLog().describe();
  EXPECT_EQ(tb.host().adapter(tb.id()).currentAddress,
            (MacAddress{0x02, 0x00, 0x11, 0x22, 0x33, 0x44}));
  // The first management request of a station is a scan.
  bool scanned = false;
  for (const RequestRecord& rec : tb.firmware().requestLog()) scanned |= rec.code == 0x28;
  tb.run(10'000);
  for (const RequestRecord& rec : tb.firmware().requestLog()) scanned |= rec.code == 0x28;
  EXPECT_TRUE(scanned);
  EXPECT_TRUE(tb.host().halt(tb.id()).empty());
}

INSTANTIATE_TEST_SUITE_P(BusTypes, TestbedBusTypes, ::testing::Values(1u, 5u, 8u),
                         [](const auto& info) { return test::NumberName("BusType", info.param); });

}  // namespace
}  // namespace orvanwl::test
