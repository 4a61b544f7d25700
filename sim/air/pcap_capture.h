// Writes every frame on the air to a pcap file with a radiotap header
// (link type 127), timestamped with the world time at which the frame's last
// bit left the air. Built only with libpcap (ORVANWL_HAVE_PCAP).
//
//   PcapCapture capture(air, "run.pcap");  // captures until destroyed
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "sim/air/air.h"

namespace orvanwl {

class PcapCapture : public AirObserver {
 public:
  // Opens (truncates) `path`; std::runtime_error when it cannot be written.
  PcapCapture(Air& air, const std::filesystem::path& path);
  ~PcapCapture();
  PcapCapture(const PcapCapture&) = delete;
  PcapCapture& operator=(const PcapCapture&) = delete;

  size_t frames() const { return frames_; }
  void flush();

  void frameOnAir(const AirFrame& frame) override;

 private:
  struct Handles;
  Air& air_;
  std::unique_ptr<Handles> handles_;
  size_t frames_ = 0;
};

}  // namespace orvanwl
