// The access point's side of the MAC engine: beacons at the target beacon times, probe
// responses, open-system authentication, association with the station table in the BSS index,
// and the stations leaving.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "sim/firmware/air_mac_core.h"

namespace orvanwl::fw::air {

class AccessPointRole {
 public:
  explicit AccessPointRole(MacCore& core) : c_(core) {}

  // Back to no stations (`ownTable`: the BSS index was ours, cleared too).
  void leave(bool ownTable);
  void beaconDue();
  void answerProbe(const dot11::Frame& frame);
  void authentication(const dot11::Frame& frame);
  void association(const dot11::Frame& frame, const orvanwl::RxFrame& rx);
  // A deauthentication or disassociation from a station.
  void stationLeft(const dot11::Frame& frame, bool deauthentication);
  // The host deauthenticates `peer` (a group address: every station).
  void deauthenticate(const MacAddress& peer);
  // A frame from `station` was heard: its entry in the station table is fresh.
  void heard(const MacAddress& station);
  bool associated(const MacAddress& station) const { return associated_.contains(station); }
  size_t stations() const { return associated_.size(); }

 private:
  void forget(const MacAddress& station);
  uint16_t freeAssociationId() const;

  MacCore& c_;
  // Stations authenticated, and the associated ones with their ids.
  std::set<MacAddress> authenticated_;
  std::map<MacAddress, uint16_t> associated_;
};

}  // namespace orvanwl::fw::air
