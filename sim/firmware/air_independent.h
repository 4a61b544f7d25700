// The independent network's side of the MAC engine: at each target beacon time every member
// queues a beacon that the radio sends after the random delay of the beacon contention, and
// takes it back once another member's is heard; members adopt a later timer (TSF) of their own
// network, and merge into an older independent network of the same name whose beacon they hear
// (its BSSID and timer).
#pragma once

#include <cstdint>

#include "sim/firmware/air_mac_core.h"

namespace orvanwl::fw::air {

class IndependentRole {
 public:
  explicit IndependentRole(MacCore& core) : c_(core) {}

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
  void pause();
  unsigned mergeCount() const { return merges_; }

 private:
  bool older(const HeardBss& heard, const orvanwl::RxFrame& rx) const;

  MacCore& c_;
  bool lastBeaconOurs_ = false;
  unsigned merges_ = 0;
};

}  // namespace orvanwl::fw::air
