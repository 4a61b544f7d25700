#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <span>

#include "sim/air/air.h"
#include "tests/air/stations.h"
#include "tests/support/bytes.h"
#include "tests/support/case_print.h"
#include "tests/support/dsss_timing.h"

namespace orvanwl::test {
namespace {

using ::testing::ElementsAre;

unsigned Mbps(Rate rate) { return rate == Rate::k1Mbps ? 1 : 2; }

// The MPDU's air time as the standard gives it, with its 4-byte FCS.
Micros onAir(const std::vector<uint8_t>& mpdu, Rate rate) {
  return dsss::AirTime(mpdu.size() + 4, Mbps(rate));
}

class MediumTest : public ::testing::Test {
 protected:
  // Every sender draws the given back-off for each contention window.
  void backoffs(std::map<std::pair<dot11::MacAddress, unsigned>, unsigned> slots,
                unsigned otherwise = 0) {
    air.setBackoffSource([slots, otherwise](const dot11::MacAddress& sender, unsigned cw) {
      auto it = slots.find({sender, cw});
      return it == slots.end() ? otherwise : it->second;
    });
  }
  void runAll() {
    while (world.runNext()) {
    }
  }
  std::vector<dot11::MacAddress> senders() const {
    std::vector<dot11::MacAddress> out;
    for (const AirFrame& f : air.record()) out.push_back(f.sender);
    return out;
  }

  World world{1};
  Air air{world};
};

TEST_F(MediumTest, FrameArrivesAfterItsAirTimeAtRadiosOnItsChannelOnly) {
  backoffs({});
  Station a(air, kA, 1), b(air, kB, 1), c(air, kC, 6);
  std::vector<uint8_t> frame = dataFrame(dot11::kBroadcast, kA, 100);
  ASSERT_TRUE(a.send(frame, Rate::k2Mbps));
  const Micros start = dsss::kDifs;
  const Micros end = start + onAir(frame, Rate::k2Mbps);

  world.runUntil(end - 1);
  EXPECT_TRUE(b.heard.empty());
  world.runUntil(end);
  ASSERT_EQ(b.heard.size(), 1u);
  EXPECT_EQ(b.heard[0].bytes, frame);
  EXPECT_EQ(b.heard[0].rate, Rate::k2Mbps);
  EXPECT_EQ(b.heard[0].channel, 1);
  EXPECT_EQ(b.heard[0].start, start);
  EXPECT_EQ(b.heardAt[0], end);
  EXPECT_TRUE(c.heard.empty());
  EXPECT_TRUE(a.heard.empty());
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kSent, 0}));

  ASSERT_EQ(air.record().size(), 1u);
  const AirFrame& f = air.record()[0];
  EXPECT_EQ(f.start, start);
  EXPECT_EQ(f.end, end);
  EXPECT_EQ(f.sender, kA);
  EXPECT_FALSE(f.corrupted);
  EXPECT_TRUE(dot11::fcsValid(f.bytes));
  EXPECT_THAT(f.heardBy, ElementsAre(kB));
}

// What an observer saw of the frames: their bytes, FCS included.
class SeenFrames final : public AirObserver {
 public:
  explicit SeenFrames(bool readsFcs) : readsFcs_(readsFcs) {}
  void frameOnAir(const AirFrame& frame) override { bytes.push_back(frame.bytes); }
  bool readsFcs() const override { return readsFcs_; }
  std::vector<std::vector<uint8_t>> bytes;

 private:
  bool readsFcs_;
};

// The FCS is computed for an observer that reads it (a capture), whoever
// else watches; one that does not read it alone finds its bytes 0.
TEST_F(MediumTest, FcsIsComputedOnlyWhenAnObserverReadsIt) {
  backoffs({});
  air.setRecording(false);
  SeenFrames header(false), capture(true);
  air.addObserver(&header);
  Station a(air, kA, 1), b(air, kB, 1);
  std::vector<uint8_t> frame = dataFrame(dot11::kBroadcast, kA, 100);
  ASSERT_TRUE(a.send(frame, Rate::k2Mbps));
  runAll();
  air.addObserver(&capture);
  ASSERT_TRUE(a.send(frame, Rate::k2Mbps));
  runAll();
  air.removeObserver(&capture);
  air.removeObserver(&header);

  std::vector<uint8_t> unread = frame;
  unread.insert(unread.end(), dot11::kFcsLength, 0);
  ASSERT_EQ(header.bytes.size(), 2u);
  EXPECT_EQ(header.bytes[0], unread);
  ASSERT_EQ(capture.bytes.size(), 1u);
  EXPECT_TRUE(dot11::fcsValid(capture.bytes[0]));
  EXPECT_EQ(header.bytes[1], capture.bytes[0]);  // the same record for both
  EXPECT_EQ(b.heard.size(), 2u);
}

// Who got a frame is written for an observer that reads it (a message
// ladder), with no record kept; one that does not read it alone finds none.
TEST_F(MediumTest, HeardByIsWrittenOnlyWhenAnObserverReadsIt) {
  struct Receivers final : AirObserver {
    explicit Receivers(bool reads) : reads(reads) {}
    void frameOnAir(const AirFrame& frame) override { heardBy.push_back(frame.heardBy); }
    bool readsFcs() const override { return false; }
    bool readsHeardBy() const override { return reads; }
    bool reads;
    std::vector<std::vector<dot11::MacAddress>> heardBy;
  };
  backoffs({});
  air.setRecording(false);
  Receivers counter(false), ladder(true);
  air.addObserver(&counter);
  Station a(air, kA, 1), b(air, kB, 1), c(air, kC, 1);
  std::vector<uint8_t> frame = dataFrame(dot11::kBroadcast, kA, 100);
  ASSERT_TRUE(a.send(frame, Rate::k2Mbps));
  runAll();
  air.addObserver(&ladder);
  ASSERT_TRUE(a.send(frame, Rate::k2Mbps));
  runAll();
  air.removeObserver(&ladder);
  air.removeObserver(&counter);

  ASSERT_EQ(counter.heardBy.size(), 2u);
  EXPECT_TRUE(counter.heardBy[0].empty());
  EXPECT_THAT(ladder.heardBy, ElementsAre(ElementsAre(kB, kC)));
  EXPECT_EQ(counter.heardBy[1], ladder.heardBy[0]);  // the same record for both
  EXPECT_EQ(b.heard.size(), 2u);
}

TEST_F(MediumTest, ChannelsDoNotSenseEachOther) {
  backoffs({});
  Station a(air, kA, 1), c(air, kC, 6);
  a.send(dataFrame(dot11::kBroadcast, kA, 1000), Rate::k1Mbps);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k1Mbps);
  runAll();
  ASSERT_EQ(air.record().size(), 2u);
  EXPECT_EQ(air.record()[0].start, air.record()[1].start);
  EXPECT_FALSE(air.record()[0].corrupted);
  EXPECT_FALSE(air.record()[1].corrupted);
}

TEST_F(MediumTest, BackoffFreezesWhileBusyAndResumesAfterDifs) {
  backoffs({{{kA, 31}, 5}, {{kB, 31}, 8}});
  Station a(air, kA), b(air, kB), c(air, kC);
  c.send(dataFrame(dot11::kBroadcast, kC, 100), Rate::k2Mbps);
  world.runUntil(dsss::kDifs + 10);  // C's frame is on the air: A and B find the medium busy
  a.send(dataFrame(dot11::kBroadcast, kA, 300), Rate::k2Mbps);
  b.send(dataFrame(dot11::kBroadcast, kB, 300), Rate::k2Mbps);
  runAll();
  ASSERT_EQ(air.record().size(), 3u);
  const AirFrame& busy = air.record()[0];
  const AirFrame& first = air.record()[1];
  const AirFrame& second = air.record()[2];
  EXPECT_EQ(first.sender, kA);
  EXPECT_EQ(first.start, busy.end + dsss::kDifs + 5 * dsss::kSlot);
  // B had counted 5 of its 8 slots when A's frame began.
  EXPECT_EQ(second.sender, kB);
  EXPECT_EQ(second.start, first.end + dsss::kDifs + 3 * dsss::kSlot);
}

// A frame that finds the medium idle goes once the medium has been idle for
// DIFS, without a back-off; after it the sender counts a post-back-off, which
// a frame queued meanwhile waits out, and a frame that comes once the
// post-back-off is over and the medium has long been idle goes at once.
TEST_F(MediumTest, IdleMediumMeansImmediateAccessAndEveryFrameIsFollowedByABackoff) {
  backoffs({}, 7);
  Station a(air, kA), b(air, kB);
  std::vector<uint8_t> frame = dataFrame(dot11::kBroadcast, kA, 100);
  a.send(frame, Rate::k2Mbps);
  a.send(frame, Rate::k2Mbps);
  world.runUntil(100'000);
  a.send(frame, Rate::k2Mbps);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].start, dsss::kDifs);  // idle since the start of the world: DIFS of it
  EXPECT_EQ(r[1].start, r[0].end + dsss::kDifs + 7 * dsss::kSlot);
  EXPECT_EQ(r[2].start, 100'000u);
  // A frame that finds the medium busy counts a back-off; one that comes to
  // a radio with no back-off pending before the medium has been idle for
  // DIFS waits for the rest of the DIFS only.
  world.runUntil(r[2].start + 10);
  b.send(frame, Rate::k2Mbps);
  Station c(air, kC);
  const Micros bEnds = r[2].end + dsss::kDifs + 7 * dsss::kSlot + onAir(frame, Rate::k2Mbps);
  world.runUntil(bEnds + 20);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].start, r[2].end + dsss::kDifs + 7 * dsss::kSlot);
  EXPECT_EQ(r[3].end, bEnds);
  c.send(frame, Rate::k2Mbps);
  runAll();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[4].sender, kC);
  EXPECT_EQ(r[4].start, r[3].end + dsss::kDifs);
}

TEST_F(MediumTest, SenderArrivingOnABusyChannelDefersUntilItIsIdle) {
  backoffs({});
  Station a(air, kA), b(air, kB);
  a.send(dataFrame(dot11::kBroadcast, kA, 500), Rate::k1Mbps);
  world.runUntil(1000);
  ASSERT_TRUE(b.radio.channelBusy());
  b.send(dataFrame(dot11::kBroadcast, kB, 10), Rate::k1Mbps);
  runAll();
  ASSERT_EQ(air.record().size(), 2u);
  EXPECT_EQ(air.record()[1].start, air.record()[0].end + dsss::kDifs);
}

TEST_F(MediumTest, BackoffsEndingInTheSameSlotCollideAndBothRetry) {
  // Both draw 4 slots first; on the retry A draws 1, B 10.
  backoffs({{{kA, 31}, 4}, {{kB, 31}, 4}, {{kA, 63}, 1}, {{kB, 63}, 10}});
  Station a(air, kA), b(air, kB), c(air, kC);
  a.send(dataFrame(kC, kA, 200), Rate::k2Mbps);
  b.send(dataFrame(kC, kB, 200), Rate::k2Mbps);
  runAll();

  const auto& r = air.record();
  ASSERT_THAT(senders(), ElementsAre(kA, kB, kA, kC, kB, kC));
  EXPECT_EQ(r[0].start, r[1].start);
  EXPECT_TRUE(r[0].corrupted && r[1].corrupted);
  EXPECT_FALSE(dot11::fcsValid(r[0].bytes));
  EXPECT_TRUE(r[0].heardBy.empty() && r[1].heardBy.empty());
  EXPECT_FALSE(retryBit(r[0].bytes));
  EXPECT_TRUE(retryBit(r[2].bytes));
  EXPECT_TRUE(retryBit(r[4].bytes));
  EXPECT_TRUE(isAck(r[3].bytes) && isAck(r[5].bytes));
  // B kept the 9 slots it still had through A's frame and its ACK.
  EXPECT_EQ(r[4].start, r[3].end + dsss::kDifs + 9 * dsss::kSlot);
  EXPECT_EQ(c.heard.size(), 2u);
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kAcknowledged, 1}));
  EXPECT_THAT(b.results, ElementsAre(TxResult{TxStatus::kAcknowledged, 1}));
}

TEST_F(MediumTest, UnicastFrameIsAcknowledgedAfterSifsByItsAddresseeOnly) {
  backoffs({});
  Station a(air, kA), b(air, kB), c(air, kC);
  std::vector<uint8_t> frame = dataFrame(kB, kA, 1500);
  a.send(frame, Rate::k2Mbps);
  runAll();

  const auto& r = air.record();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].end - r[0].start, 192u + 4 * 1528);
  std::vector<uint8_t> ack = dot11::serialize(dot11::makeAck(kA));
  dot11::appendFcs(ack);
  EXPECT_EQ(r[1].bytes, ack);
  EXPECT_EQ(r[1].sender, kB);
  EXPECT_EQ(r[1].start, r[0].end + dsss::kSifs);
  EXPECT_EQ(r[1].rate, Rate::k2Mbps);
  EXPECT_EQ(r[1].end - r[1].start, 248u);
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kAcknowledged, 0}));
  EXPECT_THAT(a.doneAt, ElementsAre(r[1].end));
  // Everyone on the channel hears everything; address filtering is the owner's.
  EXPECT_EQ(b.heard.size(), 1u);
  EXPECT_EQ(c.heard.size(), 2u);
  ASSERT_EQ(a.heard.size(), 1u);
  EXPECT_TRUE(isAck(a.heard[0].bytes));
}

// The ACK must begin within the ACK timeout (222 us); then the retry counts
// its back-off on the slot grid from DIFS after the frame's end, the first
// slot boundary after the timeout being DIFS + 9 slots.
TEST_F(MediumTest, NoAckMeansSevenAttemptsWithDoublingWindowThenFailure) {
  std::vector<unsigned> windows;
  air.setBackoffSource([&windows](const dot11::MacAddress&, unsigned cw) {
    windows.push_back(cw);
    return 0u;
  });
  Station a(air, kA), b(air, kB);
  air.setLoss(kA, kB, 1.0);
  a.send(dataFrame(kB, kA, 100), Rate::k2Mbps);
  runAll();

  const auto& r = air.record();
  ASSERT_EQ(r.size(), dsss::kShortRetryLimit);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].sender, kA);
    EXPECT_EQ(retryBit(r[i].bytes), i > 0) << i;
    if (i > 0) {
      EXPECT_EQ(r[i].start - r[i - 1].end, dsss::kDifs + 9 * dsss::kSlot) << i;
    }
  }
  // The first attempt found the medium idle: no back-off. Each retry doubles
  // the window; the post-back-off after the failure starts from the minimum.
  EXPECT_THAT(windows, ElementsAre(63, 127, 255, 511, 1023, 1023, 31));
  EXPECT_TRUE(b.heard.empty());
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kNoAck, 6}));
  EXPECT_THAT(a.doneAt, ElementsAre(r.back().end + dsss::kAckTimeout));
}

// An ACK that begins within the timeout but arrives damaged fails the attempt
// at its end, and the sender, having received a bad FCS, defers EIFS.
TEST_F(MediumTest, LostAcksMakeTheReceiverHearEveryRetransmission) {
  backoffs({});
  Station a(air, kA), b(air, kB);
  air.setLoss(kB, kA, 1.0);
  a.send(dataFrame(kB, kA, 100), Rate::k2Mbps);
  runAll();
  ASSERT_EQ(b.heard.size(), dsss::kShortRetryLimit);  // duplicates too
  EXPECT_TRUE(retryBit(b.heard.back().bytes));
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 2 * dsss::kShortRetryLimit);
  for (size_t i = 0; i + 1 < r.size(); i += 2) {
    EXPECT_TRUE(isAck(r[i + 1].bytes)) << i;
    EXPECT_EQ(r[i + 1].start, r[i].end + dsss::kSifs);
    if (i > 0) {
      EXPECT_EQ(r[i].start, r[i - 1].end + dsss::kEifs) << i;
    }
  }
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kNoAck, 6}));
  EXPECT_THAT(a.doneAt, ElementsAre(r.back().end));
}

TEST_F(MediumTest, GroupFramesGoOnceAndAreNeverAcknowledged) {
  backoffs({});
  Station a(air, kA), b(air, kB);
  air.setLoss(kA, kB, 1.0);
  a.send(dataFrame(dot11::kBroadcast, kA, 100), Rate::k2Mbps);
  a.send(dataFrame({0x01, 0x00, 0x5E, 0, 0, 1}, kA, 100), Rate::k2Mbps);
  runAll();
  EXPECT_EQ(air.record().size(), 2u);
  EXPECT_TRUE(b.heard.empty());
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kSent, 0}, TxResult{TxStatus::kSent, 0}));
}

struct AckRateCase {
  Rate frameRate;
  std::vector<Rate> basicRates;
  Rate ackRate;
};

void PrintTo(const AckRateCase& c, std::ostream* os) {
  CaseText(os)
      .field("frameRate", c.frameRate)
      .field("basicRates", c.basicRates)
      .field("ackRate", c.ackRate);
}

class AckRateTest : public MediumTest, public ::testing::WithParamInterface<AckRateCase> {};

TEST_P(AckRateTest, AckGoesAtTheHighestBasicRateNotAboveTheFrame) {
  backoffs({});
  Station a(air, kA), b(air, kB);
  a.radio.setBasicRates(GetParam().basicRates);
  b.radio.setBasicRates(GetParam().basicRates);
  a.send(dataFrame(kB, kA, 50), GetParam().frameRate);
  runAll();
  ASSERT_EQ(air.record().size(), 2u);
  const AirFrame& ack = air.record()[1];
  EXPECT_EQ(ack.rate, GetParam().ackRate);
  EXPECT_EQ(ack.end - ack.start, dsss::AirTime(dsss::kAckBytes, Mbps(GetParam().ackRate)));
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kAcknowledged, 0}));
}

INSTANTIATE_TEST_SUITE_P(BasicRates, AckRateTest,
                         ::testing::Values(AckRateCase{.frameRate = Rate::k2Mbps,
                                                       .basicRates = {Rate::k1Mbps, Rate::k2Mbps},
                                                       .ackRate = Rate::k2Mbps},
                                           AckRateCase{.frameRate = Rate::k1Mbps,
                                                       .basicRates = {Rate::k1Mbps, Rate::k2Mbps},
                                                       .ackRate = Rate::k1Mbps},
                                           AckRateCase{.frameRate = Rate::k2Mbps,
                                                       .basicRates = {Rate::k1Mbps},
                                                       .ackRate = Rate::k1Mbps},
                                           AckRateCase{.frameRate = Rate::k1Mbps,
                                                       .basicRates = {Rate::k2Mbps},
                                                       .ackRate = Rate::k1Mbps}),
                         [](const auto& info) {
                           auto mbps = [](Rate rate) { return std::to_string(unsigned(rate) / 2); };
                           std::string name = "Frame" + mbps(info.param.frameRate) + "MbpsBasic";
                           for (Rate rate : info.param.basicRates) name += mbps(rate);
                           return name;
                         });

TEST_F(MediumTest, LossAndSignalAreSetPerDirectedLinkDuringARun) {
  Station a(air, kA), b(air, kB), c(air, kC);
  air.setLink(kA, kB, {0.25, -61});
  air.setSignal(kA, kC, -72);
  air.setNoise(kC, -88);
  EXPECT_EQ(air.link(kB, kA), air.defaultLink());
  auto broadcast = [&](int n) {
    for (int i = 0; i < n; ++i) a.send(dataFrame(dot11::kBroadcast, kA, 20), Rate::k2Mbps);
    runAll();
  };
  broadcast(200);
  air.setLoss(kA, kC, 1.0);
  broadcast(200);

  EXPECT_GT(b.heard.size(), 260u);
  EXPECT_LT(b.heard.size(), 340u);
  EXPECT_EQ(c.heard.size(), 200u);
  EXPECT_TRUE(std::all_of(b.heard.begin(), b.heard.end(), [](const RxFrame& f) {
    return f.signalDbm == -61 && f.noiseDbm == kDefaultNoiseDbm;
  }));
  EXPECT_TRUE(std::all_of(c.heard.begin(), c.heard.end(), [](const RxFrame& f) {
    return f.signalDbm == -72 && f.noiseDbm == -88;
  }));
  size_t heardByB = std::count_if(air.record().begin(), air.record().end(), [](const AirFrame& f) {
    return std::find(f.heardBy.begin(), f.heardBy.end(), kB) != f.heardBy.end();
  });
  EXPECT_EQ(heardByB, b.heard.size());
  // The record (and a capture) reports the strongest reception of each frame.
  for (const AirFrame& f : air.record()) {
    bool byB = std::find(f.heardBy.begin(), f.heardBy.end(), kB) != f.heardBy.end();
    if (byB) {
      EXPECT_EQ(std::pair(f.signalDbm, f.noiseDbm), std::pair(-61, kDefaultNoiseDbm));
    } else if (!f.heardBy.empty()) {
      EXPECT_EQ(std::pair(f.signalDbm, f.noiseDbm), std::pair(-72, -88));
    }
  }
  EXPECT_THROW(air.setLoss(kA, kB, 1.5), std::invalid_argument);
}

TEST_F(MediumTest, SwitchedOffRadioNeitherSendsNorReceives) {
  backoffs({});
  Station a(air, kA), b(air, kB);
  b.radio.setPowered(false);
  EXPECT_FALSE(b.send(dataFrame(kA, kB, 10), Rate::k1Mbps));
  a.send(dataFrame(kB, kA, 10), Rate::k1Mbps);
  runAll();
  EXPECT_TRUE(b.heard.empty());
  EXPECT_EQ(a.results.at(0).status, TxStatus::kNoAck);

  b.radio.setPowered(true);
  a.send(dataFrame(kB, kA, 10), Rate::k1Mbps);
  runAll();
  EXPECT_EQ(b.heard.size(), 1u);
  EXPECT_EQ(a.results.at(1).status, TxStatus::kAcknowledged);
}

TEST_F(MediumTest, SwitchingOffOrRetuningAbortsSendsAndCutsOffTheFrameOnTheAir) {
  backoffs({});
  Station a(air, kA), b(air, kB), c(air, kC, 6);
  a.send(dataFrame(kB, kA, 500), Rate::k1Mbps);
  a.send(dataFrame(kB, kA, 500), Rate::k1Mbps);
  world.runUntil(1000);  // the first frame is on the air
  a.radio.setPowered(false);
  EXPECT_THAT(a.results,
              ElementsAre(TxResult{TxStatus::kAborted, 0}, TxResult{TxStatus::kAborted, 0}));
  runAll();
  ASSERT_EQ(air.record().size(), 1u);
  EXPECT_TRUE(air.record()[0].corrupted);
  EXPECT_TRUE(b.heard.empty());

  a.radio.setPowered(true);
  a.send(dataFrame(kB, kA, 500), Rate::k1Mbps);
  world.runUntil(world.now() + 1000);
  a.radio.tune(6);
  EXPECT_EQ(a.results.at(2).status, TxStatus::kAborted);
  a.send(dataFrame(kC, kA, 10), Rate::k1Mbps);
  runAll();
  EXPECT_TRUE(b.heard.empty());
  EXPECT_EQ(c.heard.size(), 1u);
  EXPECT_EQ(a.results.at(3).status, TxStatus::kAcknowledged);
  EXPECT_THROW(a.radio.tune(15), std::out_of_range);
}

TEST_F(MediumTest, RadiosMayLeaveTheAirAtAnyTime) {
  backoffs({});
  Station a(air, kA);
  auto b = std::make_unique<Station>(air, kB);
  b->send(dataFrame(kA, kB, 500), Rate::k1Mbps);
  world.runUntil(1000);
  b.reset();  // in the middle of its frame
  runAll();
  ASSERT_EQ(air.record().size(), 1u);
  EXPECT_TRUE(air.record()[0].corrupted);
  EXPECT_TRUE(a.heard.empty());

  auto other = std::make_unique<Air>(world);
  Station c(*other, kC);
  c.send(dataFrame(kA, kC, 10), Rate::k1Mbps);
  other.reset();  // a radio that outlives its air goes quiet
  EXPECT_FALSE(c.send(dataFrame(kA, kC, 10), Rate::k1Mbps));
  runAll();
  EXPECT_TRUE(c.results.empty());
}

// Three stations contending with random back-offs on lossy links.
std::vector<AirFrame> busyRun(uint64_t seed) {
  World world(seed);
  Air air(world);
  Station a(air, kA), b(air, kB), c(air, kC);
  air.setLoss(kA, kB, 0.3);
  air.setLoss(kC, kA, 0.3);
  for (int i = 0; i < 20; ++i) {
    a.send(dataFrame(kB, kA, 100 + i), Rate::k2Mbps);
    b.send(dataFrame(dot11::kBroadcast, kB, 60), Rate::k1Mbps);
    c.send(dataFrame(kA, kC, 300), Rate::k2Mbps);
  }
  while (world.runNext()) {
  }
  return air.record();
}

TEST(MediumDeterminism, SameSeedGivesTheSameAirByteForByte) {
  std::vector<AirFrame> first = busyRun(7);
  EXPECT_EQ(first, busyRun(7));
  EXPECT_NE(first, busyRun(8));
  EXPECT_TRUE(
      std::any_of(first.begin(), first.end(), [](const AirFrame& f) { return f.corrupted; }));
  EXPECT_TRUE(
      std::any_of(first.begin(), first.end(), [](const AirFrame& f) { return retryBit(f.bytes); }));
}

TEST_F(MediumTest, SendRefusesWhatCannotBeAFrame) {
  Station a(air, kA);
  EXPECT_THROW(a.send(std::vector<uint8_t>(9), Rate::k1Mbps), std::invalid_argument);
  EXPECT_THROW(a.send(std::vector<uint8_t>(2343), Rate::k1Mbps), std::invalid_argument);
  EXPECT_THROW(a.send(dataFrame(kB, kA, 1), static_cast<Rate>(22)), std::invalid_argument);
}

TEST_F(MediumTest, WithdrawTakesBackFramesNotYetOnTheAirOnly) {
  backoffs({{{kA, 31}, 5}});
  Station a(air, kA), b(air, kB), c(air, kC);
  auto sized = [](size_t length) {
    return [length](std::span<const uint8_t> mpdu) { return mpdu.size() == length; };
  };
  std::vector<uint8_t> busy = dataFrame(dot11::kBroadcast, kC, 10);
  std::vector<uint8_t> first = dataFrame(dot11::kBroadcast, kA, 100);
  std::vector<uint8_t> second = dataFrame(dot11::kBroadcast, kA, 200);
  std::vector<uint8_t> third = dataFrame(dot11::kBroadcast, kA, 300);
  c.send(busy, Rate::k2Mbps);  // A finds the medium busy and counts a back-off
  world.runUntil(dsss::kDifs + 1);
  a.send(first, Rate::k2Mbps);
  a.send(second, Rate::k2Mbps);
  a.send(third, Rate::k2Mbps);
  const Micros idle = dsss::kDifs + onAir(busy, Rate::k2Mbps);
  // The head, still counting its back-off, goes; the next one takes over its
  // slot on the grid.
  world.runUntil(idle + dsss::kDifs + 2 * dsss::kSlot);
  EXPECT_EQ(a.radio.withdraw(sized(first.size())), 1u);
  EXPECT_EQ(a.radio.pendingSends(), 2u);
  world.runUntil(idle + dsss::kDifs + 5 * dsss::kSlot + 1);
  ASSERT_EQ(air.record().size(), 1u);
  EXPECT_TRUE(a.radio.channelBusy());
  // A frame on the air stays; one behind it goes.
  EXPECT_EQ(a.radio.withdraw([](std::span<const uint8_t>) { return true; }), 1u);
  runAll();
  ASSERT_EQ(b.heard.size(), 2u);
  EXPECT_EQ(b.heard[1].bytes, second);
  EXPECT_EQ(b.heard[1].start, idle + dsss::kDifs + 5 * dsss::kSlot);
  EXPECT_EQ(a.results.size(), 1u);  // completions of withdrawn frames never run
  EXPECT_EQ(a.radio.withdraw(sized(third.size())), 0u);

  // Withdrawing the only frame leaves nothing to send; a later send goes out.
  a.send(first, Rate::k2Mbps);
  EXPECT_EQ(a.radio.withdraw(sized(first.size())), 1u);
  EXPECT_EQ(a.radio.pendingSends(), 0u);
  a.send(third, Rate::k2Mbps);
  runAll();
  ASSERT_EQ(b.heard.size(), 3u);
  EXPECT_EQ(b.heard[2].bytes, third);
}

TEST_F(MediumTest, WithdrawLeavesAFrameAwaitingItsRetransmission) {
  backoffs({});
  Station a(air, kA);
  std::vector<uint8_t> frame = dataFrame(kB, kA, 50);  // nobody answers
  a.send(frame, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + onAir(frame, Rate::k2Mbps) + 1);  // sent once, awaiting the ACK
  EXPECT_EQ(a.radio.withdraw([](std::span<const uint8_t>) { return true; }), 0u);
  world.runUntil(world.now() + dsss::kAckTimeout + 1);  // contending for the first retry
  EXPECT_EQ(a.radio.withdraw([](std::span<const uint8_t>) { return true; }), 0u);
  runAll();
  EXPECT_THAT(a.results, ElementsAre(TxResult{TxStatus::kNoAck, dsss::kShortRetryLimit - 1}));
}

// ---- virtual carrier sense, RTS/CTS, hidden stations, beacons ------------------------------

uint16_t durationField(const std::vector<uint8_t>& bytes) { return Le16(bytes, 2); }

bool isControl(const std::vector<uint8_t>& bytes, uint8_t subtype) {
  auto fc = dot11::peekFrameControl(bytes);
  return fc && fc->is(dot11::FrameType::kControl, subtype);
}

// A radio that hears a frame for another keeps its NAV for the frame's
// Duration and defers while it runs, though the medium is idle; with its
// address filter on (a station's) the frame reaches its listener no more.
class NavTest : public MediumTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NavTest, TheNavFromADurationFieldDefersASender) {
  const bool filter = GetParam();
  backoffs({});
  Station a(air, kA), b(air, kB), c(air, kC);
  c.radio.setAddressFilter(filter);
  std::vector<uint8_t> frame = dataFrame(kB, kA, 100);
  a.send(frame, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + onAir(frame, Rate::k2Mbps));
  // C heard A's frame to B: SIFS + ACK at 2 Mbit/s.
  EXPECT_EQ(c.radio.navUntil(), world.now() + dsss::kSifs + dsss::kAck2Mbps);
  EXPECT_EQ(b.radio.navUntil(), 0u);  // addressed to B: no NAV there
  EXPECT_EQ(c.heard.size(), filter ? 0u : 1u);
  // A frame C sends inside the SIFS before the ACK waits for the NAV and DIFS.
  world.runUntil(world.now() + 5);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k2Mbps);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(isAck(r[1].bytes));
  EXPECT_EQ(durationField(r[0].bytes), dsss::kSifs + dsss::kAck2Mbps);
  EXPECT_EQ(durationField(r[1].bytes), 0u);
  EXPECT_EQ(r[2].sender, kC);
  EXPECT_GE(r[2].start, r[1].end + dsss::kDifs);
}
INSTANTIATE_TEST_SUITE_P(AddressFilter, NavTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Filtered" : "Unfiltered"; });

// Hidden pairs neither sense nor hear each other; frames they send at once
// collide at a radio that hears both, and reach one that hears only one.
TEST_F(MediumTest, HiddenPairsDoNotSenseEachOther) {
  backoffs({});
  Station a(air, kA), b(air, kB), c(air, kC);
  air.setHidden(kA, kC);
  EXPECT_TRUE(air.hidden(kC, kA));
  std::vector<uint8_t> long1 = dataFrame(dot11::kBroadcast, kA, 600);
  a.send(long1, Rate::k1Mbps);
  world.runUntil(dsss::kDifs + 100);
  EXPECT_TRUE(b.radio.channelBusy());
  EXPECT_FALSE(c.radio.channelBusy());  // C does not sense A
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k1Mbps);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 2u);
  // C's short frame ends first; C found its medium idle and went at once, while A was on the air.
  EXPECT_EQ(r[0].sender, kC);
  EXPECT_EQ(r[0].start, dsss::kDifs + 100);
  EXPECT_TRUE(r[0].corrupted && r[1].corrupted);  // B heard both at once
  EXPECT_TRUE(b.heard.empty());
  EXPECT_TRUE(a.heard.empty() && c.heard.empty());  // hidden from each other

  // Apart, each reaches B; neither hears the other.
  a.send(dataFrame(dot11::kBroadcast, kA, 10), Rate::k1Mbps);
  runAll();
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k1Mbps);
  runAll();
  EXPECT_EQ(b.heard.size(), 2u);
  EXPECT_TRUE(a.heard.empty() && c.heard.empty());
  // No longer hidden, they hear each other.
  air.setHidden(kA, kC, false);
  EXPECT_FALSE(air.hidden(kA, kC));
  a.send(dataFrame(dot11::kBroadcast, kA, 10), Rate::k1Mbps);
  runAll();
  EXPECT_EQ(c.heard.size(), 1u);
}

// Above the RTS threshold: RTS, CTS after SIFS, the frame after SIFS, the
// ACK; the Durations cover the rest of the exchange, and a radio that hears
// only the CTS keeps out for it.
TEST_F(MediumTest, RtsCtsGuardsTheExchangeAgainstAHiddenSender) {
  backoffs({});
  Station a(air, kA), b(air, kB), c(air, kC);
  air.setHidden(kA, kC);
  a.radio.setRtsThreshold(500);
  std::vector<uint8_t> frame = dataFrame(kB, kA, 1000);
  a.send(frame, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + dsss::AirTime(dsss::kRtsBytes, 2) + dsss::kSifs +
                 dsss::AirTime(dsss::kCtsBytes, 2) + 1);
  // C heard B's CTS: its NAV covers the frame and the ACK.
  const Micros dataEnd = world.now() - 1 + dsss::kSifs + onAir(frame, Rate::k2Mbps);
  EXPECT_EQ(c.radio.navUntil(), dataEnd + dsss::kSifs + dsss::kAck2Mbps);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k2Mbps);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(isControl(r[0].bytes, dot11::ctrl::kRts));
  EXPECT_TRUE(isControl(r[1].bytes, dot11::ctrl::kCts));
  EXPECT_EQ(r[2].bytes.size(), frame.size() + dot11::kFcsLength);
  EXPECT_TRUE(isAck(r[3].bytes));
  EXPECT_EQ(r[4].sender, kC);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(r[i].corrupted) << i;
  EXPECT_EQ(r[1].start, r[0].end + dsss::kSifs);
  EXPECT_EQ(r[2].start, r[1].end + dsss::kSifs);
  EXPECT_EQ(r[3].start, r[2].end + dsss::kSifs);
  EXPECT_EQ(durationField(r[0].bytes), r[3].end - r[0].end);
  EXPECT_EQ(durationField(r[1].bytes), r[3].end - r[1].end);
  EXPECT_EQ(durationField(r[2].bytes), r[3].end - r[2].end);
  EXPECT_GE(r[4].start, r[3].end + dsss::kDifs);
  EXPECT_THAT(
      a.results,
      ElementsAre(TxResult{
          .status = TxStatus::kAcknowledged, .retries = 0, .rtsSuccesses = 1, .rtsFailures = 0}));

  // No CTS: the RTS is tried again like a retransmission, counted as an RTS
  // failure against the short retry limit; the frame itself never goes.
  air.setLoss(kB, kA, 1.0);
  size_t mark = r.size();
  a.send(frame, Rate::k2Mbps);
  runAll();
  ASSERT_EQ(a.results.size(), 2u);
  EXPECT_EQ(a.results[1], (TxResult{.status = TxStatus::kNoAck,
                                    .retries = dsss::kShortRetryLimit - 1,
                                    .rtsSuccesses = 0,
                                    .rtsFailures = dsss::kShortRetryLimit}));
  size_t rtss = 0;
  for (size_t i = mark; i < r.size(); ++i) {
    if (r[i].sender != kA) continue;
    EXPECT_TRUE(isControl(r[i].bytes, dot11::ctrl::kRts)) << i;
    ++rtss;
  }
  EXPECT_EQ(rtss, dsss::kShortRetryLimit);
}

// ---- beacons, retries, sequence numbers, timestamps, EIFS ----------------------------------

std::vector<uint8_t> beaconFrame(const dot11::MacAddress& from) {
  // Timestamp (8 bytes, written as the beacon goes), interval, capability, an SSID.
  std::vector<uint8_t> body = dot11::BodyWriter().le64(0).le16(100).le16(1).ssid("b").take();
  return dot11::serialize(
      dot11::makeManagement(dot11::mgmt::kBeacon, dot11::kBroadcast, from, from, body));
}

bool isBeacon(std::span<const uint8_t> mpdu) {
  auto fc = dot11::peekFrameControl(mpdu);
  return fc && fc->is(dot11::FrameType::kManagement, dot11::mgmt::kBeacon);
}

uint16_t sequenceOf(const std::vector<uint8_t>& bytes) { return Le16(bytes, 22) >> 4; }

// An access point's beacon is the next frame its DCF sends: DIFS on a medium
// found idle with no back-off pending, else the back-off the radio counts,
// taken over from the frame it goes ahead of. Others count theirs meanwhile.
TEST_F(MediumTest, AnAccessPointsBeaconContendsAsItsNextFrame) {
  backoffs({{{kA, 31}, 5}, {{kB, 31}, 8}});
  Station a(air, kA), b(air, kB), c(air, kC);
  ASSERT_TRUE(a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kNextFrame));
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].start, dsss::kDifs);  // the medium idle since the start: DIFS of it, no back-off

  world.runUntil(100'000);
  std::vector<uint8_t> busy = dataFrame(dot11::kBroadcast, kC, 300);
  std::vector<uint8_t> first = dataFrame(dot11::kBroadcast, kA, 20);
  std::vector<uint8_t> second = dataFrame(dot11::kBroadcast, kA, 40);
  std::vector<uint8_t> other = dataFrame(dot11::kBroadcast, kB, 30);
  c.send(busy, Rate::k2Mbps);
  world.runUntil(100'000 + dsss::kDifs + 10);  // C's frame is on the air
  a.send(first, Rate::k2Mbps);                 // A counts 5 slots, B 8
  a.send(second, Rate::k2Mbps);
  b.send(other, Rate::k2Mbps);
  bool sent = false;
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kNextFrame, {},
                     [&](const TxResult& t) { sent = t.status == TxStatus::kSent; });
  runAll();
  ASSERT_EQ(r.size(), 6u);
  // The beacon goes in A's slot, ahead of A's frames, at 1 Mbit/s.
  EXPECT_TRUE(isBeacon(r[2].bytes));
  EXPECT_EQ(r[2].start, r[1].end + dsss::kDifs + 5 * dsss::kSlot);
  EXPECT_EQ(r[2].rate, Rate::k1Mbps);
  EXPECT_TRUE(sent);
  // B had 3 slots left; A counts a post-back-off of 5, of which B's frame leaves it 2.
  EXPECT_EQ(r[3].bytes.size(), other.size() + 4);
  EXPECT_EQ(r[3].start, r[2].end + dsss::kDifs + 3 * dsss::kSlot);
  EXPECT_EQ(r[4].bytes.size(), first.size() + 4);
  EXPECT_EQ(r[4].start, r[3].end + dsss::kDifs + 2 * dsss::kSlot);
  EXPECT_EQ(r[5].bytes.size(), second.size() + 4);
  EXPECT_EQ(r[5].start, r[4].end + dsss::kDifs + 5 * dsss::kSlot);
  for (const AirFrame& f : r) EXPECT_FALSE(f.corrupted);
}

// A beacon never cuts into the radio's own exchange: it follows the ACK (or
// the retransmission that was due), ahead of the frames queued behind.
TEST_F(MediumTest, AnAccessPointsBeaconWaitsForItsExchangeAndRetransmission) {
  backoffs({{{kA, 31}, 4}, {{kA, 63}, 2}});
  Station a(air, kA), b(air, kB);
  std::vector<uint8_t> directed = dataFrame(kB, kA, 200);
  std::vector<uint8_t> later = dataFrame(dot11::kBroadcast, kA, 20);
  air.setLoss(kA, kB, 1.0);  // the first attempt is lost
  a.send(directed, Rate::k2Mbps);
  a.send(later, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + onAir(directed, Rate::k2Mbps) + 5);  // awaiting the ACK
  air.setLoss(kA, kB, 0.0);
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kNextFrame);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_TRUE(retryBit(r[1].bytes));  // the retransmission: DIFS + 9 slots + its 2
  EXPECT_EQ(r[1].start, r[0].end + dsss::kDifs + (9 + 2) * dsss::kSlot);
  EXPECT_TRUE(isAck(r[2].bytes));
  EXPECT_TRUE(isBeacon(r[3].bytes));  // after the post-back-off of 4
  EXPECT_EQ(r[3].start, r[2].end + dsss::kDifs + 4 * dsss::kSlot);
  EXPECT_EQ(r[4].bytes.size(), later.size() + 4);
}

// An independent network's beacon counts a random delay of 0 to 62 slots as a
// back-off while the back-off of the radio's other frames waits; that one
// resumes where it stopped once the beacon is sent or taken back.
TEST_F(MediumTest, AnIndependentBeaconCountsItsRandomDelayWhileTheBackoffWaits) {
  std::vector<unsigned> windows;
  air.setBackoffSource([&windows](const dot11::MacAddress& sender, unsigned cw) {
    if (sender == kA) windows.push_back(cw);
    return cw == 31 ? 10u : 3u;
  });
  Station a(air, kA), b(air, kB), c(air, kC);
  std::vector<uint8_t> busy = dataFrame(dot11::kBroadcast, kC, 300);
  std::vector<uint8_t> data = dataFrame(dot11::kBroadcast, kA, 20);
  c.send(busy, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + 10);
  a.send(data, Rate::k2Mbps);  // 10 slots
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kRandomDelay);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(isBeacon(r[1].bytes));
  EXPECT_EQ(r[1].start, r[0].end + dsss::kDifs + 3 * dsss::kSlot);
  EXPECT_EQ(r[2].bytes.size(), data.size() + 4);
  EXPECT_EQ(r[2].start, r[1].end + dsss::kDifs + 10 * dsss::kSlot);  // no new draw after it
  EXPECT_THAT(windows, ElementsAre(31, 62, 31));  // the data, the delay, the post-back-off

  // Taken back in its delay (another member's beacon was heard): the data's
  // back-off counts on from the next slot.
  world.runUntil(world.now() + 100'000);
  Micros cStart = world.now();  // idle for long: C goes at once
  c.send(busy, Rate::k2Mbps);
  world.runUntil(cStart + 10);
  a.send(data, Rate::k2Mbps);
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kRandomDelay);
  Micros idle = cStart + onAir(busy, Rate::k2Mbps);
  world.runUntil(idle + dsss::kDifs + 2 * dsss::kSlot);
  EXPECT_EQ(a.radio.withdraw(isBeacon), 1u);
  runAll();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[4].bytes.size(), data.size() + 4);
  EXPECT_EQ(r[4].start, idle + dsss::kDifs + (2 + 10) * dsss::kSlot);
}

// Retry marks the MPDU's own retransmission: a frame whose RTS went
// unanswered goes for the first time without it. A frame above the RTS
// threshold is given up after its long retry limit of data attempts.
TEST_F(MediumTest, RetryMarksOnlyARetransmissionOfTheFrameItself) {
  backoffs({});
  Station a(air, kA), b(air, kB);
  a.radio.setRtsThreshold(500);
  std::vector<uint8_t> frame = dataFrame(kB, kA, 1000);
  air.setLoss(kA, kB, 1.0);  // the first RTS is lost
  a.send(frame, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + dsss::AirTime(dsss::kRtsBytes, 2) + 1);
  air.setLoss(kA, kB, 0.0);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 5u);  // RTS, RTS, CTS, the frame, ACK
  EXPECT_TRUE(isControl(r[0].bytes, dot11::ctrl::kRts) && isControl(r[1].bytes, dot11::ctrl::kRts));
  EXPECT_EQ(r[1].start, r[0].end + dsss::kDifs + 9 * dsss::kSlot);  // the CTS timeout: 222 us
  EXPECT_EQ(r[3].bytes.size(), frame.size() + 4);
  EXPECT_FALSE(retryBit(r[3].bytes));
  EXPECT_THAT(
      a.results,
      ElementsAre(TxResult{
          .status = TxStatus::kAcknowledged, .retries = 1, .rtsSuccesses = 1, .rtsFailures = 1}));

  // Every RTS answered, every frame lost: four attempts of the frame.
  size_t mark = r.size();
  a.send(frame, Rate::k2Mbps);
  while (world.runNext()) {
    // The frame after each CTS is lost; its RTS goes through.
    air.setLoss(kA, kB, isControl(r.back().bytes, dot11::ctrl::kCts) ? 1.0 : 0.0);
  }
  std::vector<bool> retries;
  for (size_t i = mark; i < r.size(); ++i)
    if (r[i].bytes.size() == frame.size() + 4) retries.push_back(retryBit(r[i].bytes));
  EXPECT_THAT(retries, ElementsAre(false, true, true, true));
  EXPECT_EQ(retries.size(), dsss::kLongRetryLimit);
  EXPECT_EQ(
      a.results.back(),
      (TxResult{.status = TxStatus::kNoAck, .retries = 3, .rtsSuccesses = 4, .rtsFailures = 0}));
}

// With a sequence source the radio numbers the data and management frames in
// the order they go on the air: a beacon that goes ahead of frames queued
// before it takes the lower number, a retransmission keeps its own, and a
// frame taken back before it was sent takes none.
TEST_F(MediumTest, FramesTakeTheirSequenceNumbersInTheOrderTheyGoOnTheAir) {
  backoffs({{{kA, 31}, 3}});
  Station a(air, kA), b(air, kB), c(air, kC);
  uint16_t next = 100;
  a.radio.setSequenceSource([&next] { return next++; });
  c.send(dataFrame(dot11::kBroadcast, kC, 300), Rate::k2Mbps);
  world.runUntil(dsss::kDifs + 10);
  a.send(dataFrame(dot11::kBroadcast, kA, 20), Rate::k2Mbps);
  a.send(dataFrame(dot11::kBroadcast, kA, 30), Rate::k2Mbps);
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kNextFrame);
  runAll();
  air.setLoss(kA, kB, 1.0);
  a.send(dataFrame(kB, kA, 40), Rate::k2Mbps);
  world.runUntil(world.now() + 5000);  // two attempts lost
  air.setLoss(kA, kB, 0.0);
  runAll();
  c.send(dataFrame(dot11::kBroadcast, kC, 300), Rate::k2Mbps);
  world.runUntil(world.now() + dsss::kDifs + 10);
  a.send(dataFrame(dot11::kBroadcast, kA, 50), Rate::k2Mbps);
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kRandomDelay);
  EXPECT_EQ(a.radio.withdraw(isBeacon), 1u);
  runAll();

  using Numbered = std::pair<uint16_t, bool>;  // sequence number, Retry
  std::vector<Numbered> numbers;               // A's data and management frames
  for (const AirFrame& f : air.record())
    if (f.sender == kA && !isControl(f.bytes, dot11::ctrl::kAck))
      numbers.emplace_back(sequenceOf(f.bytes), retryBit(f.bytes));
  ASSERT_GE(numbers.size(), 6u);
  EXPECT_EQ(numbers[0], Numbered(100, false));  // the beacon
  EXPECT_EQ(numbers[1], Numbered(101, false));
  EXPECT_EQ(numbers[2], Numbered(102, false));
  EXPECT_EQ(numbers[3], Numbered(103, false));
  for (size_t i = 4; i + 1 < numbers.size(); ++i) EXPECT_EQ(numbers[i], Numbered(103, true)) << i;
  EXPECT_EQ(numbers.back(), Numbered(104, false));
  EXPECT_EQ(next, 105);
}

// A frame sent with a timer carries the timer's value at the moment the first
// bit of its Timestamp is on the air, whenever the medium lets it go; each
// transmission its own.
TEST_F(MediumTest, ATimestampIsTheTimerWhenItsFirstBitIsOnTheAir) {
  backoffs({{{kA, 31}, 7}, {{kA, 63}, 1}});
  Station a(air, kA), b(air, kB), c(air, kC);
  TimerAt timer = [](Micros at) { return uint64_t(at) + 5'000'000'000; };
  c.send(dataFrame(dot11::kBroadcast, kC, 1000), Rate::k2Mbps);
  world.runUntil(dsss::kDifs + 10);
  a.radio.sendBeacon(beaconFrame(kA), Rate::k1Mbps, BeaconAccess::kNextFrame, timer);
  runAll();
  std::vector<uint8_t> probeResponse = beaconFrame(kA);
  probeResponse[0] = 0x50;  // a probe response to B
  std::copy(kB.begin(), kB.end(), probeResponse.begin() + 4);
  air.setLoss(kA, kB, 1.0);
  a.radio.send(probeResponse, Rate::k1Mbps, {}, timer);
  world.runUntil(world.now() + 3000);
  air.setLoss(kA, kB, 0.0);
  runAll();
  std::vector<const AirFrame*> stamped;
  for (const AirFrame& f : air.record())
    if (f.sender == kA) stamped.push_back(&f);
  ASSERT_GE(stamped.size(), 3u);
  for (const AirFrame* f : stamped) {
    if (isAck(f->bytes)) continue;
    EXPECT_EQ(Le64(f->bytes, 24), f->start + dsss::kTimestampAfterStart + 5'000'000'000)
        << f->start;
  }
  EXPECT_EQ(stamped[0]->start, air.record()[0].end + dsss::kDifs + 7 * dsss::kSlot);
}

// A radio that listened to a frame and could not receive it (lost on its
// link, or collided) defers EIFS after it instead of DIFS, even for a frame
// that finds the medium idle; a frame received intact brings DIFS back. The
// senders of colliding frames did not listen to them: DIFS for them.
TEST_F(MediumTest, AfterABadFcsAListenerDefersEifsUntilAGoodFrame) {
  backoffs({}, 0);
  Station a(air, kA), b(air, kB), c(air, kC);
  std::vector<uint8_t> frame = dataFrame(dot11::kBroadcast, kA, 100);
  air.setLoss(kA, kC, 1.0);
  a.send(frame, Rate::k2Mbps);
  world.runUntil(dsss::kDifs + 10);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k2Mbps);
  runAll();
  const auto& r = air.record();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].sender, kC);
  EXPECT_EQ(r[1].start, r[0].end + dsss::kEifs);
  EXPECT_EQ(c.heard.size(), 0u);

  // Idle for long now, but the last frame C heard was bad: EIFS from its end.
  air.setLoss(kA, kC, 0.0);
  world.runUntil(r[1].end + 100);
  air.setLoss(kB, kC, 1.0);
  b.send(dataFrame(dot11::kBroadcast, kB, 10), Rate::k2Mbps);
  world.runUntil(world.now() + 400);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k2Mbps);
  runAll();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[3].start, r[2].end + dsss::kEifs);

  // A good frame: DIFS again.
  air.setLoss(kB, kC, 0.0);
  b.send(dataFrame(dot11::kBroadcast, kB, 10), Rate::k2Mbps);
  world.runUntil(world.now() + dsss::kDifs + 100);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k2Mbps);
  runAll();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[5].sender, kC);
  EXPECT_EQ(r[5].start, r[4].end + dsss::kDifs);

  // A and B, both finding the medium idle, collide: C, which heard both at
  // once, defers EIFS; A, which heard neither while it sent, DIFS.
  auto collide = [&] {
    world.runUntil(world.now() + 1000);
    a.send(dataFrame(dot11::kBroadcast, kA, 200), Rate::k2Mbps);
    b.send(dataFrame(dot11::kBroadcast, kB, 200), Rate::k2Mbps);
    world.runUntil(world.now() + onAir(dataFrame(dot11::kBroadcast, kA, 200), Rate::k2Mbps) + 100);
  };
  collide();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_TRUE(r[6].corrupted && r[7].corrupted);
  EXPECT_EQ(r[6].start, r[7].start);
  c.send(dataFrame(dot11::kBroadcast, kC, 10), Rate::k2Mbps);
  runAll();
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[8].start, r[7].end + dsss::kEifs);
  collide();
  a.send(dataFrame(dot11::kBroadcast, kA, 10), Rate::k2Mbps);
  runAll();
  ASSERT_EQ(r.size(), 12u);
  EXPECT_TRUE(r[9].corrupted && r[10].corrupted);
  EXPECT_EQ(r[11].sender, kA);
  EXPECT_EQ(r[11].start, r[10].end + 100);
}

}  // namespace
}  // namespace orvanwl::test
