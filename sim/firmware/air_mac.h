// The firmware's 802.11 MAC engine on the simulated air.
//
// AirMac implements the firmware's Mac seam (sim/firmware/mac.h) with a Radio on an Air: it
// carries out every management request as real 802.11 exchanges and turns data requests and
// received data frames into data frames and receive events.
//
//   scan         every channel of the regulatory domain: probe request, listen, one
//                ScanConfirm per BSS heard, then one with result 2
//   join         tune to the description's channel and wait for a beacon of its BSSID; an
//                independent BSS is then shared (beacons and TSF as in an IBSS)
//   authenticate open system exchange with the peer
//   associate    association request and response with the peer; the beacon watch starts
//   deauthenticate  the frame is sent at once (not queued behind other requests); no confirm
//   start        BssType 0: an access point (beacons, probe responses, authentication,
//                association, a station table in the BSS index); BssType 1: an independent BSS
//   resync       back to the current BSS's channel, waiting up to two beacon periods for a
//                beacon; then a ResyncConfirm
//   site         a SiteConfirm with the site report of sim/firmware/air_mac_layout.h
//
// Management requests other than deauthenticate are carried out one at a time, in the order
// they came. Data frames go at 2 Mbit/s, management frames at 1 Mbit/s; the radio does the DCF,
// the Duration fields, the NAV, RTS/CTS (above the MIB's RTS threshold, 0x15, read for every
// frame), the ACKs and the retransmissions. Beacons are due at their target beacon times and go
// with the radio's beacon access, not in a turn of the frames queued for the air. A member of an
// independent network that hears a beacon of another independent network with the same SSID and
// an older timer (a TSF ahead of its own; at equal timers, the lower BSSID) adopts that network's
// BSSID and timer: members that started apart merge into one network. Addresses by mode:
//   station      ToDS:   A1 = BSSID, A2 = own address, A3 = DA
//   access point FromDS: A1 = DA, A2 = BSSID, A3 = SA (the SA the host gave)
//   independent  none:   A1 = DA, A2 = own address, A3 = BSSID
// Received data frames reach the host with their final DA and SA; an access point hands up the
// frames of its associated stations (and deauthenticates others), a station drops group frames
// its access point relayed back to it, and a frame repeated with the Retry bit and the same
// sequence control as the last one from its transmitter is dropped as a duplicate.
//
// Times, results, the site report and the MIB counters are in sim/firmware/air_mac_layout.h.
// The Air must outlive the engine (and so the Firmware that owns it).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/radio.h"
#include "sim/firmware/air_alarm.h"
#include "sim/firmware/air_frames.h"
#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/mac.h"
#include "sim/firmware/ram_map.h"
#include "sim/firmware/timers.h"

namespace orvanwl::fw {

struct AirMacConfig {
  int channel = 1;  // 1..14 (std::out_of_range otherwise): where the radio listens after boot
  unsigned beaconLossLimit = airmac::kDefaultBeaconLossLimit;
  // An access point refuses further associations (status 17): as many as its
  // station table in card RAM holds.
  unsigned maxStations = ram::kMaxBssNodes;
};

// What the engine counts since the current BSS was joined or started (the site report).
struct SiteStatistics {
  uint32_t beaconsHeard = 0;
  uint32_t beaconsMissed = 0;
  uint32_t txFrames = 0;
  uint32_t txRetries = 0;
  uint32_t txFailures = 0;
  uint32_t rxFrames = 0;
  uint32_t duplicates = 0;
  uint32_t fcsErrors = 0;
  uint32_t ackFailures = 0;
  int signalDbm = 0;
  int noiseDbm = 0;
  uint8_t rate = 0;
};

class AirMac : public Mac, private RadioListener, private AirObserver {
 public:
  enum class Role { None, Station, Independent, AccessPoint };

  explicit AirMac(Air& air, AirMacConfig config = {});
  ~AirMac() override;
  AirMac(const AirMac&) = delete;
  AirMac& operator=(const AirMac&) = delete;

  // ---- Mac ---------------------------------------------------------------------------------
  void start(MacHost& host) override;
  void stop() override;
  void management(const ManagementRequest& request) override;
  void transmit(TxFrame frame, TxDone done) override;

  // ---- state, for tests and tools -----------------------------------------------------------
  Role role() const { return role_; }
  bool associated() const { return associated_; }
  // The BSS joined or started; zero when none.
  MacAddress bssid() const;
  const Radio& radio() const { return radio_; }
  const SiteStatistics& siteStatistics() const { return stats_; }
  // Independent networks this member merged into (adopting an older one's BSSID and timer).
  unsigned merges() const { return merges_; }
  // The 101-byte site report as a SiteConfirm would carry it now.
  std::vector<uint8_t> siteReport() const;

 private:
  enum class Operation { None, Scan, Join, Authenticate, Associate, Resync };

  struct ScanState {
    std::vector<uint8_t> channels;
    size_t index = 0;
    Micros minTime = 0;
    Micros maxTime = 0;
    SsidElement ssid;
    std::set<MacAddress> reported;
    bool heardOnChannel = false;
    bool extended = false;  // listening on to the maximum channel time
  };

  // ---- RadioListener, AirObserver -----------------------------------------------------------
  void frameReceived(const orvanwl::RxFrame& frame) override;
  void frameOnAir(const AirFrame& frame) override;

  bool running() const { return host_ != nullptr; }
  World& world() { return air_.world(); }
  const MacAddress& own() const { return radio_.address(); }
  uint64_t tsf() const;
  void tune(uint8_t channel);

  // ---- requests ------------------------------------------------------------------------------
  void startNext();
  void finish();
  bool current(uint64_t epoch, uint64_t token) const;
  // Runs `action` if the operation that scheduled it is still the current one.
  std::function<void()> guarded(std::function<void()> action);
  // A send's completion that runs `action` (guarded) when the peer did not acknowledge.
  std::function<void(const orvanwl::TxResult&)> unlessAcknowledged(std::function<void()> action);
  void beginScan(const ScanRequest& request);
  void scanChannel();
  void endDwell();
  void recordScan(const air::HeardBss& heard, const orvanwl::RxFrame& rx);
  void endScan();
  void beginJoin(const JoinRequest& request);
  void completeJoin(const air::HeardBss& heard, const orvanwl::RxFrame& rx);
  void beginAuthenticate(const AuthenticateRequest& request);
  void endAuthenticate(uint16_t result);
  void beginAssociate(const AssociateRequest& request);
  void endAssociate(uint16_t result, uint16_t associationId = 0);
  void deauthenticate(const DeauthenticateRequest& request);
  void beginStart(const StartRequest& request);
  void beginResync();
  void endResync();
  void confirmLater(EventBlock block);

  // ---- BSS ----------------------------------------------------------------------------------
  void leaveBss();
  void resetStatistics();
  void useBasicRates(std::span<const uint8_t> rates);
  void scheduleBeaconInstant();
  void beaconInstant();
  void ibssBeaconDue(Micros giveUp);
  void sendBeacon(bool probeResponse, const MacAddress& to);
  void beaconHeard(const air::HeardBss& heard, const orvanwl::RxFrame& rx);
  bool olderIndependentBss(const air::HeardBss& heard, const orvanwl::RxFrame& rx) const;
  void mergeInto(const air::HeardBss& heard, const orvanwl::RxFrame& rx);
  void armBeaconWatch(Micros delay);
  void beaconWatchExpired();
  void lostAccessPoint(uint8_t disconnectType);

  // ---- frames --------------------------------------------------------------------------------
  uint16_t nextSequence();
  bool sendManagement(uint8_t subtype, const MacAddress& to, const MacAddress& bssid,
                      std::vector<uint8_t> body,
                      std::function<void(const orvanwl::TxResult&)> done = {});
  void countAckFailures(const orvanwl::TxResult& result, bool individual);
  // The radio follows the MIB's RTS threshold.
  void useRtsThreshold();
  void onManagement(const dot11::Frame& frame, const orvanwl::RxFrame& rx);
  void onData(const dot11::Frame& frame, const orvanwl::RxFrame& rx);
  void deliver(const MacAddress& destination, const MacAddress& source, const dot11::Frame& frame,
               const orvanwl::RxFrame& rx);
  bool duplicate(const dot11::Frame& frame);

  // ---- access point
  // ------------------------------------------------------------------------------
  void answerProbe(const dot11::Frame& frame);
  void apAuthentication(const dot11::Frame& frame);
  void apAssociation(const dot11::Frame& frame, const orvanwl::RxFrame& rx);
  void apForget(const MacAddress& station);
  void apHeard(const MacAddress& station);
  uint16_t apFreeAssociationId() const;

  Air& air_;
  AirMacConfig config_;
  Radio radio_;
  MacHost* host_ = nullptr;
  uint64_t epoch_ = 0;  // changes at every start and stop: callbacks of an older one do nothing
  Timers timers_;
  air::Alarm opAlarm_;
  air::Alarm beaconAlarm_;
  air::Alarm ibssBeaconAlarm_;
  air::Alarm watchAlarm_;
  Micros startedAt_ = 0;
  int64_t tsfOffset_ = 0;
  uint16_t sequence_ = 0;

  // Requests.
  std::deque<ManagementRequest> queue_;
  bool busy_ = false;  // a request is being carried out (its confirm not yet posted)
  Operation op_ = Operation::None;
  // Every operation but a scan filters frames directed to other stations in
  // the radio: a scan takes every frame as a sign of life on the channel.
  void setOperation(Operation op) {
    op_ = op;
    radio_.setAddressFilter(op != Operation::Scan);
  }
  uint64_t opToken_ = 0;
  ScanState scan_;
  air::BssParameters target_;  // join
  MacAddress peer_{};          // authenticate, associate
  uint16_t authAlgorithm_ = 0;
  bool offChannel_ = false;  // scanning

  // The BSS.
  Role role_ = Role::None;
  std::optional<air::BssParameters> bss_;
  bool authenticated_ = false;
  bool associated_ = false;
  uint16_t associationId_ = 0;
  unsigned beaconsMissedInRow_ = 0;
  bool beaconHeardThisPeriod_ = false;  // independent: another member beaconed
  bool lastBeaconOurs_ = false;         // independent: we answer probe requests
  SiteStatistics stats_;
  unsigned merges_ = 0;
  std::map<MacAddress, uint16_t> lastSequence_;  // duplicate detection, by transmitter

  // Access point: stations authenticated, and the associated ones with their ids.
  std::set<MacAddress> apAuthenticated_;
  std::map<MacAddress, uint16_t> apAssociated_;
};

}  // namespace orvanwl::fw
