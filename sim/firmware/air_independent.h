// The independent network's side of the MAC engine: every member contends for the beacon of
// each period after a random delay and keeps quiet once another's is heard; members adopt a
// later timer (TSF) of their own network, and merge into an older independent network of the
// same name whose beacon they hear (its BSSID and timer).
#pragma once

#include <cstdint>

#include "sim/firmware/air_mac_core.h"

namespace orvanwl::fw::air {

class IndependentRole {
 public:
  explicit IndependentRole(MacCore& core) : c_(core), beaconAlarm_(core.world()) {}

  void leave();
  // The target beacon time: contend for this period's beacon.
  void beaconDue();
  // A beacon of our network from another member.
  void beaconHeard(const HeardBss& heard, const orvanwl::RxFrame& rx);
  // A beacon of another independent network: ours merges into it when it is the older.
  bool merges(const HeardBss& heard, const orvanwl::RxFrame& rx);
  // The last beacon was ours: we answer probe requests.
  bool answersProbes() const { return lastBeaconOurs_; }
  // The radio goes away (a scan): no beacon of ours in the meantime.
  void pause() { beaconAlarm_.cancel(); }
  unsigned mergeCount() const { return merges_; }

 private:
  void beaconContention(Micros giveUp);
  bool older(const HeardBss& heard, const orvanwl::RxFrame& rx) const;

  MacCore& c_;
  Alarm beaconAlarm_;
  bool beaconHeardThisPeriod_ = false;  // another member beaconed
  bool lastBeaconOurs_ = false;
  unsigned merges_ = 0;
};

}  // namespace orvanwl::fw::air
