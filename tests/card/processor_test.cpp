// The control register: holding the processor in reset, the start sequence
// and the ready answer, the interrupt enable, request and acknowledge.
#include <gmock/gmock.h>

#include "tests/card/card_fixture.h"
#include "tests/support/case_print.h"

namespace orvanwl::testing {

namespace {

TEST_F(CardTest, PowersUpHeldAndNotReady) {
  insert();
  EXPECT_EQ(in(card_port::kControl), 0x40);
  EXPECT_EQ(in(card_port::kBank), 0x00);
  EXPECT_FALSE(card.processorRunning());
}

TEST_F(CardTest, StartSequenceRunsTheProcessorWhichAnswersReadyAfterItsBoot) {
  insert();
  // The fake processor counts its boot delay from the fifth write. With the first write at T, that
  // one falls at T + 4 and the answer at T + 504. The test runs to absolute times, so the port
  // reads in between do not shift the check.
  Micros started = world.now() + 4;  // the fifth write, one port access each
  startSequence();
  EXPECT_EQ(processor.started, 1);
  EXPECT_EQ(card.startSequences(), 1u);
  EXPECT_EQ(in(card_port::kControl), 0x00);
  world.runUntil(started + FakeProcessor::kBootDelay - 1);
  EXPECT_EQ(in(card_port::kBank), 0x00) << "not before the boot delay";
  world.runUntil(started + FakeProcessor::kBootDelay);
  EXPECT_EQ(in(card_port::kBank), 0x80);
  out(card_port::kBank, 0x00);
  EXPECT_EQ(in(card_port::kBank), 0x80) << "writing the bank does not touch the answer";
}

// A read gives back the decoded bits of the last write beside the ready
// answer: only after a write that clears them does it read exactly 0x80.
TEST_F(CardTest, TheBankReadsBackItsBitsBesideTheReadyAnswer) {
  insert();
  struct Case {
    uint8_t written;
    uint8_t beforeReady;
    uint8_t ready;
  };
  // Only bits 0x08 and 0x20 are kept from a write. 0x97 has neither, so it reads back 0x00 while
  // held, and its own bit 0x80 cannot pass for the ready answer. Once ready, 0x80 is added: 0x28
  // reads 0xA8.
  const Case cases[] = {{.written = 0x00, .beforeReady = 0x00, .ready = 0x80},
                        {.written = 0x08, .beforeReady = 0x08, .ready = 0x88},
                        {.written = 0x20, .beforeReady = 0x20, .ready = 0xA0},
                        {.written = 0x28, .beforeReady = 0x28, .ready = 0xA8},
                        {.written = 0x97, .beforeReady = 0x00, .ready = 0x80}};
  for (const Case& c : cases) {
    out(card_port::kBank, c.written);
    // The unary plus turns the uint8_t into an int, which prints as a number and not as a
    // character.
    EXPECT_EQ(in(card_port::kBank), c.beforeReady) << "held, after 0x" << std::hex << +c.written;
  }
  startAndWaitReady();
  for (const Case& c : cases) {
    out(card_port::kBank, c.written);
    EXPECT_EQ(in(card_port::kBank), c.ready) << "ready, after 0x" << std::hex << +c.written;
  }
}

TEST_F(CardTest, WithoutAProcessorTheCardNeverAnswersReady) {
  // Inserted directly, because insert() would also attach the fake processor. The card then counts
  // as running once released, but nobody gives the ready answer.
  ASSERT_TRUE(card.insertDirect(kIo, kIrq));
  startSequence();
  world.advance(1'000'000);
  EXPECT_TRUE(card.processorRunning());
  EXPECT_EQ(in(card_port::kBank), 0x00);
}

struct Sequence {
  const char* name;
  std::vector<uint8_t> values;
  bool starts;
};

void PrintTo(const Sequence& c, std::ostream* os) {
  test::CaseText(os).field("name", c.name).field("values", c.values).field("starts", c.starts);
}

class StartSequenceTest : public CardTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(StartSequenceTest, OnlyTheFiveValuesInOrderLetTheProcessorRun) {
  insert();
  writeControl(GetParam().values);
  // Well past the boot delay, so a processor started by mistake would have answered by now and
  // shown in the bank register.
  world.advance(10 * FakeProcessor::kBootDelay);
  bool started = GetParam().starts;
  EXPECT_EQ(processor.started, started ? 1 : 0);
  EXPECT_EQ(in(card_port::kBank), started ? 0x80 : 0x00);
  // Only the hold bit is compared, since some sequences also write the enable bit 0x02. A sequence
  // that fails leaves the hold bit set even if its last write was 0x00.
  EXPECT_EQ(in(card_port::kControl)&0x40, started ? 0x00 : 0x40);
}

// Whole bytes are matched against the latest writes. In AfterOtherWrites the second 0x40 in a row
// still serves as the first step. 0x42 does not stand in for 0x40 although it has the hold bit,
// and FirstHoldMissing fails although the card is already held from power-up.
INSTANTIATE_TEST_SUITE_P(
    Card, StartSequenceTest,
    ::testing::Values(
        Sequence{.name = "Exact", .values = {0x40, 0x80, 0x00, 0x40, 0x00}, .starts = true},
        Sequence{.name = "AfterOtherWrites",
                 .values = {0x00, 0x40, 0x40, 0x80, 0x00, 0x40, 0x00},
                 .starts = true},
        Sequence{.name = "PlainRelease", .values = {0x40, 0x00}, .starts = false},
        Sequence{.name = "StepMissing", .values = {0x40, 0x80, 0x00, 0x00}, .starts = false},
        Sequence{.name = "FirstHoldMissing", .values = {0x80, 0x00, 0x40, 0x00}, .starts = false},
        Sequence{.name = "StepsSwapped", .values = {0x40, 0x00, 0x80, 0x40, 0x00}, .starts = false},
        Sequence{
            .name = "EnableInLastStep", .values = {0x40, 0x80, 0x00, 0x40, 0x02}, .starts = false},
        Sequence{.name = "HoldWithEnableBit",
                 .values = {0x40, 0x80, 0x00, 0x42, 0x00},
                 .starts = false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardTest, OtherPortsBetweenTheStepsDoNotBreakTheSequence) {
  insert();
  // Only writes to the control register count as steps; the bank accesses in between must neither
  // advance the match nor reset it.
  for (uint8_t v : card_control::kStartSequence) {
    out(card_port::kControl, v);
    out(card_port::kBank, 0x00);
    in(card_port::kBank);
  }
  EXPECT_EQ(processor.started, 1);
}

TEST_F(CardTest, HoldingInResetStopsTheProcessorAndDropsReady) {
  insert();
  startAndWaitReady();
  ASSERT_EQ(in(card_port::kBank), 0x80);
  out(card_port::kControl, 0x40);
  EXPECT_EQ(processor.held, 1);
  EXPECT_FALSE(card.processorRunning());
  EXPECT_EQ(in(card_port::kBank), 0x00);
  EXPECT_EQ(in(card_port::kControl), 0x40);

  // Holding a card that is already held is no change, so the processor is not told again.
  out(card_port::kControl, 0x40);
  out(card_port::kControl, 0x00);
  world.advance(10 * FakeProcessor::kBootDelay);
  EXPECT_EQ(processor.held, 1) << "told once, when it stopped";
  EXPECT_EQ(processor.started, 1) << "0x00 alone does not release it";
  EXPECT_EQ(in(card_port::kControl), 0x40);
}

TEST_F(CardTest, RestartWhileRunningHoldsThenStartsAgain) {
  insert();
  startAndWaitReady();
  // The first value, 0x40, is itself a hold: it stops the running processor and drops ready, and
  // the fifth value then starts it afresh.
  startSequence();
  EXPECT_EQ(processor.held, 1);
  EXPECT_EQ(processor.started, 2);
  EXPECT_EQ(card.startSequences(), 2u);
  EXPECT_EQ(in(card_port::kBank), 0x00) << "ready again only after the new boot";
}

// In the control register 0x02 is the enable and 0x08 the request. The line is asserted only while
// both are set, so a masked request stays pending and interrupts as soon as it is enabled.
TEST_F(CardTest, InterruptLineIsEnableAndRequest) {
  insert();
  startAndWaitReady();
  card.raiseInterrupt();
  EXPECT_EQ(in(card_port::kControl), 0x08);
  EXPECT_FALSE(lineAsserted()) << "not enabled";

  out(card_port::kControl, 0x02);
  EXPECT_EQ(in(card_port::kControl), 0x0A);
  EXPECT_TRUE(lineAsserted()) << "enabling with the request pending interrupts";

  out(card_port::kControl, 0x00);
  EXPECT_FALSE(lineAsserted());
  EXPECT_EQ(in(card_port::kControl), 0x08) << "masking keeps the request";

  // Writing a one to the request bit clears it. The same write sets the enable from its own bit
  // 0x02, here zero, so the register reads 0x00.
  out(card_port::kControl, 0x08);
  EXPECT_EQ(in(card_port::kControl), 0x00) << "acknowledged";

  out(card_port::kControl, 0x02);
  card.raiseInterrupt();
  EXPECT_TRUE(lineAsserted()) << "a request while enabled interrupts at once";
  // Acknowledging with 0x08 alone would also mask the interrupt; 0x0A clears the request and keeps
  // the enable.
  out(card_port::kControl, 0x0A);
  EXPECT_FALSE(lineAsserted());
  EXPECT_EQ(in(card_port::kControl), 0x02) << "acknowledged, still enabled";
}

TEST_F(CardTest, HoldingInResetDropsTheRequestAndTheProcessorCannotRaiseOne) {
  insert();
  startAndWaitReady();
  out(card_port::kControl, 0x02);
  card.raiseInterrupt();
  ASSERT_TRUE(lineAsserted());
  // Holds with the enable bit still set, so the line falls because the request is dropped and not
  // because it is masked.
  out(card_port::kControl, 0x42);
  EXPECT_FALSE(lineAsserted());
  EXPECT_EQ(in(card_port::kControl), 0x42);
  // While the card is held a raise is ignored, not stored for after the next start.
  card.raiseInterrupt();
  EXPECT_FALSE(card.interruptRequested());
  EXPECT_FALSE(lineAsserted());
}

TEST_F(CardTest, RemovingTheCardStopsTheProcessorAndReleasesTheLine) {
  insert();
  startAndWaitReady();
  out(card_port::kControl, 0x02);
  card.raiseInterrupt();
  ASSERT_TRUE(lineAsserted());
  card.remove();
  // Removal reaches the processor as a hold, the same call a 0x40 write makes.
  EXPECT_EQ(processor.held, 1);
  // The line is read from the bus, so it can still be checked with the card gone.
  EXPECT_FALSE(lineAsserted());
}

}  // namespace
}  // namespace orvanwl::testing
