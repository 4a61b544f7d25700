// The computer's interrupt controller: which service routines are connected
// to which bus interrupt line, and when a line's request is delivered.
//
// Delivery rule. A line is delivered when it is asserted and has been newly
// asserted since its last delivery: a source started driving it
// (InterruptLine::assertions() moved on). Delivery runs every routine
// connected to the line, in the order they were connected (each routine
// looks at its own device). A source that stays asserted after its chain ran
// is not delivered again until the line is asserted anew (the source drops
// and raises it, or another source starts driving it), so a stuck source
// cannot make the host loop forever. A request that was asserted before any
// routine was connected is delivered once one is.
//
// The controller does not decide when a delivery may happen; the host calls
// deliver() at its delivery points (see host.h). It listens to its lines, so
// that it looks at them only after one was asserted anew (most delivery
// points find nothing), and tells its owner then (`asserted`: a computer with
// nothing to do wakes up).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/core/bus.h"

namespace orvanwl {

class InterruptController {
 public:
  using Service = std::function<void()>;
  using ConnectionId = uint64_t;

  InterruptController(Bus& bus, std::function<void()> asserted = {})
      : bus_(bus), asserted_(std::move(asserted)) {}
  ~InterruptController();
  InterruptController(const InterruptController&) = delete;
  InterruptController& operator=(const InterruptController&) = delete;

  // None when the line has a routine that does not share it, or has routines
  // and this one does not share.
  std::optional<ConnectionId> connect(uint32_t line, bool shared, Service service);
  void disconnect(ConnectionId id);
  bool connected(ConnectionId id) const;
  std::optional<uint32_t> lineOf(ConnectionId id) const;

  // Some connected line has a request not delivered yet.
  bool pending() const;
  // False when no line was asserted since the lines were last found quiet
  // (pending() is then false too): the cheap look of every delivery point.
  bool mayBePending() const { return dirty_; }
  // Runs the chain of each line with an undelivered request, lowest line
  // first; true when any ran.
  bool deliver();
  uint64_t deliveries() const { return deliveries_; }

 private:
  struct Connection {
    ConnectionId id;
    uint32_t line;
    bool shared;
    Service service;
  };
  bool due(uint32_t line) const;
  void heard();

  Bus& bus_;
  std::function<void()> asserted_;
  mutable bool dirty_ = false;
  std::vector<uint32_t> listened_;  // lines whose listener is this controller  // a line was
                                    // asserted since the lines were last found quiet
  ConnectionId nextId_ = 1;
  std::vector<Connection> connections_;
  std::map<uint32_t, uint64_t> delivered_;  // line -> assertions() at its last delivery
  uint64_t deliveries_ = 0;
};

}  // namespace orvanwl
