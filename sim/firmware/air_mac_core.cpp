/*
 * Keeps the state that the MAC engine's parts share and carries it through requests and BSS
 * changes. Operations wrap their callbacks in guarded and end in finish, which raises opToken so
 * that leftover callbacks do nothing, then starts the next request. tsfOffset turns world time
 * into the BSS's timer, from which the beacon instants are computed. The host and part pointers
 * must be set before any method that reaches through them runs.
 */
#include "sim/firmware/air_mac_core.h"

#include "sim/firmware/air_access_point.h"
#include "sim/firmware/air_exchange.h"
#include "sim/firmware/air_independent.h"
#include "sim/firmware/air_station.h"

namespace orvanwl::fw::air {

using airmac::tu;

const std::vector<uint8_t>& defaultRates() {
  static const std::vector<uint8_t> rates = {0x82, 0x84};
  return rates;
}

bool validChannel(int channel) { return channel >= kFirstChannel && channel <= kLastChannel; }

MacCore::MacCore(orvanwl::Air& a, AirMacConfig c)
    : air(a),
      config(c),
      radio(a, MacAddress{}, c.channel),
      timers(a.world()),
      opAlarm(a.world()),
      beaconAlarm(a.world()),
      watchAlarm(a.world()) {}

uint64_t senderTimer(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  Micros stamped =
      rx.start + airTime(dot11::header::kThreeAddressLength + dot11::body::kTimestamp, rx.rate);
  return heard.timestamp + (rx.end - stamped);
}

// The offset is signed, so the timer can lag the local clock: 4000 us after startedAt with an
// offset of -200 gives 3800.
uint64_t MacCore::tsfAt(Micros at) const { return uint64_t(int64_t(at - startedAt) + tsfOffset); }

void MacCore::tune(uint8_t channel) {
  if (radio.channel() != channel) radio.tune(channel);
}

void MacCore::setOperation(Operation next) {
  op = next;
  radio.setAddressFilter(next != Operation::Scan);
}

void MacCore::finish() {
  busy = false;
  setOperation(Operation::None);
  // From here callbacks wrapped under the old token are void, so a late timeout or send completion
  // cannot confirm the same request twice.
  ++opToken;
  opAlarm.cancel();
  timers.after(0, [this] { startNext(); });
}

bool MacCore::current(uint64_t e, uint64_t token) const { return e == epoch && token == opToken; }

std::function<void()> MacCore::guarded(std::function<void()> action) {
  return [this, e = epoch, token = opToken, action = std::move(action)] {
    if (current(e, token)) action();
  };
}

std::function<void(const orvanwl::TxResult&)> MacCore::unlessAcknowledged(
    std::function<void()> action) {
  return [run = guarded(std::move(action))](const orvanwl::TxResult& r) {
    if (r.status != TxStatus::kAcknowledged) run();
  };
}

void MacCore::confirmLater(EventBlock block) {
  timers.after(airmac::kConfirmDelay, guarded([this, block = std::move(block)] {
                 host->postEvent(block);
                 finish();
               }));
}

void MacCore::useBasicRates(std::span<const uint8_t> rates) {
  std::vector<Rate> basic;
  for (uint8_t r : rates) {
    if (!(r & dot11::rate_code::kBasic)) continue;
    uint8_t value = r & uint8_t(~dot11::rate_code::kBasic);
    if (value == dot11::rate_code::k1Mbps) basic.push_back(Rate::k1Mbps);
    if (value == dot11::rate_code::k2Mbps) basic.push_back(Rate::k2Mbps);
  }
  radio.setBasicRates(basic);
}

void MacCore::leaveBss() {
  beaconAlarm.cancel();
  exchange->withdrawBeacons();
  watchAlarm.cancel();
  // This call needs the old role, so role is cleared only afterwards.
  accessPoint->leave(role == Role::AccessPoint);
  independent->leave();
  station->leave();
  role = Role::None;
  bss.reset();
  authenticated = associated = false;
  associationId = 0;
}

void MacCore::scheduleBeaconInstant() {
  if (!bss) return;
  Micros period = tu(bss->beaconPeriod);
  // The delay runs from 1 us to a full period, so an instant just reached is not scheduled again:
  // a period of 102400 and a timer of 250000 give 57200, landing on 307200. The period is the
  // divisor and must not be zero.
  beaconAlarm.set(period - tsf() % period, [this] {
    // Rearming comes first so that the chain goes on through a scan, while the beacons themselves
    // are skipped.
    scheduleBeaconInstant();
    if (offChannel || !bss) return;
    if (role == Role::AccessPoint) accessPoint->beaconDue();
    if (role == Role::Independent) independent->beaconDue();
  });
}

void MacCore::beaconHeard(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  ++stats.beaconsHeard;
  stats.signalDbm = rx.signalDbm;
  stats.noiseDbm = rx.noiseDbm;
  stats.rate = uint8_t(rx.rate);
  if (role == Role::Independent) {
    independent->beaconHeard(heard, rx);
  } else if (role == Role::Station) {
    station->beaconHeard();
  }
  // Ending the resync finishes the request, so it comes after the role's own handling of the
  // beacon.
  if (op == Operation::Resync) station->endResync();
}

}  // namespace orvanwl::fw::air
