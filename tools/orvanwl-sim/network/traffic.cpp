/*
 * Carries flows from their scheduled sends to their counted arrivals. Timed flows step through
 * sendNext and saturating ones loop in fill; both build a marked frame in frameOf and pass it to
 * send, which files pended packets in a queue map until completed takes them out. On the other
 * side an Endpoint puts the received frame together for arrived, which finds the flow through the
 * marker, answers echo requests and updates the result. Results and states share one index per
 * flow, and the marker carries that index plus one.
 */
#include "tools/orvanwl-sim/network/traffic.h"

#include <algorithm>

#include "oid/wla_oids.h"
#include "sim/core/fnv1a.h"
#include "sim/core/reentry.h"

namespace orvanwl::sim {

namespace {

constexpr uint32_t kPacketFilter =
    NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr IpAddress kBroadcastIp = {192, 0, 2, 255};
constexpr uint8_t kMarkerRequest = 1;
// A saturating sender whose driver took nothing tries again after this long.
constexpr Micros kSaturateRetry = 10'000;

// FNV-1a over the frame's bytes.
uint64_t digest(const std::vector<uint8_t>& frame) { return fnv1a(frame); }

}  // namespace

// Deliveries are summed over all receivers and can exceed the sends, so the difference stops at
// zero: 3 sent and 5 delivered gives 0, not a wrapped unsigned number.
uint64_t FlowResult::lost() const {
  uint64_t wanted = sent;
  if (desc && desc->kind == TrafficKind::Broadcast) return 0;  // receivers are not known ahead
  return wanted > delivered ? wanted - delivered : 0;
}

// Bits per microsecond times 1000 is kbit/s: 125,000 bytes over 1,000,000 microseconds gives 1000.
// The early return also keeps the divisor above zero when the first send and last delivery fall at
// the same time.
double FlowResult::throughputKbps() const {
  if (!firstSent || !lastDelivered || *lastDelivered <= *firstSent) return 0;
  return double(bytesDelivered) * 8.0 / double(*lastDelivered - *firstSent) * 1000.0;
}

// The protocol bound to one adapter.
class Traffic::Endpoint : public Protocol {
 public:
  Endpoint(Traffic& traffic, Node& node) : traffic_(traffic), node_(node) {}

  void receive(ReceiveIndication& indication) override {
    if (indication.header().size() < frame_layout::kHeader) return;
    // The frame is put together in room kept from the last one (a nested
    // indication, which a protocol's own code never makes, takes its own).
    Reentry receiving(receiving_);
    std::vector<uint8_t> own;
    std::vector<uint8_t>& frame = receiving.nested() ? own : frame_;
    frame.assign(indication.header().begin(), indication.header().end());
    const std::vector<uint8_t>& lookahead = indication.lookahead();
    size_t size = indication.packetSize();
    // The limit keeps lookahead bytes past the packet's size out of the frame, and keeps size -
    // have from wrapping below.
    size_t have = std::min(size, lookahead.size());
    frame.insert(frame.end(), lookahead.begin(), lookahead.begin() + have);
    if (size > have) {
      // Only what the lookahead did not already bring comes from the driver.
      TransferResult rest = indication.transferData(UINT(have), UINT(size - have));
      std::span<const uint8_t> data = rest.data();
      frame.insert(frame.end(), data.begin(), data.end());
    }
    traffic_.arrived(node_, frame, indication.time());
  }

  void sendComplete(AdapterId, PacketId packet, NDIS_STATUS) override {
    traffic_.completed(node_, packet);
  }

 private:
  Traffic& traffic_;
  Node& node_;
  std::vector<uint8_t> frame_;
  bool receiving_ = false;
};

Traffic::Traffic(const Scenario& scenario, Network& network, Actions& actions)
    : scenario_(scenario), network_(network), actions_(actions) {
  for (const TrafficSpec& t : scenario_.traffic) {
    FlowResult r;
    // Points into the scenario's own vector, so the scenario must outlive this object and its
    // traffic list must not change.
    r.desc = &t;
    results_.push_back(r);
  }
  states_.resize(results_.size());
}

// Returns true once per sequence. From floor 0, arrivals 0, 2, 1 go like this: 0 moves floor to 1,
// 2 waits in the set, and 1 joins it; the loop then takes out 1 and 2 and leaves floor at 3. A
// later 2 is below floor and returns false.
bool Traffic::SeenWindow::firstTime(uint32_t sequence) {
  if (sequence == floor && above.empty()) {  // in order, nothing missing: no set to keep
    ++floor;
    return true;
  }
  if (sequence < floor || !above.insert(sequence).second) return false;
  // Floor jumps to the smallest sequence in the set, so the missing ones below it would count as
  // duplicates if they still came.
  if (above.size() > kWindow) floor = *above.begin();  // the oldest gap is lost for good
  while (!above.empty() && *above.begin() <= floor) {
    if (*above.begin() == floor) ++floor;
    above.erase(above.begin());
  }
  return true;
}

// Unbinding happens here because the endpoints are still alive in the destructor's body; the map
// destroys them afterwards.
Traffic::~Traffic() {
  for (auto& [node, endpoint] : endpoints_) {
    if (node->running()) node->host->unbindProtocol(*node->id, *endpoint);
  }
}

void Traffic::schedule() {
  for (size_t i = 0; i < results_.size(); ++i) {
    const TrafficSpec& t = *results_[i].desc;
    Node& from = network_.node(t.from);
    if (t.kind == TrafficKind::Saturate)
      actions_.at(t.start, from.host, [this, i] { fill(i); });
    else
      actions_.at(t.start, from.host, [this, i] { sendNext(i, 0); });
  }
}

void Traffic::bind(Node& node) {
  auto endpoint = std::make_unique<Endpoint>(*this, node);
  node.host->bindProtocol(*node.id, *endpoint);
  std::vector<uint8_t> filter(4);
  // Low byte first, the order in which the filter's 32-bit value is passed.
  for (int i = 0; i < 4; ++i) filter[size_t(i)] = uint8_t(kPacketFilter >> (8 * i));
  node.host->set(*node.id, OID_GEN_CURRENT_PACKET_FILTER, filter);
  // Binding a node again destroys its earlier endpoint here, so the host must no longer be using
  // that one.
  endpoints_[&node] = std::move(endpoint);
}

std::vector<uint8_t> Traffic::frameOf(size_t index, uint32_t sequence) {
  const TrafficSpec& t = *results_[index].desc;
  Node& from = network_.node(t.from);
  // The flow number is the index plus one, which leaves 0 to mean no flow; arrived rejects 0 and
  // subtracts the one again.
  Marker marker{uint16_t(index + 1), sequence, network_.world().now(), 0};
  Endpoints e;
  e.source = from.address;
  e.sourceIp = from.ip;
  if (t.kind == TrafficKind::Broadcast) {
    e.destination = kBroadcastMac;
    e.destinationIp = kBroadcastIp;
  } else {
    Node& to = network_.node(t.to);
    e.destination = to.address;
    e.destinationIp = to.ip;
  }
  std::vector<uint8_t> frame;
  switch (t.kind) {
    case TrafficKind::Echo:
      marker.kind = kMarkerRequest;
      frame = echoRequest(e, marker, t.size);
      break;
    case TrafficKind::Stream:
    case TrafficKind::Saturate:
    case TrafficKind::Broadcast:
      frame = udpFrame(e, marker, t.size);
      break;
    case TrafficKind::Frame:
      frame = formFrame(t.form, e, marker, t.size);
      break;
  }
  return frame;
}

void Traffic::sendNext(size_t index, uint32_t sequence) {
  if (stopped_) return;
  FlowResult& flow = results_[index];
  const TrafficSpec& t = *flow.desc;
  Node& from = network_.node(t.from);
  // A full queue uses up the sequence without sending it, so the flow keeps its schedule and
  // leaves a gap in the numbers instead of falling behind.
  if (states_[index].outstanding >= t.queue) {
    ++flow.queueDrops;
  } else {
    if (!flow.firstSent) flow.firstSent = network_.world().now();
    std::vector<uint8_t> frame = frameOf(index, sequence);
    if (t.kind != TrafficKind::Frame) {
      send(from, std::move(frame), &flow, index);
    } else {
      // The digest must be taken before the frame is moved into send; it is stored only if the
      // driver took the frame.
      uint64_t sent = digest(frame);
      if (send(from, std::move(frame), &flow, index))
        remember({uint16_t(index + 1), sequence}, sent);
    }
  }
  if (sequence + 1 < t.count) {
    actions_.at(network_.world().now() + t.interval, from.host,
                [this, index, sequence] { sendNext(index, sequence + 1); });
  }
}

void Traffic::fill(size_t index) {
  FlowResult& flow = results_[index];
  FlowState& state = states_[index];
  const TrafficSpec& t = *flow.desc;
  Node& from = network_.node(t.from);
  // Cleared before filling, so that a completion that comes later can post the next refill.
  state.refillPosted = false;
  while (!stopped_ && state.outstanding < t.queue && state.next < t.count) {
    if (!flow.firstSent) flow.firstSent = network_.world().now();
    // The number is spent even when the send fails: that frame is counted as notSent or dropped,
    // and the retry goes on with the next sequence.
    uint32_t sequence = state.next++;
    // A sender that is down or disconnected takes nothing: try again later.
    if (!send(from, frameOf(index, sequence), &flow, index)) {
      // A timed retry is needed only when nothing is outstanding. Otherwise the completion of a
      // queued packet brings fill back.
      if (state.outstanding == 0 && state.next < t.count) {
        state.refillPosted = true;
        actions_.at(network_.world().now() + kSaturateRetry, from.host,
                    [this, index] { fill(index); });
      }
      return;
    }
  }
}

// An echo reply passes a null flow: it shows in the endpoint's counts but in no flow's, and its
// index is ignored.
bool Traffic::send(Node& from, std::vector<uint8_t> frame, FlowResult* flow, size_t index) {
  if (!from.running()) {
    if (flow) ++flow->notSent;
    return false;
  }
  SendResult result = from.host->send(*from.id, PacketSpec::single(std::move(frame)));
  EndpointCounts& counts = counts_[&from];
  ++counts.sent;
  if (result.status != NDIS_STATUS_PENDING) {
    if (flow) ++flow->dropped;
    return false;
  }
  if (flow) ++flow->sent;
  // A completion made inside the send handler has come already.
  if (from.host->packetState(result.packet) != SendLedger::State::Completed) {
    if (flow) ++states_[index].outstanding;
    inQueue_[{&from, result.packet}] = flow ? index : kNoFlow;
    ++counts.queued;
    if (observer_) observer_->queueChanged(from, network_.world().now(), counts.queued);
  }
  return true;
}

void Traffic::remember(FrameKey key, uint64_t sent) {
  framesSent_[key] = sent;
  framesSentOrder_.push_back(key);
  if (framesSentOrder_.size() > kFramesKept) {
    // The key may be gone from the map already because its frame arrived; erasing it again does
    // nothing.
    framesSent_.erase(framesSentOrder_.front());
    framesSentOrder_.pop_front();
  }
}

void Traffic::completed(Node& at, PacketId packet) {
  auto it = inQueue_.find({&at, packet});
  // A packet that completes while send is still handing it over is not in the map yet. It ends
  // here, and send then sees its Completed state and does not queue it.
  if (it == inQueue_.end()) return;
  size_t index = it->second;
  inQueue_.erase(it);
  EndpointCounts& counts = counts_[&at];
  if (counts.queued > 0) --counts.queued;
  if (observer_) observer_->queueChanged(at, network_.world().now(), counts.queued);
  if (index == kNoFlow) return;
  FlowState& state = states_[index];
  if (state.outstanding > 0) --state.outstanding;
  const TrafficSpec& t = *results_[index].desc;
  // The flag lets several completions in one handler share a single posted fill, which then tops
  // up the whole queue.
  if (t.kind == TrafficKind::Saturate && !state.refillPosted && state.next < t.count) {
    // Inside the driver's handler: the protocol sends again once it returns.
    state.refillPosted = true;
    at.host->post([this, index] { fill(index); });
  }
}

void Traffic::time(FlowResult& flow, Micros taken) {
  // minTime starts at 0, so the first sample must replace it whatever its size: 300 then 200 gives
  // a minimum of 200, a maximum of 300 and a total of 500.
  if (flow.timed == 0 || taken < flow.minTime) flow.minTime = taken;
  flow.maxTime = std::max(flow.maxTime, taken);
  flow.totalTime += taken;
  ++flow.timed;
}

void Traffic::arrived(Node& at, const std::vector<uint8_t>& frame, Micros now) {
  ++counts_[&at].received;
  std::optional<ParsedFrame> parsed = parseFrame(frame);
  // Frames without a usable marker count as received by the endpoint but touch no flow. The range
  // check must come before the index is formed.
  if (!parsed || parsed->marker.flow == 0 || parsed->marker.flow > results_.size()) return;
  FlowResult& flow = results_[parsed->marker.flow - 1];
  const TrafficSpec& t = *flow.desc;
  // Requests are handled before the duplicate check, so a repeated request is answered and counted
  // again.
  if (parsed->kind == ParsedFrame::Kind::EchoRequest) {
    if (parsed->destinationIp != at.ip) return;
    ++flow.answered;
    std::vector<uint8_t> reply = echoReply(frame);
    Node* self = &at;
    // The reply is sent from a later action, not from inside the receive handler, and the action
    // holds its own copy because the frame's buffer is reused.
    actions_.soon(at.host, [this, self, reply] { send(*self, reply, nullptr, 0); });
    return;
  }
  // The window belongs to a flow and a receiver together, so one broadcast counts as new at each
  // node it reaches.
  bool first = seen_[{parsed->marker.flow, &at}].firstTime(parsed->marker.sequence);
  if (!first) {
    ++flow.duplicates;
    return;
  }
  if (parsed->kind == ParsedFrame::Kind::EchoReply && parsed->destinationIp != at.ip) return;
  ++flow.delivered;
  ++flow.byReceiver[at.name];
  flow.bytesDelivered += frame.size();
  flow.lastDelivered = now;
  flow.arrivedAs.insert(parsed->form);
  // A marker time later than now gives a delay of 0: sent at 130 and received at 100 is 100 - 100.
  time(flow, now - std::min(now, parsed->marker.sent));
  if (observer_)
    observer_->delivered(size_t(parsed->marker.flow - 1), now, frame.size(),
                         now - std::min(now, parsed->marker.sent));
  if (t.kind == TrafficKind::Frame) {
    auto sent = framesSent_.find({parsed->marker.flow, parsed->marker.sequence});
    if (sent != framesSent_.end()) {
      if (sent->second == digest(frame)) ++flow.unchanged;
      framesSent_.erase(sent);  // a second arrival is a duplicate, never compared
    }
  }
}

EndpointCounts Traffic::counts(const Node& node) const {
  // Looks up without inserting, so a node with no traffic yet reads as zeros.
  auto it = counts_.find(&node);
  return it == counts_.end() ? EndpointCounts{} : it->second;
}

}  // namespace orvanwl::sim
