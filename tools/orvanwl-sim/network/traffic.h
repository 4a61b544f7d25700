// The traffic of a scenario at the protocol level: each adapter gets a
// protocol bound to it once it is up (it sets the packet filter to directed,
// multicast and broadcast frames, as a protocol binding does); senders hand
// frames to their driver at the scenario's times; receivers take every frame
// the driver indicates (asking for the rest of it with transfer data),
// answer echo requests, and count what arrives for each flow.
//
// Each flow has a bounded transmit queue (TrafficSpec::queue): frames its
// driver took and has not completed. A frame due while it is full is dropped
// and counted, so a flow faster than the air never piles up packets; a
// saturating flow keeps its queue full, sending again as sends complete.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/protocol.h"
#include "tools/orvanwl-sim/network/actions.h"
#include "tools/orvanwl-sim/network/frames.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

struct FlowResult {
  const TrafficSpec* desc = nullptr;
  uint64_t sent = 0;        // frames the sender's driver took
  uint64_t dropped = 0;     // taken while the sender was disconnected: answered and dropped
  uint64_t notSent = 0;     // the sender was not running
  uint64_t queueDrops = 0;  // due while the sender's transmit queue was full
  uint64_t answered = 0;    // echo: requests that reached the peer (and were answered)
  uint64_t delivered = 0;   // echo: replies back; otherwise frames received, all receivers
  uint64_t duplicates = 0;
  uint64_t unchanged = 0;  // frames: arrived byte for byte as sent
  std::map<std::string, uint64_t> byReceiver;
  std::set<FrameForm> arrivedAs;
  // Round-trip times (echo) or one-way latencies, in microseconds.
  Micros minTime = 0;
  Micros maxTime = 0;
  Micros totalTime = 0;
  uint64_t timed = 0;
  std::optional<Micros> firstSent;
  std::optional<Micros> lastDelivered;
  uint64_t bytesDelivered = 0;

  uint64_t lost() const;
  // Delivered payload in kbit/s of world time, from the first send to the last delivery.
  double throughputKbps() const;
};

// Told of what the traffic sees as it happens (the run's series over time).
class TrafficObserver {
 public:
  // A flow's frame arrived for the first time (an echo's reply came back),
  // `delay` after it was sent.
  virtual void delivered(size_t flow, Micros now, size_t bytes, Micros delay) = 0;
  // The packets `node`'s driver holds (pended and not completed) changed.
  virtual void queueChanged(const Node& node, Micros now, uint64_t queued) = 0;

 protected:
  ~TrafficObserver() = default;
};

struct EndpointCounts {
  uint64_t sent = 0;      // handed to the driver
  uint64_t received = 0;  // frames that reached the protocol
  uint64_t queued = 0;    // pended by the driver and not completed yet
};

class Traffic {
 public:
  Traffic(const Scenario& scenario, Network& network, Actions& actions);
  ~Traffic();
  Traffic(const Traffic&) = delete;
  Traffic& operator=(const Traffic&) = delete;

  // Schedules the first send of every traffic item.
  void schedule();
  // Binds a protocol to `node`'s adapter (it is up) and sets its packet filter.
  void bind(Node& node);
  // The run's time is over: no flow hands its driver another frame (a
  // saturating flow in the middle of filling its queue stops there). Echo
  // requests that arrive are still answered.
  void stop() { stopped_ = true; }

  const std::vector<FlowResult>& results() const { return results_; }
  EndpointCounts counts(const Node& node) const;
  void setObserver(TrafficObserver* observer) { observer_ = observer; }

 private:
  class Endpoint;
  // Sequences a receiver has seen of one flow: all below `floor`, and those
  // in `above`. Bounded: past kWindow sequences out of order the oldest gap
  // is given up.
  struct SeenWindow {
    static constexpr size_t kWindow = 4096;
    uint32_t floor = 0;
    std::set<uint32_t> above;
    bool firstTime(uint32_t sequence);
  };
  struct FlowState {
    uint32_t next = 0;         // the next sequence to send
    uint64_t outstanding = 0;  // in the transmit queue
    bool refillPosted = false;
  };
  void sendNext(size_t flow, uint32_t sequence);
  void fill(size_t flow);
  std::vector<uint8_t> frameOf(size_t flow, uint32_t sequence);
  // Hands a frame to the driver; true when it took it (pending).
  bool send(Node& from, std::vector<uint8_t> frame, FlowResult* flow, size_t index);
  void completed(Node& at, PacketId packet);
  void arrived(Node& at, const std::vector<uint8_t>& frame, Micros time);
  void time(FlowResult& flow, Micros taken);

  const Scenario& scenario_;
  Network& network_;
  Actions& actions_;
  std::vector<FlowResult> results_;
  std::map<const Node*, std::unique_ptr<Endpoint>> endpoints_;
  std::map<const Node*, EndpointCounts> counts_;
  std::vector<FlowState> states_;
  TrafficObserver* observer_ = nullptr;
  // The flow a queued echo reply belongs to: none.
  static constexpr size_t kNoFlow = SIZE_MAX;
  bool stopped_ = false;
  // (sender, packet) -> flow; each computer numbers its packets itself.
  // The flow of each packet in a transmit queue (a thousand per saturated flow),
  // kNoFlow for an echo's reply.
  struct QueuedKey {
    const Node* node;
    PacketId packet;
    bool operator==(const QueuedKey&) const = default;
  };
  struct QueuedHash {
    size_t operator()(const QueuedKey& k) const {
      return std::hash<const Node*>()(k.node) ^
             (std::hash<PacketId>()(k.packet) * 0x9E3779B97F4A7C15ull);
    }
  };
  // Its entries come and go with every frame: their nodes are kept for the next ones.
  std::pmr::unsynchronized_pool_resource queuedNodes_;
  std::pmr::unordered_map<QueuedKey, size_t, QueuedHash> inQueue_{&queuedNodes_};
  std::map<std::pair<uint16_t, const Node*>, SeenWindow> seen_;
  // A frame of a frame item that its sender's driver took: what it must be
  // when it arrives (a 64-bit digest of its bytes), by flow and sequence.
  // Given up at its first arrival and past the newest kFramesKept: none older
  // can still be on its way, as the queues hold at most kMostQueued frames
  // together. Frames the driver did not take never go on the air.
  static constexpr size_t kFramesKept = 2 * kMostQueued;
  using FrameKey = std::pair<uint16_t, uint32_t>;
  void remember(FrameKey key, uint64_t sent);
  std::map<FrameKey, uint64_t> framesSent_;
  std::deque<FrameKey> framesSentOrder_;  // oldest first; some may have arrived
};

}  // namespace orvanwl::sim
