#include "sim/air/radio.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/air/air.h"

namespace orvanwl {

namespace {}  // namespace

namespace {

int checkedChannel(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel) {
    throw std::out_of_range("channel " + std::to_string(channel) + " is not 1..14");
  }
  return channel;
}

// True for management and data frames to a single station. The length test guarantees 24 bytes or
// more, which lets receive() dereference address 2 unchecked.
bool expectsAck(std::span<const uint8_t> mpdu) {
  auto fc = dot11::peekFrameControl(mpdu);
  auto a1 = dot11::peekAddress1(mpdu);
  return fc && a1 && !dot11::isGroup(*a1) &&
         (fc->type == dot11::FrameType::kManagement || fc->type == dot11::FrameType::kData) &&
         mpdu.size() >= dot11::headerLength(*fc);
}

void putDuration(std::vector<uint8_t>& mpdu, Micros duration) {
  mpdu[dot11::header::kDurationId] = static_cast<uint8_t>(duration);
  mpdu[dot11::header::kDurationId + 1] = static_cast<uint8_t>(duration >> 8);
}

Micros durationOf(std::span<const uint8_t> mpdu) {
  if (mpdu.size() < dot11::header::kShortControlLength) return 0;
  unsigned value = mpdu[dot11::header::kDurationId] | unsigned(mpdu[dot11::header::kDurationId + 1])
                                                          << 8;
  return (value & 0x8000) != 0 ? 0 : value;  // an AID or a CFP value sets no NAV
}

}  // namespace

Radio::Radio(Air& air, const dot11::MacAddress& address, int channel)
    : air_(&air), world_(air.world()), address_(address), channel_(checkedChannel(channel)) {
  id_ = air.attach(this);
}

// Timers go first because their callbacks capture this. Frames still queued are dropped without
// calling done.
Radio::~Radio() {
  cancelTimers();
  if (air_ != nullptr) air_->detach(id_);
}

// Stops on the old channel, switches, senses anew, and only then runs the done callbacks, so a
// send() from one of them already contends on the new channel. An invalid channel throws before
// anything changes.
void Radio::tune(int channel) {
  checkedChannel(channel);
  if (channel == channel_) return;
  auto aborted = stopEverything();
  channel_ = channel;
  if (air_ != nullptr) air_->resense(id_);
  completeAborted(std::move(aborted));
}

void Radio::setPowered(bool on) {
  if (on == powered_) return;
  if (on) {
    powered_ = true;
    ++epoch_;
    if (air_ != nullptr) air_->resense(id_);
    return;
  }
  auto aborted = stopEverything();
  powered_ = false;
  if (air_ != nullptr) air_->resense(id_);
  // Runs with powered_ already false: a send() from a callback returns false.
  completeAborted(std::move(aborted));
}

void Radio::setBasicRates(const std::vector<Rate>& rates) {
  basic1_ = std::find(rates.begin(), rates.end(), Rate::k1Mbps) != rates.end();
  basic2_ = std::find(rates.begin(), rates.end(), Rate::k2Mbps) != rates.end();
}

Rate Radio::ackRateFor(Rate frameRate) const {
  // 1 Mbit/s is also the mandatory rate used when no basic rate fits.
  return frameRate == Rate::k2Mbps && basic2_ ? Rate::k2Mbps : Rate::k1Mbps;
}

namespace {
void checkSend(const std::vector<uint8_t>& mpdu, Rate rate) {
  // 2342 is kMaxMpduLength less the 4 FCS bytes. The lower bound guarantees frame control,
  // Duration and address 1, which later steps access unchecked.
  if (mpdu.size() < dot11::header::kShortControlLength ||
      mpdu.size() + dot11::kFcsLength > dot11::kMaxMpduLength) {
    throw std::invalid_argument("radio send: an MPDU has 10 to 2342 bytes, got " +
                                std::to_string(mpdu.size()));
  }
  if (rate != Rate::k1Mbps && rate != Rate::k2Mbps) {
    throw std::invalid_argument("radio send: rate is 1 or 2 Mbit/s");
  }
}
}  // namespace

Radio::Pending Radio::pending(std::vector<uint8_t> mpdu, Rate rate, TxDone done, TimerAt timer) {
  bool ack = expectsAck(mpdu);
  Pending p{std::move(mpdu), rate, std::move(done), std::move(timer), ack};
  p.id = nextPending_++;
  return p;
}

bool Radio::send(std::vector<uint8_t> mpdu, Rate rate, TxDone done, TimerAt timer) {
  checkSend(mpdu, rate);
  if (air_ == nullptr || !powered_) return false;
  queue_.push_back(pending(std::move(mpdu), rate, std::move(done), std::move(timer)));
  if (state_ == State::kIdle) startAccess();
  return true;
}

bool Radio::sendBeacon(std::vector<uint8_t> mpdu, Rate rate, BeaconAccess access, TimerAt timer,
                       TxDone done) {
  checkSend(mpdu, rate);
  if (air_ == nullptr || !powered_) return false;
  Pending beacon = pending(std::move(mpdu), rate, std::move(done), std::move(timer));
  beacon.beacon = true;
  beacon.expectsAck = false;
  if (access == BeaconAccess::kNextFrame) {
    if (state_ == State::kIdle) {
      queue_.push_back(std::move(beacon));
      startAccess();
    } else if (state_ == State::kContending && (queue_.empty() || queue_.front().attempts == 0)) {
      queue_.push_front(std::move(beacon));  // it takes over the back-off being counted
    } else {
      queue_.insert(std::next(queue_.begin()), std::move(beacon));
    }
    return true;
  }
  beacon.randomDelay = true;
  beacon.delay = air_->drawBackoff(address_, dcf::kBeaconDelayWindow);
  if (inExchange() || suspended_) {  // behind the exchange, or behind a beacon in its delay
    beacon.waitsForExchange = true;
    queue_.insert(std::next(queue_.begin()), std::move(beacon));
    return true;
  }
  queue_.push_front(std::move(beacon));
  beginBeaconDelay();
  return true;
}

size_t Radio::withdraw(const std::function<bool(std::span<const uint8_t> mpdu)>& match) {
  if (queue_.empty()) return 0;
  // The head has been on the air once it was attempted: only its first
  // back-off may still be given up.
  bool headUntouched = state_ == State::kContending && queue_.front().attempts == 0;
  uint64_t head = queue_.front().id;
  bool delayedBeacon = headUntouched && suspended_.has_value();
  auto from = headUntouched ? queue_.begin() : std::next(queue_.begin());
  size_t before = queue_.size();
  queue_.erase(std::remove_if(from, queue_.end(), [&](const Pending& p) { return match(p.mpdu); }),
               queue_.end());
  bool headTaken = queue_.empty() || queue_.front().id != head;
  // A beacon taken back in its delay gives the other frames their back-off
  // again; otherwise the next frame takes over the head's, and when nothing is
  // left it goes on as a post-back-off.
  if (headTaken && delayedBeacon) endBeaconDelay(false);
  return before - queue_.size();
}

bool Radio::channelBusy() const { return air_ != nullptr && air_->senses(id_); }

bool Radio::mediumBusy() const {
  return air_ != nullptr && (air_->senses(id_) || world_.now() < navUntil_);
}

Micros Radio::accessStart() const {
  Micros start = std::max(air_->idleSinceFor(id_), navUntil_) + dcf::kDifs;
  if (eifs_) start = std::max(start, errorEnd_ + dcf::kEifs);
  return start;
}

bool Radio::inExchange() const {
  return state_ == State::kTransmitting || state_ == State::kAwaitingCts ||
         state_ == State::kAwaitingAck;
}

// ---- contention -------------------------------------------------------------------

void Radio::startAccess() {
  // No back-off pending: a frame that finds the medium idle goes after DIFS
  // of idle medium; one that finds it busy counts a back-off.
  cw_ = dcf::kCwMin;
  immediate_ = !mediumBusy();
  backoff_ = immediate_ ? 0 : air_->drawBackoff(address_, cw_);
  beginContention(world_.now());
}

void Radio::beginContention(Micros readyAt) {
  state_ = State::kContending;
  readyAt_ = readyAt;
  frozen_ = true;
  air_->attempts_.clear(id_);
  if (!air_->senses(id_)) scheduleAttempt();
}

void Radio::scheduleAttempt() {
  // Slots are counted on one grid per idle period: DIFS (or EIFS) after the
  // medium became idle, then every slot. Senders whose back-offs end in the
  // same slot start in the same microsecond.
  Micros first = accessStart();
  Micros from = std::max({readyAt_, world_.now(), first});
  if (immediate_) {
    countStart_ = from;
    attemptAt_ = from;
  } else {
    countStart_ = first + (from - first + dcf::kSlot - 1) / dcf::kSlot * dcf::kSlot;
    attemptAt_ = countStart_ + static_cast<Micros>(backoff_) * dcf::kSlot;
  }
  frozen_ = false;
  // The air keeps every radio's attempt and the world only the earliest.
  air_->attempts_.set(id_, attemptAt_);
}

unsigned Radio::suspendCount() {
  if (air_ != nullptr) air_->attempts_.clear(id_);
  if (frozen_) return backoff_;
  if (immediate_) return 0;
  Micros now = world_.now();
  auto counted = static_cast<unsigned>(now > countStart_ ? (now - countStart_) / dcf::kSlot : 0);
  return backoff_ - std::min(counted, backoff_);
}

void Radio::channelBecameBusy(Micros when) {
  if (state_ != State::kContending || frozen_) return;
  if (attemptAt_ == when) return;  // our back-off ends in this slot too: we send as well
  // What is left of the back-off is counted from the idle time: the slots
  // since the count began.
  air_->attempts_.clear(id_);
  if (immediate_) {
    // The medium was taken before our DIFS was over: we count a back-off now.
    immediate_ = false;
    backoff_ = air_->drawBackoff(address_, cw_);
  } else if (when > countStart_) {
    backoff_ -= static_cast<unsigned>((when - countStart_) / dcf::kSlot);
  }
  frozen_ = true;
}

void Radio::channelBecameIdle() {
  if (state_ == State::kContending && frozen_) scheduleAttempt();
}

void Radio::attempt() {
  immediate_ = false;
  if (queue_.empty()) {
    // The post-back-off is over with nothing to send.
    goIdle();
    return;
  }
  Pending& head = queue_.front();
  ++head.attempts;
  if (useRts(head)) {
    Rate rate = ackRateFor(head.rate);
    Micros rest = dcf::kSifs + ctsTime(rate) + dcf::kSifs +
                  airTime(head.mpdu.size() + dot11::kFcsLength, head.rate) + dcf::kSifs +
                  ackTime(ackRateFor(head.rate));
    auto rts =
        dot11::serialize(dot11::makeRts(*dot11::readAddress(head.mpdu, dot11::header::kAddress1),
                                        address_, static_cast<uint16_t>(rest)));
    state_ = State::kTransmitting;
    transmission_ = air_->transmit(*this, rts, rate);
    return;
  }
  sendHead();
}

// Strictly above the threshold, FCS included: with a threshold of 500, 496 bytes go directly and
// 497 need an RTS.
bool Radio::useRts(const Pending& p) const {
  return p.expectsAck && p.mpdu.size() + dot11::kFcsLength > rtsThreshold_;
}

namespace {

bool numbered(std::span<const uint8_t> mpdu) {
  auto fc = dot11::peekFrameControl(mpdu);
  return fc && fc->type != dot11::FrameType::kControl &&
         mpdu.size() >= dot11::header::kThreeAddressLength;
}

void putLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void Radio::sendHead() {
  dataEvent_ = 0;
  Pending& head = queue_.front();
  if (!head.sent && sequenceSource_ && numbered(head.mpdu)) {
    // Its first time on the air: the MPDU takes the next number, and keeps it.
    size_t at = dot11::header::kSequenceControl;
    uint16_t fragment = head.mpdu[at] & 0x0F;
    putLe(head.mpdu, at, dot11::sequenceControl(sequenceSource_(), uint8_t(fragment)), 2);
  }
  std::vector<uint8_t>& bytes = airBytes_;
  bytes.assign(head.mpdu.begin(), head.mpdu.end());
  if (head.sent) bytes[dot11::header::kFrameControl + 1] |= dot11::fc_flag::kRetry;
  head.sent = true;
  putDuration(bytes, head.expectsAck ? dcf::kSifs + ackTime(ackRateFor(head.rate)) : 0);
  size_t timestampAt = dot11::header::kThreeAddressLength + dot11::body::kTimestamp;
  if (head.timer && bytes.size() >= timestampAt + 8) {
    // The timer's value when the Timestamp's first bit is on the air.
    Micros firstBit = world_.now() + airTime(timestampAt, head.rate);
    putLe(bytes, timestampAt, head.timer(firstBit), 8);
  }
  state_ = State::kTransmitting;
  transmission_ = air_->transmit(*this, bytes, head.rate);
}

void Radio::transmissionEnded(uint64_t transmission) {
  if (state_ != State::kTransmitting || transmission != transmission_) return;  // an ACK of ours
  transmission_ = 0;
  const Pending& head = queue_.front();
  if (!head.expectsAck) {
    finishHead(TxStatus::kSent);
    return;
  }
  if (useRts(head) && !sentAfterCts_) {  // the RTS is out: its CTS is due
    state_ = State::kAwaitingCts;
    ackTimeoutEvent_ = world_.after(dcf::kCtsTimeout, [this] { responseTimedOut(); });
    return;
  }
  sentAfterCts_ = false;
  state_ = State::kAwaitingAck;
  ackTimeoutEvent_ = world_.after(dcf::kAckTimeout, [this] { responseTimedOut(); });
}

void Radio::responseTimedOut() {
  ackTimeoutEvent_ = 0;
  // A reception that began within the timeout may be the answer: its end decides.
  if (air_->receiving(id_)) {
    awaitingReception_ = true;
    return;
  }
  responseMissing();
}

void Radio::responseMissing() {
  awaitingReception_ = false;
  attemptFailed(state_ == State::kAwaitingCts);
}

void Radio::attemptFailed(bool rts) {
  Pending& head = queue_.front();
  if (rts) ++head.rtsFailures;
  // An RTS and a frame up to the RTS threshold count against the short retry
  // limit, a longer frame against the long one.
  if (rts || !useRts(head))
    ++head.shortRetries;
  else
    ++head.longRetries;
  if (head.shortRetries >= dcf::kShortRetryLimit || head.longRetries >= dcf::kLongRetryLimit) {
    finishHead(TxStatus::kNoAck);
    return;
  }
  cw_ = std::min(2 * cw_ + 1, dcf::kCwMax);
  backoff_ = air_->drawBackoff(address_, cw_);
  immediate_ = false;
  beginContention(world_.now());
  promoteWaitingBeacon();
}

void Radio::finishHead(TxStatus status) {
  Pending done = std::move(queue_.front());
  queue_.pop_front();
  if (done.randomDelay && suspended_)
    endBeaconDelay(true);
  else
    postBackoff();
  promoteWaitingBeacon();
  unsigned retries = done.attempts > 0 ? done.attempts - 1 : 0;
  if (done.done) done.done({status, retries, done.rtsSuccesses, done.rtsFailures});
}

// Drawn after each finished queue head, delivered or not, even if the queue is empty; this keeps
// one station from sending its frames back to back.
void Radio::postBackoff() {
  cw_ = dcf::kCwMin;
  immediate_ = false;
  backoff_ = air_->drawBackoff(address_, cw_);
  beginContention(world_.now());
}

void Radio::goIdle() {
  if (air_ != nullptr) air_->attempts_.clear(id_);
  state_ = State::kIdle;
  frozen_ = false;
  immediate_ = false;
  backoff_ = 0;
}

// ---- an independent network's beacon --------------------------------------------------

void Radio::beginBeaconDelay() {
  Pending& beacon = queue_.front();
  beacon.waitsForExchange = false;
  // A frame about to go after DIFS only had no back-off pending: after the
  // beacon it counts one, as after any frame of ours.
  bool counting = state_ == State::kContending && !immediate_;
  unsigned slots = state_ == State::kContending ? suspendCount() : 0;
  suspended_ = Suspended{slots, cw_, counting};
  backoff_ = beacon.delay;
  immediate_ = false;
  beginContention(world_.now());
}

void Radio::endBeaconDelay(bool sent) {
  Suspended s = *suspended_;
  suspended_.reset();
  if (s.counting) {
    // The suspended back-off goes on where it stopped.
    cw_ = s.cw;
    backoff_ = s.slots;
    immediate_ = false;
    beginContention(world_.now());
  } else if (sent) {
    postBackoff();
  } else if (queue_.empty()) {
    goIdle();
  } else {
    // Frames queued behind the beacon found a back-off pending: they count one.
    postBackoff();
  }
}

void Radio::promoteWaitingBeacon() {
  if (suspended_) return;
  auto waiting = std::find_if(queue_.begin(), queue_.end(),
                              [](const Pending& p) { return p.waitsForExchange; });
  if (waiting == queue_.end()) return;
  Pending beacon = std::move(*waiting);
  queue_.erase(waiting);
  queue_.push_front(std::move(beacon));
  beginBeaconDelay();
}

// ---- receiving ----------------------------------------------------------------------

void Radio::respond(uint8_t subtype, const dot11::MacAddress& receiver, uint16_t duration,
                    Rate rate) {
  size_t slot = 0;
  while (slot < responses_.size() && responses_[slot].event != 0) ++slot;
  if (slot == responses_.size()) responses_.emplace_back();
  Response& r = responses_[slot];
  uint16_t fc = dot11::FrameControl{dot11::FrameType::kControl, subtype, 0}.value();
  r.mpdu = {uint8_t(fc), uint8_t(fc >> 8), uint8_t(duration), uint8_t(duration >> 8),
            receiver[0], receiver[1],      receiver[2],       receiver[3],
            receiver[4], receiver[5]};
  r.rate = rate;
  r.event = world_.after(dcf::kSifs, [this, slot] {
    Response& due = responses_[slot];
    due.event = 0;
    air_->transmit(*this, due.mpdu, due.rate);
  });
}

void Radio::receive(const RxFrame& frame) {
  const auto& fc = frame.frameControl;
  const auto& a1 = frame.address1;
  eifs_ = false;  // a frame received intact: DIFS again
  bool toUs = a1 && dot11::sameAddress(*a1, address_);
  if (fc && a1 && !toUs) {
    // Virtual carrier sense: the exchange this frame belongs to goes on.
    navUntil_ = std::max(navUntil_, navEnd(frame));
  }
  if (fc && toUs) {
    if (fc->is(dot11::FrameType::kControl, dot11::ctrl::kAck)) {
      if (state_ == State::kAwaitingAck) {
        if (ackTimeoutEvent_ != 0) world_.cancel(ackTimeoutEvent_);
        ackTimeoutEvent_ = 0;
        awaitingReception_ = false;
        finishHead(TxStatus::kAcknowledged);
      }
    } else if (fc->is(dot11::FrameType::kControl, dot11::ctrl::kCts)) {
      if (state_ == State::kAwaitingCts) {
        if (ackTimeoutEvent_ != 0) world_.cancel(ackTimeoutEvent_);
        ackTimeoutEvent_ = 0;
        awaitingReception_ = false;
        ++queue_.front().rtsSuccesses;
        state_ = State::kTransmitting;
        sentAfterCts_ = true;
        dataEvent_ = world_.after(dcf::kSifs, [this] { sendHead(); });
      }
    } else if (fc->is(dot11::FrameType::kControl, dot11::ctrl::kRts)) {
      // Answered unless the NAV says another exchange holds the medium.
      if (world_.now() >= navUntil_ && frame.bytes.size() >= dot11::header::kLongControlLength) {
        dot11::MacAddress transmitter = *dot11::readAddress(frame.bytes, dot11::header::kAddress2);
        Rate rate = ackRateFor(frame.rate);
        Micros rest = durationOf(frame.bytes);
        Micros taken = dcf::kSifs + ctsTime(rate);
        auto duration = static_cast<uint16_t>(rest > taken ? rest - taken : 0);
        respond(dot11::ctrl::kCts, transmitter, duration, rate);
      }
    } else if (expectsAck(frame.bytes)) {
      dot11::MacAddress transmitter = *dot11::readAddress(frame.bytes, dot11::header::kAddress2);
      respond(dot11::ctrl::kAck, transmitter, 0, ackRateFor(frame.rate));
    }
  }
  // The reception the timeout waited for brought something else.
  if (awaitingReception_) responseMissing();
  if (filtersOut(frame)) return;
  if (listener_ != nullptr) listener_->frameReceived(frame);
}

Micros Radio::navEnd(const RxFrame& frame) { return frame.end + durationOf(frame.bytes); }

void Radio::overhear(Micros navUntil) {
  eifs_ = false;
  navUntil_ = std::max(navUntil_, navUntil);
  if (awaitingReception_) responseMissing();
}

void Radio::receptionFailed() {
  eifs_ = true;
  errorEnd_ = world_.now();
  if (awaitingReception_) responseMissing();
}

// ---- stopping -------------------------------------------------------------------------

std::deque<Radio::Pending> Radio::stopEverything() {
  if (air_ != nullptr) air_->cutOff(id_);
  cancelTimers();
  ++epoch_;
  state_ = State::kIdle;
  frozen_ = false;
  immediate_ = false;
  sentAfterCts_ = false;
  awaitingReception_ = false;
  backoff_ = 0;
  cw_ = dcf::kCwMin;
  suspended_.reset();
  transmission_ = 0;
  navUntil_ = 0;
  eifs_ = false;
  return std::exchange(queue_, {});
}

void Radio::completeAborted(std::deque<Pending> aborted) {
  for (Pending& p : aborted) {
    unsigned retries = p.attempts > 0 ? p.attempts - 1 : 0;
    if (p.done) p.done({TxStatus::kAborted, retries, p.rtsSuccesses, p.rtsFailures});
  }
}

void Radio::cancelTimers() {
  if (air_ != nullptr) air_->attempts_.clear(id_);
  if (ackTimeoutEvent_ != 0) world_.cancel(ackTimeoutEvent_);
  if (dataEvent_ != 0) world_.cancel(dataEvent_);
  for (Response& r : responses_) {
    if (r.event != 0) world_.cancel(r.event);
    r.event = 0;
  }
  ackTimeoutEvent_ = 0;
  dataEvent_ = 0;
}

void Radio::airGone() {
  cancelTimers();
  air_ = nullptr;
  queue_.clear();
  suspended_.reset();
  state_ = State::kIdle;
}

}  // namespace orvanwl
