// Writes every frame on the air to a pcap file with a radiotap header
// (link type 127), timestamped with the world time at which the frame's last
// bit left the air. Built only with libpcap (ORVANWL_HAVE_PCAP).
//
//   PcapCapture capture(air, "run.pcap");  // captures until closed or destroyed
//   if (auto error = capture.close()) ...  // the disk was full, ...
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sim/air/air.h"

namespace orvanwl {

class PcapCapture : public AirObserver {
 public:
  // Opens (truncates) `path`; std::runtime_error when it cannot be written.
  PcapCapture(Air& air, const std::filesystem::path& path);
  // Writes to `stream`, which stays the caller's (standard output for a live
  // reader), each packet flushed as it is captured so that the reader sees it.
  PcapCapture(Air& air, std::FILE* stream);
  ~PcapCapture();
  PcapCapture(const PcapCapture&) = delete;
  PcapCapture& operator=(const PcapCapture&) = delete;

  size_t frames() const { return frames_; }
  // The first write that failed, as the system said it; none while all went.
  const std::optional<std::string>& error() const { return error_; }
  void flush();
  // Stops capturing, flushes and closes the file (a stream: flushes it); the
  // system's reason if any write, the flush or the close failed.
  std::optional<std::string> close();

  void frameOnAir(const AirFrame& frame) override;
  bool readsHeardBy() const override { return false; }  // the frame and its levels

 private:
  struct Handles;
  void noteError();

  Air& air_;
  std::unique_ptr<Handles> handles_;
  size_t frames_ = 0;
  bool flushEachPacket_ = false;
  std::optional<std::string> error_;  // the first failure
};

}  // namespace orvanwl
