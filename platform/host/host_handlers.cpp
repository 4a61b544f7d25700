// The host calling the driver: delivery points, the interrupt path, the hang
// check and reset, information requests, sends and transfer data.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/host/computer_process.h"
#include "platform/host/current_host.h"
#include "platform/host/handler_call.h"
#include "platform/host/host.h"
#include "platform/host/host_adapter.h"

namespace orvanwl {

// ---- delivery points ------------------------------------------------------------------

void Host::onPortBoundary() {
  if (!process_->running()) {
    // Test code's own port accesses: the process takes what they caused.
    if (workWaiting()) wakeIfIdle();
  } else if (frames_.empty()) {
    // No handler is on the stack here, so deferred calls and hang checks may run as well as
    // interrupts.
    runIdleWork();
  } else if (processor_.canTakeInterrupt() && interrupts_.pending()) {
    // Inside a handler only the interrupt chains may cut in. Deferred calls and hang checks stay
    // flagged until frames_ is empty, because a serialized miniport must not have one of them
    // nested in another handler.
    CurrentHost::Scope scope(*this);
    interrupts_.deliver();
  }
  quietChanged();  // the lines may have been found quiet
}

// Works through what is waiting in a fixed priority: interrupts, then one deferred call, then one
// hang check. After each item the search starts again from the top, so an interrupt raised during
// a hang check, and the deferred call it asks for, both go ahead of the next adapter's hang check.
void Host::runIdleWork() {
  if (!frames_.empty() || idleRunning_ || !process_->running()) return;
  // Clears the flag on every way out, including a HostViolation thrown through a handler. If the
  // flag stayed set, the test above would turn away all later idle work.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{idleRunning_};
  idleRunning_ = true;
  CurrentHost::Scope scope(*this);
  for (;;) {
    // deliver() returns true only when a chain ran, so this repeats until no line has a new
    // request and then falls through to the deferred calls.
    if (processor_.canTakeInterrupt() && interrupts_.deliver()) continue;
    auto deferred = std::find_if(adapters_.begin(), adapters_.end(),
                                 [](const auto& a) { return a->deferredPending; });
    if (deferred != adapters_.end()) {
      // The callee clears deferredPending before anything else, even when it then calls no
      // handler, so this loop cannot find the same request for ever.
      runDeferred(**deferred);
      continue;
    }
    auto hang =
        std::find_if(adapters_.begin(), adapters_.end(), [](const auto& a) { return a->hangDue; });
    if (hang != adapters_.end()) {
      runHangCheck(**hang);
      continue;
    }
    break;
  }
}

// ---- the interrupt path ------------------------------------------------------------------

void Host::serviceInterrupt(AdapterId id) {
  HostAdapter& a = adapterAt(id);
  if (!a.interrupt) return;
  bool isrRequested = a.interrupt->isrRequested;
  BOOLEAN recognized = FALSE;
  BOOLEAN queueDeferred = FALSE;
  {
    InterruptFrame frame(*this, id, "ISRHandler");
    ++a.record.isrCalls;
    if (isrRequested && characteristics_.ISRHandler != nullptr) {
      characteristics_.ISRHandler(&recognized, &queueDeferred, a.context);
    } else {
      // Without a service routine NDIS masks the adapter and defers.
      if (characteristics_.DisableInterruptHandler != nullptr)
        characteristics_.DisableInterruptHandler(a.context);
      // Queued unconditionally on this path: the masked adapter gets its EnableInterruptHandler
      // call from runDeferred, so without the deferred call it would stay masked.
      queueDeferred = TRUE;
    }
  }
  // The registration is tested again because the driver may have given it back during the call,
  // and then there is nothing left to defer for.
  if (queueDeferred && a.interrupt) a.deferredPending = true;
}

void Host::runDeferred(HostAdapter& a) {
  // Cleared before the handler runs, so an interrupt serviced during the handler can set it again
  // and earn another pass. Clearing it afterwards would lose that request.
  a.deferredPending = false;
  if (!a.running() || !a.interrupt) return;
  AdapterId id = a.record.id;
  if (characteristics_.HandleInterruptHandler != nullptr) {
    ++a.record.deferredCalls;
    HandlerCall call(*this, FrameKind::Handler, id, "HandleInterruptHandler");
    characteristics_.HandleInterruptHandler(a.context);
    call.returned();
  }
  // Enabling comes after the handler has done its work, and the state is read afresh because that
  // handler may have changed it.
  if (a.running() && a.interrupt && characteristics_.EnableInterruptHandler != nullptr) {
    HandlerCall call(*this, FrameKind::Handler, id, "EnableInterruptHandler");
    characteristics_.EnableInterruptHandler(a.context);
    call.returned();
  }
}

// ---- hang check and reset ------------------------------------------------------------------

void Host::scheduleHangCheck(HostAdapter& a, Micros when) {
  AdapterId id = a.record.id;
  // The event captures the id and looks the adapter up when it fires, so it holds no reference
  // across the wait. It only raises hangDue; the driver itself is called later, from runIdleWork.
  a.hangEvent = world_.at(when, [this, id, when] {
    HostAdapter& due = adapterAt(id);
    // Returning here also ends the chain of events, so an adapter that runs again needs a new
    // scheduleHangCheck call.
    if (!due.running()) return;
    // As NDIS's periodic timer: a check that falls due while the adapter is
    // being reset is not made up for afterwards (with a reset longer than
    // the period, a check as each reset returns would reset it without end).
    if (!due.resetting) due.hangDue = true;
    // Counted from the planned time, not from the current one, so the period does not drift: with
    // an interval of 2,000,000, a check planned for 5,000,000 is followed by 7,000,000 and
    // 9,000,000.
    scheduleHangCheck(due, when + due.setup.hangCheckInterval);
    wakeIfIdle();
  });
}

void Host::runHangCheck(HostAdapter& a) {
  // hangDue is a flag and not a count, so several periods that pass before the computer is idle
  // lead to one check.
  a.hangDue = false;
  if (!a.running() || characteristics_.CheckForHangHandler == nullptr) return;
  ++a.record.hangChecks;
  BOOLEAN hung;
  {
    HandlerCall call(*this, FrameKind::Handler, a.record.id, "CheckForHangHandler");
    hung = characteristics_.CheckForHangHandler(a.context);
    call.returned();
  }
  if (hung && a.running()) callResetHandler(a);
}

bool Host::callCheckForHang(AdapterId id) {
  bool hung = false;
  onProcess("callCheckForHang", [&] { hung = checkForHangNow(id); });
  return hung;
}

// Asks the driver directly, without hangDue, and only reports the answer. Unlike runHangCheck, it
// does not reset the adapter when the answer is yes.
bool Host::checkForHangNow(AdapterId id) {
  CurrentHost::Scope scope(*this);
  HostAdapter& a = running(id, "callCheckForHang");
  if (characteristics_.CheckForHangHandler == nullptr)
    throw std::logic_error("the driver registered no check-for-hang handler");
  ++a.record.hangChecks;
  BOOLEAN hung;
  {
    HandlerCall call(*this, FrameKind::Handler, id, "CheckForHangHandler");
    hung = characteristics_.CheckForHangHandler(a.context);
    call.returned();
  }
  runIdleWork();
  return hung != FALSE;
}

ResetResult Host::callReset(AdapterId id) {
  ResetResult result{};
  onProcess("callReset", [&] {
    CurrentHost::Scope scope(*this);
    result = callResetHandler(running(id, "callReset"));
    runIdleWork();
  });
  return result;
}

ResetResult Host::callResetHandler(HostAdapter& a) {
  ++a.record.resets;
  a.record.lastResetTime = world_.now();
  BOOLEAN addressingReset = FALSE;
  NDIS_STATUS status;
  {
    // The assignment below yields a.resetting itself, so one expression sets the flag and binds
    // the reference. The destructor clears it even when the handler throws; otherwise
    // scheduleHangCheck would skip each later check.
    struct Resetting {
      bool& flag;
      ~Resetting() { flag = false; }
    } resetting{a.resetting = true};
    HandlerCall call(*this, FrameKind::Handler, a.record.id, "ResetHandler");
    status = characteristics_.ResetHandler(&addressingReset, a.context);
    call.returned();
  }
  if (status == NDIS_STATUS_PENDING) violation("the reset handler returned NDIS_STATUS_PENDING");
  // Only a successful reset that reports its addressing as lost needs the old values set again.
  // The flag is already off here, so hang checks can fall due during these sets.
  if (status == NDIS_STATUS_SUCCESS && addressingReset) restoreAddressing(a);
  return ResetResult{status, addressingReset != FALSE};
}

void Host::restoreAddressing(HostAdapter& a) {
  // Copies: a set that succeeds stores the value again.
  if (auto filter = a.lastPacketFilter) callSet(a, host_oid::kCurrentPacketFilter, *filter, {});
  // An empty optional means no list was ever set, while a list set to zero entries is still a
  // value and is sent again with length 0.
  if (auto list = a.lastMulticastList) callSet(a, host_oid::kMulticastList, *list, {});
  if (auto lookahead = a.lastLookahead) callSet(a, host_oid::kCurrentLookahead, *lookahead, {});
}

// ---- information requests ---------------------------------------------------------------------

RequestResult Host::query(AdapterId id, NDIS_OID oid, ULONG length, RequestOptions options) {
  RequestResult result{};
  onProcess("query", [&] {
    CurrentHost::Scope scope(*this);
    result = callQuery(running(id, "query"), oid, length, options);
    runIdleWork();
  });
  return result;
}

std::optional<RequestResult> Host::queryBetweenHandlers(AdapterId id, NDIS_OID oid, ULONG length) {
  HostAdapter& a = adapterAt(id);
  // Gives no result, where query() insists on a running adapter, and runs no idle work of its own
  // afterwards.
  if (!processRunning() || !frames_.empty() || !a.running()) return std::nullopt;
  CurrentHost::Scope scope(*this);
  return callQuery(a, oid, length, {});
}

RequestResult Host::set(AdapterId id, NDIS_OID oid, std::vector<uint8_t> bytes,
                        RequestOptions options) {
  RequestResult result{};
  onProcess("set", [&] {
    CurrentHost::Scope scope(*this);
    result = callSet(running(id, "set"), oid, std::move(bytes), options);
    runIdleWork();
  });
  return result;
}

RequestResult Host::callQuery(HostAdapter& a, NDIS_OID oid, ULONG length, RequestOptions options) {
  if (characteristics_.QueryInformationHandler == nullptr)
    throw std::logic_error("the driver registered no query handler");
  // Exactly `length` bytes on the heap: an overrun is the sanitizers' to see.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
  // The fill, like the preset done and needed, lets a caller see what the driver left unwritten.
  std::memset(buffer.get(), options.fill, length);
  ULONG done = options.bytesDone;
  ULONG needed = options.bytesNeeded;
  NDIS_STATUS status;
  {
    HandlerCall call(*this, FrameKind::Handler, a.record.id, "QueryInformationHandler");
    status = characteristics_.QueryInformationHandler(a.context, oid, buffer.get(), length, &done,
                                                      &needed);
    call.returned();
  }
  if (status == NDIS_STATUS_PENDING) violation("the query handler returned NDIS_STATUS_PENDING");
  // Returns the whole buffer whatever done says: with length 8 and a driver that writes 4 bytes,
  // the last 4 still hold the fill.
  return RequestResult{status, done, needed, {buffer.get(), buffer.get() + length}};
}

RequestResult Host::callSet(HostAdapter& a, NDIS_OID oid, std::vector<uint8_t> bytes,
                            RequestOptions options) {
  if (characteristics_.SetInformationHandler == nullptr)
    throw std::logic_error("the driver registered no set handler");
  ULONG length = static_cast<ULONG>(bytes.size());
  // The driver works on a copy, so what is remembered below is the value requested, even if the
  // handler writes to its buffer. The result carries the buffer as the handler left it.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (length != 0) std::memcpy(buffer.get(), bytes.data(), length);
  ULONG done = options.bytesDone;
  ULONG needed = options.bytesNeeded;
  NDIS_STATUS status;
  {
    HandlerCall call(*this, FrameKind::Handler, a.record.id, "SetInformationHandler");
    status = characteristics_.SetInformationHandler(a.context, oid, buffer.get(), length, &done,
                                                    &needed);
    call.returned();
  }
  if (status == NDIS_STATUS_PENDING) violation("the set handler returned NDIS_STATUS_PENDING");
  if (status == NDIS_STATUS_SUCCESS) {
    // What NDIS's filter library keeps of a successful set.
    if (oid == host_oid::kCurrentPacketFilter && length == 4) {
      uint32_t filter;
      std::memcpy(&filter, bytes.data(), 4);
      a.filter.setPacketFilter(filter);
      a.lastPacketFilter = bytes;
    } else if (oid == host_oid::kMulticastList) {
      a.filter.setMulticastList(EthernetFilter::parseList(bytes.data(), bytes.size()));
      a.lastMulticastList = bytes;
    } else if (oid == host_oid::kCurrentLookahead && length == 4) {
      a.lastLookahead = bytes;
    }
  }
  return RequestResult{status, done, needed, {buffer.get(), buffer.get() + length}};
}

// ---- sends -------------------------------------------------------------------------------

SendResult Host::send(AdapterId id, const PacketSpec& packet) {
  SendResult result{};
  onProcess("send", [&] { result = sendNow(id, packet); });
  return result;
}

SendResult Host::sendNow(AdapterId id, const PacketSpec& packet) {
  CurrentHost::Scope scope(*this);
  HostAdapter& a = running(id, "send");
  if (characteristics_.SendHandler == nullptr)
    throw std::logic_error("the driver registered no send handler");
  // The ledger owns the packet before the driver sees it, since a pended send outlives this call.
  PacketId pid = ledger_.add(id, std::make_unique<PacketStorage>(packet));
  NDIS_STATUS status;
  {
    HandlerCall call(*this, FrameKind::Handler, id, "SendHandler");
    status = characteristics_.SendHandler(a.context, ledger_.packet(pid), packet.sendFlags);
    call.returned();
  }
  // Recorded before the idle work, so a completion made from a deferred call finds the handler's
  // status already noted. NDIS_STATUS_PENDING is a valid answer here, unlike in the request
  // handlers.
  if (auto error = ledger_.sendReturned(pid, status)) violation(*error);
  runIdleWork();
  return SendResult{pid, status};
}

// ---- transfer data -------------------------------------------------------------------------

TransferResult Host::transferData(AdapterId id, uint64_t indication, NDIS_HANDLE receiveContext,
                                  UINT offset, UINT count, const std::vector<UINT>& buffers) {
  HostAdapter& a = adapterAt(id);
  if (characteristics_.TransferDataHandler == nullptr)
    throw std::logic_error("the driver registered no transfer-data handler");
  // With no buffer sizes given, the packet gets a single buffer of count bytes.
  PacketStorage packet(buffers.empty() ? std::span<const UINT>(&count, 1)
                                       : std::span<const UINT>(buffers));
  UINT transferred = kBytesTransferredUnwritten;
  NDIS_STATUS status;
  {
    HandlerCall call(*this, FrameKind::TransferData, id, "TransferDataHandler");
    status = characteristics_.TransferDataHandler(packet.packet(), &transferred, a.context,
                                                  receiveContext, offset, count);
    call.returned();
  }
  if (status == NDIS_STATUS_PENDING)
    violation("the transfer-data handler returned NDIS_STATUS_PENDING");
  TransferResult result{status, transferred, packet.bytes()};
  // The record may have been trimmed already; the caller still gets the result, but nothing is
  // logged.
  if (IndicationRecord* kept = indicationNumber(indication))
    kept->transfers.push_back(TransferRecord{offset, count, status, transferred, result.bytes});
  return result;
}

IndicationRecord* Host::indicationNumber(uint64_t n) {
  // Numbers keep counting while old records drop off the front. With indicationCount_ 10 and 4
  // records kept, first is 6: n = 7 gives index 1, while 5 and 10 give null.
  uint64_t first = indicationCount_ - indications_.size();
  if (n < first || n >= indicationCount_) return nullptr;
  return &indications_[static_cast<size_t>(n - first)];
}

void Host::setRecordLimit(size_t limit) {
  indicationLimit_ = limit;
  // Trimming waits while an indication is in progress, because transferData may still add to its
  // record.
  if (indicating_ == 0) trimIndications();
  ledger_.setCompletionLimit(limit);
}

// ---- time ------------------------------------------------------------------------------

void Host::run(Micros us) { runUntil(world_.now() + us); }

void Host::runUntil(Micros t) {
  if (process_->running()) {
    if (!frames_.empty()) violation("world time run from inside a handler");
    throw std::logic_error("Host::runUntil from the computer's own process");
  }
  if (Process::current() != nullptr || world_.inEvent())
    throw std::logic_error("Host::runUntil from a world event or another computer's code");
  world_.runUntil(t);
  // A handler the computer is in finishes first, as it would on a real one.
  while (!frames_.empty()) {
    // These steps can carry the world past t, and the loop gives up when step() returns false,
    // even with a handler unfinished.
    if (!world_.step()) break;
  }
}

}  // namespace orvanwl
