// The executing processor as the driver sees it: its interrupt flag
// (KeDisableInterrupts / KeRestoreInterrupts) and whether it is inside an
// interrupt service routine. All driver code runs on this one processor; the
// host's processor count only answers NdisSystemProcessorCount.
#pragma once

namespace orvanwl {

class Processor {
 public:
  bool interruptsEnabled() const { return enabled_; }
  // Returns the previous state.
  bool disable() {
    bool was = enabled_;
    enabled_ = false;
    return was;
  }
  void setEnabled(bool on) { enabled_ = on; }

  bool inInterrupt() const { return interruptDepth_ != 0; }
  void enterInterrupt() { ++interruptDepth_; }
  void leaveInterrupt() { --interruptDepth_; }

  // An interrupt can be taken now.
  bool canTakeInterrupt() const { return enabled_ && interruptDepth_ == 0; }

 private:
  bool enabled_ = true;
  int interruptDepth_ = 0;
};

}  // namespace orvanwl
