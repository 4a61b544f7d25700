// The runner's one view of the driver's adapter record, and the only place
// it reads the record.
//
// Everything else the runner shows it learns as a configuration utility or
// the computer's user could: the query handler answers the BSSID, the SSID,
// the channel and the configuration (Host::queryBetweenHandlers), the
// firmware's MAC shows what the firmware was asked and answered
// (WatchedMac), and the host keeps its record of the handler calls, resets,
// receive indications and the error log. Five facts have no such source:
//  - whether the adapter is connected: no OID answers it and the driver
//    indicates no status (the sends it drops meanwhile are the only outward
//    sign); the timeline and the control socket's adapter list show it;
//  - whether a scan the firmware takes is a utility's: the request is the
//    same either way, and the driver marks it in its record from the set
//    request until the resynchronisation or restart that ends it;
//  - which entry of its candidate list a join is for: no OID answers the
//    candidate list (OID_WLA_SCAN answers the site table, which only a
//    utility's scan fills);
//  - the network the driver holds while one of its handlers runs: no
//    handler may be called then, and the runner, looking between stretches
//    of world time, may find a computer in the middle of a long one (a reset
//    waiting for its card, a firmware update) that has changed its
//    connection already;
//  - the transmit counters at the run's duration: the query handler answers
//    them, but a computer may be in the middle of a handler then, and
//    waiting for it would count what it does after the duration.
// The utility's scan and the candidate are wanted as the firmware takes the
// request, on the card's side, where no handler may be called either.
//
// Read only, and only while the adapter runs (Node::running()). A change of
// the record's layout or of the driver's markers breaks this file alone.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/orvanwl-sim/network/network.h"

struct WLA_ADAPTER;

namespace orvanwl::sim {

class DriverView {
 public:
  explicit DriverView(const Node& node);

  bool connected() const;
  // The driver holds a utility's scan in progress.
  bool utilityScan() const;
  // The candidate the driver is joining (0 for the first) and how many its
  // last scan found.
  unsigned candidateIndex() const;
  unsigned candidateCount() const;

  // What the query handler answers for OID_WLA_BSSID, OID_WLA_SSID and
  // OID_WLA_CHANNEL, read where it cannot be asked.
  struct Network {
    Mac bssid{};
    std::vector<uint8_t> ssid;
    unsigned channel = 0;
  };
  Network network() const;

  // What the query handler answers for OID_GEN_XMIT_OK and
  // OID_GEN_XMIT_ERROR, read where world time may not pass for a query (the
  // figures at the run's duration).
  uint32_t xmitOk() const;
  uint32_t xmitError() const;

 private:
  const WLA_ADAPTER* record_;
};

}  // namespace orvanwl::sim
