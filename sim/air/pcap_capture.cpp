/*
 * Records simulated frames to a pcap file or stream through libpcap. Both constructors open a
 * dumper and register with the Air last; frameOnAir() then writes one packet per frame until
 * close() or the destructor unregisters. A null dumper marks the capture as closed, and write
 * failures after opening are kept in error_ rather than thrown.
 */
#include "sim/air/pcap_capture.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/air/radiotap.h"

namespace orvanwl {

namespace {
constexpr int kSnapLength = 65535;
}

// Closes the dumper before the pcap handle. It also cleans up when a constructor throws, as
// ~PcapCapture() does not run then.
struct PcapCapture::Handles {
  pcap_t* pcap = nullptr;
  pcap_dumper_t* dumper = nullptr;
  bool ownsFile = true;  // false: the dumper writes a stream the caller keeps
  ~Handles() {
    if (dumper != nullptr && ownsFile) pcap_dump_close(dumper);
    if (pcap != nullptr) pcap_close(pcap);
  }
};

PcapCapture::PcapCapture(Air& air, const std::filesystem::path& path)
    : air_(air), handles_(std::make_unique<Handles>()) {
  handles_->pcap = pcap_open_dead(radiotap::kLinkType, kSnapLength);
  if (handles_->pcap != nullptr) handles_->dumper = pcap_dump_open(handles_->pcap, path.c_str());
  if (handles_->dumper == nullptr) {
    std::string why =
        handles_->pcap != nullptr ? pcap_geterr(handles_->pcap) : "pcap_open_dead failed";
    throw std::runtime_error("cannot write capture " + path.string() + ": " + why);
  }
  air_.addObserver(this);
}

PcapCapture::PcapCapture(Air& air, std::FILE* stream)
    : air_(air), handles_(std::make_unique<Handles>()), flushEachPacket_(true) {
  handles_->ownsFile = false;
  handles_->pcap = pcap_open_dead(radiotap::kLinkType, kSnapLength);
  if (handles_->pcap != nullptr) handles_->dumper = pcap_dump_fopen(handles_->pcap, stream);
  if (handles_->dumper == nullptr) {
    std::string why =
        handles_->pcap != nullptr ? pcap_geterr(handles_->pcap) : "pcap_open_dead failed";
    throw std::runtime_error("cannot write the capture: " + why);
  }
  // Pushes out the file header, so a live reader gets it before the first frame.
  if (pcap_dump_flush(handles_->dumper) != 0) noteError();
  air_.addObserver(this);
}

PcapCapture::~PcapCapture() {
  if (handles_->dumper != nullptr) air_.removeObserver(this);
}

void PcapCapture::noteError() {
  if (!error_) error_ = errno != 0 ? std::strerror(errno) : "a write failed";
}

void PcapCapture::flush() {
  if (handles_->dumper != nullptr && pcap_dump_flush(handles_->dumper) != 0) noteError();
}

std::optional<std::string> PcapCapture::close() {
  if (handles_->dumper == nullptr) return error_;
  air_.removeObserver(this);
  flush();
  std::FILE* file = pcap_dump_file(handles_->dumper);
  // Cleared so that noteError() does not report a stale reason for an earlier error.
  errno = 0;
  if (std::ferror(file)) noteError();
  // The dumper is the file: closing the file is closing the dumper.
  if (handles_->ownsFile && std::fclose(file) != 0) noteError();
  // Keeps ~Handles() from closing the file a second time, and makes another close() just return
  // error_.
  handles_->dumper = nullptr;
  return error_;
}

void PcapCapture::frameOnAir(const AirFrame& frame) {
  std::vector<uint8_t> packet = radiotap::packet(frame);
  pcap_pkthdr h{};
  // frame.end is in microseconds: 2'500'000 becomes 2 s and 500'000 µs.
  h.ts.tv_sec = static_cast<decltype(h.ts.tv_sec)>(frame.end / 1'000'000);
  h.ts.tv_usec = static_cast<decltype(h.ts.tv_usec)>(frame.end % 1'000'000);
  h.caplen = static_cast<bpf_u_int32>(packet.size());
  h.len = h.caplen;
  errno = 0;
  pcap_dump(reinterpret_cast<u_char*>(handles_->dumper), &h, packet.data());
  // pcap_dump() returns nothing, so the stream's error flag is the sign of a failed write.
  if (std::ferror(pcap_dump_file(handles_->dumper))) noteError();
  if (flushEachPacket_) flush();
  ++frames_;
}

}  // namespace orvanwl
