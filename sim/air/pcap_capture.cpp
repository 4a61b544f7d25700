#include "sim/air/pcap_capture.h"

#include <pcap/pcap.h>

#include <stdexcept>
#include <string>

#include "sim/air/radiotap.h"

namespace orvanwl {

namespace {
constexpr int kSnapLength = 65535;
}

struct PcapCapture::Handles {
  pcap_t* pcap = nullptr;
  pcap_dumper_t* dumper = nullptr;
  ~Handles() {
    if (dumper != nullptr) pcap_dump_close(dumper);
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

PcapCapture::~PcapCapture() { air_.removeObserver(this); }

void PcapCapture::flush() { pcap_dump_flush(handles_->dumper); }

void PcapCapture::frameOnAir(const AirFrame& frame) {
  std::vector<uint8_t> packet = radiotap::packet(frame);
  pcap_pkthdr h{};
  h.ts.tv_sec = static_cast<decltype(h.ts.tv_sec)>(frame.end / 1'000'000);
  h.ts.tv_usec = static_cast<decltype(h.ts.tv_usec)>(frame.end % 1'000'000);
  h.caplen = static_cast<bpf_u_int32>(packet.size());
  h.len = h.caplen;
  pcap_dump(reinterpret_cast<u_char*>(handles_->dumper), &h, packet.data());
  ++frames_;
}

}  // namespace orvanwl
