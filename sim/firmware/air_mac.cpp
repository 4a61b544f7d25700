#include "sim/firmware/air_mac.h"

#include <algorithm>

#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/requests.h"

namespace orvanwl::fw {
namespace {

using airmac::tu;
namespace mgmt = dot11::mgmt;

constexpr Rate kDataRate = Rate::k2Mbps;
constexpr Rate kManagementRate = Rate::k1Mbps;
// 1 and 2 Mbit/s, both basic: what a BSS announces when its request named no rates.
const std::vector<uint8_t> kDefaultRates = {0x82, 0x84};

bool validChannel(int channel) { return channel >= kFirstChannel && channel <= kLastChannel; }

uint8_t txStatus(TxStatus status) {
  switch (status) {
    case TxStatus::kAcknowledged:
    case TxStatus::kSent:
      return evt::kTxSent;
    case TxStatus::kNoAck:
      return evt::kTxNoAck;
    case TxStatus::kAborted:
      return airmac::kTxAborted;
  }
  return evt::kTxNoAck;
}

void putWord(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

void putLong(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

uint8_t signedByte(int value) { return uint8_t(int8_t(std::clamp(value, -128, 127))); }

}  // namespace

AirMac::AirMac(Air& air, AirMacConfig config)
    : air_(air),
      config_(config),
      radio_(air, MacAddress{}, config.channel),
      timers_(air.world()),
      opAlarm_(air.world()),
      beaconAlarm_(air.world()),
      ibssBeaconAlarm_(air.world()),
      watchAlarm_(air.world()) {
  radio_.setPowered(false);  // until the firmware runs
  radio_.setListener(this);
  radio_.setAddressFilter(true);
  air_.addObserver(this);
}

AirMac::~AirMac() {
  air_.removeObserver(this);
  radio_.setListener(nullptr);
}

// ---- start and stop ----------------------------------------------------------------------------

void AirMac::start(MacHost& host) {
  stop();
  host_ = &host;
  startedAt_ = world().now();
  tsfOffset_ = 0;
  sequence_ = 0;
  role_ = Role::None;
  bss_.reset();
  authenticated_ = associated_ = false;
  associationId_ = 0;
  lastSequence_.clear();
  apAuthenticated_.clear();
  apAssociated_.clear();
  resetStatistics();
  radio_.setAddress(host.stationAddress());
  radio_.setBasicRates({Rate::k1Mbps, Rate::k2Mbps});
  radio_.tune(config_.channel);
  radio_.setPowered(true);
}

void AirMac::stop() {
  ++epoch_;  // every callback still on its way is now stale
  host_ = nullptr;
  timers_.cancelAll();
  opAlarm_.cancel();
  beaconAlarm_.cancel();
  ibssBeaconAlarm_.cancel();
  watchAlarm_.cancel();
  radio_.setPowered(false);
  queue_.clear();
  busy_ = false;
  setOperation(Operation::None);
  ++opToken_;
  offChannel_ = false;
}

MacAddress AirMac::bssid() const { return bss_ ? bss_->bssid : MacAddress{}; }

uint64_t AirMac::tsf() const {
  return uint64_t(int64_t(air_.world().now() - startedAt_) + tsfOffset_);
}

void AirMac::tune(uint8_t channel) {
  if (radio_.channel() != channel) radio_.tune(channel);
}

// ---- requests, one at a time
// ----------------------------------------------------------------------

void AirMac::management(const ManagementRequest& request) {
  if (!running()) return;
  if (auto* d = std::get_if<DeauthenticateRequest>(&request.body)) {
    deauthenticate(*d);
    return;
  }
  queue_.push_back(request);
  startNext();
}

void AirMac::startNext() {
  if (!running() || busy_ || queue_.empty()) return;
  ManagementRequest request = std::move(queue_.front());
  queue_.pop_front();
  busy_ = true;
  ++opToken_;
  const ManagementBody& body = request.body;
  if (auto* s = std::get_if<ScanRequest>(&body)) {
    beginScan(*s);
  } else if (auto* j = std::get_if<JoinRequest>(&body)) {
    beginJoin(*j);
  } else if (auto* a = std::get_if<AuthenticateRequest>(&body)) {
    beginAuthenticate(*a);
  } else if (auto* as = std::get_if<AssociateRequest>(&body)) {
    beginAssociate(*as);
  } else if (auto* st = std::get_if<StartRequest>(&body)) {
    beginStart(*st);
  } else if (std::holds_alternative<ResyncRequest>(body)) {
    beginResync();
  } else {
    timers_.after(airmac::kConfirmDelay, guarded([this] {
                    host_->postEvent(event::siteConfirm(evt::kResultSuccess, siteReport()));
                    finish();
                  }));
  }
}

void AirMac::finish() {
  busy_ = false;
  setOperation(Operation::None);
  ++opToken_;
  opAlarm_.cancel();
  timers_.after(0, [this] { startNext(); });
}

bool AirMac::current(uint64_t epoch, uint64_t token) const {
  return epoch == epoch_ && token == opToken_;
}

std::function<void()> AirMac::guarded(std::function<void()> action) {
  return [this, epoch = epoch_, token = opToken_, action = std::move(action)] {
    if (current(epoch, token)) action();
  };
}

std::function<void(const orvanwl::TxResult&)> AirMac::unlessAcknowledged(
    std::function<void()> action) {
  return [run = guarded(std::move(action))](const orvanwl::TxResult& r) {
    if (r.status != TxStatus::kAcknowledged) run();
  };
}

void AirMac::confirmLater(EventBlock block) {
  timers_.after(airmac::kConfirmDelay, guarded([this, block = std::move(block)] {
                  host_->postEvent(block);
                  finish();
                }));
}

// ---- scan
// ------------------------------------------------------------------------------------------

void AirMac::beginScan(const ScanRequest& request) {
  setOperation(Operation::Scan);
  std::vector<uint8_t> domain = host_->mibValue(mib::kRegDomain);
  airmac::ChannelRange range = airmac::channelsOf(domain.empty() ? 0 : domain[0]);
  scan_ = ScanState{};
  for (unsigned c = range.first; c <= range.last; ++c) scan_.channels.push_back(uint8_t(c));
  uint16_t minTu = request.minChannelTime ? request.minChannelTime : request.maxChannelTime;
  if (minTu == 0) minTu = airmac::kDefaultChannelTime;
  uint16_t maxTu = std::max(request.maxChannelTime, minTu);
  scan_.minTime = tu(minTu);
  scan_.maxTime = tu(maxTu);
  scan_.ssid = request.ssid;
  offChannel_ = true;
  watchAlarm_.cancel();  // the beacon watch rests while the radio is away
  ibssBeaconAlarm_.cancel();
  scanChannel();
}

void AirMac::scanChannel() {
  if (scan_.index >= scan_.channels.size()) {
    endScan();
    return;
  }
  tune(scan_.channels[scan_.index]);
  scan_.heardOnChannel = false;
  scan_.extended = false;
  const std::vector<uint8_t>& rates = bss_ && !bss_->rates.empty() ? bss_->rates : kDefaultRates;
  // The dwell time counts from the end of the probe request.
  auto listen = guarded([this] { opAlarm_.set(scan_.minTime, guarded([this] { endDwell(); })); });
  bool queued = sendManagement(mgmt::kProbeRequest, dot11::kBroadcast, dot11::kBroadcast,
                               air::probeRequestBody(scan_.ssid, rates),
                               [listen](const orvanwl::TxResult&) { listen(); });
  if (!queued) listen();
}

void AirMac::endDwell() {
  if (scan_.heardOnChannel && !scan_.extended && scan_.maxTime > scan_.minTime) {
    scan_.extended = true;
    opAlarm_.set(scan_.maxTime - scan_.minTime, guarded([this] { endDwell(); }));
    return;
  }
  ++scan_.index;
  scanChannel();
}

void AirMac::recordScan(const air::HeardBss& heard, const orvanwl::RxFrame& rx) {
  if (scan_.ssid.length != 0 && !air::sameSsid(scan_.ssid, heard.bss.ssid)) return;
  if (!scan_.reported.insert(heard.bss.bssid).second) return;
  host_->postEvent(event::scanConfirm(air::describe(heard, rx.signalDbm)));
}

void AirMac::endScan() {
  offChannel_ = false;
  if (bss_) {
    tune(bss_->channel);
    if (associated_) armBeaconWatch(tu(bss_->beaconPeriod) * 3 / 2);
  }
  host_->postEvent(event::scanComplete());
  finish();
}

// ---- join
// ------------------------------------------------------------------------------------------

void AirMac::beginJoin(const JoinRequest& request) {
  air::BssParameters target = air::fromDescription(request.description);
  if (!validChannel(target.channel)) {
    confirmLater(event::joinConfirm(evt::kResultFailure));
    return;
  }
  setOperation(Operation::Join);
  leaveBss();
  if (target.beaconPeriod == 0) target.beaconPeriod = airmac::kDefaultBeaconPeriod;
  target_ = target;
  tune(target.channel);
  uint32_t periods = request.timeout ? request.timeout : airmac::kDefaultJoinTimeout;
  opAlarm_.set(tu(periods * target.beaconPeriod), guarded([this] {
                 host_->postEvent(event::joinConfirm(evt::kResultTimeout));
                 finish();
               }));
}

void AirMac::completeJoin(const air::HeardBss& heard, const orvanwl::RxFrame& rx) {
  air::BssParameters bss = heard.bss;  // as the BSS announces itself now
  if (bss.beaconPeriod == 0) bss.beaconPeriod = airmac::kDefaultBeaconPeriod;
  bss_ = bss;
  role_ = (bss.capability & dot11::capability::kEss) ? Role::Station : Role::Independent;
  resetStatistics();
  useBasicRates(bss.rates);
  tsfOffset_ += int64_t(heard.timestamp - tsf());
  beaconHeard(heard, rx);
  if (role_ == Role::Independent) scheduleBeaconInstant();
  host_->postEvent(event::joinConfirm(evt::kResultSuccess));
  finish();
}

// ---- authenticate and associate
// ----------------------------------------------------------------------

void AirMac::beginAuthenticate(const AuthenticateRequest& request) {
  setOperation(Operation::Authenticate);
  peer_ = request.peer;
  authAlgorithm_ = request.algorithm;
  authenticated_ = associated_ = false;
  watchAlarm_.cancel();
  sendManagement(mgmt::kAuthentication, peer_, peer_,
                 air::authenticationBody(request.algorithm, 1, dot11::kStatusSuccess),
                 unlessAcknowledged([this] { endAuthenticate(evt::kResultFailure); }));
  uint16_t timeout = request.timeout ? request.timeout : airmac::kDefaultFailureTimeout;
  opAlarm_.set(tu(timeout), guarded([this] { endAuthenticate(evt::kResultTimeout); }));
}

void AirMac::endAuthenticate(uint16_t result) {
  authenticated_ = result == evt::kResultSuccess;
  host_->postEvent(event::authenticateConfirm(result, peer_, authAlgorithm_));
  finish();
}

void AirMac::beginAssociate(const AssociateRequest& request) {
  setOperation(Operation::Associate);
  peer_ = request.peer;
  associated_ = false;
  watchAlarm_.cancel();
  SsidElement ssid = bss_ ? bss_->ssid : SsidElement{};
  const std::vector<uint8_t>& rates = bss_ && !bss_->rates.empty() ? bss_->rates : kDefaultRates;
  sendManagement(
      mgmt::kAssociationRequest, peer_, peer_,
      air::associationRequestBody(request.capability, request.listenInterval, ssid, rates),
      unlessAcknowledged([this] { endAssociate(evt::kResultFailure); }));
  uint16_t timeout = request.timeout ? request.timeout : airmac::kDefaultFailureTimeout;
  opAlarm_.set(tu(timeout), guarded([this] { endAssociate(evt::kResultTimeout); }));
}

void AirMac::endAssociate(uint16_t result, uint16_t associationId) {
  if (result == evt::kResultSuccess) {
    associated_ = true;
    associationId_ = associationId;
    if (!bss_ || bss_->bssid != peer_) {
      // Associated without a join: the BSS is the peer's, on this channel.
      air::BssParameters bss;
      bss.bssid = peer_;
      bss.channel = uint8_t(radio_.channel());
      bss.beaconPeriod = airmac::kDefaultBeaconPeriod;
      bss.capability = dot11::capability::kEss;
      bss_ = bss;
    }
    role_ = Role::Station;
    beaconsMissedInRow_ = 0;
    armBeaconWatch(tu(bss_->beaconPeriod) * 3 / 2);
  }
  host_->postEvent(event::associateConfirm(result, associationId));
  finish();
}

void AirMac::deauthenticate(const DeauthenticateRequest& request) {
  bool ap = role_ == Role::AccessPoint;
  sendManagement(mgmt::kDeauthentication, request.peer, ap ? own() : request.peer,
                 air::reasonBody(request.reason));
  if (ap) {
    if (dot11::isGroup(request.peer)) {
      for (const auto& [station, aid] : apAssociated_) host_->bssIndex().remove(station);
      apAssociated_.clear();
      apAuthenticated_.clear();
    } else {
      apForget(request.peer);
    }
    return;
  }
  if (bss_ && request.peer == bss_->bssid) {
    authenticated_ = associated_ = false;
    watchAlarm_.cancel();
  }
}

// ---- start and resync
// -----------------------------------------------------------------------------------

void AirMac::beginStart(const StartRequest& request) {
  if (!validChannel(request.channel)) {
    confirmLater(event::startConfirm(evt::kResultFailure));
    return;
  }
  leaveBss();
  bool accessPoint = request.bssType == req::kBssInfrastructure;
  air::BssParameters bss;
  bss.bssid = own();
  bss.ssid = request.ssid;
  bss.ssid.id = dot11::element::kSsid;
  bss.channel = request.channel;
  bss.beaconPeriod = request.beaconPeriod ? request.beaconPeriod : airmac::kDefaultBeaconPeriod;
  bss.dtimPeriod = uint8_t(std::clamp<uint16_t>(request.dtimPeriod, 1, 255));
  bss.capability = accessPoint ? dot11::capability::kEss : dot11::capability::kIbss;
  bss.atimWindow = accessPoint ? 0 : request.atimWindow;
  bss.rates = air::ratesOf(request.rates);
  if (bss.rates.empty()) bss.rates = kDefaultRates;
  bss_ = bss;
  role_ = accessPoint ? Role::AccessPoint : Role::Independent;
  if (accessPoint) tsfOffset_ = 0;  // an access point's TSF is its own clock
  resetStatistics();
  useBasicRates(bss.rates);
  tune(bss.channel);
  scheduleBeaconInstant();
  confirmLater(event::startConfirm(evt::kResultSuccess));
}

void AirMac::beginResync() {
  setOperation(Operation::Resync);
  if (bss_ && (role_ == Role::Station || role_ == Role::Independent)) {
    tune(bss_->channel);
    opAlarm_.set(tu(airmac::kResyncBeaconPeriods * bss_->beaconPeriod),
                 guarded([this] { endResync(); }));
    return;
  }
  opAlarm_.set(airmac::kConfirmDelay, guarded([this] { endResync(); }));
}

void AirMac::endResync() {
  beaconsMissedInRow_ = 0;
  if (associated_ && bss_) armBeaconWatch(tu(bss_->beaconPeriod) * 3 / 2);
  host_->postEvent(event::resyncConfirm());
  finish();
}

// ---- the BSS
// ----------------------------------------------------------------------------------------------

void AirMac::leaveBss() {
  beaconAlarm_.cancel();
  ibssBeaconAlarm_.cancel();
  watchAlarm_.cancel();
  if (role_ == Role::AccessPoint) host_->bssIndex().clear();
  apAuthenticated_.clear();
  apAssociated_.clear();
  role_ = Role::None;
  bss_.reset();
  authenticated_ = associated_ = false;
  associationId_ = 0;
  beaconsMissedInRow_ = 0;
  beaconHeardThisPeriod_ = false;
  lastBeaconOurs_ = false;
}

void AirMac::resetStatistics() { stats_ = SiteStatistics{}; }

void AirMac::useBasicRates(std::span<const uint8_t> rates) {
  std::vector<Rate> basic;
  for (uint8_t r : rates) {
    if (!(r & dot11::rate_code::kBasic)) continue;
    uint8_t value = r & uint8_t(~dot11::rate_code::kBasic);
    if (value == dot11::rate_code::k1Mbps) basic.push_back(Rate::k1Mbps);
    if (value == dot11::rate_code::k2Mbps) basic.push_back(Rate::k2Mbps);
  }
  radio_.setBasicRates(basic);
}

void AirMac::scheduleBeaconInstant() {
  if (!bss_) return;
  Micros period = tu(bss_->beaconPeriod);
  beaconAlarm_.set(period - tsf() % period, [this] { beaconInstant(); });
}

void AirMac::beaconInstant() {
  scheduleBeaconInstant();
  if (offChannel_ || !bss_) return;
  if (role_ == Role::AccessPoint) {
    sendBeacon(false, dot11::kBroadcast);
  } else if (role_ == Role::Independent) {
    // Every member contends for the beacon after a random delay; whoever hears another's
    // beacon first keeps quiet.
    beaconHeardThisPeriod_ = false;
    Micros delay =
        world().stream("beacon-contention", dot11::asNumber(own())).upTo(2 * dcf::kCwMin) *
        dcf::kSlot;
    Micros giveUp = world().now() + tu(bss_->beaconPeriod) / 2;
    ibssBeaconAlarm_.set(delay, [this, giveUp] { ibssBeaconDue(giveUp); });
  }
}

void AirMac::ibssBeaconDue(Micros giveUp) {
  if (beaconHeardThisPeriod_ || offChannel_ || world().now() >= giveUp) return;
  // A frame on the air now may be another member's beacon: hear it out first.
  if (radio_.channelBusy()) {
    ibssBeaconAlarm_.set(dcf::kSlot, [this, giveUp] { ibssBeaconDue(giveUp); });
    return;
  }
  sendBeacon(false, dot11::kBroadcast);
}

void AirMac::sendBeacon(bool probeResponse, const MacAddress& to) {
  if (!bss_) return;
  if (probeResponse) {
    sendManagement(mgmt::kProbeResponse, to, bss_->bssid, air::beaconBody(*bss_, tsf()));
    return;
  }
  if (role_ == Role::Independent) lastBeaconOurs_ = true;
  // A beacon has its own channel access, not a turn of the frames queued for the air.
  dot11::Frame frame = dot11::makeManagement(mgmt::kBeacon, to, own(), bss_->bssid,
                                             air::beaconBody(*bss_, tsf()), nextSequence());
  radio_.sendBeacon(dot11::serialize(frame), kManagementRate);
}

void AirMac::beaconHeard(const air::HeardBss& heard, const orvanwl::RxFrame& rx) {
  ++stats_.beaconsHeard;
  stats_.signalDbm = rx.signalDbm;
  stats_.noiseDbm = rx.noiseDbm;
  stats_.rate = uint8_t(rx.rate);
  if (role_ == Role::Independent) {
    beaconHeardThisPeriod_ = true;
    lastBeaconOurs_ = false;
    ibssBeaconAlarm_.cancel();
    // Another member's beacon won this period: ours, if still waiting for the channel, is
    // not sent.
    radio_.withdraw([](std::span<const uint8_t> mpdu) {
      auto fc = dot11::peekFrameControl(mpdu);
      return fc && fc->is(dot11::FrameType::kManagement, mgmt::kBeacon);
    });
    // A later TSF is adopted, counting the beacon's own time on the air.
    uint64_t timestamp = heard.timestamp + (rx.end - rx.start);
    if (timestamp > tsf()) {
      tsfOffset_ += int64_t(timestamp - tsf());
      scheduleBeaconInstant();
    }
  } else if (role_ == Role::Station) {
    beaconsMissedInRow_ = 0;
    if (associated_ && !offChannel_) armBeaconWatch(tu(bss_->beaconPeriod) * 3 / 2);
  }
  if (op_ == Operation::Resync) endResync();
}

bool AirMac::olderIndependentBss(const air::HeardBss& heard, const orvanwl::RxFrame& rx) const {
  if (!bss_ || role_ != Role::Independent || offChannel_ || !heard.bss.independent()) return false;
  if (heard.bss.bssid == bss_->bssid || !air::sameSsid(heard.bss.ssid, bss_->ssid)) return false;
  // The network whose timer is ahead started first; at equal timers the
  // lower BSSID counts as the older, so two networks never both stay.
  uint64_t theirs = heard.timestamp + (rx.end - rx.start);
  uint64_t ours = tsf();
  return theirs > ours || (theirs == ours && heard.bss.bssid < bss_->bssid);
}

void AirMac::mergeInto(const air::HeardBss& heard, const orvanwl::RxFrame& rx) {
  // The members of the younger network adopt the older one's BSSID and timer.
  bss_->bssid = heard.bss.bssid;
  bss_->beaconPeriod = heard.bss.beaconPeriod ? heard.bss.beaconPeriod : bss_->beaconPeriod;
  uint64_t timestamp = heard.timestamp + (rx.end - rx.start);
  tsfOffset_ += int64_t(timestamp - tsf());
  lastSequence_.clear();
  ++merges_;
  beaconHeard(heard, rx);
  scheduleBeaconInstant();
}

void AirMac::armBeaconWatch(Micros delay) {
  watchAlarm_.set(delay, [this] { beaconWatchExpired(); });
}

void AirMac::beaconWatchExpired() {
  ++stats_.beaconsMissed;
  if (++beaconsMissedInRow_ >= config_.beaconLossLimit) {
    lostAccessPoint(evt::kDisconnect);
    return;
  }
  armBeaconWatch(tu(bss_->beaconPeriod));
}

void AirMac::lostAccessPoint(uint8_t disconnectType) {
  associated_ = false;
  if (disconnectType != evt::kDisassociated) authenticated_ = false;
  beaconsMissedInRow_ = 0;
  watchAlarm_.cancel();
  host_->postEvent(event::disconnect(disconnectType));
}

// ---- frames out
// ----------------------------------------------------------------------------------------------

uint16_t AirMac::nextSequence() {
  uint16_t s = sequence_;
  sequence_ = uint16_t((sequence_ + 1) & 0x0FFF);
  return s;
}

bool AirMac::sendManagement(uint8_t subtype, const MacAddress& to, const MacAddress& bssid,
                            std::vector<uint8_t> body,
                            std::function<void(const orvanwl::TxResult&)> done) {
  dot11::Frame frame =
      dot11::makeManagement(subtype, to, own(), bssid, std::move(body), nextSequence());
  bool individual = !dot11::isGroup(to);
  useRtsThreshold();
  return radio_.send(
      dot11::serialize(frame), kManagementRate,
      [this, epoch = epoch_, individual, done = std::move(done)](const orvanwl::TxResult& r) {
        if (epoch != epoch_) return;
        countAckFailures(r, individual);
        if (done) done(r);
      });
}

void AirMac::countAckFailures(const orvanwl::TxResult& result, bool individual) {
  if (!individual) return;
  if (result.rtsSuccesses != 0) host_->countMib(mib::kRtsSuccesses, result.rtsSuccesses);
  if (result.rtsFailures != 0) host_->countMib(mib::kRtsFailures, result.rtsFailures);
  // Every attempt that failed lacked either its CTS or its ACK.
  uint32_t failed = result.retries + (result.status == TxStatus::kNoAck ? 1 : 0);
  uint32_t n = failed > result.rtsFailures ? failed - result.rtsFailures : 0;
  if (n == 0) return;
  stats_.ackFailures += n;
  host_->countMib(mib::kAckFailures, n);
}

void AirMac::useRtsThreshold() {
  std::vector<uint8_t> value = host_->mibValue(mib::kRtsThreshold);
  if (value.size() >= 2) radio_.setRtsThreshold(unsigned(value[0] | value[1] << 8));
}

void AirMac::transmit(TxFrame frame, TxDone done) {
  if (!running()) return;
  std::optional<dot11::Frame> data;
  if (bss_ && !offChannel_) {
    switch (role_) {
      case Role::AccessPoint:
        data = dot11::makeData(dot11::fc_flag::kFromDs, frame.destination, frame.source,
                               bss_->bssid, std::move(frame.body), nextSequence());
        break;
      case Role::Station:
        if (associated_)
          data = dot11::makeData(dot11::fc_flag::kToDs, frame.destination, own(), bss_->bssid,
                                 std::move(frame.body), nextSequence());
        break;
      case Role::Independent:
        data = dot11::makeData(0, frame.destination, own(), bss_->bssid, std::move(frame.body),
                               nextSequence());
        break;
      case Role::None:
        break;
    }
  }
  if (!data) {
    ++stats_.txFailures;
    done(TxResult{airmac::kTxNoNetwork, 0});
    return;
  }
  bool individual = !dot11::isGroup(frame.destination);
  auto finished = [this, epoch = epoch_, individual, done](const orvanwl::TxResult& r) {
    if (epoch != epoch_) return;
    countAckFailures(r, individual);
    uint8_t status = txStatus(r.status);
    ++(status == evt::kTxSent ? stats_.txFrames : stats_.txFailures);
    stats_.txRetries += r.retries;
    done(TxResult{status, uint8_t(std::min(r.retries, 255u))});
  };
  useRtsThreshold();
  if (!radio_.send(dot11::serialize(*data), kDataRate, finished))
    done(TxResult{airmac::kTxAborted, 0});
}

// ---- frames in
// ------------------------------------------------------------------------------------------------

void AirMac::frameOnAir(const AirFrame& frame) {
  if (!running() || !frame.corrupted || !radio_.powered() || frame.channel != radio_.channel() ||
      frame.sender == own())
    return;
  ++stats_.fcsErrors;
  host_->countMib(mib::kFcsErrors, 1);
}

void AirMac::frameReceived(const orvanwl::RxFrame& rx) {
  if (!running()) return;
  if (op_ == Operation::Scan) scan_.heardOnChannel = true;
  std::optional<dot11::Frame> frame = dot11::parse(rx.bytes);
  if (!frame || frame->fc.type == dot11::FrameType::kControl) return;
  if (duplicate(*frame)) {
    ++stats_.duplicates;
    host_->countMib(mib::kDuplicates, 1);
    return;
  }
  if (role_ == Role::AccessPoint && (frame->addr1 == own() || frame->addr3 == own())) {
    apHeard(frame->addr2);
    stats_.signalDbm = rx.signalDbm;
    stats_.noiseDbm = rx.noiseDbm;
    stats_.rate = uint8_t(rx.rate);
  }
  if (frame->fc.type == dot11::FrameType::kManagement)
    onManagement(*frame, rx);
  else
    onData(*frame, rx);
}

bool AirMac::duplicate(const dot11::Frame& frame) {
  if (frame.addr1 != own()) return false;
  uint16_t control = dot11::sequenceControl(frame.sequenceNumber, frame.fragmentNumber);
  auto [it, fresh] = lastSequence_.try_emplace(frame.addr2, control);
  bool repeated = !fresh && frame.fc.has(dot11::fc_flag::kRetry) && it->second == control;
  it->second = control;
  return repeated;
}

void AirMac::onManagement(const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  bool toUs = frame.addr1 == own();
  switch (frame.fc.subtype) {
    case mgmt::kBeacon:
    case mgmt::kProbeResponse: {
      bool beacon = frame.fc.subtype == mgmt::kBeacon;
      if (!beacon && !toUs) return;
      std::optional<air::HeardBss> heard = air::readBeacon(frame, uint8_t(rx.channel));
      if (!heard) return;
      if (op_ == Operation::Scan) recordScan(*heard, rx);
      if (!beacon) return;
      if (op_ == Operation::Join && heard->bss.bssid == target_.bssid) {
        completeJoin(*heard, rx);
      } else if (bss_ && role_ != Role::AccessPoint && heard->bss.bssid == bss_->bssid) {
        beaconHeard(*heard, rx);
      } else if (olderIndependentBss(*heard, rx)) {
        mergeInto(*heard, rx);
      }
      return;
    }
    case mgmt::kProbeRequest:
      if (role_ == Role::AccessPoint || (role_ == Role::Independent && lastBeaconOurs_))
        answerProbe(frame);
      return;
    case mgmt::kAuthentication: {
      if (!toUs) return;
      if (role_ == Role::AccessPoint) {
        if (frame.addr3 == own()) apAuthentication(frame);
        return;
      }
      auto sequence = dot11::readLe16(frame.body, dot11::body::kAuthSequence);
      auto status = dot11::readLe16(frame.body, dot11::body::kAuthStatus);
      if (op_ == Operation::Authenticate && frame.addr2 == peer_ && sequence == 2 && status)
        endAuthenticate(*status == dot11::kStatusSuccess ? evt::kResultSuccess
                                                         : evt::kResultRefused);
      return;
    }
    case mgmt::kAssociationRequest:
    case mgmt::kReassociationRequest:
      if (role_ == Role::AccessPoint && toUs && frame.addr3 == own()) apAssociation(frame, rx);
      return;
    case mgmt::kAssociationResponse:
    case mgmt::kReassociationResponse: {
      if (!toUs || op_ != Operation::Associate || frame.addr2 != peer_) return;
      auto status = dot11::readLe16(frame.body, dot11::body::kAssocResponseStatus);
      auto aid = dot11::readLe16(frame.body, dot11::body::kAssocResponseAid);
      if (!status || !aid) return;
      if (*status == dot11::kStatusSuccess)
        endAssociate(evt::kResultSuccess, uint16_t(*aid & ~airmac::kAidBits));
      else
        endAssociate(evt::kResultRefused);
      return;
    }
    case mgmt::kDeauthentication:
    case mgmt::kDisassociation: {
      if (!toUs && !dot11::isGroup(frame.addr1)) return;
      bool deauth = frame.fc.subtype == mgmt::kDeauthentication;
      if (role_ == Role::AccessPoint) {
        if (!toUs) return;
        if (deauth) {
          apForget(frame.addr2);
        } else if (apAssociated_.erase(frame.addr2)) {
          host_->bssIndex().remove(frame.addr2);
        }
        return;
      }
      if (op_ == Operation::Authenticate && frame.addr2 == peer_) {
        endAuthenticate(evt::kResultRefused);
      } else if (op_ == Operation::Associate && frame.addr2 == peer_) {
        if (deauth) authenticated_ = false;
        endAssociate(evt::kResultRefused);
      } else if (bss_ && role_ == Role::Station && frame.addr2 == bss_->bssid) {
        if (associated_) {
          lostAccessPoint(deauth ? evt::kDeauthenticated : evt::kDisassociated);
        } else if (deauth) {
          authenticated_ = false;
        }
      }
      return;
    }
    default:
      return;
  }
}

void AirMac::onData(const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  if (frame.fc.subtype != dot11::data::kData || !bss_) return;  // null frames carry nothing
  bool toDs = frame.fc.has(dot11::fc_flag::kToDs);
  bool fromDs = frame.fc.has(dot11::fc_flag::kFromDs);
  bool forUs = frame.addr1 == own() || dot11::isGroup(frame.addr1);
  switch (role_) {
    case Role::AccessPoint:
      if (!toDs || fromDs || frame.addr1 != own()) return;
      if (!apAssociated_.contains(frame.addr2)) {
        sendManagement(mgmt::kDeauthentication, frame.addr2, own(),
                       air::reasonBody(airmac::kReasonNotAssociated));
        return;
      }
      deliver(frame.addr3, frame.addr2, frame, rx);
      return;
    case Role::Station:
      if (!associated_ || toDs || !fromDs || frame.addr2 != bss_->bssid || !forUs) return;
      // A group frame of our own that the access point relayed back.
      if (dot11::isGroup(frame.addr1) && frame.addr3 == own()) return;
      deliver(frame.addr1, frame.addr3, frame, rx);
      return;
    case Role::Independent:
      if (toDs || fromDs || frame.addr3 != bss_->bssid || !forUs) return;
      deliver(frame.addr1, frame.addr2, frame, rx);
      return;
    case Role::None:
      return;
  }
}

void AirMac::deliver(const MacAddress& destination, const MacAddress& source,
                     const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  RxFrame up;
  up.destination = destination;
  up.source = source;
  up.body = frame.body;
  up.rxInfo = signedByte(rx.signalDbm);
  std::copy_n(rx.bytes.begin(), std::min(rx.bytes.size(), up.header.size()), up.header.begin());
  up.rate = uint8_t(rx.rate);
  up.signal = int8_t(signedByte(rx.signalDbm));
  up.channel = uint8_t(rx.channel);
  if (host_->deliverFrame(up)) ++stats_.rxFrames;
}

// ---- access point
// ----------------------------------------------------------------------------------------------

void AirMac::answerProbe(const dot11::Frame& frame) {
  if (!bss_ || offChannel_) return;
  if (!dot11::isGroup(frame.addr1) && frame.addr1 != own()) return;
  if (!dot11::isGroup(frame.addr3) && frame.addr3 != bss_->bssid) return;
  std::optional<SsidElement> ssid = air::requestedSsid(frame.body);
  if (ssid && ssid->length != 0 && !air::sameSsid(*ssid, bss_->ssid)) return;
  sendBeacon(true, frame.addr2);
}

void AirMac::apAuthentication(const dot11::Frame& frame) {
  auto algorithm = dot11::readLe16(frame.body, dot11::body::kAuthAlgorithm);
  auto sequence = dot11::readLe16(frame.body, dot11::body::kAuthSequence);
  if (!algorithm || sequence != 1) return;
  uint16_t status = *algorithm == dot11::kAuthOpenSystem ? dot11::kStatusSuccess
                                                         : airmac::kStatusUnsupportedAlgorithm;
  if (status == dot11::kStatusSuccess) apAuthenticated_.insert(frame.addr2);
  sendManagement(mgmt::kAuthentication, frame.addr2, own(),
                 air::authenticationBody(*algorithm, 2, status));
}

void AirMac::apAssociation(const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  const MacAddress& station = frame.addr2;
  bool again = frame.fc.subtype == mgmt::kReassociationRequest;
  if (!apAuthenticated_.contains(station)) {
    sendManagement(mgmt::kDeauthentication, station, own(),
                   air::reasonBody(airmac::kReasonNotAuthenticated));
    return;
  }
  size_t elementsAt =
      again ? dot11::body::kReassocRequestElements : dot11::body::kAssocRequestElements;
  auto capability = dot11::readLe16(frame.body, dot11::body::kAssocRequestCapability);
  if (!capability || frame.body.size() < elementsAt) return;
  std::optional<SsidElement> ssid =
      air::requestedSsid(std::span<const uint8_t>(frame.body).subspan(elementsAt));

  uint16_t status = dot11::kStatusSuccess;
  uint16_t aid = 0;
  if (!ssid || !air::sameSsid(*ssid, bss_->ssid)) {
    status = dot11::kStatusUnspecifiedFailure;
  } else if (auto it = apAssociated_.find(station); it != apAssociated_.end()) {
    aid = it->second;  // associating again keeps the id
  } else if (apAssociated_.size() >= config_.maxStations || (aid = apFreeAssociationId()) == 0) {
    status = airmac::kStatusTooManyStations;
  }
  if (status == dot11::kStatusSuccess) {
    BssIndex& index = host_->bssIndex();
    index.remove(station);
    BssNode node{station, aid, *capability, host_->cardClock(), uint8_t(rx.rate)};
    if (index.add(node) == 0) {
      apAssociated_.erase(station);
      status = airmac::kStatusTooManyStations;
    } else {
      apAssociated_[station] = aid;
    }
  }
  uint16_t field = status == dot11::kStatusSuccess ? uint16_t(aid | airmac::kAidBits) : 0;
  sendManagement(again ? mgmt::kReassociationResponse : mgmt::kAssociationResponse, station, own(),
                 air::associationResponseBody(bss_->capability, status, field, bss_->rates));
}

void AirMac::apForget(const MacAddress& station) {
  apAuthenticated_.erase(station);
  if (apAssociated_.erase(station)) host_->bssIndex().remove(station);
}

void AirMac::apHeard(const MacAddress& station) {
  if (apAssociated_.contains(station)) host_->bssIndex().setLastHeard(station, host_->cardClock());
}

uint16_t AirMac::apFreeAssociationId() const {
  for (uint16_t aid = 1; aid <= airmac::kMaxAid; ++aid) {
    bool used = std::any_of(apAssociated_.begin(), apAssociated_.end(),
                            [aid](const auto& entry) { return entry.second == aid; });
    if (!used) return aid;
  }
  return 0;
}

// ---- site report
// ------------------------------------------------------------------------------------------------

std::vector<uint8_t> AirMac::siteReport() const {
  namespace site = airmac::site;
  std::vector<uint8_t> r(site::kLength);
  if (bss_) std::copy(bss_->bssid.begin(), bss_->bssid.end(), r.begin() + site::kBssid);
  r[site::kChannel] = uint8_t(radio_.channel());
  switch (role_) {
    case Role::None:
      r[site::kRole] = site::kRoleNone;
      break;
    case Role::Station:
      r[site::kRole] = site::kRoleStation;
      break;
    case Role::Independent:
      r[site::kRole] = site::kRoleIndependent;
      break;
    case Role::AccessPoint:
      r[site::kRole] = site::kRoleAccessPoint;
      break;
  }
  uint8_t state = 0;
  if (bss_ && role_ != Role::None) state |= site::kStateSynchronised;
  if (authenticated_) state |= site::kStateAuthenticated;
  if (associated_) state |= site::kStateAssociated;
  if (offChannel_) state |= site::kStateScanning;
  r[site::kState] = state;
  r[site::kSignal] = signedByte(stats_.signalDbm);
  r[site::kNoise] = signedByte(stats_.noiseDbm);
  r[site::kRate] = stats_.rate;
  putWord(r, site::kBeaconPeriod, bss_ ? bss_->beaconPeriod : 0);
  putWord(r, site::kAssociationId, associationId_);
  putLong(r, site::kBeaconsHeard, stats_.beaconsHeard);
  putLong(r, site::kBeaconsMissed, stats_.beaconsMissed);
  putLong(r, site::kTxFrames, stats_.txFrames);
  putLong(r, site::kTxRetries, stats_.txRetries);
  putLong(r, site::kTxFailures, stats_.txFailures);
  putLong(r, site::kRxFrames, stats_.rxFrames);
  putLong(r, site::kDuplicates, stats_.duplicates);
  putLong(r, site::kFcsErrors, stats_.fcsErrors);
  putLong(r, site::kAckFailures, stats_.ackFailures);
  putWord(r, site::kStations, uint16_t(apAssociated_.size()));
  if (bss_) {
    r[site::kSsidElement] = bss_->ssid.id;
    r[site::kSsidElement + 1] = bss_->ssid.length;
    std::copy(bss_->ssid.bytes.begin(), bss_->ssid.bytes.end(), r.begin() + site::kSsidElement + 2);
  }
  return r;
}

}  // namespace orvanwl::fw
