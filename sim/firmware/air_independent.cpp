#include "sim/firmware/air_independent.h"

#include "sim/firmware/air_exchange.h"

namespace orvanwl::fw::air {

void IndependentRole::leave() {
  c_.exchange->withdrawBeacons();
  lastBeaconOurs_ = false;
}

void IndependentRole::pause() { c_.exchange->withdrawBeacons(); }

void IndependentRole::beaconDue() {
  // Every member contends for the beacon after a random delay; whoever hears another's
  // beacon first takes its own back.
  c_.exchange->sendBeacon(BeaconAccess::kRandomDelay, [this] { lastBeaconOurs_ = true; });
}

void IndependentRole::beaconHeard(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  lastBeaconOurs_ = false;
  // Another member's beacon won this period: ours, if still waiting for the channel, is
  // not sent.
  c_.exchange->withdrawBeacons();
  // A later TSF is adopted.
  uint64_t timer = senderTimer(heard, rx);
  if (timer > c_.tsf()) {
    c_.tsfOffset += int64_t(timer - c_.tsf());
    c_.scheduleBeaconInstant();
  }
}

bool IndependentRole::older(const HeardBss& heard, const orvanwl::RxFrame& rx) const {
  if (!c_.bss || c_.role != Role::Independent || c_.offChannel || !heard.bss.independent())
    return false;
  if (heard.bss.bssid == c_.bss->bssid || !sameSsid(heard.bss.ssid, c_.bss->ssid)) return false;
  // The network whose timer is ahead started first; at equal timers the
  // lower BSSID counts as the older, so two networks never both stay.
  uint64_t theirs = senderTimer(heard, rx);
  uint64_t ours = c_.tsf();
  return theirs > ours || (theirs == ours && heard.bss.bssid < c_.bss->bssid);
}

bool IndependentRole::merges(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  if (!older(heard, rx)) return false;
  // The members of the younger network adopt the older one's BSSID and timer.
  c_.bss->bssid = heard.bss.bssid;
  if (heard.bss.beaconPeriod != 0) c_.bss->beaconPeriod = heard.bss.beaconPeriod;
  c_.tsfOffset += int64_t(senderTimer(heard, rx) - c_.tsf());
  c_.exchange->forgetSequences();
  ++merges_;
  return true;
}

}  // namespace orvanwl::fw::air
