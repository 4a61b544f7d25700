/*
 * Tracks who holds a sent packet and checks the driver's completions against that. add() files a
 * packet as InSend; once the send handler is back, sendReturned() must be called to settle it,
 * while complete() may come before or after that. Either may call retire(), which keeps the newest
 * given-back packets findable by id and by pointer. Errors come back as text, and an empty
 * optional means the call was in order.
 */
#include "platform/host/send_ledger.h"

#include <algorithm>

namespace orvanwl {

PacketId SendLedger::add(AdapterId adapter, std::unique_ptr<PacketStorage> storage) {
  PacketId id = nextId_++;
  // The pointer is taken before the storage is moved into the entry below.
  byPointer_[storage->packet()] = id;
  entries_.emplace(id, Entry{id, adapter, State::InSend, false, std::move(storage)});
  return id;
}

NDIS_PACKET* SendLedger::packet(PacketId id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.storage->packet();
}

std::optional<std::string> SendLedger::sendReturned(PacketId id, NDIS_STATUS status) {
  Entry& e = entries_.at(id);
  if (status == NDIS_STATUS_PENDING) {
    // A packet already completed inside the handler stays Completed and is retired by the next
    // line instead.
    if (e.state == State::InSend) e.state = State::Pending;
    if (e.state == State::Completed) retire(e);
    return std::nullopt;
  }
  bool completed = e.completedInSend;
  e.state = State::Returned;
  retire(e);
  if (completed) {
    return "packet " + std::to_string(id) +
           " was completed with NdisMSendComplete although the send handler did not pend it";
  }
  return std::nullopt;
}

std::optional<std::string> SendLedger::complete(const NDIS_PACKET* packet,
                                                std::optional<AdapterId> adapter,
                                                NDIS_STATUS status, Micros now) {
  auto p = byPointer_.find(packet);
  if (p == byPointer_.end())
    return std::string("NdisMSendComplete of a packet the host never sent");
  Entry& e = entries_.at(p->second);
  std::string name = "packet " + std::to_string(e.id);
  // Checked before the state, so a wrong handle leaves the entry unchanged.
  if (!adapter || *adapter != e.adapter)
    return "NdisMSendComplete of " + name + " with the handle of another adapter";
  switch (e.state) {
    case State::Completed:
      return "second NdisMSendComplete of " + name;
    case State::Returned:
      return "NdisMSendComplete of " + name + ", which the send handler did not keep";
    // The handler is still running, so retiring waits for sendReturned(), which learns whether the
    // packet was pended.
    case State::InSend:
      e.completedInSend = true;
      e.state = State::Completed;
      break;
    case State::Pending:
      e.state = State::Completed;
      retire(e);
      break;
  }
  completions_.push_back(SendCompletion{e.id, e.adapter, status, now, e.completedInSend});
  ++completionCount_;
  ++completedBy_[e.adapter];
  while (completions_.size() > completionLimit_) completions_.pop_front();
  return std::nullopt;
}

void SendLedger::setCompletionLimit(size_t limit) {
  completionLimit_ = limit;
  while (completions_.size() > completionLimit_) completions_.pop_front();
}

std::optional<SendLedger::State> SendLedger::state(PacketId id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.state;
}

std::vector<PacketId> SendLedger::outstanding(AdapterId adapter) const {
  std::vector<PacketId> out;
  for (const auto& [id, e] : entries_)
    if (e.state == State::Pending && e.adapter == adapter) out.push_back(id);
  // The map is hashed and has no order; ids rise with add(), so sorting puts the oldest first.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<PacketId> SendLedger::outstanding() const {
  std::vector<PacketId> out;
  for (const auto& [id, e] : entries_)
    if (e.state == State::Pending) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

void SendLedger::retire(Entry& entry) {
  entry.storage->retire();
  retired_.push_back(entry.id);
  // The 129th retirement drops the first packet. Its pointer entry goes before the storage that
  // supplies the key is destroyed.
  while (retired_.size() > kRetiredKept) {
    auto old = entries_.find(retired_.front());
    retired_.pop_front();
    if (old == entries_.end()) continue;
    byPointer_.erase(old->second.storage->packet());
    entries_.erase(old);
  }
}

}  // namespace orvanwl
