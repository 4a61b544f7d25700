// A card's radio on the air: its address, its channel, its power switch, and
// the station side of the distributed coordination function.
//
// The owner hands the radio whole MPDUs (without FCS). The radio queues them
// in order and sends each in turn on its owner's behalf: it defers while the
// channel is busy, waits DIFS, counts a random back-off (frozen while the
// channel is busy), sends, and for an individually addressed data or
// management frame waits for the ACK, retransmitting with the Retry bit set
// and a doubled contention window up to the retry limit. Group frames and
// control frames are sent once. The completion reports the result. Every
// frame counts a back-off, also one that finds the channel long idle (it
// counts from the next slot boundary). The radio changes nothing in a frame
// but the Retry bit; the Duration field and sequence numbers are the owner's.
//
// A radio hears every frame that ends correctly on its channel while it is on
// and not sending itself, whoever it is addressed to (ACKs included: address
// filtering is the owner's), and it answers a correctly received data or
// management frame whose address 1 is its own with an ACK after SIFS.
//
// Every callback (listener, completion) runs from a world event or, for
// aborted sends, from inside tune()/setPowered(). A radio must not be
// destroyed from inside its own callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
  unsigned retries = 0;  // retransmissions made (0 when the first attempt settled it)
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
  // Frames queued or in progress.
  size_t pendingSends() const { return queue_.size(); }
  // Takes back the queued frames whose MPDU `match` accepts and that have not
  // been on the air yet: every frame behind the head, and the head while it
  // still counts its first back-off. A frame on the air, awaiting its ACK or
  // due for a retransmission stays. The frames taken back are never sent and
  // their completions never run; the next frame takes over the head's
  // back-off. Returns how many were taken back.
  size_t withdraw(const std::function<bool(std::span<const uint8_t> mpdu)>& match);
  // Carrier sense on the radio's channel.
  bool channelBusy() const;

 private:
  friend class Air;

  enum class State { kIdle, kContending, kTransmitting, kAwaitingAck };

  struct Pending {
    std::vector<uint8_t> mpdu;
    Rate rate;
    TxDone done;
    bool expectsAck;
    unsigned retries = 0;
  };

  // Called by the air.
  void channelBecameBusy(Micros when);
  void channelBecameIdle();
  void transmissionEnded(uint64_t transmission);
  void receive(const RxFrame& frame);
  void airGone();

  void beginContention(Micros readyAt);
  void scheduleAttempt();
  void attempt();
  void ackTimedOut();
  void finishHead(TxStatus status);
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
  unsigned cw_ = dcf::kCwMin;
  unsigned backoff_ = 0;  // slots still to count
  bool frozen_ = false;   // contending, waiting for the channel to become idle
  Micros readyAt_ = 0;
  Micros countStart_ = 0;
  Micros attemptAt_ = 0;
  World::EventId attemptEvent_ = 0;
  World::EventId ackTimeoutEvent_ = 0;
  uint64_t transmission_ = 0;  // the head frame's current transmission on the air
  std::vector<World::EventId> ackEvents_;
};

}  // namespace orvanwl
