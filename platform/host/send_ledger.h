// Who owns each packet the host sent, and every completion.
//
// A packet is the driver's while the send handler runs. When the handler
// answers NDIS_STATUS_PENDING the driver keeps it until it calls
// NdisMSendComplete, exactly once (it may do so before the handler returns);
// with any other answer the packet is back with the host and must not be
// completed. A completion of a packet the driver does not own, or a second
// one, is reported as an error text for the host to raise.
//
// Only the newest completions are kept (setCompletionLimit); completionCount()
// counts them all.
//
// Given-back packets stay allocated (their bytes overwritten) for the last
// kRetiredKept packets, so that a late second completion is still recognised
// rather than landing on reused memory.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ndis.h"
#include "platform/host/error_log.h"
#include "platform/host/packet_factory.h"
#include "sim/core/world.h"

namespace orvanwl {

using PacketId = uint64_t;

struct SendCompletion {
  PacketId packet;
  AdapterId adapter;
  NDIS_STATUS status;
  Micros time;
  bool duringSend;  // called before the send handler returned
};

class SendLedger {
 public:
  static constexpr size_t kRetiredKept = 128;

  enum class State { InSend, Pending, Completed, Returned };

  // A packet about to be handed to the send handler of `adapter`.
  PacketId add(AdapterId adapter, std::unique_ptr<PacketStorage> storage);
  NDIS_PACKET* packet(PacketId id);
  // The send handler returned `status`; an error text if the completion made
  // during the call contradicts it.
  std::optional<std::string> sendReturned(PacketId id, NDIS_STATUS status);
  // NdisMSendComplete(handle of `adapter`, packet, status).
  std::optional<std::string> complete(const NDIS_PACKET* packet, std::optional<AdapterId> adapter,
                                      NDIS_STATUS status, Micros now);

  std::optional<State> state(PacketId id) const;
  // Packets the driver holds (pending, not completed), oldest first.
  std::vector<PacketId> outstanding(AdapterId adapter) const;
  std::vector<PacketId> outstanding() const;
  const std::deque<SendCompletion>& completions() const { return completions_; }
  uint64_t completionCount() const { return completionCount_; }
  // Completions of one adapter's packets, kept or not.
  uint64_t completionCount(AdapterId adapter) const {
    auto it = completedBy_.find(adapter);
    return it == completedBy_.end() ? 0 : it->second;
  }
  void setCompletionLimit(size_t limit);

 private:
  struct Entry {
    PacketId id;
    AdapterId adapter;
    State state;
    bool completedInSend = false;
    std::unique_ptr<PacketStorage> storage;
  };
  void retire(Entry& entry);

  PacketId nextId_ = 1;
  // Hashed: a saturated sender keeps a thousand packets in the driver.
  std::unordered_map<PacketId, Entry> entries_;
  std::unordered_map<const NDIS_PACKET*, PacketId> byPointer_;
  std::deque<PacketId> retired_;
  std::deque<SendCompletion> completions_;
  std::map<AdapterId, uint64_t> completedBy_;
  size_t completionLimit_ = 1024;
  uint64_t completionCount_ = 0;
};

}  // namespace orvanwl
