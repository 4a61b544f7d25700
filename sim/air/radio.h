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
// frame heard that is not addressed to the radio.
//
// An individually addressed data or management frame waits for its ACK and
// is retransmitted with the Retry bit set up to the retry limit; group frames
// and control frames are sent once. A frame whose MPDU (FCS included) is
// longer than the RTS threshold is preceded by RTS/CTS: the RTS goes at the
// ACK's rate, the frame SIFS after the CTS; without a CTS the radio counts an
// RTS failure and tries again like a retransmission. The completion reports
// the result. The radio writes the Retry bit and the Duration field of every
// frame it sends (SIFS + ACK for a frame expecting an ACK, 0 otherwise; RTS
// and CTS cover the rest of their exchange); sequence numbers are the owner's.
//
// Beacons have their own channel access (sendBeacon): they go as soon as the
// medium has been idle for PIFS, without a back-off and ahead of the data
// queue, but never in the middle of the radio's own exchange.
//
// A radio hears every frame that ends correctly on its channel while it is on
// and not sending itself, whoever it is addressed to (ACKs included: address
// filtering is the owner's), and it answers a correctly received data or
// management frame whose address 1 is its own with an ACK after SIFS, and an
// RTS to it with a CTS after SIFS when its NAV is not running.
//
// Every callback (listener, completion) runs from a world event or, for
// aborted sends, from inside tune()/setPowered(). A radio must not be
// destroyed from inside its own callbacks.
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
  unsigned retries = 0;       // retransmissions made (0 when the first attempt settled it)
  unsigned rtsSuccesses = 0;  // RTS answered by a CTS
  unsigned rtsFailures = 0;   // RTS without a CTS
  bool operator==(const TxResult&) const = default;
};

using TxDone = std::function<void(const TxResult&)>;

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
  // result. False (and `done` never runs) when the radio is off.
  bool send(std::vector<uint8_t> mpdu, Rate rate, TxDone done = {});
  // Queues a beacon for its own channel access (see above); as send().
  bool sendBeacon(std::vector<uint8_t> mpdu, Rate rate, TxDone done = {});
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
  // back-off. Returns how many were taken back.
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
    bool expectsAck;
    unsigned retries = 0;
    unsigned rtsSuccesses = 0;
    unsigned rtsFailures = 0;
  };

  // Called by the air.
  void channelBecameBusy(Micros when);
  void channelBecameIdle();
  void transmissionEnded(uint64_t transmission);
  void receive(const RxFrame& frame);
  void airGone();

  // Virtual carrier sense: a frame sensed, or the NAV running.
  bool mediumBusy() const;
  Micros mediumIdleSince() const;
  void beginContention(Micros readyAt);
  void scheduleAttempt();
  void attempt();
  bool useRts(const Pending& p) const;
  void sendHead();
  void ctsTimedOut();
  void ackTimedOut();
  void retryHead();
  void finishHead(TxStatus status);
  void postBackoff();
  void respond(std::vector<uint8_t> mpdu, Rate rate);
  void scheduleBeacon();
  void beaconAttempt();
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
  State state_ = State::kIdle;
  bool immediate_ = false;     // the head found the medium idle: no back-off, DIFS only
  bool sentAfterCts_ = false;  // the frame on the air followed its CTS
  unsigned cw_ = dcf::kCwMin;
  unsigned backoff_ = 0;  // slots still to count
  bool frozen_ = false;   // contending, waiting for the channel to become idle
  Micros readyAt_ = 0;
  Micros countStart_ = 0;
  Micros attemptAt_ = 0;
  World::EventId attemptEvent_ = 0;
  World::EventId ackTimeoutEvent_ = 0;  // the ACK's or the CTS's
  World::EventId dataEvent_ = 0;        // the frame SIFS after its CTS
  uint64_t transmission_ = 0;           // the head frame's (or its RTS's) current transmission
  std::vector<World::EventId> responseEvents_;  // ACKs and CTSs due after SIFS
  unsigned rtsThreshold_ = dcf::kRtsThresholdOff;
  Micros navUntil_ = 0;

  std::deque<Pending> beacons_;
  World::EventId beaconEvent_ = 0;
  uint64_t beaconTransmission_ = 0;  // a beacon of ours on the air
};

}  // namespace orvanwl
