/*
 * Passes a protocol's transfer request to the host and turns the result into frame bytes.
 * receive() stores each indication, and frame() later joins its header to the data that arrived.
 */
#include "platform/host/protocol.h"

#include <algorithm>

#include "platform/host/host.h"

namespace orvanwl {

TransferResult ReceiveIndication::transferData(UINT offset, UINT count,
                                               const std::vector<UINT>& buffers) {
  return transfer_.host->transferData(transfer_.adapter, transfer_.indication,
                                      transfer_.receiveContext, offset, count, buffers);
}

std::vector<uint8_t> TransferResult::transferred() const {
  if (status != NDIS_STATUS_SUCCESS) return {};
  // The count may exceed the bytes held: left unwritten at 0xFFFFFFFF with 60 bytes, the minimum
  // is 60, so the copy stays in range.
  size_t n = std::min<size_t>(bytesTransferred, bytes.size());
  return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)};
}

std::span<const uint8_t> TransferResult::data() const {
  if (status != NDIS_STATUS_SUCCESS) return {};
  return std::span<const uint8_t>(bytes).first(std::min<size_t>(bytesTransferred, bytes.size()));
}

std::vector<uint8_t> RecordingProtocol::Frame::frame() const {
  std::vector<uint8_t> out = header;
  // After a failed transfer the frame ends with the lookahead, which may be shorter than
  // packetSize.
  if (transfer && transfer->status == NDIS_STATUS_SUCCESS) {
    std::vector<uint8_t> data = transfer->transferred();
    out.insert(out.end(), data.begin(), data.end());
  } else {
    out.insert(out.end(), lookahead.begin(), lookahead.end());
  }
  return out;
}

void RecordingProtocol::receive(ReceiveIndication& indication) {
  // Header and lookahead are copied because the indication only points to them and is valid only
  // during this call.
  Frame f{indication.adapter(),   indication.time(),       indication.header(),
          indication.lookahead(), indication.packetSize(), std::nullopt};
  if (transferWhole_ && indication.lookahead().size() < indication.packetSize())
    f.transfer = indication.transferData(0, indication.packetSize());
  frames_.push_back(std::move(f));
}

void RecordingProtocol::receiveComplete(AdapterId) { ++completes_; }

}  // namespace orvanwl
