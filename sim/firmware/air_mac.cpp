#include "sim/firmware/air_mac.h"

#include <algorithm>

#include "sim/core/reentry.h"
#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mib.h"
#include "sim/firmware/requests.h"

namespace orvanwl::fw {
namespace {

namespace mgmt = dot11::mgmt;
using air::Operation;

// Low byte first: 0x1234 is stored as 0x34, 0x12. The caller makes sure that both bytes lie within
// the vector.
void putWord(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}

void putLong(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

// Two's complement in an unsigned byte: -95 dBm becomes 0xA1.
uint8_t signedByte(int value) { return uint8_t(int8_t(std::clamp(value, -128, 127))); }

}  // namespace

AirMac::AirMac(Air& air, AirMacConfig config) : core_(air, config) {
  core_.exchange = &exchange_;
  core_.station = &station_;
  core_.accessPoint = &accessPoint_;
  core_.independent = &independent_;
  core_.startNext = [this] { startNext(); };
  core_.radio.setSequenceSource([this] { return exchange_.nextSequence(); });
  core_.radio.setPowered(false);  // until the firmware runs
  core_.radio.setListener(this);
  core_.radio.setAddressFilter(true);
  core_.air.addObserver(this);
}

// Both registrations hold a plain pointer to this object, so they must go before it does.
AirMac::~AirMac() {
  core_.air.removeObserver(this);
  core_.radio.setListener(nullptr);
}

// ---- start and stop ----------------------------------------------------------------------------

void AirMac::start(MacHost& host) {
  // Must come before the host is set, because stop() clears it.
  stop();
  core_.host = &host;
  core_.startedAt = core_.world().now();
  core_.tsfOffset = 0;
  exchange_.reset();
  core_.role = Role::None;
  core_.bss.reset();
  core_.authenticated = core_.associated = false;
  core_.associationId = 0;
  accessPoint_.leave(false);
  core_.resetStatistics();
  core_.radio.setAddress(host.stationAddress());
  core_.radio.setBasicRates({Rate::k1Mbps, Rate::k2Mbps});
  core_.radio.tune(core_.config.channel);
  // Power comes last, once address, basic rates and channel are set, so that nothing is received
  // under the settings of an earlier run.
  core_.radio.setPowered(true);
}

// Role, BSS and association flags are left as they were, so the state accessors still show them
// until the next start() resets them.
void AirMac::stop() {
  ++core_.epoch;  // every callback still on its way is now stale
  core_.host = nullptr;
  core_.timers.cancelAll();
  core_.opAlarm.cancel();
  core_.beaconAlarm.cancel();
  independent_.pause();
  core_.watchAlarm.cancel();
  core_.radio.setPowered(false);
  queue_.clear();
  // If this stayed set, startNext() would return early after a restart and no queued request would
  // ever run.
  core_.busy = false;
  core_.setOperation(Operation::None);
  ++core_.opToken;
  core_.offChannel = false;
}

// ---- requests, one at a time ---------------------------------------------------------------

void AirMac::management(const ManagementRequest& request) {
  // A request that comes while the engine is stopped is dropped without a confirm.
  if (!core_.running()) return;
  if (auto* d = std::get_if<DeauthenticateRequest>(&request.body)) {
    deauthenticate(*d);
    return;
  }
  queue_.push_back(request);
  startNext();
}

// Safe to call at any time: it does nothing while an operation runs or the queue is empty. The
// request lives in a local here, so the begin functions must copy whatever they need after they
// return.
void AirMac::startNext() {
  if (!core_.running() || core_.busy || queue_.empty()) return;
  ManagementRequest request = std::move(queue_.front());
  queue_.pop_front();
  core_.busy = true;
  ++core_.opToken;
  const ManagementBody& body = request.body;
  if (auto* s = std::get_if<ScanRequest>(&body)) {
    station_.beginScan(*s);
  } else if (auto* j = std::get_if<JoinRequest>(&body)) {
    station_.beginJoin(*j);
  } else if (auto* a = std::get_if<AuthenticateRequest>(&body)) {
    station_.beginAuthenticate(*a);
  } else if (auto* as = std::get_if<AssociateRequest>(&body)) {
    station_.beginAssociate(*as);
  } else if (auto* st = std::get_if<StartRequest>(&body)) {
    beginStart(*st);
  } else if (std::holds_alternative<ResyncRequest>(body)) {
    station_.beginResync();
  } else {
    // The site request is what remains, as management() never queues a deauthentication. The
    // report is built when the delay ends, so it shows the state at that moment. The guard matters
    // because stop() sets the host to null.
    core_.timers.after(airmac::kConfirmDelay, core_.guarded([this] {
      core_.host->postEvent(event::siteConfirm(evt::kResultSuccess, siteReport()));
      core_.finish();
    }));
  }
}

void AirMac::deauthenticate(const DeauthenticateRequest& request) {
  bool ap = core_.role == Role::AccessPoint;
  // The BSSID is our own address as an access point; otherwise the peer is taken to be the access
  // point, and its address serves.
  exchange_.sendManagement(mgmt::kDeauthentication, request.peer, ap ? core_.own() : request.peer,
                           air::reasonBody(request.reason));
  // The role is told only after the frame has been handed over. There is no finish() here, since
  // this request never marked the core busy.
  if (ap)
    accessPoint_.deauthenticate(request.peer);
  else
    station_.deauthenticated(request.peer);
}

// BssType 0 starts an access point, 1 an independent network.
void AirMac::beginStart(const StartRequest& request) {
  // Checked before leaveBss(), so a start with a bad channel leaves the current BSS untouched.
  if (!air::validChannel(request.channel)) {
    core_.confirmLater(event::startConfirm(evt::kResultFailure));
    return;
  }
  core_.leaveBss();
  bool accessPoint = request.bssType == req::kBssInfrastructure;
  air::BssParameters bss;
  // An independent network also takes our own address, so members that start apart have different
  // BSSIDs until they merge.
  bss.bssid = core_.own();
  bss.ssid = request.ssid;
  bss.ssid.id = dot11::element::kSsid;
  bss.channel = request.channel;
  bss.beaconPeriod = request.beaconPeriod ? request.beaconPeriod : airmac::kDefaultBeaconPeriod;
  // 0 becomes 1, and 300 becomes 255, where the cast alone would give 44.
  bss.dtimPeriod = uint8_t(std::clamp<uint16_t>(request.dtimPeriod, 1, 255));
  // Exactly one of the two bits is set; BssParameters::independent() reads it back, and so decides
  // between TIM and IBSS parameter set in the beacon.
  bss.capability = accessPoint ? dot11::capability::kEss : dot11::capability::kIbss;
  bss.atimWindow = accessPoint ? 0 : request.atimWindow;
  bss.rates = air::ratesOf(request.rates);
  if (bss.rates.empty()) bss.rates = air::defaultRates();
  core_.bss = bss;
  core_.role = accessPoint ? Role::AccessPoint : Role::Independent;
  if (accessPoint) core_.tsfOffset = 0;  // an access point's TSF is its own clock
  core_.resetStatistics();
  core_.useBasicRates(bss.rates);
  core_.tune(bss.channel);
  // Comes after the BSS, role and TSF offset are in place, since the beacon times follow from the
  // beacon period and the TSF.
  core_.scheduleBeaconInstant();
  core_.confirmLater(event::startConfirm(evt::kResultSuccess));
}

// ---- frames out ---------------------------------------------------------------------------------

void AirMac::transmit(TxFrame frame, TxConfirmed done) {
  // A frame given while stopped is dropped, and its `done` is not called.
  if (!core_.running()) return;
  exchange_.transmit(std::move(frame), std::move(done));
}

// ---- frames in ----------------------------------------------------------------------------------

void AirMac::frameOnAir(const AirFrame& frame) {
  if (core_.running()) exchange_.damagedFrame(frame);
}

void AirMac::frameReceived(const orvanwl::RxFrame& rx) {
  if (!core_.running()) return;
  if (core_.op == Operation::Scan) station_.heardOnChannel = true;
  // Taken apart into a frame kept for the next one (a nested reception,
  // which the air never makes, into one of its own).
  Reentry receiving(receiving_);
  dot11::Frame own;
  dot11::Frame* frame = receiving.nested() ? &own : &received_;
  if (!dot11::parseInto(rx.bytes, *frame) || frame->fc.type == dot11::FrameType::kControl) return;
  if (core_.role == Role::Station && core_.associated && frame->addr2 == core_.bss->bssid)
    station_.accessPointHeard();
  if (exchange_.duplicate(*frame)) {
    ++core_.stats.duplicates;
    core_.host->countMib(mib::kDuplicates, 1);
    return;
  }
  if (core_.role == Role::AccessPoint &&
      (frame->addr1 == core_.own() || frame->addr3 == core_.own())) {
    accessPoint_.heard(frame->addr2);
    core_.stats.signalDbm = rx.signalDbm;
    core_.stats.noiseDbm = rx.noiseDbm;
    core_.stats.rate = uint8_t(rx.rate);
  }
  if (frame->fc.type == dot11::FrameType::kManagement)
    onManagement(*frame, rx);
  else
    exchange_.onData(*frame, rx);
}

// Each management frame to the part whose job it is.
void AirMac::onManagement(const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  bool toUs = frame.addr1 == core_.own();
  bool accessPoint = core_.role == Role::AccessPoint;
  switch (frame.fc.subtype) {
    case mgmt::kBeacon:
    case mgmt::kProbeResponse: {
      bool beacon = frame.fc.subtype == mgmt::kBeacon;
      // A probe response to someone else answers another station's scan.
      if (!beacon && !toUs) return;
      std::optional<air::HeardBss> heard = air::readBeacon(frame, uint8_t(rx.channel));
      if (!heard) return;
      if (core_.op == Operation::Scan) station_.recordScan(*heard, rx);
      // A probe response serves scans only; joining, timer adoption and merging need a beacon.
      if (!beacon) return;
      // A pending join is tested first, so that a beacon of the BSS we are already in can still
      // complete it.
      if (station_.joining(heard->bss.bssid)) {
        station_.completeJoin(*heard, rx);
      } else if (core_.bss && !accessPoint && heard->bss.bssid == core_.bss->bssid) {
        core_.beaconHeard(*heard, rx);
      } else if (independent_.merges(*heard, rx)) {
        // merges() has already changed our BSSID and timer when it returns true, which is why it
        // is tried last. From here on the beacon is one of our own network.
        core_.beaconHeard(*heard, rx);
        // The TSF has jumped, so the beacon time scheduled from the old timer no longer holds.
        core_.scheduleBeaconInstant();
      }
      return;
    }
    case mgmt::kProbeRequest:
      // In an independent network only the member that sent the last beacon answers, which keeps
      // several members from replying at once. The access point part builds the answer for both
      // roles.
      if (accessPoint || (core_.role == Role::Independent && independent_.answersProbes()))
        accessPoint_.answerProbe(frame);
      return;
    case mgmt::kAuthentication:
      if (!toUs) return;
      if (!accessPoint)
        station_.authenticationAnswer(frame);
      else if (frame.addr3 == core_.own())
        accessPoint_.authentication(frame);
      return;
    case mgmt::kAssociationRequest:
    case mgmt::kReassociationRequest:
      // The BSSID must be ours as well as the receiver address, so a request meant for another BSS
      // is not taken up.
      if (accessPoint && toUs && frame.addr3 == core_.own()) accessPoint_.association(frame, rx);
      return;
    case mgmt::kAssociationResponse:
    case mgmt::kReassociationResponse:
      if (toUs) station_.associationAnswer(frame);
      return;
    case mgmt::kDeauthentication:
    case mgmt::kDisassociation: {
      // A station also obeys the group address, with which an access point can dismiss all its
      // stations at once. An access point acts below only on frames sent to it alone.
      if (!toUs && !dot11::isGroup(frame.addr1)) return;
      bool deauthentication = frame.fc.subtype == mgmt::kDeauthentication;
      if (!accessPoint)
        station_.refusedOrLeft(frame, deauthentication);
      else if (toUs)
        accessPoint_.stationLeft(frame, deauthentication);
      return;
    }
    default:
      return;
  }
}

// ---- site report ------------------------------------------------------------------------------

std::vector<uint8_t> AirMac::siteReport() const {
  namespace site = airmac::site;
  // The vector starts zeroed, so BSSID and SSID fields read as zero when there is no BSS.
  std::vector<uint8_t> r(site::kLength);
  if (core_.bss)
    std::copy(core_.bss->bssid.begin(), core_.bss->bssid.end(), r.begin() + site::kBssid);
  // The radio's present channel, which during a scan may differ from that of the BSS.
  r[site::kChannel] = uint8_t(core_.radio.channel());
  switch (core_.role) {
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
  // The bits combine: an associated station away on a scan shows all four.
  uint8_t state = 0;
  if (core_.bss && core_.role != Role::None) state |= site::kStateSynchronised;
  if (core_.authenticated) state |= site::kStateAuthenticated;
  if (core_.associated) state |= site::kStateAssociated;
  if (core_.offChannel) state |= site::kStateScanning;
  r[site::kState] = state;
  r[site::kSignal] = signedByte(core_.stats.signalDbm);
  r[site::kNoise] = signedByte(core_.stats.noiseDbm);
  r[site::kRate] = core_.stats.rate;
  putWord(r, site::kBeaconPeriod, core_.bss ? core_.bss->beaconPeriod : 0);
  putWord(r, site::kAssociationId, core_.associationId);
  putLong(r, site::kBeaconsHeard, core_.stats.beaconsHeard);
  putLong(r, site::kBeaconsMissed, core_.stats.beaconsMissed);
  putLong(r, site::kTxFrames, core_.stats.txFrames);
  putLong(r, site::kTxRetries, core_.stats.txRetries);
  putLong(r, site::kTxFailures, core_.stats.txFailures);
  putLong(r, site::kRxFrames, core_.stats.rxFrames);
  putLong(r, site::kDuplicates, core_.stats.duplicates);
  putLong(r, site::kFcsErrors, core_.stats.fcsErrors);
  putLong(r, site::kAckFailures, core_.stats.ackFailures);
  putWord(r, site::kStations, uint16_t(accessPoint_.stations()));
  if (core_.bss) {
    r[site::kSsidElement] = core_.bss->ssid.id;
    r[site::kSsidElement + 1] = core_.bss->ssid.length;
    // The whole array is copied whatever the SSID's length, so the length byte before it tells how
    // much of it counts.
    std::copy(core_.bss->ssid.bytes.begin(), core_.bss->ssid.bytes.end(),
              r.begin() + site::kSsidElement + 2);
  }
  return r;
}

}  // namespace orvanwl::fw
