/*
 * Keeps the most recent frames on the air, already described, and copies those that end within a
 * window into it. frameOnAir() adds to recent_ and drops what is too old; lookAt() hands the new
 * frames to the windows and opens windows for new events; finish() takes a last look and gives the
 * windows away. Frames are numbered as they come, and recentFirst_ turns a number into an index in
 * recent_. lookAt() must run at least once per kRecentSpan of world time, or frames are dropped
 * before a window sees them, and its event list may only grow, since eventsSeen_ is an index into
 * it.
 */
#include "tools/orvanwl-sim/report/ladder.h"

#include <algorithm>

namespace orvanwl::sim {

namespace {

// A management or control subtype without a name here shows its number; every data subtype but
// Null is "Data".
std::string kindText(const dot11::FrameControl& fc) {
  using dot11::FrameType;
  switch (fc.type) {
    case FrameType::kManagement:
      switch (fc.subtype) {
        case dot11::mgmt::kAssociationRequest:
          return "Association Request";
        case dot11::mgmt::kAssociationResponse:
          return "Association Response";
        case dot11::mgmt::kReassociationRequest:
          return "Reassociation Request";
        case dot11::mgmt::kReassociationResponse:
          return "Reassociation Response";
        case dot11::mgmt::kProbeRequest:
          return "Probe Request";
        case dot11::mgmt::kProbeResponse:
          return "Probe Response";
        case dot11::mgmt::kBeacon:
          return "Beacon";
        case dot11::mgmt::kAtim:
          return "ATIM";
        case dot11::mgmt::kDisassociation:
          return "Disassociation";
        case dot11::mgmt::kAuthentication:
          return "Authentication";
        case dot11::mgmt::kDeauthentication:
          return "Deauthentication";
        default:
          return "Management " + std::to_string(fc.subtype);
      }
    case FrameType::kControl:
      switch (fc.subtype) {
        case dot11::ctrl::kPsPoll:
          return "PS-Poll";
        case dot11::ctrl::kRts:
          return "RTS";
        case dot11::ctrl::kCts:
          return "CTS";
        case dot11::ctrl::kAck:
          return "ACK";
        case dot11::ctrl::kCfEnd:
          return "CF-End";
        default:
          return "Control " + std::to_string(fc.subtype);
      }
    case FrameType::kData:
      return fc.subtype == dot11::data::kNull ? "Null" : "Data";
  }
  return "?";
}

}  // namespace

LadderRecorder::LadderRecorder(Network& network, std::vector<LadderRequest> requests)
    : network_(network) {
  for (const LadderRequest& r : requests)
    windows_.push_back({.from = r.from, .to = r.to, .why = "asked for (--ladder)", .frames = {}});
  // Last, when the windows are in place, since frames may come from here on.
  network_.air().addObserver(this);
}

LadderRecorder::~LadderRecorder() {
  if (observing_) network_.air().removeObserver(this);
}

// An address that no node has is shown as the address itself.
std::string LadderRecorder::nameOf(const dot11::MacAddress& address) const {
  if (address == dot11::kBroadcast) return "broadcast";
  for (const auto& node : network_.nodes())
    if (node->address == address) return node->name;
  return dot11::toString(address);
}

LadderFrame LadderRecorder::describe(const AirFrame& frame) const {
  LadderFrame f;
  f.start = frame.start;
  f.end = frame.end;
  f.channel = frame.channel;
  f.from = nameOf(frame.sender);
  f.damaged = frame.corrupted;
  f.bytes = frame.bytes.size();
  std::optional<dot11::FrameControl> fc = dot11::peekFrameControl(frame.bytes);
  f.kind = fc ? kindText(*fc) : "?";
  if (std::optional<dot11::MacAddress> to = dot11::peekAddress1(frame.bytes)) f.to = nameOf(*to);
  // Control frames carry no sequence control field, so for them retry stays false and sequence
  // empty.
  if (fc && fc->type != dot11::FrameType::kControl) {
    f.retry = fc->has(dot11::fc_flag::kRetry);
    if (frame.bytes.size() >= dot11::header::kThreeAddressLength) {
      size_t at = dot11::header::kSequenceControl;
      // Low byte first; the lower 4 bits are the fragment number and are shifted out. Bytes 0x30
      // 0x12 make 0x1230, so the sequence is 0x123.
      f.sequence = uint16_t((frame.bytes[at] | (frame.bytes[at + 1] << 8)) >> 4);
    }
  }
  for (const dot11::MacAddress& a : frame.heardBy) f.heardBy.push_back(nameOf(a));
  return f;
}

void LadderRecorder::frameOnAir(const AirFrame& frame) {
  if (!observing_) return;
  recent_.push_back(describe(frame));
  // After a frame ending at 2,500,000, one that ended at 1,499,999 goes and one at 1,500,000
  // stays. recentFirst_ must move with each frame dropped, or the numbers no longer fit the
  // indexes.
  while (!recent_.empty() && recent_.front().end + kRecentSpan < frame.end) {
    recent_.pop_front();
    ++recentFirst_;
  }
}

void LadderRecorder::take(LadderWindow& window, const LadderFrame& frame) {
  if (window.frames.size() >= kMostLadderFrames) {
    window.cut = true;
    return;
  }
  window.frames.push_back(frame);
}

void LadderRecorder::lookAt(const std::vector<TimelineEvent>& events) {
  // Frames that have ended since the last look go to the windows that hold them.
  uint64_t end = recentFirst_ + recent_.size();
  for (LadderWindow& w : windows_) {
    // Starts at recentFirst_ when frames the window had not looked at are gone; otherwise the
    // index would wrap below zero.
    for (uint64_t n = std::max(w.next, recentFirst_); n < end; ++n) {
      const LadderFrame& f = recent_[size_t(n - recentFirst_)];
      if (f.end >= w.from && f.end <= w.to) take(w, f);
    }
    w.next = end;
  }
  for (; eventsSeen_ < events.size(); ++eventsSeen_) {
    if (eventWindows_ >= kMostEventWindows) {
      // The limit is reached: the remaining events count as seen and later calls stop here at
      // once.
      eventsSeen_ = events.size();
      break;
    }
    const TimelineEvent& e = events[eventsSeen_];
    // Starts at 0 for an early event: one at 4,000 gets the window 0 to 14,000.
    Micros from = e.time > kEventHalfWidth ? e.time - kEventHalfWidth : 0;
    Micros to = e.time + kEventHalfWidth;
    LadderWindow* last = nullptr;
    for (LadderWindow& w : windows_)
      if (w.why.rfind("around", 0) == 0) last = &w;
    // Events at 100,000 and 115,000 give 90,000-110,000 and 105,000-125,000, which become one
    // window, 90,000-125,000. It keeps the first event's text and does not count towards
    // kMostEventWindows again.
    if (last && from <= last->to && from >= last->from) {
      // Made one with the window before: the frames it had passed over join it.
      Micros before = last->to;
      last->to = std::max(last->to, to);
      for (uint64_t n = recentFirst_; n < std::min(last->next, end); ++n) {
        const LadderFrame& f = recent_[size_t(n - recentFirst_)];
        // Frames up to the old end were offered already; taking them again would double them.
        if (f.end > before && f.end <= last->to) take(*last, f);
      }
      continue;
    }
    LadderWindow w{
        .from = from, .to = to, .why = "around " + e.adapter + ": " + e.text, .frames = {}};
    for (const LadderFrame& f : recent_)
      if (f.end >= from && f.end <= to) take(w, f);
    // The window often reaches past the frames seen so far; the next look adds the rest from here.
    w.next = end;
    windows_.push_back(std::move(w));
    ++eventWindows_;
  }
}

std::vector<LadderWindow> LadderRecorder::finish(const std::vector<TimelineEvent>& events) {
  lookAt(events);
  lookAt({});
  if (observing_) network_.air().removeObserver(this);
  // Keeps the destructor from removing the observer a second time.
  observing_ = false;
  std::vector<LadderWindow> out = std::move(windows_);
  // Stable, so of windows with the same start those asked for stay ahead of those around events.
  std::stable_sort(out.begin(), out.end(),
                   [](const LadderWindow& a, const LadderWindow& b) { return a.from < b.from; });
  return out;
}

}  // namespace orvanwl::sim
