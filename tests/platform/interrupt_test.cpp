// When the interrupt service routine runs, and what follows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;

// Each hook writes its name and the time since base into trace, so one list shows both the order
// and the moment of every step. A test sets base before it raises the line, or the stamps count
// from zero.
class InterruptTest : public HostTest {
 protected:
  InterruptTest() {
    driver().isr = [this](FakeAdapter&, PBOOLEAN recognized, PBOOLEAN queue) {
      mark("isr");
      // Dropping the source here ends the request; with clearInIsr false the line stays high after
      // the routine returns.
      if (clearInIsr) line().drive(&source, false);
      *recognized = TRUE;
      *queue = TRUE;
    };
    driver().handleInterrupt = [this](FakeAdapter&) { mark("deferred"); };
    driver().enableInterrupt = [this](FakeAdapter&) { mark("enable"); };
    id = start();
  }

  InterruptLine& line() { return bus.interruptLine(kIrq); }
  void raiseAt(Micros t) {
    // The address of source identifies who drives the line, so another device can hold the same
    // line through its own variable.
    world.at(t, [this] { line().drive(&source, true); });
  }
  void mark(const std::string& what) {
    trace.push_back(what + " @" + std::to_string(world.now() - base));
  }

  AdapterId id;
  int source = 0;
  bool clearInIsr = true;
  Micros base = 0;
  std::vector<std::string> trace;
};

TEST_F(InterruptTest, TakenAtTheNextPortAccessNotDuringAStall) {
  inHandler(id, [&] {
    base = world.now();
    raiseAt(base + 5);
    // The request comes 5 into this stall of 10 but waits. The port read then takes 1, and the
    // routine runs at 11 before the read returns; the deferred handler waits for the outer handler
    // to end.
    KeStallExecutionProcessor(10);
    mark("stalled");
    READ_PORT_UCHAR(port(0));
    mark("read");
  });
  EXPECT_THAT(trace,
              ElementsAre("stalled @10", "isr @11", "read @11", "deferred @11", "enable @11"));
  EXPECT_EQ(host.adapter(id).isrCalls, 1u);
  EXPECT_EQ(host.adapter(id).deferredCalls, 1u);
}

TEST_F(InterruptTest, DisabledInterruptsHoldTheRequestUntilRestored) {
  inHandler(id, [&] {
    base = world.now();
    raiseAt(base + 1);
    BOOLEAN was = KeDisableInterrupts();
    READ_PORT_UCHAR(port(0));
    READ_PORT_UCHAR(port(0));
    mark("disabled");
    // Two reads of 1 each bring the time to 2. The request held since 1 is taken inside this call,
    // hence "isr" before "restored".
    KeRestoreInterrupts(was);
    mark("restored");
  });
  EXPECT_THAT(trace,
              ElementsAre("disabled @2", "isr @2", "restored @2", "deferred @2", "enable @2"));
}

TEST_F(InterruptTest, IdleHostTakesItRightAfterTheEvent) {
  base = world.now();
  raiseAt(base + 100);
  world.at(base + 150, [this] { mark("later event"); });
  host.run(200);
  EXPECT_THAT(trace, ElementsAre("isr @100", "deferred @100", "enable @100", "later event @150"));
}

TEST_F(InterruptTest, SourceThatStaysAssertedIsDeliveredOnce) {
  clearInIsr = false;
  base = world.now();
  raiseAt(base + 10);
  // An empty event that gives the host a moment to deliver again while the line is still high;
  // nothing may appear at 20.
  world.at(base + 20, [] {});
  // The line has to fall before the raise at 40 can count as a new request.
  world.at(base + 30, [this] { line().drive(&source, false); });
  raiseAt(base + 40);
  host.run(100);
  EXPECT_THAT(trace, ElementsAre("isr @10", "deferred @10", "enable @10", "isr @40", "deferred @40",
                                 "enable @40"));
}

// A stuck line is one request that never ends: delivered once, while the
// device's own requests on it are still delivered, each as it starts.
TEST_F(InterruptTest, StuckLineIsDeliveredOnceAndTheDevicesRequestsStillCome) {
  base = world.now();
  world.at(base + 10, [this] { line().setStuck(true); });
  raiseAt(base + 40);
  raiseAt(base + 70);
  world.at(base + 90, [this] { line().setStuck(false); });
  host.run(100);
  EXPECT_THAT(trace, ElementsAre("isr @10", "deferred @10", "enable @10", "isr @40", "deferred @40",
                                 "enable @40", "isr @70", "deferred @70", "enable @70"));
  EXPECT_FALSE(line().stuck());
  EXPECT_FALSE(line().asserted());
}

TEST_F(InterruptTest, SharedLineRunsEveryRoutineInTheChain) {
  int other = 0;
  int serviced = 0;
  host.addSharedInterrupt(kIrq, [&] {
    ++serviced;
    EXPECT_TRUE(host.processor().inInterrupt());
    line().drive(&other, false);
  });
  // With both answers FALSE the host must still run the other routine, and must queue no deferred
  // handler.
  driver().isr = [this](FakeAdapter&, PBOOLEAN recognized, PBOOLEAN queue) {
    mark("isr");
    *recognized = FALSE;  // not the card's
    *queue = FALSE;
  };
  base = world.now();
  world.at(base + 10, [&] { line().drive(&other, true); });
  host.run(100);
  EXPECT_EQ(serviced, 1);
  EXPECT_THAT(trace, ElementsAre("isr @10"));  // no deferred handler
  EXPECT_FALSE(line().asserted());
}

TEST_F(InterruptTest, ALineInUseRefusesAnExclusiveInterrupt) {
  NDIS_STATUS status = 0;
  driver().initialize = [&](FakeAdapter& a) {
    // The fixture's adapter already holds this line as shared. The second-to-last argument, FALSE,
    // asks for it exclusively, and that is what gets refused.
    status = NdisMRegisterInterrupt(&a.interrupt, a.handle, kIrq, kIrq, TRUE, FALSE,
                                    NdisInterruptLatched);
    // Success here keeps the adapter alive, so the refusal shows in status alone.
    return NDIS_STATUS_SUCCESS;
  };
  driver().registerPorts = false;
  driver().registerInterrupt = false;
  EXPECT_TRUE(host.addAdapter({}).ok());
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
}

}  // namespace
}  // namespace orvanwl::testing
