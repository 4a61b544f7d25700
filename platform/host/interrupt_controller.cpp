/*
 * Keeps the routines connected to bus lines and runs them when a request is due. A line's listener
 * ends in heard(), which sets dirty_ and tells the owner; pending() and deliver() return at once
 * while dirty_ is false. deliver() notes a line's assertion count before running its chain, and
 * due() compares against that note, so one assertion is served once and one made by a routine
 * counts as new.
 */
#include "platform/host/interrupt_controller.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>

namespace orvanwl {

std::optional<InterruptController::ConnectionId> InterruptController::connect(uint32_t line,
                                                                              bool shared,
                                                                              Service service) {
  for (const Connection& c : connections_)
    if (c.line == line && (!c.shared || !shared)) return std::nullopt;
  ConnectionId id = nextId_++;
  connections_.push_back(Connection{id, line, shared, std::move(service)});
  bus_.interruptLine(line).setListener([this] { heard(); });
  if (std::find(listened_.begin(), listened_.end(), line) == listened_.end())
    listened_.push_back(line);
  heard();  // a request made before any routine was connected
  return id;
}

InterruptController::~InterruptController() {
  // The listeners capture this object and must not outlive it. disconnect() leaves them in place,
  // so they are removed here.
  for (uint32_t line : listened_) bus_.interruptLine(line).setListener({});
}

void InterruptController::heard() {
  dirty_ = true;
  if (asserted_) asserted_();
}

void InterruptController::disconnect(ConnectionId id) {
  std::erase_if(connections_, [id](const Connection& c) { return c.id == id; });
}

bool InterruptController::connected(ConnectionId id) const { return lineOf(id).has_value(); }

std::optional<uint32_t> InterruptController::lineOf(ConnectionId id) const {
  for (const Connection& c : connections_)
    if (c.id == id) return c.line;
  return std::nullopt;
}

bool InterruptController::due(uint32_t line) const {
  InterruptLine& l = bus_.interruptLine(line);
  if (!l.asserted()) return false;
  auto it = delivered_.find(line);
  // If the last delivery was at count 3, a line still asserted at 3 is not due; at 4 it is.
  return it == delivered_.end() || it->second != l.assertions();
}

bool InterruptController::pending() const {
  if (!dirty_) return false;
  bool any = std::any_of(connections_.begin(), connections_.end(),
                         [&](const Connection& c) { return due(c.line); });
  // Remembers that nothing was found; heard() undoes this.
  if (!any) dirty_ = false;
  return any;
}

bool InterruptController::deliver() {
  if (!dirty_) return false;
  dirty_ = false;  // an assertion during the chains sets it again
  // Each line once, in ascending order.
  boost::container::small_vector<uint32_t, 8> lines;
  for (const Connection& c : connections_) {
    auto at = std::lower_bound(lines.begin(), lines.end(), c.line);
    if (at == lines.end() || *at != c.line) lines.insert(at, c.line);
  }
  bool any = false;
  for (uint32_t line : lines) {
    // Asked at the line's turn, since an earlier chain may have quieted it.
    if (!due(line)) continue;
    delivered_[line] = bus_.interruptLine(line).assertions();
    ++deliveries_;
    any = true;
    // A routine may connect or disconnect others: run the chain as it was.
    boost::container::small_vector<ConnectionId, 8> chain;
    for (const Connection& c : connections_)
      if (c.line == line) chain.push_back(c.id);
    for (ConnectionId id : chain) {
      // Looked up by id each time, as a routine may have changed the vector. Removed connections
      // are skipped and new ones wait for a later delivery.
      auto it = std::find_if(connections_.begin(), connections_.end(),
                             [id](const Connection& c) { return c.id == id; });
      if (it == connections_.end()) continue;
      Service service = it->service;  // the routine may disconnect itself
      service();
    }
  }
  return any;
}

}  // namespace orvanwl
