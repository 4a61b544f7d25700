// A card's radio on the air: its address, its channel, its power switch, and
// the station side of the distributed coordination function.
//
// The owner hands the radio whole MPDUs (without FCS). The radio queues them
// in order and sends each in turn on its owner's behalf, as the 802.11 DCF
// does. A frame that finds the medium idle (and no back-off pending) goes as
// soon as the medium has been idle for DIFS; one that finds it busy counts a
// random back-off (frozen while the medium is busy) after DIFS of idle
// medium. After each frame is done the radio counts a back-off with the
// minimum window whether or not another frame waits (the post-back-off), and
// a retransmission counts one with the doubled window. The medium is busy
// while the radio senses a frame (carrier sense) or while its NAV runs
// (virtual carrier sense): the NAV is kept from the Duration field of every
// frame heard that is not addressed to the radio. After a frame it listened
// to but could not receive (collided, lost or cut off: a bad FCS) the radio
// defers EIFS instead of DIFS, counted from that frame's end, until it
// receives a frame intact.
//
// An individually addressed data or management frame waits for its ACK; a
// frame whose MPDU (FCS included) is longer than the RTS threshold is
// preceded by RTS/CTS: the RTS goes at the ACK's rate, the frame SIFS after
// the CTS. The ACK (or CTS) must begin within the ACK timeout (SIFS, a slot
// and the PHY's start of reception: 222 us) after the frame (or RTS) ends;
// when a reception begins in time, its end decides whether it was the answer.
// A failed attempt doubles the window and counts against the frame's short
// retry count (an RTS, or a frame up to the threshold) or its long one (a
// longer frame); the frame is given up when the short count reaches 7 or the
// long one 4. The MPDU itself carries the Retry bit from its second time on
// the air on (an RTS that went unanswered did not send it). Group frames and
// control frames are sent once. The completion reports the result.
//
// The radio writes the Duration field of every frame it sends (SIFS + ACK for
// a frame expecting an ACK, 0 otherwise; RTS and CTS cover the rest of their
// exchange), the sequence number of a data or management frame the first
// time it goes on the air (from the owner's source, when set: numbers follow
// the order on the air, a retransmission keeps its own and a frame never sent
// takes none), and, for a frame sent with a timer, its Timestamp (the first 8
// body bytes of a beacon or probe response): the timer's value when the
// field's first bit is on the air.
//
// Beacons (sendBeacon) follow the DCF too. An access point's beacon is the
// next frame the radio sends: ahead of the frames queued that have not been on
// the air, taking over the back-off the radio counts (or, with none pending,
// going after DIFS on a medium found idle), behind a frame in its exchange or
// due for its retransmission. An independent network's beacon counts a random
// delay of 0 to twice CWmin slots instead, as a back-off, while the back-off
// of the other frames is suspended (and resumed once the beacon is sent or
// taken back); in the middle of the radio's own exchange the delay begins when
// the exchange is over.
//
// A radio hears every frame that ends correctly on its channel while it is on
// and not sending itself, whoever it is addressed to (ACKs included: address
// filtering is the owner's), and it answers a correctly received data or
// management frame whose address 1 is its own with an ACK after SIFS, and an
// RTS to it with a CTS after SIFS when its NAV is not running.
//
// Every callback (listener, completion, timer, sequence source) runs from a
// world event or, for aborted sends, from inside tune()/setPowered(). A radio
// must not be destroyed from inside its own callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/air/frame80211.h"
#include "sim/air/timing.h"
#include "sim/core/world.h"

namespace orvanwl {

class Air;

constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 14;

// A frame a radio received correctly.
struct RxFrame {
  std::vector<uint8_t> bytes;  // the whole MPDU, FCS checked and removed
  Rate rate = Rate::k1Mbps;
  int channel = 0;
  int signalDbm = 0;
  int noiseDbm = 0;
  Micros start = 0;  // the frame's preamble began
  Micros end = 0;    // the frame's last bit (the time it is delivered)
  // The header fields every receiver looks at, read once for all of them
  // (readHeader(); none when the frame is too short to hold them).
  std::optional<dot11::FrameControl> frameControl;
  std::optional<dot11::MacAddress> address1;
  void readHeader() {
    frameControl = dot11::peekFrameControl(bytes);
    address1 = dot11::peekAddress1(bytes);
  }
};

class RadioListener {
 public:
  virtual void frameReceived(const RxFrame& frame) = 0;

 protected:
  ~RadioListener() = default;
};

enum class TxStatus {
  kAcknowledged,  // individually addressed frame, ACK received
  kSent,          // group or control frame: sent once, no ACK expected
  kNoAck,         // no ACK after the last retransmission
  kAborted,       // the radio was switched off or retuned before the frame was done
};

struct TxResult {
  TxStatus status = TxStatus::kSent;
  unsigned retries = 0;       // attempts after the first, with an RTS or the frame itself
  unsigned rtsSuccesses = 0;  // RTS answered by a CTS
  unsigned rtsFailures = 0;   // RTS without a CTS
  bool operator==(const TxResult&) const = default;
};

using TxDone = std::function<void(const TxResult&)>;
// The owner's timer (its TSF, in microseconds) at a world time.
using TimerAt = std::function<uint64_t(Micros)>;
// The owner's next sequence number (12 bits).
using SequenceSource = std::function<uint16_t()>;

enum class BeaconAccess {
  kNextFrame,    // an access point's: the next frame the DCF sends
  kRandomDelay,  // an independent network's: after the random delay of its beacon contention
};

class Radio {
 public:
  // Attaches to `air`, switched on and tuned to `channel`. The world must
  // outlive both; when the air goes first the radio goes quiet (send is refused).
  Radio(Air& air, const dot11::MacAddress& address, int channel = kFirstChannel);
  ~Radio();
  Radio(const Radio&) = delete;
  Radio& operator=(const Radio&) = delete;

  const dot11::MacAddress& address() const { return address_; }
  // The address ACKs answer to from now on.
  void setAddress(const dot11::MacAddress& address) { address_ = address; }

  void setListener(RadioListener* listener) { listener_ = listener; }
  // The receive address filter of a station's MAC: frames directed to
  // another station (data, management and control alike) are not handed to
  // the listener. Off by default (the listener hears everything).
  void setAddressFilter(bool on) { addressFilter_ = on; }

  int channel() const { return channel_; }
  // Tunes to channel 1..14 (std::out_of_range otherwise). Changing channel
  // aborts every pending send (completions with kAborted, in order, before
  // tune returns) and cuts off a frame on the air. Tuning to the current
  // channel does nothing.
  void tune(int channel);

  bool powered() const { return powered_; }
  // Switching off aborts every pending send like tune(); an off radio neither
  // sends nor receives.
  void setPowered(bool on);

  // The basic rate set; ACKs go at the highest basic rate not above the rate
  // of the frame they answer (1 Mbit/s when none is). Default: both rates.
  void setBasicRates(const std::vector<Rate>& rates);
  Rate ackRateFor(Rate frameRate) const;

  // Queues `mpdu` (a whole MAC frame without FCS, 10 to 2342 bytes, else
  // std::invalid_argument) to be sent at `rate`; `done` runs once with the
  // result. With a `timer` the frame's Timestamp is written as it goes on the
  // air. False (and `done` never runs) when the radio is off.
  bool send(std::vector<uint8_t> mpdu, Rate rate, TxDone done = {}, TimerAt timer = {});
  // Queues a beacon with the access given (see above); as send().
  bool sendBeacon(std::vector<uint8_t> mpdu, Rate rate, BeaconAccess access, TimerAt timer = {},
                  TxDone done = {});
  // Numbers the data and management frames from now on (empty: they keep the owner's numbers).
  void setSequenceSource(SequenceSource source) { sequenceSource_ = std::move(source); }
  // Frames whose MPDU with FCS is longer than this go with RTS/CTS;
  // dcf::kRtsThresholdOff (the default) or more: never.
  void setRtsThreshold(unsigned bytes) { rtsThreshold_ = bytes; }
  unsigned rtsThreshold() const { return rtsThreshold_; }
  // Frames queued or in progress.
  size_t pendingSends() const { return queue_.size(); }
  // Takes back the queued frames whose MPDU `match` accepts and that have not
  // been on the air yet: every frame behind the head, and the head while it
  // still counts its first back-off. A frame on the air, awaiting its ACK or
  // due for a retransmission stays. The frames taken back are never sent and
  // their completions never run; the next frame takes over the head's
  // back-off (or, for an independent network's beacon, the back-off its delay
  // suspended). Returns how many were taken back.
  size_t withdraw(const std::function<bool(std::span<const uint8_t> mpdu)>& match);
  // Carrier sense on the radio's channel (frames of hidden senders do not count).
  bool channelBusy() const;
  // The NAV runs until then.
  Micros navUntil() const { return navUntil_; }

 private:
  friend class Air;

  enum class State { kIdle, kContending, kTransmitting, kAwaitingCts, kAwaitingAck };

  struct Pending {
    std::vector<uint8_t> mpdu;
    Rate rate;
    TxDone done;
    TimerAt timer;
    bool expectsAck;
    uint64_t id = 0;
    bool beacon = false;
    // An independent network's beacon: its delay in slots, and whether it
    // waits for the radio's exchange (or another beacon's delay) to end
    // before counting it.
    bool randomDelay = false;
    bool waitsForExchange = false;
    unsigned delay = 0;
    unsigned attempts = 0;  // exchanges begun: an RTS or the frame itself
    bool sent = false;      // the MPDU has been on the air
    unsigned shortRetries = 0;
    unsigned longRetries = 0;
    unsigned rtsSuccesses = 0;
    unsigned rtsFailures = 0;
  };
  // The back-off an independent network's beacon suspended while it counts its delay.
  struct Suspended {
    unsigned slots = 0;
    unsigned cw = dcf::kCwMin;
    bool counting = false;  // false: none was pending
  };

  // Called by the air.
  void channelBecameBusy(Micros when);
  void channelBecameIdle();
  void transmissionEnded(uint64_t transmission);
  void receive(const RxFrame& frame);
  // Whether `frame` (received intact) is one the address filter keeps from
  // the listener: directed to another station. Such a frame only sets the
  // NAV, and the air hands it to overhear() in place of receive().
  bool filtersOut(const RxFrame& frame) const {
    return addressFilter_ && frame.frameControl && frame.address1 &&
           !dot11::isGroup(*frame.address1) && !dot11::sameAddress(*frame.address1, address_);
  }
  // Does what receive() does with such a frame; `navUntil` is its end plus
  // its Duration field (navEnd(), the same for every radio).
  void overhear(Micros navUntil);
  static Micros navEnd(const RxFrame& frame);
  // A frame the radio listened to from its start ended without reaching it intact.
  void receptionFailed();
  void airGone();

  // Virtual carrier sense: a frame sensed, or the NAV running.
  bool mediumBusy() const;
  // When the slots of a back-off may begin: DIFS after the medium became idle
  // (EIFS after a frame received with a bad FCS).
  Micros accessStart() const;
  bool inExchange() const;
  Pending pending(std::vector<uint8_t> mpdu, Rate rate, TxDone done, TimerAt timer);
  // Counts a fresh back-off (no back-off pending): DIFS only on an idle medium.
  void startAccess();
  void beginContention(Micros readyAt);
  void scheduleAttempt();
  // Stops the count in progress: the slots it still had.
  unsigned suspendCount();
  void attempt();
  bool useRts(const Pending& p) const;
  void sendHead();
  void responseTimedOut();
  void responseMissing();
  void attemptFailed(bool rts);
  void finishHead(TxStatus status);
  void postBackoff();
  void goIdle();
  // The beacon at the head counts its random delay; the pending back-off is suspended.
  void beginBeaconDelay();
  void endBeaconDelay(bool sent);
  // An independent network's beacon that waited for the exchange to end begins its delay.
  void promoteWaitingBeacon();
  // Sends a control frame (ACK, CTS) of `subtype` to `receiver` SIFS from now.
  void respond(uint8_t subtype, const dot11::MacAddress& receiver, uint16_t duration, Rate rate);
  // Cuts off our frame on the air, cancels every timer and hands back the
  // queue; completeAborted then reports those frames as aborted.
  std::deque<Pending> stopEverything();
  static void completeAborted(std::deque<Pending> aborted);
  void cancelTimers();

  Air* air_;
  World& world_;
  uint32_t id_;
  dot11::MacAddress address_;
  RadioListener* listener_ = nullptr;
  bool addressFilter_ = false;
  int channel_;
  bool powered_ = true;
  // Changes whenever the radio stops listening (sends, retunes, switches
  // off): a frame is received only by radios that listened all through it.
  uint64_t epoch_ = 0;
  bool basic1_ = true;
  bool basic2_ = true;

  std::deque<Pending> queue_;
  uint64_t nextPending_ = 1;
  State state_ = State::kIdle;
  bool immediate_ = false;     // the head found the medium idle: no back-off, DIFS only
  bool sentAfterCts_ = false;  // the frame on the air followed its CTS
  unsigned cw_ = dcf::kCwMin;
  unsigned backoff_ = 0;  // slots still to count
  bool frozen_ = false;   // contending, waiting for the channel to become idle
  std::optional<Suspended> suspended_;
  Micros readyAt_ = 0;
  Micros countStart_ = 0;
  Micros attemptAt_ = 0;
  World::EventId ackTimeoutEvent_ = 0;  // the ACK's or the CTS's
  bool awaitingReception_ = false;      // timed out while a reception that may be the answer runs
  World::EventId dataEvent_ = 0;        // the frame SIFS after its CTS
  uint64_t transmission_ = 0;           // the head frame's (or its RTS's) current transmission
  // ACKs and CTSs due after SIFS, in slots kept for the next ones (an event
  // names its slot, so it holds nothing of its own).
  struct Response {
    World::EventId event = 0;  // 0: the slot is free
    std::array<uint8_t, dot11::header::kShortControlLength> mpdu{};
    Rate rate = Rate::k1Mbps;
  };
  std::vector<Response> responses_;
  // The head frame's bytes for its current transmission, in room kept from the last.
  std::vector<uint8_t> airBytes_;
  unsigned rtsThreshold_ = dcf::kRtsThresholdOff;
  Micros navUntil_ = 0;
  bool eifs_ = false;  // the last frame heard ended with a bad FCS
  Micros errorEnd_ = 0;
  SequenceSource sequenceSource_;
};

}  // namespace orvanwl
