/*
 * Simulates one station's 802.11 medium access: carrier sense, back-off, RTS/CTS, acknowledgements
 * and retries. send() queues a frame, contention leads to attempt(), and transmissionEnded(),
 * receive() or a timeout moves the head of the queue on until finishHead() reports it. state_
 * follows that single exchange, while beacons have their own queue and start after PIFS without a
 * back-off. The Air reports busy, idle, ended and received events, and the World runs the timers.
 * An event id of 0 means that none is pending.
 */
#include "sim/air/radio.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/air/air.h"

namespace orvanwl {

namespace {

// A frame's bytes for one transmission, with room for the FCS the air adds.
std::vector<uint8_t> copyForAir(const std::vector<uint8_t>& mpdu) {
  std::vector<uint8_t> bytes;
  bytes.reserve(mpdu.size() + dot11::kFcsLength);
  bytes.assign(mpdu.begin(), mpdu.end());
  return bytes;
}

}  // namespace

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

// False means the frame was not queued and done will not run. In any state but kIdle the frame
// just waits: the exchange or post-back-off under way reaches it through attempt().
bool Radio::send(std::vector<uint8_t> mpdu, Rate rate, TxDone done) {
  checkSend(mpdu, rate);
  if (air_ == nullptr || !powered_) return false;
  bool ack = expectsAck(mpdu);
  queue_.push_back({std::move(mpdu), rate, std::move(done), ack});
  if (state_ == State::kIdle) {
    // No back-off pending: a frame that finds the medium idle goes after DIFS
    // of idle medium; one that finds it busy counts a back-off.
    cw_ = dcf::kCwMin;
    immediate_ = !mediumBusy();
    backoff_ = immediate_ ? 0 : air_->drawBackoff(address_, cw_);
    beginContention(world_.now());
  }
  return true;
}

// Beacons expect no ACK and skip the back-off; PIFS, shorter than DIFS, lets them go ahead of data
// that still waits for DIFS.
bool Radio::sendBeacon(std::vector<uint8_t> mpdu, Rate rate, TxDone done) {
  checkSend(mpdu, rate);
  if (air_ == nullptr || !powered_) return false;
  beacons_.push_back({std::move(mpdu), rate, std::move(done), false});
  scheduleBeacon();
  return true;
}

// Removes the matching frames without calling their done callbacks and returns how many went. With
// three matches queued and the head being transmitted, the result is 2.
size_t Radio::withdraw(const std::function<bool(std::span<const uint8_t> mpdu)>& match) {
  size_t taken = 0;
  // A beacon not yet on the air may be given up too.
  auto beaconsFrom = beaconTransmission_ != 0 ? std::next(beacons_.begin()) : beacons_.begin();
  if (!beacons_.empty()) {
    size_t before = beacons_.size();
    beacons_.erase(std::remove_if(beaconsFrom, beacons_.end(),
                                  [&](const Pending& p) { return match(p.mpdu); }),
                   beacons_.end());
    taken += before - beacons_.size();
    if (beacons_.empty() && beaconEvent_ != 0) {
      world_.cancel(beaconEvent_);
      beaconEvent_ = 0;
    }
  }
  if (queue_.empty()) return taken;
  // The head has been on the air once it was attempted: only its first
  // back-off may still be given up.
  bool headUntouched = state_ == State::kContending && queue_.front().retries == 0;
  auto from = headUntouched ? queue_.begin() : std::next(queue_.begin());
  size_t before = queue_.size();
  queue_.erase(std::remove_if(from, queue_.end(), [&](const Pending& p) { return match(p.mpdu); }),
               queue_.end());
  // When nothing is left the back-off goes on as a post-back-off.
  return taken + before - queue_.size();
}

bool Radio::channelBusy() const { return air_ != nullptr && air_->senses(id_); }

bool Radio::mediumBusy() const {
  return air_ != nullptr && (air_->senses(id_) || world_.now() < navUntil_);
}

// The later of physical idle and NAV end: idle since 1000 with a NAV to 1300 gives 1300, which may
// still lie ahead of now.
Micros Radio::mediumIdleSince() const { return std::max(air_->idleSinceFor(id_), navUntil_); }

// ---- contention -------------------------------------------------------------------

void Radio::beginContention(Micros readyAt) {
  // Starts frozen. On a busy channel channelBecameIdle() resumes it; a NAV alone needs no such
  // call, since scheduleAttempt() adds it to the start time.
  state_ = State::kContending;
  readyAt_ = readyAt;
  frozen_ = true;
  if (!air_->senses(id_)) scheduleAttempt();
}

void Radio::scheduleAttempt() {
  if (attemptEvent_ != 0) world_.cancel(attemptEvent_);
  // Slots are counted on one grid per idle period: DIFS after the medium
  // became idle, then every slot. Senders whose back-offs end in the same
  // slot start in the same microsecond.
  Micros first = mediumIdleSince() + dcf::kDifs;
  Micros from = std::max({readyAt_, world_.now(), first});
  if (immediate_) {
    countStart_ = from;
    attemptAt_ = from;
  } else {
    // Rounds up to the slot grid. If a slot were 20 µs, first 1050 and from 1065 give (15 + 19) /
    // 20 = 1 slot, so counting starts at 1070 and a back-off of 3 ends at 1130.
    countStart_ = first + (from - first + dcf::kSlot - 1) / dcf::kSlot * dcf::kSlot;
    attemptAt_ = countStart_ + static_cast<Micros>(backoff_) * dcf::kSlot;
  }
  frozen_ = false;
  attemptEvent_ = world_.at(attemptAt_, [this] { attempt(); });
}

void Radio::channelBecameBusy(Micros when) {
  if (state_ != State::kContending || frozen_) return;
  if (attemptAt_ == when) return;  // our back-off ends in this slot too: we send as well
  world_.cancel(attemptEvent_);
  attemptEvent_ = 0;
  if (immediate_) {
    // The medium was taken before our DIFS was over: we count a back-off now.
    immediate_ = false;
    backoff_ = air_->drawBackoff(address_, cw_);
  } else if (when > countStart_) {
    // Takes off whole slots already counted; a partly elapsed one is counted again later. If a
    // slot were 20 µs, start 1070 and busy at 1115 give 45 / 20 = 2 slots. As attemptAt_ is still
    // ahead, backoff_ cannot drop below zero.
    backoff_ -= static_cast<unsigned>((when - countStart_) / dcf::kSlot);
  }
  frozen_ = true;
}

void Radio::channelBecameIdle() {
  if (state_ == State::kContending && frozen_) scheduleAttempt();
  if (!beacons_.empty()) scheduleBeacon();
}

void Radio::attempt() {
  attemptEvent_ = 0;
  immediate_ = false;
  if (queue_.empty()) {
    // The post-back-off is over with nothing to send.
    state_ = State::kIdle;
    backoff_ = 0;
    return;
  }
  if (beaconTransmission_ != 0) {
    // Our own beacon took the medium in this very microsecond.
    backoff_ = 0;
    // channelBecameIdle() schedules the frame again once the beacon is over.
    frozen_ = true;
    return;
  }
  if (useRts(queue_.front())) {
    Pending& head = queue_.front();
    Rate rate = ackRateFor(head.rate);
    // An RTS reserves the rest of the exchange: CTS, data and ACK, each preceded by SIFS. The data
    // time counts the FCS.
    Micros rest = dcf::kSifs + ctsTime(rate) + dcf::kSifs +
                  airTime(head.mpdu.size() + dot11::kFcsLength, head.rate) + dcf::kSifs +
                  ackTime(ackRateFor(head.rate));
    auto rts =
        dot11::serialize(dot11::makeRts(*dot11::readAddress(head.mpdu, dot11::header::kAddress1),
                                        address_, static_cast<uint16_t>(rest)));
    state_ = State::kTransmitting;
    transmission_ = air_->transmit(*this, std::move(rts), rate);
    return;
  }
  sendHead();
}

// Strictly above the threshold, FCS included: with a threshold of 500, 496 bytes go directly and
// 497 need an RTS.
bool Radio::useRts(const Pending& p) const {
  return p.expectsAck && p.mpdu.size() + dot11::kFcsLength > rtsThreshold_;
}

// Called by attempt() or, after a CTS, by the SIFS timer. Retry flag and Duration go into the copy
// alone. Duration covers SIFS and the ACK, or is 0 when no ACK is due.
void Radio::sendHead() {
  dataEvent_ = 0;
  Pending& head = queue_.front();
  std::vector<uint8_t> bytes = copyForAir(head.mpdu);
  if (head.retries > 0) bytes[dot11::header::kFrameControl + 1] |= dot11::fc_flag::kRetry;
  putDuration(bytes, head.expectsAck ? dcf::kSifs + ackTime(ackRateFor(head.rate)) : 0);
  state_ = State::kTransmitting;
  transmission_ = air_->transmit(*this, std::move(bytes), head.rate);
}

void Radio::transmissionEnded(uint64_t transmission) {
  if (transmission == beaconTransmission_ && transmission != 0) {
    beaconTransmission_ = 0;
    Pending done = std::move(beacons_.front());
    beacons_.pop_front();
    if (!beacons_.empty()) scheduleBeacon();
    if (done.done) done.done({TxStatus::kSent, 0});
    return;
  }
  if (state_ != State::kTransmitting || transmission != transmission_) return;  // an ACK of ours
  transmission_ = 0;
  const Pending& head = queue_.front();
  if (!head.expectsAck) {
    finishHead(TxStatus::kSent);
    return;
  }
  Rate responseRate = ackRateFor(head.rate);
  if (useRts(head) && !sentAfterCts_) {  // the RTS is out: its CTS is due
    state_ = State::kAwaitingCts;
    Micros timeout = dcf::kSifs + ctsTime(responseRate) + dcf::kSlot;
    ackTimeoutEvent_ = world_.after(timeout, [this] { ctsTimedOut(); });
    return;
  }
  // Reset so that a retry begins with an RTS again.
  sentAfterCts_ = false;
  state_ = State::kAwaitingAck;
  Micros timeout = dcf::kSifs + ackTime(responseRate) + dcf::kSlot;
  ackTimeoutEvent_ = world_.after(timeout, [this] { ackTimedOut(); });
}

void Radio::ctsTimedOut() {
  ackTimeoutEvent_ = 0;
  ++queue_.front().rtsFailures;
  retryHead();
}

void Radio::ackTimedOut() {
  ackTimeoutEvent_ = 0;
  retryHead();
}

void Radio::retryHead() {
  Pending& head = queue_.front();
  // The first attempt is not counted, so a frame is tried at most kRetryLimit + 1 times before
  // kNoAck. Missing CTS and missing ACK share this count.
  if (head.retries >= dcf::kRetryLimit) {
    finishHead(TxStatus::kNoAck);
    return;
  }
  ++head.retries;
  // The window stays a power of two less one: 31 would become 63, then 127, up to kCwMax.
  cw_ = std::min(2 * cw_ + 1, dcf::kCwMax);
  backoff_ = air_->drawBackoff(address_, cw_);
  immediate_ = false;
  beginContention(world_.now());
  if (!beacons_.empty()) scheduleBeacon();
}

// done runs last, with the queue and state already settled, so it may call send(); that frame then
// waits for the post-back-off.
void Radio::finishHead(TxStatus status) {
  Pending done = std::move(queue_.front());
  queue_.pop_front();
  postBackoff();
  if (!beacons_.empty()) scheduleBeacon();
  if (done.done) done.done({status, done.retries, done.rtsSuccesses, done.rtsFailures});
}

// Drawn after each finished queue head, delivered or not, even if the queue is empty; this keeps
// one station from sending its frames back to back.
void Radio::postBackoff() {
  cw_ = dcf::kCwMin;
  immediate_ = false;
  backoff_ = air_->drawBackoff(address_, cw_);
  beginContention(world_.now());
}

// ---- beacons ------------------------------------------------------------------------

void Radio::scheduleBeacon() {
  if (beaconEvent_ != 0) world_.cancel(beaconEvent_);
  beaconEvent_ = 0;
  // Nothing is lost by returning: channelBecameIdle(), retryHead() and finishHead() call again.
  if (beacons_.empty() || beaconTransmission_ != 0 || air_->senses(id_)) return;
  // Not in the middle of our own exchange: the ACK or CTS we wait for comes first.
  if (state_ == State::kTransmitting || state_ == State::kAwaitingAck ||
      state_ == State::kAwaitingCts || dataEvent_ != 0)
    return;
  Micros at = std::max(world_.now(), mediumIdleSince() + dcf::kPifs);
  beaconEvent_ = world_.at(at, [this] { beaconAttempt(); });
}

// channelBecameBusy() does not cancel this event, so the conditions are tested anew.
void Radio::beaconAttempt() {
  beaconEvent_ = 0;
  if (beacons_.empty() || mediumBusy()) return;  // the medium's turn to idle calls again
  if (state_ == State::kTransmitting || state_ == State::kAwaitingAck ||
      state_ == State::kAwaitingCts || dataEvent_ != 0)
    return;
  Pending& beacon = beacons_.front();
  std::vector<uint8_t> bytes = copyForAir(beacon.mpdu);
  putDuration(bytes, 0);
  beaconTransmission_ = air_->transmit(*this, std::move(bytes), beacon.rate);
}

// ---- receiving ----------------------------------------------------------------------

void Radio::respond(std::vector<uint8_t> mpdu, Rate rate) {
  // A response goes after SIFS without sensing the medium. Its transmission id is not kept, so
  // transmissionEnded() ignores its end.
  responseEvents_.push_back(world_.after(dcf::kSifs, [this, mpdu = std::move(mpdu), rate] {
    std::erase_if(responseEvents_, [this](World::EventId id) { return !world_.pending(id); });
    air_->transmit(*this, copyForAir(mpdu), rate);
  }));
}

void Radio::receive(const RxFrame& frame) {
  const auto& fc = frame.frameControl;
  const auto& a1 = frame.address1;
  if (fc && a1 && *a1 != address_) {
    // Virtual carrier sense: the exchange this frame belongs to goes on.
    Micros until = frame.end + durationOf(frame.bytes);
    // Frames can only extend the NAV: one ending at 5000 with Duration 300 sets 5300, and a later,
    // shorter claim leaves that.
    navUntil_ = std::max(navUntil_, until);
  }
  if (fc && a1 && *a1 == address_) {
    if (fc->is(dot11::FrameType::kControl, dot11::ctrl::kAck)) {
      if (state_ == State::kAwaitingAck) {
        world_.cancel(ackTimeoutEvent_);
        ackTimeoutEvent_ = 0;
        finishHead(TxStatus::kAcknowledged);
      }
    } else if (fc->is(dot11::FrameType::kControl, dot11::ctrl::kCts)) {
      if (state_ == State::kAwaitingCts) {
        world_.cancel(ackTimeoutEvent_);
        ackTimeoutEvent_ = 0;
        ++queue_.front().rtsSuccesses;
        // Set already during the SIFS wait, which keeps beacons out and lets a second CTS pass
        // unnoticed.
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
        // What is left after our SIFS and CTS, held at 0 when the RTS claims less than that. With
        // rest 1000 and taken 300 the CTS carries 700.
        auto duration = static_cast<uint16_t>(rest > taken ? rest - taken : 0);
        respond(dot11::serialize(dot11::makeCts(transmitter, duration)), rate);
      }
    } else if (expectsAck(frame.bytes)) {
      dot11::MacAddress transmitter = *dot11::readAddress(frame.bytes, dot11::header::kAddress2);
      respond(dot11::serialize(dot11::makeAck(transmitter)), ackRateFor(frame.rate));
    }
  }
  // Comes after the NAV and the responses, which do not depend on the filter.
  if (addressFilter_ && a1 && !dot11::isGroup(*a1) && *a1 != address_) return;
  if (listener_ != nullptr) listener_->frameReceived(frame);
}

// ---- stopping -------------------------------------------------------------------------

std::deque<Radio::Pending> Radio::stopEverything() {
  // Resets the radio and hands back unfinished frames, data before beacons, for completeAborted()
  // to report once the caller has made its change. Clearing both transmission ids makes a late
  // transmissionEnded() match nothing.
  if (air_ != nullptr) air_->cutOff(id_);
  cancelTimers();
  ++epoch_;
  state_ = State::kIdle;
  frozen_ = false;
  immediate_ = false;
  sentAfterCts_ = false;
  backoff_ = 0;
  cw_ = dcf::kCwMin;
  transmission_ = 0;
  beaconTransmission_ = 0;
  navUntil_ = 0;
  std::deque<Pending> aborted = std::exchange(queue_, {});
  for (Pending& b : beacons_) aborted.push_back(std::move(b));
  beacons_.clear();
  return aborted;
}

void Radio::completeAborted(std::deque<Pending> aborted) {
  // Works on its own deque, so callbacks may queue new frames meanwhile.
  for (Pending& p : aborted) {
    if (p.done) p.done({TxStatus::kAborted, p.retries, p.rtsSuccesses, p.rtsFailures});
  }
}

void Radio::cancelTimers() {
  if (attemptEvent_ != 0) world_.cancel(attemptEvent_);
  if (ackTimeoutEvent_ != 0) world_.cancel(ackTimeoutEvent_);
  if (dataEvent_ != 0) world_.cancel(dataEvent_);
  if (beaconEvent_ != 0) world_.cancel(beaconEvent_);
  for (World::EventId id : responseEvents_) world_.cancel(id);
  attemptEvent_ = 0;
  ackTimeoutEvent_ = 0;
  dataEvent_ = 0;
  beaconEvent_ = 0;
  responseEvents_.clear();
}

// The timers go before air_, which their handlers dereference. Queued frames are dropped without
// calling done, and send() returns false from now on.
void Radio::airGone() {
  cancelTimers();
  air_ = nullptr;
  queue_.clear();
  beacons_.clear();
  state_ = State::kIdle;
}

}  // namespace orvanwl
