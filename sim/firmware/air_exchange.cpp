#include "sim/firmware/air_exchange.h"

#include <algorithm>
#include <optional>

#include "sim/firmware/air_access_point.h"
#include "sim/firmware/air_station.h"
#include "sim/firmware/events.h"
#include "sim/firmware/mib.h"

namespace orvanwl::fw::air {
namespace {

namespace mgmt = dot11::mgmt;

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
  // Reached only by a value outside the cases above, which is reported as not acknowledged.
  return evt::kTxNoAck;
}

// Keeps the value as a two's complement byte: -70 becomes 0xBA, and -200 is first limited to -128.
uint8_t signedByte(int value) { return uint8_t(int8_t(std::clamp(value, -128, 127))); }

}  // namespace

void Exchange::reset() {
  sequence_ = 0;
  // With the history gone, the next frame from a sender counts as new even if it is marked as a
  // retry.
  lastSequence_.clear();
}

// ---- frames out ---------------------------------------------------------------------------

uint16_t Exchange::nextSequence() {
  uint16_t s = sequence_;
  // Sequence numbers have 12 bits, so 4095 is followed by 0.
  sequence_ = uint16_t((sequence_ + 1) & 0x0FFF);
  return s;
}

bool Exchange::sendManagement(uint8_t subtype, const MacAddress& to, const MacAddress& bssid,
                              std::vector<uint8_t> body,
                              std::function<void(const orvanwl::TxResult&)> done,
                              orvanwl::TimerAt timer) {
  dot11::Frame frame = dot11::makeManagement(subtype, to, c_.own(), bssid, std::move(body));
  bool individual = !dot11::isGroup(to);
  useRtsThreshold();
  return c_.radio.send(
      dot11::serialize(frame), kManagementRate,
      [this, epoch = c_.epoch, individual, done = std::move(done)](const orvanwl::TxResult& r) {
        if (epoch != c_.epoch) return;
        countAckFailures(r, individual);
        if (done) done(r);
      },
      std::move(timer));
}

orvanwl::TimerAt Exchange::timer() {
  return [this](Micros at) { return c_.tsfAt(at); };
}

void Exchange::sendBeacon(orvanwl::BeaconAccess access, std::function<void()> sent) {
  if (!c_.bss) return;
  withdrawBeacons();
  dot11::Frame frame = dot11::makeManagement(mgmt::kBeacon, dot11::kBroadcast, c_.own(),
                                             c_.bss->bssid, beaconBody(*c_.bss, c_.tsf()));
  c_.radio.sendBeacon(dot11::serialize(frame), kManagementRate, access, timer(),
                      [this, epoch = c_.epoch, sent = std::move(sent)](const orvanwl::TxResult& r) {
                        if (epoch == c_.epoch && r.status == TxStatus::kSent && sent) sent();
                      });
}

void Exchange::withdrawBeacons() {
  c_.radio.withdraw([](std::span<const uint8_t> mpdu) {
    auto fc = dot11::peekFrameControl(mpdu);
    return fc && fc->is(dot11::FrameType::kManagement, mgmt::kBeacon);
  });
}

void Exchange::sendProbeResponse(const MacAddress& to) {
  if (!c_.bss) return;
  sendManagement(mgmt::kProbeResponse, to, c_.bss->bssid, beaconBody(*c_.bss, c_.tsf()), {},
                 timer());
}

void Exchange::countAckFailures(const orvanwl::TxResult& result, bool individual) {
  // Group frames are not acknowledged, so they have no failures to count.
  if (!individual) return;
  if (result.rtsSuccesses != 0) c_.host->countMib(mib::kRtsSuccesses, result.rtsSuccesses);
  if (result.rtsFailures != 0) c_.host->countMib(mib::kRtsFailures, result.rtsFailures);
  // Every attempt that failed lacked either its CTS or its ACK.
  uint32_t failed = result.retries + (result.status == TxStatus::kNoAck ? 1 : 0);
  // With 3 retries, a final kNoAck and 1 failed RTS, 4 attempts failed and 3 of them lacked the
  // ACK. The comparison keeps the unsigned difference from wrapping.
  uint32_t n = failed > result.rtsFailures ? failed - result.rtsFailures : 0;
  if (n == 0) return;
  c_.stats.ackFailures += n;
  c_.host->countMib(mib::kAckFailures, n);
}

void Exchange::useRtsThreshold() {
  std::span<const uint8_t> value = c_.host->mibValue(mib::kRtsThreshold);
  if (value.size() >= 2) c_.radio.setRtsThreshold(unsigned(value[0] | value[1] << 8));
}

void Exchange::transmit(TxFrame frame, TxConfirmed done) {
  std::optional<dot11::Frame> data;
  if (c_.bss && !c_.offChannel) {
    switch (c_.role) {
      case Role::AccessPoint:
        data = dot11::makeData(dot11::fc_flag::kFromDs, frame.destination, frame.source,
                               c_.bss->bssid, std::move(frame.body));
        break;
      case Role::Station:
        if (c_.associated)
          data = dot11::makeData(dot11::fc_flag::kToDs, frame.destination, c_.own(), c_.bss->bssid,
                                 std::move(frame.body));
        break;
      case Role::Independent:
        data =
            dot11::makeData(0, frame.destination, c_.own(), c_.bss->bssid, std::move(frame.body));
        break;
      case Role::None:
        break;
    }
  }
  if (!data) {
    ++c_.stats.txFailures;
    done(TxConfirmation{airmac::kTxNoNetwork, 0});
    return;
  }
  bool individual = !dot11::isGroup(frame.destination);
  auto finished = [this, epoch = c_.epoch, individual, done](const orvanwl::TxResult& r) {
    if (epoch != c_.epoch) return;
    countAckFailures(r, individual);
    uint8_t status = txStatus(r.status);
    // A station's data frames all go to its access point: an acknowledged one is word of it.
    if (r.status == TxStatus::kAcknowledged && c_.role == Role::Station)
      c_.station->accessPointHeard();
    ++(status == evt::kTxSent ? c_.stats.txFrames : c_.stats.txFailures);
    c_.stats.txRetries += r.retries;
    done(TxConfirmation{status, uint8_t(std::min(r.retries, 255u))});
  };
  useRtsThreshold();
  if (!c_.radio.send(dot11::serialize(*data), kDataRate, finished))
    done(TxConfirmation{airmac::kTxAborted, 0});
}

// ---- frames in ----------------------------------------------------------------------------

void Exchange::damagedFrame(const AirFrame& frame) {
  if (!frame.corrupted || !c_.radio.powered() || frame.channel != c_.radio.channel() ||
      dot11::sameAddress(frame.sender, c_.own()))
    return;
  ++c_.stats.fcsErrors;
  c_.host->countMib(mib::kFcsErrors, 1);
}

// Records the frame as well as testing it, so call it once per frame: a second call for the same
// retry would report a repeat. Only the latest number of each sender is kept. After number 7, a
// retry with 7 is a duplicate, while 8, or 7 without the retry flag, is not.
bool Exchange::duplicate(const dot11::Frame& frame) {
  if (frame.addr1 != c_.own()) return false;
  uint16_t control = dot11::sequenceControl(frame.sequenceNumber, frame.fragmentNumber);
  auto [it, fresh] = lastSequence_.try_emplace(frame.addr2, control);
  bool repeated = !fresh && frame.fc.has(dot11::fc_flag::kRetry) && it->second == control;
  it->second = control;
  return repeated;
}

void Exchange::onData(const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  if (frame.fc.subtype != dot11::data::kData || !c_.bss) return;  // null frames carry nothing
  bool toDs = frame.fc.has(dot11::fc_flag::kToDs);
  bool fromDs = frame.fc.has(dot11::fc_flag::kFromDs);
  bool forUs = frame.addr1 == c_.own() || dot11::isGroup(frame.addr1);
  switch (c_.role) {
    case Role::AccessPoint:
      // Towards the access point, the first address is the BSS, the second the sending station and
      // the third the final destination, hence the order passed to deliver().
      if (!toDs || fromDs || frame.addr1 != c_.own()) return;
      if (!c_.accessPoint->associated(frame.addr2)) {
        // The data is dropped, and the sender is told that it is not associated.
        sendManagement(mgmt::kDeauthentication, frame.addr2, c_.own(),
                       reasonBody(airmac::kReasonNotAssociated));
        return;
      }
      deliver(frame.addr3, frame.addr2, frame, rx);
      return;
    case Role::Station:
      // From the access point, the second address is the BSS and the third the original source.
      if (!c_.associated || toDs || !fromDs || frame.addr2 != c_.bss->bssid || !forUs) return;
      // A group frame of our own that the access point relayed back.
      if (dot11::isGroup(frame.addr1) && frame.addr3 == c_.own()) return;
      deliver(frame.addr1, frame.addr3, frame, rx);
      return;
    case Role::Independent:
      // Without an access point neither direction flag is set, and the third address names the
      // BSS.
      if (toDs || fromDs || frame.addr3 != c_.bss->bssid || !forUs) return;
      deliver(frame.addr1, frame.addr2, frame, rx);
      return;
    case Role::None:
      return;
  }
}

void Exchange::deliver(const MacAddress& destination, const MacAddress& source,
                       const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  ReceivedFrame& up = up_;
  up.header = {};
  up.placement = Placement::Lowest;
  up.destination = destination;
  up.source = source;
  up.body.assign(frame.body.begin(), frame.body.end());
  up.rxInfo = signedByte(rx.signalDbm);
  std::copy_n(rx.bytes.begin(), std::min(rx.bytes.size(), up.header.size()), up.header.begin());
  up.rate = uint8_t(rx.rate);
  up.signal = int8_t(signedByte(rx.signalDbm));
  up.channel = uint8_t(rx.channel);
  if (c_.host->deliverFrame(up)) ++c_.stats.rxFrames;
}

}  // namespace orvanwl::fw::air
