// The MAC firmware that runs on the card's processor.
//
// Attached to a Card as its CardProcessor, it boots when the start sequence
// lets the processor run, but only from a flash image it accepts
// (sim/firmware/image.h): it answers ready after a short boot delay, then
// publishes its control block, hands every request-queue entry to the host,
// clears the event queue, starts the card clock and keeps the hang-check word.
// From then on it takes posted requests in ring order a little after the
// host writes them, answers MIB requests, hands management requests and data
// frames to its MAC engine (sim/firmware/mac.h), and posts events in ring
// order into blocks of its own, raising the interrupt request. It works only
// in scheduled World events. The RAM map is in sim/firmware/ram_map.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/card/card.h"
#include "sim/core/world.h"
#include "sim/firmware/block_pool.h"
#include "sim/firmware/bss_index.h"
#include "sim/firmware/event_ring.h"
#include "sim/firmware/image.h"
#include "sim/firmware/mac.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/ram_map.h"
#include "sim/firmware/ram_view.h"
#include "sim/firmware/request_ring.h"
#include "sim/firmware/timers.h"
#include "sim/firmware/types.h"

namespace orvanwl {

// Ways the firmware can misbehave, switched by tests at any time.
struct FirmwareFaults {
  bool neverReady = false;          // boots from a good image but never answers ready
  bool noControlBlock = false;      // answers ready but never publishes its control block
  bool ignoreAddressGet = false;    // takes the MIB get of 0x13 and never answers it
  bool keepRequestEntries = false;  // handles requests but never gives their entries back
  bool failTransmissions = false;   // sends nothing; every TxConfirm reports kTxNoAck
};

struct FirmwareConfig {
  fw::MacAddress stationAddress{0x02, 0x4F, 0x57, 0x00, 0x00, 0x01};
  uint8_t regDomain = 0x10;
  unsigned requestEntries = fw::ram::kDefaultRequestEntries;  // 1..64
  unsigned eventEntries = fw::ram::kDefaultEventEntries;      // 1..64
  unsigned hostBufferBlocks = fw::ram::kDefaultHostBlocks;    // 0..96
  unsigned bssIndexHeads = fw::ram::kDefaultBssIndexHeads;    // 0..128
  Micros bootDelay = 100;                                     // processor let run -> ready
  Micros publishDelay = 2000;                                 // ready -> control block published
  Micros noticeDelay = 20;       // host wrote a queue entry -> the firmware looks at the queues
  Micros requestTime = 20;       // time taken per request
  size_t maxWaitingFrames = 32;  // received frames waiting for the event queue; more are dropped
  size_t logLimit = 4096;        // records kept in each of the request and frame logs (newest)
  FirmwareFaults faults;
};

// A request as the firmware took it from the request queue.
struct RequestRecord {
  Micros time = 0;
  unsigned entry = 0;  // index in the request queue
  uint16_t block = 0;
  uint8_t code = 0;
  std::vector<uint8_t> bytes;  // the block, as long as the code's layout
};

// A data request as the firmware took it, and what became of it.
struct SentFrame {
  Micros time = 0;
  uint16_t chain = 0;
  uint16_t frameLength = 0;
  fw::MacAddress destination{};
  fw::MacAddress source{};
  std::vector<uint8_t> body;
  bool confirmed = false;  // the TxConfirm was posted
  uint8_t status = 0;
  uint64_t sequence = 0;
};

class Firmware : public CardProcessor, private fw::MacHost {
 public:
  enum class State {
    Off,       // held in reset, or never started
    Rejected,  // started, but the flash image was refused: never ready
    Booting,   // started, not ready yet
    Ready,     // ready answered, control block not yet published
    Running,
    Hung,  // hung or silent: nothing is answered any more
  };

  // Attaches itself to the card. `mac` defaults to fw::NoAirMac. Throws
  // std::invalid_argument for a configuration out of range.
  Firmware(Card& card, FirmwareConfig config = {}, std::unique_ptr<fw::Mac> mac = nullptr);
  ~Firmware() override;
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // ---- CardProcessor --------------------------------------------------------------
  void processorStarted() override;
  void processorHeld() override;
  void hostWroteRam(uint16_t address) override;
  void hostReadsRam(uint16_t address) override;
  bool hostCopiesRam(uint16_t address, size_t count, bool write) override;

  // ---- state --------------------------------------------------------------------------
  State state() const { return state_; }
  bool running() const { return state_ == State::Running; }
  const FirmwareConfig& config() const { return config_; }
  // The check of the image at the last start.
  const fw::image::Info& imageInfo() const { return image_; }
  // Called each time the firmware has published its control block and runs.
  void setRunningListener(std::function<void()> listener) {
    runningListener_ = std::move(listener);
  }
  // Times the control block was published since construction.
  unsigned boots() const { return boots_; }
  // The StartMode byte as read at the first management request since boot.
  std::optional<uint8_t> startModeByte() const { return startModeByte_; }
  fw::StartMode startMode() const override;
  uint64_t cardClock() const override;
  // Sets the card clock to `value` now; frozen, it stays there.
  void setCardClock(uint64_t value, bool frozen = false);
  const fw::MacAddress& stationAddress() const override { return config_.stationAddress; }
  World& world() override { return card_.world(); }

  // ---- faults ---------------------------------------------------------------------------
  FirmwareFaults& faults() { return config_.faults; }
  // Hangs now: the hang-check word changes and nothing is answered until the
  // processor is started again.
  void hang();
  // Falls silent now: as hang(), nothing is answered until the processor is
  // started again, but the hang-check word stays as it was.
  void fallSilent();

  // ---- MIB -------------------------------------------------------------------------------
  const fw::mib::Table& mib() const { return mib_; }
  void setCounter(uint16_t id, uint32_t value) { mib_.setCounter(id, value); }

  // ---- back doors for tests ---------------------------------------------------------------
  // Queues any event block (at most 256 bytes) for the event queue; false
  // when the firmware does not run.
  bool injectEvent(fw::EventBlock block);
  // A received data frame: an RxIndication and its block chain.
  bool injectReceive(const fw::MacAddress& destination, const fw::MacAddress& source,
                     std::span<const uint8_t> body, uint8_t rxInfo = 0);
  bool injectReceive(const fw::ReceivedFrame& frame);
  fw::BssIndex& bssIndex() override { return bss_; }
  // Makes the firmware look at its queues, as after a host write to an
  // entry (for entries written through the card's RAM back door).
  void noticeQueues();
  // The newest config().logLimit records of each, oldest first.
  const std::deque<RequestRecord>& requestLog() const { return requestLog_; }
  const std::deque<SentFrame>& framesSent() const { return sent_; }
  void clearLogs();
  size_t eventsWaiting() const { return events_.waiting(); }
  size_t ownBlocksFree() const { return pool_.freeCount(); }
  fw::Mac& mac() { return *mac_; }

 private:
  // ---- MacHost ------------------------------------------------------------------------------
  std::span<const uint8_t> mibValue(uint16_t id) const override { return mib_.item(id); }
  void countMib(uint16_t counter, uint32_t n) override { mib_.count(counter, n); }
  void postEvent(fw::EventBlock block) override;
  bool deliverFrame(const fw::ReceivedFrame& frame) override;

  void stopWork();
  void answerReady();
  void publish();
  void writeDescriptor(uint16_t at, uint16_t address, uint16_t count, uint16_t length);
  void writeClock();
  void scheduleWake(Micros delay);
  void wake();
  void flushEvents();
  void serve(unsigned entry);
  void serveMibGet(std::span<const uint8_t> bytes);
  void serveMibSet(uint16_t block);
  void serveData(std::span<const uint8_t> bytes);
  void serveManagement(std::span<const uint8_t> bytes);
  std::optional<std::vector<uint8_t>> readBody(uint16_t chain, size_t length) const;
  void completeTransmission(uint64_t sequence, uint16_t chain, fw::TxConfirmation result);

  Card& card_;
  FirmwareConfig config_;
  std::unique_ptr<fw::Mac> mac_;
  fw::RamView ram_;
  fw::Timers timers_;
  fw::BlockPool pool_;
  fw::RequestRing requests_;
  fw::EventRing events_;
  fw::BssIndex bss_;
  fw::mib::Table mib_;

  State state_ = State::Off;
  fw::image::Info image_;
  unsigned boots_ = 0;
  std::optional<uint8_t> startModeByte_;
  Micros bootTime_ = 0;
  uint64_t clockOffset_ = 0;
  std::optional<uint64_t> frozenClock_;
  std::optional<uint16_t> lastReadAddress_;
  std::function<void()> runningListener_;
  std::optional<Micros> lowHalfSampled_;  // when a read of the clock's low half last began
  static constexpr Micros kClockSampleHold = 1000;
  bool wakeScheduled_ = false;
  uint64_t nextSequence_ = 1;

  std::deque<RequestRecord> requestLog_;
  std::deque<SentFrame> sent_;
};

}  // namespace orvanwl
