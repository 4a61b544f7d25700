// The interrupt service routine, the deferred handler and the enable and
// disable handlers, seen at the card's control register.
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
#include "platform/host/current_host.h"
#include "sim/firmware/event_blocks.h"
#include "tests/driver/events_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/case_print.h"
#include "tests/support/testbed.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A port window whose control register reads a set value; every access is
// recorded. The data register reads 0 (no event waits).
class ScriptedWindow : public PortDevice {
 public:
  // One port access. For a read, value is what the window returned; for a write, what the driver
  // sent.
  struct Access {
    uint32_t offset;
    bool write;
    uint8_t value;
    // Lets the matchers compare whole accesses, so a wrong offset, direction or value fails alike.
    bool operator==(const Access&) const = default;
  };
  // Set by the test alone: writePort records a write without storing it here, so a later read
  // still returns the scripted value.
  uint8_t control = 0;
  std::vector<Access> accesses;

  uint8_t readPort(uint32_t offset) override {
    uint8_t v = offset == 0 ? control : 0;
    accesses.push_back({.offset = offset, .write = false, .value = v});
    return v;
  }
  void writePort(uint32_t offset, uint8_t value) override {
    accesses.push_back({.offset = offset, .write = true, .value = value});
  }
};

// Accesses are recorded relative to this base, so the control register at port 0x380 appears as
// offset 0.
constexpr uint32_t kWindowBase = 0x380;

// Runs the handlers on a record filled in by hand, without the initialize handler, so that the
// recorded accesses are those of the handler under test alone.
class InterruptTest : public ::testing::Test {
 protected:
  InterruptTest() {
    EXPECT_TRUE(tb.bus.claimPorts(kWindowBase, 0x40, window));
    // The record has no initializer, so its fields are indeterminate until this clears them; only
    // the two set below differ from zero.
    std::memset(&record, 0, sizeof(record));
    record.IoPort = kWindowBase;
    record.InterruptArmed = 1;
  }

  struct IsrAnswer {
    BOOLEAN recognized;
    BOOLEAN queueDeferred;
  };
  IsrAnswer Isr() {
    // 0x55 is neither TRUE nor FALSE, so an answer the routine fails to write cannot pass for a
    // real one.
    IsrAnswer a{0x55, 0x55};
    WLAIsr(&a.recognized, &a.queueDeferred, &record);
    return a;
  }

  Testbed tb;
  ScriptedWindow window;
  WLA_ADAPTER record;
  // Declared after tb because it is built from the testbed's host; it is also destroyed before it.
  CurrentHost::Scope scope{tb.host()};
};

using Access = ScriptedWindow::Access;

TEST_F(InterruptTest, UnarmedServiceRoutineClaimsNothingAndTouchesNoPort) {
  record.InterruptArmed = 0;
  // An armed adapter claims this status, so the refusal can come only from InterruptArmed being 0.
  window.control = 0x08;
  IsrAnswer a = Isr();
  EXPECT_EQ(a.recognized, FALSE);
  EXPECT_EQ(a.queueDeferred, FALSE);
  EXPECT_THAT(window.accesses, IsEmpty());
}

struct IsrCase {
  uint8_t status;
  BOOLEAN claimed;
};

void PrintTo(const IsrCase& c, std::ostream* os) {
  CaseText(os).field("status", c.status).field("claimed", c.claimed);
}

class ServiceRoutineTest : public InterruptTest, public ::testing::WithParamInterface<IsrCase> {};

TEST_P(ServiceRoutineTest, ReadsTheStatusAndMasksTheCardOnlyForItsOwnRequest) {
  window.control = GetParam().status;
  IsrAnswer a = Isr();
  EXPECT_EQ(a.recognized, GetParam().claimed);
  EXPECT_EQ(a.queueDeferred, GetParam().claimed);
  if (GetParam().claimed) {
    // The exact list proves a single read followed by a single write. Writing 0x00 also clears the
    // enable bit 0x02, which masks the card until it is enabled again.
    EXPECT_THAT(window.accesses,
                ElementsAre(Access{.offset = 0, .write = false, .value = GetParam().status},
                            Access{.offset = 0, .write = true, .value = 0x00}));
  } else {
    // No write may follow here: on a shared line it would mask the card for an interrupt that was
    // not its own.
    EXPECT_THAT(window.accesses,
                ElementsAre(Access{.offset = 0, .write = false, .value = GetParam().status}));
  }
}

// Bit 0x08 decides the claim. The enable bit 0x02 makes no difference, whether set beside it
// (0x0A) or alone (0x02).
INSTANTIATE_TEST_SUITE_P(Statuses, ServiceRoutineTest,
                         ::testing::Values(IsrCase{.status = 0x08, .claimed = TRUE},
                                           IsrCase{.status = 0x0A, .claimed = TRUE},
                                           IsrCase{.status = 0x00, .claimed = FALSE},
                                           IsrCase{.status = 0x02, .claimed = FALSE}),
                         [](const auto& info) {
                           return test::HexName("Status", info.param.status);
                         });

struct DeferredCase {
  uint8_t status;
  // An int, so that -1 lies outside the range of a register value.
  int acknowledge;  // the value written back, -1 for none
};

void PrintTo(const DeferredCase& c, std::ostream* os) {
  CaseText(os).field("status", c.status).field("acknowledge", c.acknowledge);
}

class DeferredHandlerTest : public InterruptTest,
                            public ::testing::WithParamInterface<DeferredCase> {};

TEST_P(DeferredHandlerTest, AcknowledgesWithTheEnableBitClearedThenDrains) {
  window.control = GetParam().status;
  WLAHandleInterrupt(&record);
  ASSERT_FALSE(window.accesses.empty());
  EXPECT_EQ(window.accesses[0], (Access{.offset = 0, .write = false, .value = GetParam().status}));
  // Without bit 0x08 the handler must stop after its one read, so there is no second access to
  // look at.
  if (GetParam().acknowledge < 0) {
    EXPECT_EQ(window.accesses.size(), 1u) << "nothing acknowledged, nothing drained";
    return;
  }
  ASSERT_GE(window.accesses.size(), 2u);
  EXPECT_EQ(window.accesses[1],
            (Access{.offset = 0, .write = true, .value = uint8_t(GetParam().acknowledge)}));
  // The drain follows: it looks at the event queue through the window.
  bool windowUsed = false;
  // The first two accesses are the status read and the acknowledge. Any later one away from the
  // control register shows that the drain has started.
  for (size_t i = 2; i < window.accesses.size(); ++i) windowUsed |= window.accesses[i].offset != 0;
  EXPECT_TRUE(windowUsed);
}

// The value written back is the status without bit 0x02: 0x4A gives 0x48, so the other bits are
// kept, and 0x08 is written back unchanged.
INSTANTIATE_TEST_SUITE_P(Statuses, DeferredHandlerTest,
                         ::testing::Values(DeferredCase{.status = 0x0A, .acknowledge = 0x08},
                                           DeferredCase{.status = 0x4A, .acknowledge = 0x48},
                                           DeferredCase{.status = 0x08, .acknowledge = 0x08},
                                           DeferredCase{.status = 0x02, .acknowledge = -1},
                                           DeferredCase{.status = 0x00, .acknowledge = -1}),
                         [](const auto& info) {
                           return test::HexName("Status", info.param.status);
                         });

TEST_F(InterruptTest, EnableAndDisableWriteTheWholeValueOnce) {
  // With every bit set, a handler that read the register and changed one bit would write something
  // else, and its read would appear in the list.
  window.control = 0xFF;
  WLAEnableInterrupt(&record);
  WLADisableInterrupt(&record);
  EXPECT_THAT(window.accesses, ElementsAre(Access{.offset = 0, .write = true, .value = 0x02},
                                           Access{.offset = 0, .write = true, .value = 0x00}));
}

// On a shared line, another device's interrupt must not leave the card
// masked: its next event still reaches the driver.
TEST(SharedInterruptTest, AnotherDevicesInterruptLeavesTheCardEnabled) {
  Testbed tb;
  ASSERT_TRUE(tb.initialize().ok());
  tb.run(300'000);
  WLA_ADAPTER* a = tb.adapter();
  ASSERT_NE(tb.card().controlRegister() & 0x02, 0) << "card interrupt enabled after bring-up";

  // Only the address of this variable matters: it identifies the other device on the line.
  int other = 0;
  InterruptLine& line = tb.bus.interruptLine(tb.cardOptions().irq);
  int otherCalls = 0;
  // The other device lowers its request once it is served; otherwise the line would stay asserted.
  tb.host().addSharedInterrupt(tb.cardOptions().irq, [&] {
    ++otherCalls;
    line.drive(&other, false);
  });
  // The card itself has raised nothing, so the driver's service routine should decline and leave
  // the enable bit as it was.
  line.drive(&other, true);
  tb.run(1000);
  EXPECT_GE(otherCalls, 1);
  EXPECT_NE(tb.card().controlRegister() & 0x02, 0);

  // The driver reads these as a little-endian number, so 01 02 03 04 must arrive as 0x04030201.
  const uint8_t value[4] = {1, 2, 3, 4};
  ASSERT_TRUE(tb.firmware().injectEvent(fw::event::mibConfirm(0, 0x1D, value)));
  tb.run(10'000);
  EXPECT_EQ(a->MibValue1D, 0x04030201u);
}

}  // namespace
}  // namespace orvanwl::test::evtest
