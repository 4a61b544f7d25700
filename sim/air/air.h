// The simulated 2 Mbit/s air: fourteen DSSS channels shared by the radios
// tuned to them.
//
// A frame occupies its channel for its air time. Every radio on a channel
// senses every frame on it, except across a pair of radios marked hidden from
// each other: those neither sense nor receive each other's frames. Without
// hidden pairs two frames overlap only when their senders' back-offs end in
// the same slot. A radio that hears two frames at once receives neither;
// the record marks a frame corrupted when it overlapped another that some
// radio heard together with it (or its sender cut it off). A radio that
// listened to a frame from its start and did not get it intact (collided,
// lost on its link, cut off) is told so at the frame's end, as a receiver
// that found a bad FCS.
// Each directed link (sender address to receiver address) has a loss
// probability, drawn for every frame from the world's generator, and a signal
// level reported with the frames it delivers; each receiver has a noise level.
//
// Every frame that ends on the air, ACKs and corrupted frames included, is
// appended to the record (for tests) and shown to the observers (the pcap
// capture is one).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "sim/air/frame80211.h"
#include "sim/air/radio.h"
#include "sim/air/timing.h"
#include "sim/core/timer_group.h"
#include "sim/core/world.h"

namespace orvanwl {

struct LinkQuality {
  double loss = 0.0;    // probability 0..1 that a frame on this link is lost
  int signalDbm = -40;  // level the receiver reports
  bool operator==(const LinkQuality&) const = default;
};

constexpr int kDefaultNoiseDbm = -95;

// A frame as it went over the air.
struct AirFrame {
  Micros start = 0;
  Micros end = 0;
  int channel = 0;
  Rate rate = Rate::k1Mbps;
  dot11::MacAddress sender{};  // address of the radio that sent it
  // The MPDU with its FCS as it was on the air; a corrupted frame carries
  // its FCS inverted, so it never checks.
  std::vector<uint8_t> bytes;
  bool corrupted = false;  // collided, or cut off by its sender
  // Radios that received it, in attach order (left empty when neither the
  // record nor any observer reads it).
  std::vector<dot11::MacAddress> heardBy;
  // Strongest level at which a radio received it (the default link's level
  // when none did), and that radio's noise level: what a capture reports.
  int signalDbm = 0;
  int noiseDbm = 0;

  bool operator==(const AirFrame&) const = default;
};

class AirObserver {
 public:
  // Called once per frame when its last bit has left the air.
  virtual void frameOnAir(const AirFrame& frame) = 0;
  // Whether it reads the frame's FCS (its last four bytes); the FCS is
  // computed only for those who do. One who looks at the header, the body or
  // the rest of the record says no: the FCS bytes then read 0.
  virtual bool readsFcs() const { return true; }
  // Whether it is told of frames that arrived intact too, or only of damaged
  // ones. Both are asked once, when it is added.
  virtual bool wantsIntactFrames() const { return true; }
  // Whether it reads the frame's heardBy: the list is made only when the
  // record or an observer does (it names every radio that got the frame).
  // Asked once, when it is added.
  virtual bool readsHeardBy() const { return true; }

 protected:
  ~AirObserver() = default;
};

class Air {
 public:
  // Chooses a back-off in slots for `sender` from 0..cw.
  using BackoffSource = std::function<unsigned(const dot11::MacAddress& sender, unsigned cw)>;

  explicit Air(World& world);
  ~Air();
  Air(const Air&) = delete;
  Air& operator=(const Air&) = delete;

  World& world() { return world_; }

  // ---- links ---------------------------------------------------------------------
  // Links keep their settings by address: they may be set before the radios
  // exist and follow an address that moves to another radio.
  void setDefaultLink(const LinkQuality& quality) { defaultLink_ = quality; }
  const LinkQuality& defaultLink() const { return defaultLink_; }
  void setLink(const dot11::MacAddress& from, const dot11::MacAddress& to,
               const LinkQuality& quality);
  void setLoss(const dot11::MacAddress& from, const dot11::MacAddress& to, double loss);
  void setSignal(const dot11::MacAddress& from, const dot11::MacAddress& to, int signalDbm);
  LinkQuality link(const dot11::MacAddress& from, const dot11::MacAddress& to) const;
  void setNoise(const dot11::MacAddress& at, int noiseDbm);
  int noise(const dot11::MacAddress& at) const;

  // Carrier sense: a frame is on `channel` now.
  bool channelBusy(int channel) const;

  // ---- hidden stations ---------------------------------------------------------------
  // Radios at `a` and `b` do not hear each other (both ways): no carrier
  // sense, no reception. Kept by address, like links; takes effect for frames
  // that begin from now on.
  void setHidden(const dot11::MacAddress& a, const dot11::MacAddress& b, bool hidden = true);
  bool hidden(const dot11::MacAddress& a, const dot11::MacAddress& b) const;

  // ---- record and observers ----------------------------------------------------------
  const std::vector<AirFrame>& record() const { return record_; }
  // Recording is on from the start; long runs may switch it off.
  void setRecording(bool on) { recording_ = on; }
  void addObserver(AirObserver* observer);
  void removeObserver(AirObserver* observer);

  // ---- test hook -----------------------------------------------------------------------
  // Replaces the world's generator as the source of back-offs (empty: back to it).
  void setBackoffSource(BackoffSource source) { backoffSource_ = std::move(source); }

 private:
  friend class Radio;

  struct Listener {
    uint32_t radio;
    uint64_t epoch;
    bool garbled = false;  // heard together with another frame
  };
  struct Transmission {
    uint32_t sender = 0;
    dot11::MacAddress senderAddress{};
    int channel = 0;
    Rate rate = Rate::k1Mbps;
    std::vector<uint8_t> bytes;  // with FCS
    Micros start = 0;
    Micros end = 0;
    bool corrupted = false;  // as the record shows it
    bool cutOff = false;     // its sender stopped it: nobody receives it
    bool garbled = false;    // heard together with another frame by every listener
    std::vector<Listener> listeners;
    std::vector<uint32_t> sensedBy;  // radios that sense it (they count it busy)
    World::EventId endEvent = 0;
  };
  // What a radio senses on its channel.
  struct Sense {
    unsigned busy = 0;  // frames on the air it senses
    Micros idleSince = 0;
  };
  struct Channel {
    std::vector<uint64_t> active;  // transmissions on the air
    Micros idleSince = 0;
  };

  // Called by radios.
  uint32_t attach(Radio* radio);
  void detach(uint32_t id);
  // Copies `mpdu` into room the transmission keeps from an earlier one.
  uint64_t transmit(Radio& sender, std::span<const uint8_t> mpdu, Rate rate);
  void cutOff(uint32_t radio);
  Micros idleSince(int channel) const;
  // Carrier sense as radio `id` has it (hidden senders do not count).
  bool senses(uint32_t id) const;
  Micros idleSinceFor(uint32_t id) const;
  // Radio `id` is receiving a frame: one it has listened to from its start,
  // whose preamble and header it has had (the PHY has begun the reception).
  bool receiving(uint32_t id) const;
  // Radio `id` changed channel or was switched on or off: what it senses anew.
  void resense(uint32_t id);
  unsigned drawBackoff(const dot11::MacAddress& sender, unsigned cw);

  void finish(uint64_t transmission);
  bool lost(double probability, const dot11::MacAddress& receiver);
  Channel& channelState(int channel);
  const Channel& channelState(int channel) const;
  Radio* radio(uint32_t id) const;
  bool hears(const Radio& receiver, const dot11::MacAddress& sender) const;
  Sense& sense(uint32_t id) {
    if (senses_.size() <= id) senses_.resize(id + 1);
    return senses_[id];
  }

  World& world_;
  // Every radio's attempt (the end of its back-off count, or of DIFS), by
  // radio id: an edge of the medium changes them all, the world's heap at
  // most once.
  TimerGroup attempts_{world_};
  struct Delivery {
    uint32_t radio;
    int signalDbm;
    int noiseDbm;
  };
  std::vector<Delivery> deliveries_;  // finish()'s list, kept to save its allocation
  std::vector<bool> sending_;         // transmit()'s, by radio id, likewise
  std::vector<uint32_t> spareList_;   // room for the radios a frame's start or end changes
  // Indexed by id (ids only grow; a detached radio leaves a null), so a
  // lookup is an index and every frame's walk over the radios a walk over
  // one array, in attach order.
  std::vector<Radio*> radios_{nullptr};
  std::vector<Channel> channels_;
  std::map<uint64_t, Transmission> onAir_;
  // Nodes of ended transmissions, kept for the next ones.
  static constexpr size_t kSpareTransmissions = 16;
  std::vector<std::map<uint64_t, Transmission>::node_type> spare_;
  struct Scratch {
    AirFrame frame;
    RxFrame rx;
    std::vector<uint32_t> failed;  // listeners that did not get the frame intact
  };
  std::deque<Scratch> scratch_;  // finish()'s frames, by depth
  size_t finishing_ = 0;
  uint64_t nextTransmission_ = 1;
  LinkQuality defaultLink_;
  std::map<std::pair<dot11::MacAddress, dot11::MacAddress>, LinkQuality> links_;
  std::map<dot11::MacAddress, int> noise_;
  std::set<std::pair<dot11::MacAddress, dot11::MacAddress>> hidden_;  // (lower, higher)
  std::vector<Sense> senses_;                                         // by radio id
  std::vector<AirFrame> record_;
  bool recording_ = true;
  struct Observer {
    AirObserver* observer;
    bool readsFcs;
    bool wantsIntact;
    bool readsHeardBy;
  };
  std::vector<Observer> observers_;
  BackoffSource backoffSource_;
};

}  // namespace orvanwl
