// Several hosts in one process share one copy of the driver: each keeps its
// own image of the driver's globals.
#include <gtest/gtest.h>

#include "platform/host/current_host.h"
#include "platform/host/host.h"

namespace orvanwl {
namespace {

struct FakeGlobals {
  int adapters;
  void* head;
};
FakeGlobals globals{};

TEST(DriverData, EachHostSeesItsOwnGlobalsAndNestedScopesSwapBack) {
  World world;
  Bus busA(world), busB(world);
  Host a(world, busA, 1), b(world, busB, 2);
  a.keepDriverDataPerHost(&globals, sizeof globals);
  b.keepDriverDataPerHost(&globals, sizeof globals);
  {
    CurrentHost::Scope inA(a);
    EXPECT_EQ(globals.adapters, 0);
    globals.adapters = 3;
    {
      // Host B's work nested inside A's (another computer's event).
      CurrentHost::Scope inB(b);
      EXPECT_EQ(globals.adapters, 0);
      globals.adapters = 7;
    }
    EXPECT_EQ(globals.adapters, 3);
  }
  {
    CurrentHost::Scope inB(b);
    EXPECT_EQ(globals.adapters, 7);
  }
  {
    CurrentHost::Scope inA(a);
    EXPECT_EQ(globals.adapters, 3);
  }
}

}  // namespace
}  // namespace orvanwl
