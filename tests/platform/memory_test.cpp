// NdisAllocateMemory / NdisFreeMemory: fresh memory is not zero, frees are
// checked, failures can be injected, leaks are reported at halt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// All bits set in both halves, so the highest acceptable address rules nothing out.
constexpr NDIS_PHYSICAL_ADDRESS kNoLimit = {0xFFFFFFFFu, -1};

PVOID Allocate(UINT length, NDIS_STATUS* status = nullptr) {
  // Starts as a non-null marker, so a null result shows that the failed allocation itself cleared
  // the pointer.
  PVOID p = reinterpret_cast<PVOID>(1);
  NDIS_STATUS s = NdisAllocateMemory(&p, length, 0, kNoLimit);
  if (status != nullptr) *status = s;
  return p;
}

TEST_F(HostTest, FreshMemoryIsFilledNotZeroed) {
  AdapterId id = start();
  std::vector<uint8_t> seen;
  inHandler(id, [&] {
    auto* p = static_cast<uint8_t*>(Allocate(32));
    // Copied while the block is still allocated, because it is freed before the check outside the
    // handler.
    seen.assign(p, p + 32);
    NdisFreeMemory(p, 32, 0);
  });
  EXPECT_THAT(seen, Each(MemoryTracker::kFreshFill));
  EXPECT_EQ(host.memory().liveCount(), 0u);
}

TEST_F(HostTest, FreeWithAnotherLengthIsAViolation) {
  AdapterId id = start();
  PVOID p = nullptr;
  inHandler(id, [&] { p = Allocate(16); });
  // The length must match the allocation: 15 against 16 is reported, but the block is released, so
  // it is not a leak as well.
  EXPECT_THROW(inHandler(id, [&] { NdisFreeMemory(p, 15, 0); }), HostViolation);
  ASSERT_EQ(host.violations().size(), 1u);
  EXPECT_THAT(host.violations()[0].what, HasSubstr("length 15"));
  EXPECT_EQ(host.memory().liveCount(), 0u);  // freed all the same
}

TEST_F(HostTest, FreeOfUnknownOrFreedMemoryIsAViolation) {
  AdapterId id = start();
  PVOID p = nullptr;
  inHandler(id, [&] {
    p = Allocate(8);
    NdisFreeMemory(p, 8, 0);
  });
  // The address was valid once; freeing it a second time is treated like the stack address below,
  // which was never allocated.
  EXPECT_THROW(inHandler(id, [&] { NdisFreeMemory(p, 8, 0); }), HostViolation);
  int local = 0;
  EXPECT_THROW(inHandler(id, [&] { NdisFreeMemory(&local, 4, 0); }), HostViolation);
  EXPECT_EQ(host.violations().size(), 2u);
}

TEST_F(HostTest, NthAllocationFromNowFailsOnce) {
  AdapterId id = start();
  // Counting starts at this call, not at the host's creation. The second allocation from here
  // fails, and the third works without the fault being cleared.
  host.memory().failNth(2);
  std::vector<NDIS_STATUS> statuses;
  std::vector<bool> null;
  inHandler(id, [&] {
    for (int i = 0; i < 3; ++i) {
      NDIS_STATUS s;
      PVOID p = Allocate(4, &s);
      statuses.push_back(s);
      null.push_back(p == nullptr);
      if (p != nullptr) NdisFreeMemory(p, 4, 0);
    }
  });
  EXPECT_THAT(statuses, ElementsAre(NDIS_STATUS_SUCCESS, NDIS_STATUS_FAILURE, NDIS_STATUS_SUCCESS));
  EXPECT_THAT(null, ElementsAre(false, true, false));
  EXPECT_EQ(host.memory().failures(), 1u);
}

TEST_F(HostTest, NextAllocationsFailThenAllocatingWorksAgain) {
  AdapterId id = start();
  // Unlike failNth(2), this fails both the first and the second allocation and then stops by
  // itself.
  host.memory().failNext(2);
  std::vector<bool> null;
  inHandler(id, [&] {
    for (int i = 0; i < 4; ++i) {
      NDIS_STATUS s;
      PVOID p = Allocate(4, &s);
      null.push_back(p == nullptr);
      if (p != nullptr) NdisFreeMemory(p, 4, 0);
    }
  });
  EXPECT_THAT(null, ElementsAre(true, true, false, false));
  EXPECT_EQ(host.memory().failures(), 2u);
}

TEST_F(HostTest, EveryAllocationFailsUntilSwitchedOff) {
  AdapterId id = start();
  host.memory().failEvery(true);
  NDIS_STATUS first = 0;
  NDIS_STATUS second = 0;
  inHandler(id, [&] {
    // Both allocations fail, so there is nothing to free.
    Allocate(4, &first);
    Allocate(4, &second);
  });
  EXPECT_EQ(first, NDIS_STATUS_FAILURE);
  EXPECT_EQ(second, NDIS_STATUS_FAILURE);
  // This fault does not run out; it holds until it is cleared.
  host.memory().clearFaults();
  inHandler(id, [&] { NdisFreeMemory(Allocate(4, &first), 4, 0); });
  EXPECT_EQ(first, NDIS_STATUS_SUCCESS);
}

// A tenth of 2000 allocations fail, which ones decided by the seed alone: the
// same seed fails the same calls, another seed others.
TEST_F(HostTest, AllocationsFailWithAProbabilityFromTheirSeed) {
  AdapterId id = start();
  // Each call sets the seed anew and so restarts the sequence, which makes two runs comparable
  // element by element.
  auto failed = [&](double probability, uint64_t seed) {
    host.memory().failWithProbability(probability, seed);
    std::vector<bool> null;
    inHandler(id, [&] {
      for (int i = 0; i < 2000; ++i) {
        PVOID p = Allocate(4);
        null.push_back(p == nullptr);
        // Freeing at once keeps the blocks from piling up to be reported as leaks.
        if (p != nullptr) NdisFreeMemory(p, 4, 0);
      }
    });
    return null;
  };
  std::vector<bool> first = failed(0.1, 7);
  long count = std::count(first.begin(), first.end(), true);
  // The expected count is 2000 × 0.1 = 200, with a standard deviation of about 13. The bounds
  // leave room for the generator's spread, and the fixed seed makes the result repeatable.
  EXPECT_GT(count, 150);
  EXPECT_LT(count, 250);
  EXPECT_EQ(failed(0.1, 7), first);
  EXPECT_NE(failed(0.1, 8), first);
  // A probability of zero turns the failures off even though a seed is given.
  EXPECT_THAT(failed(0, 7), Each(false));
}

TEST_F(HostTest, MemoryLeftAtHaltIsReportedWithItsLength) {
  driver().initialize = [](FakeAdapter&) {
    Allocate(1234);  // never freed
    return NDIS_STATUS_SUCCESS;
  };
  AdapterId id = start();
  ASSERT_EQ(host.memory().live().size(), 1u);
  // Memory allocated during initialize is already charged to the adapter, before start() has
  // returned its id.
  EXPECT_EQ(host.memory().live()[0].owner, id);
  std::vector<std::string> problems = host.halt(id);
  // Exactly one problem, since the default halt still gives back the ports and the interrupt.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], HasSubstr("memory not freed: 1234 bytes"));
}

TEST_F(HostTest, CleanHaltReportsNothing) {
  PVOID record = nullptr;
  driver().initialize = [&](FakeAdapter&) {
    record = Allocate(100);
    return NDIS_STATUS_SUCCESS;
  };
  driver().halt = [&](FakeAdapter& a) {
    // A halt hook replaces the default release, so it must do that part itself or the ports and
    // the interrupt would be reported.
    ReleaseDefaults(a);
    NdisFreeMemory(record, 100, 0);
  };
  AdapterId id = start();
  EXPECT_THAT(host.halt(id), IsEmpty());
  EXPECT_EQ(host.adapter(id).state, AdapterState::Halted);
}

}  // namespace
}  // namespace orvanwl::testing
