/*
 * Builds event blocks in layers: bare makes a block of the right length with its type set,
 * withResult adds a result code, and the individual builders fill in the rest. Words are stored
 * low byte first, and fields a builder does not set stay 0. Nothing is posted here; the caller
 * gets the finished bytes.
 */
#include "sim/firmware/event_blocks.h"

#include <algorithm>

namespace orvanwl::fw::event {
namespace {

void putWord(EventBlock& b, size_t at, uint16_t value) {
  b[at] = uint8_t(value);
  b[at + 1] = uint8_t(value >> 8);
}

EventBlock withResult(uint8_t type, size_t length, uint16_t result) {
  EventBlock b = bare(type, length);
  putWord(b, evt::kResult, result);
  return b;
}

}  // namespace

EventBlock bare(uint8_t type, size_t length) {
  // Even a shorter requested length yields the 4 head bytes, so the type byte at offset 2 fits.
  EventBlock b(std::max<size_t>(length, evt::kHeadOnlyLength));
  b[evt::kType] = type;
  return b;
}

EventBlock txConfirm(uint16_t chain, uint8_t status, uint8_t retries) {
  EventBlock b = bare(evt::kTxConfirm, evt::kTxConfirmLength);
  putWord(b, evt::kTxChain, chain);
  b[evt::kTxStatus] = status;
  b[evt::kTxRetries] = retries;
  return b;
}

EventBlock mibConfirm(uint16_t status, uint16_t id, std::span<const uint8_t> value) {
  EventBlock b = bare(evt::kMibConfirm, evt::kMibConfirmLength);
  putWord(b, evt::kMibStatus, status);
  putWord(b, evt::kMibId, id);
  // There is room for 108 - 8 = 100 value bytes; a longer value is cut there and a shorter one
  // leaves zeros behind it.
  size_t n = std::min(value.size(), evt::kMibConfirmLength - evt::kMibValue);
  std::copy_n(value.begin(), n, b.begin() + evt::kMibValue);
  return b;
}

EventBlock associateConfirm(uint16_t result, uint16_t associationId) {
  EventBlock b = withResult(evt::kAssociateConfirm, evt::kAssociateConfirmLength, result);
  putWord(b, evt::kAssociationId, associationId);
  return b;
}

EventBlock authenticateConfirm(uint16_t result, const MacAddress& peer, uint16_t algorithm) {
  // withResult does not fit this event: offset 4 holds the algorithm here, and the result sits at
  // 6.
  EventBlock b = bare(evt::kAuthenticateConfirm, evt::kAuthenticateConfirmLength);
  putWord(b, evt::kAuthAlgorithm, algorithm);
  putWord(b, evt::kAuthResult, result);
  std::copy(peer.begin(), peer.end(), b.begin() + evt::kAuthPeer);
  return b;
}

EventBlock joinConfirm(uint16_t result) {
  return withResult(evt::kJoinConfirm, evt::kResultConfirmLength, result);
}

EventBlock startConfirm(uint16_t result) {
  return withResult(evt::kStartConfirm, evt::kResultConfirmLength, result);
}

EventBlock scanConfirm(const BssDescription& description) {
  EventBlock b = withResult(evt::kScanConfirm, evt::kScanConfirmLength, evt::kResultSuccess);
  auto bytes = description.encode();
  // The 73 description bytes start at offset 22 and end at 94, inside the 96-byte event.
  std::copy(bytes.begin(), bytes.end(), b.begin() + evt::kScanDescription);
  return b;
}

EventBlock scanComplete() {
  // As long as a confirm with a description, but that area stays 0; the result code is what tells
  // the two apart.
  return withResult(evt::kScanConfirm, evt::kScanConfirmLength, evt::kResultScanComplete);
}

EventBlock resyncConfirm() { return bare(evt::kResyncConfirm); }

EventBlock siteConfirm(uint16_t result, std::span<const uint8_t> report) {
  EventBlock b = withResult(evt::kSiteConfirm, evt::kSiteConfirmLength, result);
  // A report beyond 101 bytes is cut, so the copy ends at offset 106 of the 108-byte block.
  size_t n = std::min(report.size(), evt::kSiteReportLength);
  std::copy_n(report.begin(), n, b.begin() + evt::kSiteReport);
  return b;
}

// The kinds of disconnect differ only in the type byte; the block carries no reason or peer.
EventBlock disconnect(uint8_t type) { return bare(type); }

}  // namespace orvanwl::fw::event
