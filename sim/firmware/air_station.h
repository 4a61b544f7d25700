// The station's side of the MAC engine: scan, join, authenticate, associate, resync, the
// beacon watch of an associated station, and what its access point's answers and leaving do.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "sim/firmware/air_mac_core.h"
#include "sim/firmware/management.h"

namespace orvanwl::fw::air {

class StationRole {
 public:
  explicit StationRole(MacCore& core) : c_(core) {}

  void leave() { forgetWatch(); }

  void beginScan(const ScanRequest& request);
  void beginJoin(const JoinRequest& request);
  void beginAuthenticate(const AuthenticateRequest& request);
  void beginAssociate(const AssociateRequest& request);
  // The host deauthenticates `peer` (the frame is the engine's to send).
  void deauthenticated(const MacAddress& peer);
  void beginResync();
  void endResync();

  // A beacon or probe response heard while scanning.
  void recordScan(const HeardBss& heard, const orvanwl::RxFrame& rx);
  // A beacon of the BSS being joined.
  void completeJoin(const HeardBss& heard, const orvanwl::RxFrame& rx);
  bool joining(const MacAddress& bssid) const {
    return c_.op == Operation::Join && bssid == target_.bssid;
  }
  // A beacon of our access point.
  void beaconHeard();
  // Something else of our access point: a frame it sent, or its acknowledgement of ours. In a
  // busy BSS its beacons contend with every station's frames and may miss many periods in a row;
  // the access point is there all the same.
  void accessPointHeard() { heardSinceWatch_ = true; }
  void authenticationAnswer(const dot11::Frame& frame);
  void associationAnswer(const dot11::Frame& frame);
  // A deauthentication or disassociation to us (or to all).
  void refusedOrLeft(const dot11::Frame& frame, bool deauthentication);

 private:
  struct ScanState {
    std::vector<uint8_t> channels;
    size_t index = 0;
    Micros minTime = 0;
    Micros maxTime = 0;
    SsidElement ssid;
    std::set<MacAddress> reported;
    bool extended = false;  // listening on to the maximum channel time
  };

  void scanChannel();
  void endDwell();
  void endScan();
  void endAuthenticate(uint16_t result);
  void endAssociate(uint16_t result, uint16_t associationId = 0);
  void armBeaconWatch(Micros delay);
  void beaconWatchExpired();
  void lostAccessPoint(uint8_t disconnectType);
  // The beacon watch's count, what was heard and the probe out are of one association.
  void forgetWatch() {
    beaconsMissedInRow_ = 0;
    heardSinceWatch_ = false;
    probing_ = false;
  }
  // A probe request to the access point after the beacon loss limit: its acknowledgement keeps
  // the station in the BSS, its failure ends it. False when it could not be queued.
  bool probeAccessPoint();

  MacCore& c_;
  ScanState scan_;
  BssParameters target_;  // join
  MacAddress peer_{};     // authenticate, associate
  uint16_t authAlgorithm_ = 0;
  unsigned beaconsMissedInRow_ = 0;
  // The access point heard since the watch was set, by something else than a beacon.
  bool heardSinceWatch_ = false;
  bool probing_ = false;  // a probe request to the access point is out
  unsigned probe_ = 0;    // which one: the answer to an earlier one is ignored

 public:
  // Something was heard on the channel being scanned.
  bool heardOnChannel = false;
};

}  // namespace orvanwl::fw::air
