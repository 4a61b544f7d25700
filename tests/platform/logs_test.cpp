// The error log, the debug log, and calls made with no host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "platform/host/current_host.h"
#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(HostTest, ErrorLogKeepsAdapterCodeValuesAndTime) {
  driver().initialize = [](FakeAdapter& a) {
    // The stalls move the clock by known amounts, so the first two entries must carry t0 + 100 and
    // t0 + 105.
    KeStallExecutionProcessor(100);
    NdisWriteErrorLogEntry(a.handle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 1, 0x10);
    KeStallExecutionProcessor(5);
    // A count of zero means that no values follow, and the entry keeps an empty list.
    NdisWriteErrorLogEntry(a.handle, NDIS_ERROR_CODE_INTERRUPT_CONNECT, 0);
    NdisWriteErrorLogEntry(nullptr, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 3, 1u, 0xFFFFFFFFu, 3u);
    return NDIS_STATUS_SUCCESS;
  };
  Micros t0 = world.now();
  AdapterId id = start();
  const auto& log = host.errorLog().entries();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].adapter, id);
  EXPECT_EQ(log[0].code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
  EXPECT_THAT(log[0].values, ElementsAre(0x10u));
  EXPECT_EQ(log[0].time, t0 + 100);
  EXPECT_THAT(log[1].values, IsEmpty());
  EXPECT_EQ(log[1].time, t0 + 105);
  EXPECT_EQ(log[2].adapter, std::nullopt);  // a handle that names no adapter
  EXPECT_THAT(log[2].values, ElementsAre(1u, 0xFFFFFFFFu, 3u));
  // The entry written with the null handle is in the log but belongs to no adapter, so two of the
  // three remain.
  EXPECT_EQ(host.errorLog().forAdapter(id).size(), 2u);
}

TEST_F(HostTest, DebugPrintFormatsLikePrintfAndKeepsTheTime) {
  std::ostringstream echo;
  host.echoDebug(&echo);
  driver().initialize = [](FakeAdapter&) {
    DbgPrint("WLAinitial\n");
    KeStallExecutionProcessor(7);
    DbgPrint("Interrupt number! %x\n", 0xBu);
    // Covers zero padding, 42 in four digits as 0042, and left alignment, z followed by two
    // blanks.
    DbgPrint("%s-%04d|%-3c|", "ab", 42, 'z');
    return NDIS_STATUS_SUCCESS;
  };
  Micros t0 = world.now();
  start();
  const auto& log = host.debugLog().entries();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "WLAinitial\n");
  EXPECT_EQ(log[1].text, "Interrupt number! b\n");
  EXPECT_EQ(log[1].time, t0 + 7);
  EXPECT_EQ(log[2].text, "ab-0042|z  |");
  EXPECT_EQ(host.debugLog().count("WLAinitial\n"), 1u);
  // The echo stream receives the text in addition to the log; it is searched, not compared whole.
  EXPECT_NE(echo.str().find("Interrupt number! b"), std::string::npos);
}

// Uses plain TEST, so no fixture makes a host current. Each call throws instead of quietly doing
// nothing or touching a real port.
TEST(PlatformWithoutHost, CallsFailLoudly) {
  EXPECT_THROW(DbgPrint("nobody listens\n"), NoCurrentHost);
  EXPECT_THROW(KeStallExecutionProcessor(1), NoCurrentHost);
  EXPECT_THROW(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x300)), NoCurrentHost);
}

TEST(PlatformWithoutHost, ScopeMakesAHostCurrentForDirectCalls) {
  World world;
  Bus bus(world);
  // The last argument is the processor count that the driver's call reports below.
  Host host(world, bus, 2);
  {
    CurrentHost::Scope scope(host);
    EXPECT_EQ(NdisSystemProcessorCount(), 2);
    DbgPrint("direct %d\n", 1);
  }
  // Leaving the scope clears the current host, yet the host object and its log live on and can
  // still be read.
  EXPECT_EQ(CurrentHost::get(), nullptr);
  EXPECT_EQ(host.debugLog().text(), "direct 1\n");
}

}  // namespace
}  // namespace orvanwl::testing
