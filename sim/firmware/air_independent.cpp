#include "sim/firmware/air_independent.h"

#include "sim/firmware/air_exchange.h"

namespace orvanwl::fw::air {
namespace {
using airmac::tu;
namespace mgmt = dot11::mgmt;
}  // namespace

void IndependentRole::leave() {
  beaconAlarm_.cancel();
  beaconHeardThisPeriod_ = false;
  lastBeaconOurs_ = false;
}

void IndependentRole::beaconDue() {
  // Every member contends for the beacon after a random delay; whoever hears another's
  // beacon first keeps quiet.
  beaconHeardThisPeriod_ = false;
  Micros delay =
      c_.world().stream("beacon-contention", dot11::asNumber(c_.own())).upTo(2 * dcf::kCwMin) *
      dcf::kSlot;
  Micros giveUp = c_.world().now() + tu(c_.bss->beaconPeriod) / 2;
  beaconAlarm_.set(delay, [this, giveUp] { beaconContention(giveUp); });
}

void IndependentRole::beaconContention(Micros giveUp) {
  if (beaconHeardThisPeriod_ || c_.offChannel || c_.world().now() >= giveUp) return;
  // A frame on the air now may be another member's beacon: hear it out first.
  if (c_.radio.channelBusy()) {
    beaconAlarm_.set(dcf::kSlot, [this, giveUp] { beaconContention(giveUp); });
    return;
  }
  lastBeaconOurs_ = true;
  c_.exchange->sendBeacon();
}

void IndependentRole::beaconHeard(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  beaconHeardThisPeriod_ = true;
  lastBeaconOurs_ = false;
  beaconAlarm_.cancel();
  // Another member's beacon won this period: ours, if still waiting for the channel, is
  // not sent.
  c_.radio.withdraw([](std::span<const uint8_t> mpdu) {
    auto fc = dot11::peekFrameControl(mpdu);
    return fc && fc->is(dot11::FrameType::kManagement, mgmt::kBeacon);
  });
  // A later TSF is adopted, counting the beacon's own time on the air.
  uint64_t timestamp = heard.timestamp + (rx.end - rx.start);
  if (timestamp > c_.tsf()) {
    c_.tsfOffset += int64_t(timestamp - c_.tsf());
    c_.scheduleBeaconInstant();
  }
}

bool IndependentRole::older(const HeardBss& heard, const orvanwl::RxFrame& rx) const {
  if (!c_.bss || c_.role != Role::Independent || c_.offChannel || !heard.bss.independent())
    return false;
  if (heard.bss.bssid == c_.bss->bssid || !sameSsid(heard.bss.ssid, c_.bss->ssid)) return false;
  // The network whose timer is ahead started first; at equal timers the
  // lower BSSID counts as the older, so two networks never both stay.
  uint64_t theirs = heard.timestamp + (rx.end - rx.start);
  uint64_t ours = c_.tsf();
  return theirs > ours || (theirs == ours && heard.bss.bssid < c_.bss->bssid);
}

bool IndependentRole::merges(const HeardBss& heard, const orvanwl::RxFrame& rx) {
  if (!older(heard, rx)) return false;
  // The members of the younger network adopt the older one's BSSID and timer.
  c_.bss->bssid = heard.bss.bssid;
  if (heard.bss.beaconPeriod != 0) c_.bss->beaconPeriod = heard.bss.beaconPeriod;
  uint64_t timestamp = heard.timestamp + (rx.end - rx.start);
  c_.tsfOffset += int64_t(timestamp - c_.tsf());
  c_.exchange->forgetSequences();
  ++merges_;
  return true;
}

}  // namespace orvanwl::fw::air
