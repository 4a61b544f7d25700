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
//
// The engine takes requests and frames and hands each to the part whose job it is, all on one
// shared core (sim/firmware/air_mac_core.h): the station (sim/firmware/air_station.h: scan, join,
// authenticate, associate, resync, the beacon watch), the access point (air_access_point.h:
// beacons, probe responses, authentication and association, the station table), the
// independent network (air_independent.h: beacon contention, timer adoption, merging) and the
// frame exchange (air_exchange.h: frames out and in, data by role, duplicates, the counters of
// ACK and RTS failures).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/radio.h"
#include "sim/firmware/air_access_point.h"
#include "sim/firmware/air_exchange.h"
#include "sim/firmware/air_independent.h"
#include "sim/firmware/air_mac_core.h"
#include "sim/firmware/air_station.h"
#include "sim/firmware/mac.h"

namespace orvanwl::fw {

class AirMac : public Mac, private RadioListener, private AirObserver {
 public:
  using Role = air::Role;

  explicit AirMac(Air& air, AirMacConfig config = {});
  ~AirMac() override;
  AirMac(const AirMac&) = delete;
  AirMac& operator=(const AirMac&) = delete;

  // ---- Mac ---------------------------------------------------------------------------------
  void start(MacHost& host) override;
  void stop() override;
  void management(const ManagementRequest& request) override;
  void transmit(TxFrame frame, TxConfirmed done) override;

  // ---- state, for tests and tools -----------------------------------------------------------
  Role role() const { return core_.role; }
  bool associated() const { return core_.associated; }
  // The BSS joined or started; zero when none.
  MacAddress bssid() const { return core_.bss ? core_.bss->bssid : MacAddress{}; }
  const Radio& radio() const { return core_.radio; }
  const SiteStatistics& siteStatistics() const { return core_.stats; }
  // Independent networks this member merged into (adopting an older one's BSSID and timer).
  unsigned merges() const { return independent_.mergeCount(); }
  // The timer (TSF) now, in microseconds.
  uint64_t timer() const { return core_.tsf(); }
  // The 101-byte site report as a SiteConfirm would carry it now.
  std::vector<uint8_t> siteReport() const;

 private:
  // ---- RadioListener, AirObserver -----------------------------------------------------------
  void frameReceived(const orvanwl::RxFrame& frame) override;
  void frameOnAir(const AirFrame& frame) override;
  // Only damaged frames, and only whether they were: never their bytes.
  bool readsFcs() const override { return false; }
  bool wantsIntactFrames() const override { return false; }
  bool readsHeardBy() const override { return false; }

  void startNext();
  void deauthenticate(const DeauthenticateRequest& request);
  void beginStart(const StartRequest& request);
  void onManagement(const dot11::Frame& frame, const orvanwl::RxFrame& rx);

  air::MacCore core_;
  air::Exchange exchange_{core_};
  air::StationRole station_{core_};
  air::AccessPointRole accessPoint_{core_};
  air::IndependentRole independent_{core_};
  dot11::Frame received_;  // frameReceived()'s, kept for its body's room
  bool receiving_ = false;
  std::deque<ManagementRequest> queue_;  // requests waiting for the one being carried out
};

}  // namespace orvanwl::fw
