// One call into the driver, as a frame on the host's execution stack.
//
// Entering checks serialization: a handler (or DriverEntry) may start only
// when nothing of the driver runs; transfer data only from inside a receive
// indication of its adapter. returned() pops the frame and checks that the
// handler left the processor's interrupts as it found them. The host runs
// its idle work (deferred handler, hang check) only after the frame is gone.
#pragma once

#include <optional>
#include <string>

#include "platform/host/current_host.h"
#include "platform/host/host.h"
#include "platform/host/host_adapter.h"

namespace orvanwl {

class Host::HandlerCall {
 public:
  HandlerCall(Host& host, FrameKind kind, std::optional<AdapterId> adapter, const char* name)
      : host_(host), scope_(host), name_(name) {
    if (kind == FrameKind::TransferData) {
      bool inIndication = adapter && host.adapterAt(*adapter).inIndication;
      if (!inIndication) host.violation(std::string(name) + " called outside a receive indication");
    } else if (!host.frames_.empty()) {
      host.violation(std::string(name) + " called while " + host.frames_.back().name + " runs");
    }
    enabledAtEntry_ = host.processor_.interruptsEnabled();
    host.pushFrame(Frame{kind, adapter, name});
  }
  ~HandlerCall() { pop(); }
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;

  void returned() {
    pop();
    if (host_.frames_.empty()) host_.outermostReturned();
    if (enabledAtEntry_ && !host_.processor_.interruptsEnabled()) {
      host_.processor_.setEnabled(true);
      host_.violation(std::string(name_) + " returned with interrupts disabled");
    }
  }

 private:
  void pop() {
    if (popped_) return;
    popped_ = true;
    host_.popFrame();
  }

  Host& host_;
  CurrentHost::Scope scope_;
  const char* name_;
  bool enabledAtEntry_ = true;
  bool popped_ = false;
};

// A service routine's frame: the processor is at interrupt level with its
// interrupts disabled until the routine returns.
class Host::InterruptFrame {
 public:
  InterruptFrame(Host& host, std::optional<AdapterId> adapter, const char* name)
      : host_(host), wasEnabled_(host.processor_.disable()) {
    host.pushFrame(Frame{FrameKind::Interrupt, adapter, name});
    host.processor_.enterInterrupt();
  }
  ~InterruptFrame() {
    host_.processor_.leaveInterrupt();
    host_.processor_.setEnabled(wasEnabled_);
    host_.popFrame();
    if (host_.frames_.empty()) host_.outermostReturned();
  }
  InterruptFrame(const InterruptFrame&) = delete;
  InterruptFrame& operator=(const InterruptFrame&) = delete;

 private:
  Host& host_;
  bool wasEnabled_;
};

}  // namespace orvanwl
