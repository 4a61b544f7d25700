/*
 * Handles the stations of a cell: it answers their probes, authentication and association requests
 * and drops them when they leave. A station has to be in authenticated_ before association() gives
 * it an id, records it in associated_ and adds its node to the host's BSS index. Later removals
 * take it out of both tables, except that leave() touches the index only when told that it is
 * ours.
 */
#include "sim/firmware/air_access_point.h"

#include <algorithm>
#include <optional>

#include "sim/firmware/air_exchange.h"

namespace orvanwl::fw::air {
namespace {
namespace mgmt = dot11::mgmt;
}  // namespace

void AccessPointRole::leave(bool ownTable) {
  if (ownTable) c_.host->bssIndex().clear();
  authenticated_.clear();
  associated_.clear();
}

void AccessPointRole::beaconDue() { c_.exchange->sendBeacon(BeaconAccess::kNextFrame); }

void AccessPointRole::answerProbe(const dot11::Frame& frame) {
  if (!c_.bss || c_.offChannel) return;
  if (!dot11::isGroup(frame.addr1) && frame.addr1 != c_.own()) return;
  if (!dot11::isGroup(frame.addr3) && frame.addr3 != c_.bss->bssid) return;
  std::optional<SsidElement> ssid = requestedSsid(frame.body);
  // A request with no SSID element or an empty one asks for any network and is answered; a named
  // one must match ours.
  if (ssid && ssid->length != 0 && !sameSsid(*ssid, c_.bss->ssid)) return;
  c_.exchange->sendProbeResponse(frame.addr2);
}

void AccessPointRole::authentication(const dot11::Frame& frame) {
  auto algorithm = dot11::readLe16(frame.body, dot11::body::kAuthAlgorithm);
  auto sequence = dot11::readLe16(frame.body, dot11::body::kAuthSequence);
  // A body too short to hold the sequence number is dropped here too, as an absent value never
  // equals 1.
  if (!algorithm || sequence != 1) return;
  uint16_t status = *algorithm == dot11::kAuthOpenSystem ? dot11::kStatusSuccess
                                                         : airmac::kStatusUnsupportedAlgorithm;
  // An unsupported algorithm still gets a reply with its status, but the station is not recorded.
  if (status == dot11::kStatusSuccess) authenticated_.insert(frame.addr2);
  c_.exchange->sendManagement(mgmt::kAuthentication, frame.addr2, c_.own(),
                              authenticationBody(*algorithm, 2, status));
}

void AccessPointRole::association(const dot11::Frame& frame, const orvanwl::RxFrame& rx) {
  const MacAddress& station = frame.addr2;
  bool again = frame.fc.subtype == mgmt::kReassociationRequest;
  if (!authenticated_.contains(station)) {
    c_.exchange->sendManagement(mgmt::kDeauthentication, station, c_.own(),
                                reasonBody(airmac::kReasonNotAuthenticated));
    return;
  }
  size_t elementsAt =
      again ? dot11::body::kReassocRequestElements : dot11::body::kAssocRequestElements;
  auto capability = dot11::readLe16(frame.body, dot11::body::kAssocRequestCapability);
  // The length is checked before subspan(), whose offset must not lie past the end of the body.
  if (!capability || frame.body.size() < elementsAt) return;
  std::optional<SsidElement> ssid =
      requestedSsid(std::span<const uint8_t>(frame.body).subspan(elementsAt));

  uint16_t status = dot11::kStatusSuccess;
  uint16_t aid = 0;
  if (!ssid || !sameSsid(*ssid, c_.bss->ssid)) {
    status = dot11::kStatusUnspecifiedFailure;
  } else if (auto it = associated_.find(station); it != associated_.end()) {
    aid = it->second;  // associating again keeps the id
  } else if (associated_.size() >= c_.config.maxStations || (aid = freeAssociationId()) == 0) {
    status = airmac::kStatusTooManyStations;
  }
  if (status == dot11::kStatusSuccess) {
    BssIndex& index = c_.host->bssIndex();
    // Any older node of this station goes first, so associating again replaces it. If add() then
    // returns 0, the station is left in neither table.
    index.remove(station);
    BssNode node{station, aid, *capability, c_.host->cardClock(), uint8_t(rx.rate)};
    if (index.add(node) == 0) {
      associated_.erase(station);
      status = airmac::kStatusTooManyStations;
    } else {
      associated_[station] = aid;
    }
  }
  uint16_t field = status == dot11::kStatusSuccess ? uint16_t(aid | airmac::kAidBits) : 0;
  c_.exchange->sendManagement(
      again ? mgmt::kReassociationResponse : mgmt::kAssociationResponse, station, c_.own(),
      associationResponseBody(c_.bss->capability, status, field, c_.bss->rates));
}

void AccessPointRole::stationLeft(const dot11::Frame& frame, bool deauthentication) {
  if (deauthentication) {
    // Deauthentication ends both states. After a disassociation the station stays authenticated
    // and may associate again directly.
    forget(frame.addr2);
  } else if (associated_.erase(frame.addr2)) {
    c_.host->bssIndex().remove(frame.addr2);
  }
}

void AccessPointRole::deauthenticate(const MacAddress& peer) {
  if (dot11::isGroup(peer)) {
    // The nodes are removed one by one, so index entries that are not associated stations stay.
    for (const auto& [station, aid] : associated_) c_.host->bssIndex().remove(station);
    associated_.clear();
    authenticated_.clear();
  } else {
    forget(peer);
  }
}

void AccessPointRole::forget(const MacAddress& station) {
  authenticated_.erase(station);
  if (associated_.erase(station)) c_.host->bssIndex().remove(station);
}

void AccessPointRole::heard(const MacAddress& station) {
  if (associated_.contains(station))
    c_.host->bssIndex().setLastHeard(station, c_.host->cardClock());
}

// Returns the lowest id not in use, or 0 when none is left: with 1, 2 and 4 taken it gives 3. Ids
// of stations that left are therefore used again.
uint16_t AccessPointRole::freeAssociationId() const {
  for (uint16_t aid = 1; aid <= airmac::kMaxAid; ++aid) {
    bool used = std::any_of(associated_.begin(), associated_.end(),
                            [aid](const auto& entry) { return entry.second == aid; });
    if (!used) return aid;
  }
  return 0;
}

}  // namespace orvanwl::fw::air
