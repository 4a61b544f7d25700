// Watches the running network and writes the timeline.
//
// Two windows: what each card's firmware was asked and answered (through its
// WatchedMac: scans, joins, authentication, association, starts, disconnect
// indications), and, each time a computer's handler returns, what it shows:
// whether the driver holds its adapter connected and, when that changes, the
// BSSID, SSID and channel the driver answers a query for, and receive
// indications. What the computers record with its time (error-log entries,
// resets made after a hang check, and, when asked for, debug prints and the
// card's port accesses) it hands the timeline whenever the timeline asks,
// stamped with that time. What no query, the
// firmware or the host can tell, the watch reads through DriverView
// (driver_view.h), the one view of the driver's adapter record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"

namespace orvanwl::sim {

// A change of an adapter's connection as the driver holds it.
struct ConnectionChange {
  Micros time = 0;
  std::string adapter;
  bool connected = false;
  Mac bssid{};
  std::string ssid;
  unsigned channel = 0;
};

struct WatchOptions {
  std::set<std::string> traced;  // adapters whose port accesses are shown
  bool debug = false;            // show the driver's debug prints
};

class Watch {
 public:
  Watch(Network& network, Timeline& timeline, WatchOptions options);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Looks at everything now.
  void look();
  // Looks at one computer and its cards (called each time one of its
  // handlers returns).
  void look(Host& host);

  const std::vector<ConnectionChange>& connections() const { return connections_; }
  uint64_t indications(const Node& node) const;
  bool connected(const Node& node) const;
  // When the card made the site report `report` (the 101 bytes its last few
  // successful site confirms carried, newest first); none when no confirm
  // since the run began carried those bytes.
  std::optional<Micros> siteReportTime(const Node& node, std::span<const uint8_t> report) const;

 private:
  class CardWatch;
  struct HostState {
    size_t errorsSeen = 0;
    size_t debugSeen = 0;
    uint64_t indicationsSeen = 0;
    std::vector<CardWatch*> cards;  // the cards in this computer
    bool looking = false;
  };
  // What the computers hold stamped with its own time (error log entries,
  // debug prints, port accesses, reset starts): read whenever the timeline
  // is about to let lines go, whether or not a handler runs.
  void collect();
  void collect(Host& host, HostState& state);
  void countIndications(Host& host, HostState& state);
  std::string hostLabel(Host& host);

  Network& network_;
  Timeline& timeline_;
  WatchOptions options_;
  std::vector<std::unique_ptr<CardWatch>> cards_;
  std::map<Host*, HostState> hosts_;
  std::vector<ConnectionChange> connections_;
};

}  // namespace orvanwl::sim
