/*
 * Carries out the station's side of scan, join, authenticate, associate and resync requests, and
 * watches whether the access point is still there. Each begin method sets opAlarm as a deadline or
 * dwell timer; a received frame, a failed send or that alarm then leads to the matching end
 * method, which posts the confirm and calls finish. Once associated, a separate watch alarm counts
 * silent beacon periods and probes the access point before reporting a disconnect. Unlike
 * opAlarm's callbacks, the watch is not tied to a request, so it has to be cancelled explicitly.
 */
#include "sim/firmware/air_station.h"

#include <algorithm>

#include "sim/firmware/air_exchange.h"
#include "sim/firmware/air_independent.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mib.h"

namespace orvanwl::fw::air {
namespace {
using airmac::tu;
namespace mgmt = dot11::mgmt;
}  // namespace

void StationRole::beginScan(const ScanRequest& request) {
  c_.setOperation(Operation::Scan);
  std::span<const uint8_t> domain = c_.host->mibValue(mib::kRegDomain);
  // An empty MIB value is looked up as code 0; channelsOf falls back to the FCC channels for a
  // code it does not know.
  airmac::ChannelRange range = airmac::channelsOf(domain.empty() ? 0 : domain[0]);
  scan_ = ScanState{};
  for (unsigned c = range.first; c <= range.last; ++c) scan_.channels.push_back(uint8_t(c));
  // A missing minimum takes the maximum, and if both are 0 the default applies. The maximum is
  // then raised to at least the minimum, so a request of 20 and 0 listens for 20 TU with no
  // extension.
  uint16_t minTu = request.minChannelTime ? request.minChannelTime : request.maxChannelTime;
  if (minTu == 0) minTu = airmac::kDefaultChannelTime;
  uint16_t maxTu = std::max(request.maxChannelTime, minTu);
  scan_.minTime = tu(minTu);
  scan_.maxTime = tu(maxTu);
  scan_.ssid = request.ssid;
  // While this is set, target beacon times pass without a beacon and beaconHeard does not rearm
  // the watch.
  c_.offChannel = true;
  c_.watchAlarm.cancel();  // the beacon watch rests while the radio is away
  c_.independent->pause();
  scanChannel();
}

void StationRole::scanChannel() {
  if (scan_.index >= scan_.channels.size()) {
    endScan();
    return;
  }
  c_.tune(scan_.channels[scan_.index]);
  heardOnChannel = false;
  scan_.extended = false;
  const std::vector<uint8_t>& rates =
      c_.bss && !c_.bss->rates.empty() ? c_.bss->rates : defaultRates();
  // The dwell time counts from the end of the probe request.
  auto listen =
      c_.guarded([this] { c_.opAlarm.set(scan_.minTime, c_.guarded([this] { endDwell(); })); });
  // The completion starts the dwell whatever the send's outcome, since beacons can be heard even
  // if the probe failed.
  bool queued = c_.exchange->sendManagement(mgmt::kProbeRequest, dot11::kBroadcast,
                                            dot11::kBroadcast, probeRequestBody(scan_.ssid, rates),
                                            [listen](const orvanwl::TxResult&) { listen(); });
  // Without a queued probe the dwell starts here; otherwise no alarm would be set and the scan
  // would stall on this channel.
  if (!queued) listen();
}

// Runs once or twice per channel. With 20 and 100 TU, a channel where something was heard gets 80
// TU more; the extended flag makes the second expiry move on.
void StationRole::endDwell() {
  if (heardOnChannel && !scan_.extended && scan_.maxTime > scan_.minTime) {
    scan_.extended = true;
    c_.opAlarm.set(scan_.maxTime - scan_.minTime, c_.guarded([this] { endDwell(); }));
    return;
  }
  ++scan_.index;
  scanChannel();
}

void StationRole::recordScan(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  // The SSID test precedes the insertion, so a BSS first heard with a different SSID can still be
  // reported if a later frame carries the requested one.
  if (scan_.ssid.length != 0 && !sameSsid(scan_.ssid, heard.bss.ssid)) return;
  if (!scan_.reported.insert(heard.bss.bssid).second) return;
  c_.host->postEvent(event::scanConfirm(describe(heard, rx.signalDbm)));
}

void StationRole::endScan() {
  c_.offChannel = false;
  if (c_.bss) {
    c_.tune(c_.bss->channel);
    // One and a half periods leave half a period of margin for the next beacon: 150 TU for a
    // period of 100.
    if (c_.associated) armBeaconWatch(tu(c_.bss->beaconPeriod) * 3 / 2);
  }
  c_.host->postEvent(event::scanComplete());
  c_.finish();
}

void StationRole::beginJoin(const JoinRequest& request) {
  BssParameters target = fromDescription(request.description);
  // Checked before anything changes, so a bad channel leaves the current BSS as it was.
  if (!validChannel(target.channel)) {
    c_.confirmLater(event::joinConfirm(evt::kResultFailure));
    return;
  }
  c_.setOperation(Operation::Join);
  c_.leaveBss();
  if (target.beaconPeriod == 0) target.beaconPeriod = airmac::kDefaultBeaconPeriod;
  target_ = target;
  c_.tune(target.channel);
  uint32_t periods = request.timeout ? request.timeout : airmac::kDefaultJoinTimeout;
  // Joining sends nothing and waits for the target to be heard. With both fields 0 the wait is 10
  // periods of 100 TU, or 1.024 s. After a timeout the station is in no BSS, since the old one has
  // already been left.
  c_.opAlarm.set(tu(periods * target.beaconPeriod), c_.guarded([this] {
    c_.host->postEvent(event::joinConfirm(evt::kResultTimeout));
    c_.finish();
  }));
}

void StationRole::completeJoin(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  BssParameters bss = heard.bss;  // as the BSS announces itself now
  if (bss.beaconPeriod == 0) bss.beaconPeriod = airmac::kDefaultBeaconPeriod;
  c_.bss = bss;
  c_.role = (bss.capability & dot11::capability::kEss) ? Role::Station : Role::Independent;
  c_.resetStatistics();
  c_.useBasicRates(bss.rates);
  // The unsigned difference is read as signed, so the timer can also step back: sender 5000 and
  // own 8000 lower the offset by 3000. The sender's value holds for the end of the frame, so this
  // must run at that moment.
  c_.tsfOffset += int64_t(senderTimer(heard, rx) - c_.tsf());
  // The role must be set and the statistics reset by now: the beacon is dispatched by role and
  // counts as the first one heard.
  c_.beaconHeard(heard, rx);
  // Comes after the timer is adopted, because the instants are multiples of the period on that
  // timer.
  if (c_.role == Role::Independent) c_.scheduleBeaconInstant();
  c_.host->postEvent(event::joinConfirm(evt::kResultSuccess));
  c_.finish();
}

void StationRole::beginAuthenticate(const AuthenticateRequest& request) {
  c_.setOperation(Operation::Authenticate);
  peer_ = request.peer;
  authAlgorithm_ = request.algorithm;
  c_.authenticated = c_.associated = false;
  c_.watchAlarm.cancel();
  // A missing acknowledgement fails the request at once; an acknowledged request without an answer
  // runs into the timeout below. Whichever ends it first voids the other through finish.
  c_.exchange->sendManagement(
      mgmt::kAuthentication, peer_, peer_,
      authenticationBody(request.algorithm, 1, dot11::kStatusSuccess),
      c_.unlessAcknowledged([this] { endAuthenticate(evt::kResultFailure); }));
  uint16_t timeout = request.timeout ? request.timeout : airmac::kDefaultFailureTimeout;
  c_.opAlarm.set(tu(timeout), c_.guarded([this] { endAuthenticate(evt::kResultTimeout); }));
}

void StationRole::endAuthenticate(uint16_t result) {
  c_.authenticated = result == evt::kResultSuccess;
  c_.host->postEvent(event::authenticateConfirm(result, peer_, authAlgorithm_));
  c_.finish();
}

void StationRole::beginAssociate(const AssociateRequest& request) {
  c_.setOperation(Operation::Associate);
  peer_ = request.peer;
  c_.associated = false;
  c_.watchAlarm.cancel();
  // Without a joined BSS the request carries an empty SSID element and the default rates.
  SsidElement ssid = c_.bss ? c_.bss->ssid : SsidElement{};
  const std::vector<uint8_t>& rates =
      c_.bss && !c_.bss->rates.empty() ? c_.bss->rates : defaultRates();
  c_.exchange->sendManagement(
      mgmt::kAssociationRequest, peer_, peer_,
      associationRequestBody(request.capability, request.listenInterval, ssid, rates),
      c_.unlessAcknowledged([this] { endAssociate(evt::kResultFailure); }));
  uint16_t timeout = request.timeout ? request.timeout : airmac::kDefaultFailureTimeout;
  c_.opAlarm.set(tu(timeout), c_.guarded([this] { endAssociate(evt::kResultTimeout); }));
}

void StationRole::endAssociate(uint16_t result, uint16_t associationId) {
  if (result == evt::kResultSuccess) {
    c_.associated = true;
    c_.associationId = associationId;
    if (!c_.bss || c_.bss->bssid != peer_) {
      // Associated without a join: the BSS is the peer's, on this channel.
      BssParameters bss;
      bss.bssid = peer_;
      bss.channel = uint8_t(c_.radio.channel());
      // The watch is timed from this period, so it must not stay zero.
      bss.beaconPeriod = airmac::kDefaultBeaconPeriod;
      bss.capability = dot11::capability::kEss;
      c_.bss = bss;
    }
    c_.role = Role::Station;
    forgetWatch();
    armBeaconWatch(tu(c_.bss->beaconPeriod) * 3 / 2);
  }
  c_.host->postEvent(event::associateConfirm(result, associationId));
  c_.finish();
}

void StationRole::beginResync() {
  c_.setOperation(Operation::Resync);
  if (c_.bss && (c_.role == Role::Station || c_.role == Role::Independent)) {
    c_.tune(c_.bss->channel);
    // A beacon of the BSS ends the wait early through MacCore::beaconHeard. The confirm is the
    // same either way, so the host cannot tell whether one was heard.
    c_.opAlarm.set(tu(airmac::kResyncBeaconPeriods * c_.bss->beaconPeriod),
                   c_.guarded([this] { endResync(); }));
    return;
  }
  c_.opAlarm.set(airmac::kConfirmDelay, c_.guarded([this] { endResync(); }));
}

void StationRole::endResync() {
  beaconsMissedInRow_ = 0;
  if (c_.associated && c_.bss) armBeaconWatch(tu(c_.bss->beaconPeriod) * 3 / 2);
  c_.host->postEvent(event::resyncConfirm());
  c_.finish();
}

void StationRole::armBeaconWatch(Micros delay) {
  heardSinceWatch_ = false;
  c_.watchAlarm.set(delay, [this] { beaconWatchExpired(); });
}

// A beacon rearms the watch, so expiry means one was missed, though another sign of the access
// point still breaks the silent run. With a limit of 8 the probe goes out 8.5 periods after the
// last beacon: 1.5 for the first expiry and 1 for each of the next seven.
void StationRole::beaconWatchExpired() {
  ++c_.stats.beaconsMissed;
  if (heardSinceWatch_) {
    beaconsMissedInRow_ = 0;
  } else if (++beaconsMissedInRow_ >= c_.config.beaconLossLimit && !probing_) {
    // Silent for the whole limit: ask the access point before giving it up. Its beacons may only
    // have lost their contention in a crowded BSS.
    if (!probeAccessPoint()) {
      lostAccessPoint(evt::kDisconnect);
      // The watch has just been cancelled; falling through would arm it again.
      return;
    }
  }
  // A single period keeps the later checks midway between the expected beacons.
  armBeaconWatch(tu(c_.bss->beaconPeriod));
}

// The probe goes to the access point's own address, so its acknowledgement alone proves it is
// there; no probe response is needed.
bool StationRole::probeAccessPoint() {
  const std::vector<uint8_t>& rates = c_.bss->rates.empty() ? defaultRates() : c_.bss->rates;
  probing_ = true;
  unsigned probe = ++probe_;
  bool queued = c_.exchange->sendManagement(mgmt::kProbeRequest, c_.bss->bssid, c_.bss->bssid,
                                            probeRequestBody(c_.bss->ssid, rates),
                                            [this, probe](const orvanwl::TxResult& r) {
                                              // Only the latest probe's completion counts, and
                                              // only while it is still awaited.
                                              if (probe != probe_ || !probing_) return;
                                              probing_ = false;
                                              if (r.status == TxStatus::kAcknowledged)
                                                accessPointHeard();
                                              else if (c_.associated)
                                                lostAccessPoint(evt::kDisconnect);
                                            });
  if (!queued) probing_ = false;
  return queued;
}

void StationRole::lostAccessPoint(uint8_t disconnectType) {
  c_.associated = false;
  // A disassociation keeps the authentication, so the station may associate again directly. The
  // BSS and role stay in place in either case.
  if (disconnectType != evt::kDisassociated) c_.authenticated = false;
  forgetWatch();
  c_.watchAlarm.cancel();
  c_.host->postEvent(event::disconnect(disconnectType));
}

// Drops the link without posting an event, unlike lostAccessPoint; a peer other than the BSS's
// access point changes nothing.
void StationRole::deauthenticated(const MacAddress& peer) {
  if (c_.bss && peer == c_.bss->bssid) {
    c_.authenticated = c_.associated = false;
    forgetWatch();
    c_.watchAlarm.cancel();
  }
}

void StationRole::beaconHeard() {
  beaconsMissedInRow_ = 0;
  if (c_.associated && !c_.offChannel) armBeaconWatch(tu(c_.bss->beaconPeriod) * 3 / 2);
}

void StationRole::authenticationAnswer(const dot11::Frame& frame) {
  auto sequence = dot11::readLe16(frame.body, dot11::body::kAuthSequence);
  auto status = dot11::readLe16(frame.body, dot11::body::kAuthStatus);
  // Sequence 2 answers the 1 sent by beginAuthenticate. A body too short for either field is
  // ignored and the timeout keeps running.
  if (c_.op == Operation::Authenticate && frame.addr2 == peer_ && sequence == 2 && status)
    endAuthenticate(*status == dot11::kStatusSuccess ? evt::kResultSuccess : evt::kResultRefused);
}

void StationRole::associationAnswer(const dot11::Frame& frame) {
  if (c_.op != Operation::Associate || frame.addr2 != peer_) return;
  auto status = dot11::readLe16(frame.body, dot11::body::kAssocResponseStatus);
  auto aid = dot11::readLe16(frame.body, dot11::body::kAssocResponseAid);
  if (!status || !aid) return;
  // The two top bits set on the air are removed, so 0xC001 is reported as association id 1.
  if (*status == dot11::kStatusSuccess)
    endAssociate(evt::kResultSuccess, uint16_t(*aid & ~airmac::kAidBits));
  else
    endAssociate(evt::kResultRefused);
}

// A pending request to the sender takes precedence: the host gets a refused confirm rather than a
// disconnect event. Otherwise a disconnect is posted only if the station was associated; before
// that, a deauthentication just clears the flag.
void StationRole::refusedOrLeft(const dot11::Frame& frame, bool deauthentication) {
  if (c_.op == Operation::Authenticate && frame.addr2 == peer_) {
    endAuthenticate(evt::kResultRefused);
  } else if (c_.op == Operation::Associate && frame.addr2 == peer_) {
    if (deauthentication) c_.authenticated = false;
    endAssociate(evt::kResultRefused);
  } else if (c_.bss && c_.role == Role::Station && frame.addr2 == c_.bss->bssid) {
    if (c_.associated) {
      lostAccessPoint(deauthentication ? evt::kDeauthenticated : evt::kDisassociated);
    } else if (deauthentication) {
      c_.authenticated = false;
    }
  }
}

}  // namespace orvanwl::fw::air
