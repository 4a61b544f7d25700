// The frame exchange of the MAC engine: frames out (sequence numbers, management frames,
// beacons with their own channel access, data frames by role, the MIB's RTS threshold and the
// counters of what each send took: ACK and RTS failures), and data frames in (duplicates,
// addresses by role, delivery to the host). The radio does the DCF, ACK, RTS/CTS and retries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "sim/firmware/air_mac_core.h"

namespace orvanwl::fw::air {

class Exchange {
 public:
  explicit Exchange(MacCore& core) : c_(core) {}

  // Back to the state after boot.
  void reset();
  // Duplicate detection starts afresh (the BSS changed).
  void forgetSequences() { lastSequence_.clear(); }

  uint16_t nextSequence();
  bool sendManagement(uint8_t subtype, const MacAddress& to, const MacAddress& bssid,
                      std::vector<uint8_t> body,
                      std::function<void(const orvanwl::TxResult&)> done = {});
  // A beacon of the BSS, with the radio's beacon access.
  void sendBeacon();
  // A probe response of the BSS to `to`.
  void sendProbeResponse(const MacAddress& to);
  // A data frame from the host, addressed as the role has it.
  void transmit(TxFrame frame, TxConfirmed done);

  // A frame damaged on the channel (the MIB's FCS errors).
  void damagedFrame(const AirFrame& frame);
  // A frame to us repeated with the Retry bit and the sequence control of the last one.
  bool duplicate(const dot11::Frame& frame);
  void onData(const dot11::Frame& frame, const orvanwl::RxFrame& rx);

 private:
  void countAckFailures(const orvanwl::TxResult& result, bool individual);
  // The radio follows the MIB's RTS threshold.
  void useRtsThreshold();
  void deliver(const MacAddress& destination, const MacAddress& source, const dot11::Frame& frame,
               const orvanwl::RxFrame& rx);

  MacCore& c_;
  uint16_t sequence_ = 0;
  std::map<MacAddress, uint16_t> lastSequence_;  // duplicate detection, by transmitter
};

}  // namespace orvanwl::fw::air
