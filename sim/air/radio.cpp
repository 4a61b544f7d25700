#include "sim/air/radio.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/air/air.h"

namespace orvanwl {

namespace {

int checkedChannel(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel) {
    throw std::out_of_range("channel " + std::to_string(channel) + " is not 1..14");
  }
  return channel;
}

bool expectsAck(std::span<const uint8_t> mpdu) {
  auto fc = dot11::peekFrameControl(mpdu);
  auto a1 = dot11::peekAddress1(mpdu);
  return fc && a1 && !dot11::isGroup(*a1) &&
         (fc->type == dot11::FrameType::kManagement || fc->type == dot11::FrameType::kData) &&
         mpdu.size() >= dot11::headerLength(*fc);
}

}  // namespace

Radio::Radio(Air& air, const dot11::MacAddress& address, int channel)
    : air_(&air), world_(air.world()), address_(address), channel_(checkedChannel(channel)) {
  id_ = air.attach(this);
}

Radio::~Radio() {
  cancelTimers();
  if (air_ != nullptr) air_->detach(id_);
}

void Radio::tune(int channel) {
  checkedChannel(channel);
  if (channel == channel_) return;
  auto aborted = stopEverything();
  channel_ = channel;
  completeAborted(std::move(aborted));
}

void Radio::setPowered(bool on) {
  if (on == powered_) return;
  if (on) {
    powered_ = true;
    ++epoch_;
    return;
  }
  auto aborted = stopEverything();
  powered_ = false;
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

bool Radio::send(std::vector<uint8_t> mpdu, Rate rate, TxDone done) {
  if (mpdu.size() < dot11::header::kShortControlLength ||
      mpdu.size() + dot11::kFcsLength > dot11::kMaxMpduLength) {
    throw std::invalid_argument("radio send: an MPDU has 10 to 2342 bytes, got " +
                                std::to_string(mpdu.size()));
  }
  if (rate != Rate::k1Mbps && rate != Rate::k2Mbps) {
    throw std::invalid_argument("radio send: rate is 1 or 2 Mbit/s");
  }
  if (air_ == nullptr || !powered_) return false;
  bool ack = expectsAck(mpdu);
  queue_.push_back({std::move(mpdu), rate, std::move(done), ack});
  if (state_ == State::kIdle) {
    cw_ = dcf::kCwMin;
    backoff_ = air_->drawBackoff(address_, cw_);
    beginContention(world_.now());
  }
  return true;
}

size_t Radio::withdraw(const std::function<bool(std::span<const uint8_t> mpdu)>& match) {
  if (queue_.empty()) return 0;
  // The head has been on the air once it was attempted: only its first
  // back-off may still be given up.
  bool headUntouched = state_ == State::kContending && queue_.front().retries == 0;
  auto from = headUntouched ? queue_.begin() : std::next(queue_.begin());
  size_t before = queue_.size();
  queue_.erase(std::remove_if(from, queue_.end(), [&](const Pending& p) { return match(p.mpdu); }),
               queue_.end());
  if (queue_.empty()) {
    // The head went and nothing follows: its back-off is given up.
    if (attemptEvent_ != 0) world_.cancel(attemptEvent_);
    attemptEvent_ = 0;
    state_ = State::kIdle;
    frozen_ = false;
  }
  return before - queue_.size();
}

bool Radio::channelBusy() const { return air_ != nullptr && air_->channelBusy(channel_); }

// ---- contention -------------------------------------------------------------------

void Radio::beginContention(Micros readyAt) {
  state_ = State::kContending;
  readyAt_ = readyAt;
  frozen_ = true;
  if (!air_->channelBusy(channel_)) scheduleAttempt();
}

void Radio::scheduleAttempt() {
  // Slots are counted on one grid per idle period: DIFS after the channel
  // became idle, then every slot. Senders whose back-offs end in the same
  // slot start in the same microsecond.
  Micros first = air_->idleSince(channel_) + dcf::kDifs;
  Micros from = std::max({readyAt_, world_.now(), first});
  countStart_ = first + (from - first + dcf::kSlot - 1) / dcf::kSlot * dcf::kSlot;
  attemptAt_ = countStart_ + static_cast<Micros>(backoff_) * dcf::kSlot;
  frozen_ = false;
  attemptEvent_ = world_.at(attemptAt_, [this] { attempt(); });
}

void Radio::channelBecameBusy(Micros when) {
  if (state_ != State::kContending || frozen_) return;
  if (attemptAt_ == when) return;  // our back-off ends in this slot too: we send as well
  world_.cancel(attemptEvent_);
  attemptEvent_ = 0;
  if (when > countStart_) backoff_ -= static_cast<unsigned>((when - countStart_) / dcf::kSlot);
  frozen_ = true;
}

void Radio::channelBecameIdle() {
  if (state_ == State::kContending && frozen_) scheduleAttempt();
}

void Radio::attempt() {
  attemptEvent_ = 0;
  Pending& head = queue_.front();
  std::vector<uint8_t> bytes = head.mpdu;
  if (head.retries > 0) bytes[dot11::header::kFrameControl + 1] |= dot11::fc_flag::kRetry;
  state_ = State::kTransmitting;
  transmission_ = air_->transmit(*this, std::move(bytes), head.rate);
}

void Radio::transmissionEnded(uint64_t transmission) {
  if (state_ != State::kTransmitting || transmission != transmission_) return;  // an ACK of ours
  transmission_ = 0;
  const Pending& head = queue_.front();
  if (!head.expectsAck) {
    finishHead(TxStatus::kSent);
    return;
  }
  state_ = State::kAwaitingAck;
  Micros timeout = dcf::kSifs + ackTime(ackRateFor(head.rate)) + dcf::kSlot;
  ackTimeoutEvent_ = world_.after(timeout, [this] { ackTimedOut(); });
}

void Radio::ackTimedOut() {
  ackTimeoutEvent_ = 0;
  Pending& head = queue_.front();
  if (head.retries >= dcf::kRetryLimit) {
    finishHead(TxStatus::kNoAck);
    return;
  }
  ++head.retries;
  cw_ = std::min(2 * cw_ + 1, dcf::kCwMax);
  backoff_ = air_->drawBackoff(address_, cw_);
  beginContention(world_.now());
}

void Radio::finishHead(TxStatus status) {
  Pending done = std::move(queue_.front());
  queue_.pop_front();
  state_ = State::kIdle;
  cw_ = dcf::kCwMin;
  if (!queue_.empty()) {
    backoff_ = air_->drawBackoff(address_, cw_);
    beginContention(world_.now());
  }
  if (done.done) done.done({status, done.retries});
}

// ---- receiving ----------------------------------------------------------------------

void Radio::receive(const RxFrame& frame) {
  auto fc = dot11::peekFrameControl(frame.bytes);
  auto a1 = dot11::peekAddress1(frame.bytes);
  if (fc && a1 && *a1 == address_) {
    if (fc->is(dot11::FrameType::kControl, dot11::ctrl::kAck)) {
      if (state_ == State::kAwaitingAck) {
        world_.cancel(ackTimeoutEvent_);
        ackTimeoutEvent_ = 0;
        finishHead(TxStatus::kAcknowledged);
      }
    } else if (expectsAck(frame.bytes)) {
      dot11::MacAddress transmitter = *dot11::readAddress(frame.bytes, dot11::header::kAddress2);
      Rate rate = ackRateFor(frame.rate);
      ackEvents_.push_back(world_.after(dcf::kSifs, [this, transmitter, rate] {
        std::erase_if(ackEvents_, [this](World::EventId id) { return !world_.pending(id); });
        air_->transmit(*this, dot11::serialize(dot11::makeAck(transmitter)), rate);
      }));
    }
  }
  if (addressFilter_ && a1 && !dot11::isGroup(*a1) && *a1 != address_) return;
  if (listener_ != nullptr) listener_->frameReceived(frame);
}

// ---- stopping -------------------------------------------------------------------------

std::deque<Radio::Pending> Radio::stopEverything() {
  if (air_ != nullptr) air_->cutOff(id_);
  cancelTimers();
  ++epoch_;
  state_ = State::kIdle;
  frozen_ = false;
  cw_ = dcf::kCwMin;
  transmission_ = 0;
  return std::exchange(queue_, {});
}

void Radio::completeAborted(std::deque<Pending> aborted) {
  for (Pending& p : aborted) {
    if (p.done) p.done({TxStatus::kAborted, p.retries});
  }
}

void Radio::cancelTimers() {
  if (attemptEvent_ != 0) world_.cancel(attemptEvent_);
  if (ackTimeoutEvent_ != 0) world_.cancel(ackTimeoutEvent_);
  for (World::EventId id : ackEvents_) world_.cancel(id);
  attemptEvent_ = 0;
  ackTimeoutEvent_ = 0;
  ackEvents_.clear();
}

void Radio::airGone() {
  cancelTimers();
  air_ = nullptr;
  queue_.clear();
  state_ = State::kIdle;
}

}  // namespace orvanwl
