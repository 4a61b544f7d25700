// The protocol side of receive: what a bound protocol sees of each frame the
// driver indicates (after the adapter's Ethernet filter), and the
// transfer-data call it may make from inside the indication.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ndis.h"
#include "platform/host/error_log.h"
#include "sim/core/world.h"

namespace orvanwl {

// What bytesTransferred holds when the handler did not write it.
constexpr UINT kBytesTransferredUnwritten = 0xFFFFFFFFu;

struct TransferResult {
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  UINT bytesTransferred = kBytesTransferredUnwritten;
  // The packet's buffers after the call, concatenated (all of their bytes;
  // the first bytesTransferred are the data when the call succeeded).
  std::vector<uint8_t> bytes;
  // The data: the first bytesTransferred bytes; nothing when the call failed.
  std::vector<uint8_t> transferred() const;
  // The same, without a copy (good while the result lives).
  std::span<const uint8_t> data() const;
};

// One indication as a protocol receives it. Valid only during
// Protocol::receive.
class Host;

class ReceiveIndication {
 public:
  // Where transfer data goes: the host's call of the driver's handler for
  // indication number `indication` (the host refuses it once the indication
  // is over).
  struct Transfer {
    Host* host;
    AdapterId adapter;
    uint64_t indication;
    NDIS_HANDLE receiveContext;
  };

  // The header and lookahead are the host's record of the indication.
  ReceiveIndication(AdapterId adapter, Micros time, const std::vector<uint8_t>& header,
                    const std::vector<uint8_t>& lookahead, UINT packetSize, Transfer transfer)
      : adapter_(adapter),
        time_(time),
        header_(&header),
        lookahead_(&lookahead),
        packetSize_(packetSize),
        transfer_(transfer) {}

  AdapterId adapter() const { return adapter_; }
  Micros time() const { return time_; }
  const std::vector<uint8_t>& header() const { return *header_; }
  const std::vector<uint8_t>& lookahead() const { return *lookahead_; }
  UINT packetSize() const { return packetSize_; }

  // Asks the driver's transfer-data handler for `count` bytes from `offset`
  // (counted from the first byte after the header) into a packet whose
  // buffers have the given lengths (empty: one buffer of `count` bytes).
  TransferResult transferData(UINT offset, UINT count, const std::vector<UINT>& buffers = {});

 private:
  AdapterId adapter_;
  Micros time_;
  const std::vector<uint8_t>* header_;
  const std::vector<uint8_t>* lookahead_;
  UINT packetSize_;
  Transfer transfer_;
};

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual void receive(ReceiveIndication& indication) = 0;
  virtual void receiveComplete(AdapterId /*adapter*/) {}
  // The driver completed a packet sent on this adapter (NdisMSendComplete):
  // called inside the driver's handler, so a protocol sends again only once
  // it has returned (Host::post).
  virtual void sendComplete(AdapterId /*adapter*/, uint64_t /*packet*/, NDIS_STATUS /*status*/) {}
};

// A protocol that keeps what it received. With transferWhole set it asks,
// from inside each indication whose lookahead is shorter than the packet,
// for the whole packet (offset 0, packet size) into one buffer.
class RecordingProtocol : public Protocol {
 public:
  struct Frame {
    AdapterId adapter;
    Micros time;
    std::vector<uint8_t> header;
    std::vector<uint8_t> lookahead;
    UINT packetSize;
    std::optional<TransferResult> transfer;
    // Header and data: the lookahead, or the transferred bytes when the
    // transfer succeeded.
    std::vector<uint8_t> frame() const;
  };

  explicit RecordingProtocol(bool transferWhole = false) : transferWhole_(transferWhole) {}

  void receive(ReceiveIndication& indication) override;
  void receiveComplete(AdapterId adapter) override;

  const std::vector<Frame>& frames() const { return frames_; }
  size_t receiveCompletes() const { return completes_; }
  void clear() {
    frames_.clear();
    completes_ = 0;
  }

 private:
  bool transferWhole_;
  std::vector<Frame> frames_;
  size_t completes_ = 0;
};

}  // namespace orvanwl
