#include "sim/air/air.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace orvanwl {

Air::Air(World& world) : world_(world), channels_(kLastChannel + 1) {
  // Computers reach one another only through frames: nothing one does
  // arrives at another sooner than a frame's preamble and header take.
  world_.setCouplingDelay(dcf::kPlcpTime);
}

Air::~Air() {
  for (auto& [id, t] : onAir_) world_.cancel(t.endEvent);
  for (Radio* r : radios_)
    if (r != nullptr) r->airGone();
}

void Air::setLink(const dot11::MacAddress& from, const dot11::MacAddress& to,
                  const LinkQuality& quality) {
  if (!(quality.loss >= 0.0 && quality.loss <= 1.0)) {
    throw std::invalid_argument("link loss must be a probability from 0 to 1");
  }
  links_[{from, to}] = quality;
}

void Air::setLoss(const dot11::MacAddress& from, const dot11::MacAddress& to, double loss) {
  LinkQuality q = link(from, to);
  q.loss = loss;
  setLink(from, to, q);
}

void Air::setSignal(const dot11::MacAddress& from, const dot11::MacAddress& to, int signalDbm) {
  LinkQuality q = link(from, to);
  q.signalDbm = signalDbm;
  setLink(from, to, q);
}

LinkQuality Air::link(const dot11::MacAddress& from, const dot11::MacAddress& to) const {
  if (links_.empty()) return defaultLink_;  // every listener of every frame asks
  auto it = links_.find({from, to});
  return it == links_.end() ? defaultLink_ : it->second;
}

void Air::setNoise(const dot11::MacAddress& at, int noiseDbm) { noise_[at] = noiseDbm; }

int Air::noise(const dot11::MacAddress& at) const {
  if (noise_.empty()) return kDefaultNoiseDbm;
  auto it = noise_.find(at);
  return it == noise_.end() ? kDefaultNoiseDbm : it->second;
}

bool Air::channelBusy(int channel) const { return !channelState(channel).active.empty(); }

void Air::setHidden(const dot11::MacAddress& a, const dot11::MacAddress& b, bool hidden) {
  auto pair = std::minmax(a, b);
  if (hidden)
    hidden_.insert({pair.first, pair.second});
  else
    hidden_.erase({pair.first, pair.second});
}

bool Air::hidden(const dot11::MacAddress& a, const dot11::MacAddress& b) const {
  if (hidden_.empty()) return false;
  auto pair = std::minmax(a, b);
  return hidden_.contains({pair.first, pair.second});
}

bool Air::hears(const Radio& receiver, const dot11::MacAddress& sender) const {
  return !hidden(receiver.address_, sender);
}

bool Air::senses(uint32_t id) const { return id < senses_.size() && senses_[id].busy != 0; }

Micros Air::idleSinceFor(uint32_t id) const {
  return id < senses_.size() ? senses_[id].idleSince : 0;
}

bool Air::receiving(uint32_t id) const {
  const Radio* r = radio(id);
  if (r == nullptr) return false;
  Micros now = world_.now();
  for (const auto& [tid, t] : onAir_) {
    if (t.channel != r->channel_ || t.start + dcf::kRxStartDelay > now) continue;
    for (const Listener& l : t.listeners)
      if (l.radio == id && l.epoch == r->epoch_) return true;
  }
  return false;
}

void Air::resense(uint32_t id) {
  Radio* r = radio(id);
  Sense& s = sense(id);
  s.busy = 0;
  for (auto& [tid, t] : onAir_) {
    std::erase(t.sensedBy, id);
    if (r != nullptr && r->powered_ && t.channel == r->channel_ && t.sender != id &&
        hears(*r, t.senderAddress)) {
      t.sensedBy.push_back(id);
      ++s.busy;
    }
  }
  if (r != nullptr && s.busy == 0) s.idleSince = channelState(r->channel_).idleSince;
}

void Air::addObserver(AirObserver* observer) {
  observers_.push_back(
      {observer, observer->readsFcs(), observer->wantsIntactFrames(), observer->readsHeardBy()});
}

void Air::removeObserver(AirObserver* observer) {
  std::erase_if(observers_, [observer](const Observer& o) { return o.observer == observer; });
}

Air::Channel& Air::channelState(int channel) {
  return const_cast<Channel&>(static_cast<const Air&>(*this).channelState(channel));
}

const Air::Channel& Air::channelState(int channel) const {
  if (channel < kFirstChannel || channel > kLastChannel) {
    throw std::out_of_range("channel " + std::to_string(channel) + " is not 1..14");
  }
  return channels_[static_cast<size_t>(channel)];
}

Radio* Air::radio(uint32_t id) const { return id < radios_.size() ? radios_[id] : nullptr; }

uint32_t Air::attach(Radio* radio) {
  auto id = static_cast<uint32_t>(radios_.size());
  radios_.push_back(radio);
  attempts_.bind(id, [this, id] {
    if (Radio* r = this->radio(id)) r->attempt();
  });
  resense(id);
  return id;
}

void Air::detach(uint32_t id) {
  cutOff(id);
  if (id < radios_.size()) radios_[id] = nullptr;
  resense(id);
}

void Air::cutOff(uint32_t radio) {
  for (auto& [id, t] : onAir_) {
    if (t.sender == radio) t.corrupted = t.cutOff = true;
  }
}

Micros Air::idleSince(int channel) const { return channelState(channel).idleSince; }

unsigned Air::drawBackoff(const dot11::MacAddress& sender, unsigned cw) {
  if (backoffSource_) return std::min(backoffSource_(sender, cw), cw);
  return static_cast<unsigned>(world_.stream("backoff", dot11::asNumber(sender)).upTo(cw));
}

bool Air::lost(double probability, const dot11::MacAddress& receiver) {
  if (probability <= 0.0) return false;
  if (probability >= 1.0) return true;
  return world_.stream("loss", dot11::asNumber(receiver)).unit() < probability;
}

uint64_t Air::transmit(Radio& sender, std::span<const uint8_t> mpdu, Rate rate) {
  Micros now = world_.now();
  Channel& channel = channelState(sender.channel_);
  uint64_t id = nextTransmission_++;

  // A transmission's map node (and its lists' room) is reused from one that ended.
  Transmission* slot;
  if (!spare_.empty()) {
    auto node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = id;
    slot = &onAir_.insert(std::move(node)).position->second;
  } else {
    slot = &onAir_.try_emplace(id).first->second;
  }
  Transmission& t = *slot;
  t.sender = sender.id_;
  t.senderAddress = sender.address_;
  t.channel = sender.channel_;
  t.rate = rate;
  // The FCS takes its room and its air time now; its value is computed when
  // the frame has left the air, and only if anyone reads it (receivers get
  // the frame without it).
  t.bytes.assign(mpdu.begin(), mpdu.end());
  t.bytes.resize(mpdu.size() + dot11::kFcsLength);
  t.corrupted = t.cutOff = t.garbled = false;
  t.listeners.clear();
  t.sensedBy.clear();
  t.start = now;
  t.end = now + airTime(t.bytes.size(), rate);
  ++sender.epoch_;  // a radio does not hear while it sends

  // Radios sending now do not listen (marked for this walk only: the marks
  // cost the frames on the air, not the radios).
  if (sending_.size() < radios_.size()) sending_.resize(radios_.size(), false);
  auto markSenders = [&](bool sending) {
    for (uint64_t other : channel.active) {
      uint32_t busy = onAir_.at(other).sender;
      if (busy < sending_.size()) sending_[busy] = sending;
    }
  };
  markSenders(true);
  // Filled in place: the lists have room for every radio (and the sender).
  t.sensedBy.resize(radios_.size() + 1);
  t.listeners.resize(radios_.size());
  size_t sensing = 0, listening = 0;
  for (uint32_t rid = 0; rid < radios_.size(); ++rid) {
    const Radio* r = radios_[rid];
    if (r == nullptr || r == &sender || !r->powered_ || r->channel_ != t.channel) continue;
    if (!hears(*r, t.senderAddress)) continue;
    t.sensedBy[sensing++] = rid;
    if (!sending_[rid]) t.listeners[listening++] = Listener{rid, r->epoch_};
  }
  t.sensedBy.resize(sensing);
  t.listeners.resize(listening);
  markSenders(false);
  for (uint64_t other : channel.active) {
    Transmission& o = onAir_.at(other);
    if (&o == &t) continue;
    if (hidden_.empty()) {
      // Everyone hears everyone: carrier sense misses only a frame begun in
      // the same slot, and both are lost to every radio.
      o.corrupted = t.corrupted = true;
      o.garbled = t.garbled = true;
      continue;
    }
    // Senders that sense each other miss only a frame begun in the same slot.
    bool overlap = !hidden(o.senderAddress, t.senderAddress);
    // A radio hearing both frames receives neither.
    for (Listener& l : o.listeners) {
      if (std::find(t.sensedBy.begin(), t.sensedBy.end(), l.radio) == t.sensedBy.end()) continue;
      l.garbled = true;
      overlap = true;
    }
    for (Listener& l : t.listeners) {
      if (std::find(o.sensedBy.begin(), o.sensedBy.end(), l.radio) == o.sensedBy.end()) continue;
      l.garbled = true;
      overlap = true;
    }
    if (overlap) o.corrupted = t.corrupted = true;
  }
  channel.active.push_back(id);
  t.endEvent = world_.at(t.end, [this, id] { finish(id); });
  // Kept room, taken while in use (a nested call finds none and makes its own).
  // Filled in place, as the lists above: every sensing radio and the sender may go busy.
  std::vector<uint32_t> becameBusy = std::move(spareList_);
  becameBusy.resize(t.sensedBy.size() + 1);
  size_t busy = 0;
  // Every attached radio has its entry (attach() made it).
  for (uint32_t rid : t.sensedBy) {
    if (senses_[rid].busy++ == 0) becameBusy[busy++] = rid;
  }
  // The sender senses its own frame as a busy medium too (the list kept room for it).
  std::vector<uint32_t>& sensed = t.sensedBy;
  sensed.push_back(sender.id_);
  if (sense(sender.id_).busy++ == 0) becameBusy[busy++] = sender.id_;
  becameBusy.resize(busy);

  {
    TimerGroup::Hold hold(attempts_);  // every count stops; the world sees it once
    for (uint32_t rid : becameBusy) {
      if (Radio* r = radio(rid)) r->channelBecameBusy(now);
    }
  }
  spareList_ = std::move(becameBusy);
  return id;
}

void Air::finish(uint64_t id) {
  auto node = onAir_.extract(id);
  Transmission& t = node.mapped();
  Channel& channel = channelState(t.channel);
  std::erase(channel.active, id);
  if (channel.active.empty()) channel.idleSince = world_.now();
  // The lists of this walk and the listeners' below are filled in place:
  // each has room for every radio it may name.
  std::vector<uint32_t> becameIdle = std::move(spareList_);
  becameIdle.resize(t.sensedBy.size());
  size_t idle = 0;
  Micros now = world_.now();
  for (uint32_t rid : t.sensedBy) {
    Sense& s = senses_[rid];
    if (s.busy > 0 && --s.busy == 0) {
      s.idleSince = now;
      becameIdle[idle++] = rid;
    }
  }
  becameIdle.resize(idle);

  // The frame and what receivers get are built in room kept from earlier
  // frames, one set per level of nesting.
  if (scratch_.size() <= finishing_) scratch_.emplace_back();
  Scratch& scratch = scratch_[finishing_];
  ++finishing_;
  struct Level {
    size_t& depth;
    ~Level() { --depth; }
  } level{finishing_};
  AirFrame& frame = scratch.frame;
  frame.heardBy.clear();
  frame.start = t.start;
  frame.end = t.end;
  frame.channel = t.channel;
  frame.rate = t.rate;
  frame.sender = t.senderAddress;
  frame.bytes.swap(t.bytes);  // each keeps room for the next frame
  frame.corrupted = t.corrupted;
  frame.signalDbm = defaultLink_.signalDbm;
  frame.noiseDbm = kDefaultNoiseDbm;

  std::vector<Delivery>& deliveries = deliveries_;
  deliveries.resize(t.listeners.size());
  size_t delivered = 0;
  std::vector<uint32_t>& failed = scratch.failed;
  failed.resize(t.listeners.size());
  size_t failures = 0;
  // Who got the frame is written only for those who read it: the record, or
  // an observer told of this frame that asked for it.
  bool heardBySeen =
      recording_ || std::any_of(observers_.begin(), observers_.end(), [&](const Observer& o) {
        return o.readsHeardBy && (o.wantsIntact || t.corrupted);
      });
  frame.heardBy.resize(heardBySeen ? t.listeners.size() : 0);
  for (const Listener& l : t.listeners) {
    Radio* r = radio(l.radio);
    if (r == nullptr || r->epoch_ != l.epoch) continue;  // stopped listening meanwhile
    if (t.cutOff || t.garbled || l.garbled) {
      failed[failures++] = l.radio;
      continue;
    }
    LinkQuality q = link(t.senderAddress, r->address_);
    if (lost(q.loss, r->address_)) {
      failed[failures++] = l.radio;
      continue;
    }
    int n = noise(r->address_);
    if (delivered == 0 || q.signalDbm > frame.signalDbm) {
      frame.signalDbm = q.signalDbm;
      frame.noiseDbm = n;
    }
    if (heardBySeen) frame.heardBy[delivered] = r->address_;
    deliveries[delivered++] = {l.radio, q.signalDbm, n};
  }
  deliveries.resize(delivered);
  failed.resize(failures);
  if (heardBySeen) frame.heardBy.resize(delivered);
  bool fcsSeen =
      recording_ || std::any_of(observers_.begin(), observers_.end(), [&](const Observer& o) {
        return o.readsFcs && (o.wantsIntact || t.corrupted);
      });
  if (fcsSeen) {
    size_t body = frame.bytes.size() - dot11::kFcsLength;
    uint32_t fcs = dot11::crc32(std::span<const uint8_t>(frame.bytes).first(body));
    for (size_t i = 0; i < dot11::kFcsLength; ++i) {
      auto byte = static_cast<uint8_t>(fcs >> (8 * i));
      frame.bytes[body + i] = t.corrupted ? static_cast<uint8_t>(~byte) : byte;  // damaged: wrong
    }
  }

  if (recording_) record_.push_back(frame);
  // An observer may remove itself (or others) while it is told.
  for (size_t i = 0; i < observers_.size(); ++i) {
    AirObserver* o = observers_[i].observer;
    if (!observers_[i].wantsIntact && !frame.corrupted) continue;
    o->frameOnAir(frame);
    if (i < observers_.size() && observers_[i].observer != o) --i;
  }

  RxFrame& rx = scratch.rx;
  rx.bytes.assign(frame.bytes.begin(), frame.bytes.end() - dot11::kFcsLength);
  rx.readHeader();
  rx.rate = t.rate;
  rx.channel = t.channel;
  rx.start = t.start;
  rx.end = t.end;
  // Most radios get a frame directed to another station: only its NAV.
  Micros navUntil = Radio::navEnd(rx);
  for (const Delivery& d : deliveries) {
    Radio* r = radio(d.radio);  // an earlier listener may have removed it
    if (r == nullptr) continue;
    if (r->filtersOut(rx)) {
      r->overhear(navUntil);
      continue;
    }
    rx.signalDbm = d.signalDbm;
    rx.noiseDbm = d.noiseDbm;
    r->receive(rx);
  }
  for (uint32_t rid : failed) {
    if (Radio* r = radio(rid)) r->receptionFailed();
  }
  if (Radio* sender = radio(t.sender)) sender->transmissionEnded(id);

  int channelNumber = t.channel;
  if (spare_.size() < kSpareTransmissions) spare_.push_back(std::move(node));
  {
    TimerGroup::Hold hold(attempts_);  // every count starts again; the world sees it once
    for (uint32_t rid : becameIdle) {
      // A radio may have retuned, switched off or gone meanwhile, or sensed a new frame.
      Radio* r = radio(rid);
      if (r != nullptr && r->powered_ && r->channel_ == channelNumber && !senses(rid))
        r->channelBecameIdle();
    }
  }
  spareList_ = std::move(becameIdle);
}

}  // namespace orvanwl
