// The frame exchange of the MAC engine: frames out (the sequence numbers the radio gives them as
// they go on the air, management frames, beacons by the access of the role, data frames by role,
// the MIB's RTS threshold and the counters of what each send took: ACK and RTS failures), and
// data frames in (duplicates, addresses by role, delivery to the host). The radio does the DCF,
// ACK, RTS/CTS, retries and the Timestamp of beacons and probe responses.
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

  // The radio's source of sequence numbers: one per MPDU, as it first goes on the air.
  uint16_t nextSequence();
  bool sendManagement(uint8_t subtype, const MacAddress& to, const MacAddress& bssid,
                      std::vector<uint8_t> body,
                      std::function<void(const orvanwl::TxResult&)> done = {},
                      orvanwl::TimerAt timer = {});
  // A beacon of the BSS, with the radio's beacon access; a beacon of ours still waiting for the
  // air gives way to it. `sent` runs once it is on the air.
  void sendBeacon(orvanwl::BeaconAccess access, std::function<void()> sent = {});
  // Takes back a beacon of ours not yet on the air.
  void withdrawBeacons();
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
  // The timer a beacon or probe response carries.
  orvanwl::TimerAt timer();
  // The radio follows the MIB's RTS threshold.
  void useRtsThreshold();
  void deliver(const MacAddress& destination, const MacAddress& source, const dot11::Frame& frame,
               const orvanwl::RxFrame& rx);

  MacCore& c_;
  uint16_t sequence_ = 0;
  std::map<MacAddress, uint16_t> lastSequence_;  // duplicate detection, by transmitter
  ReceivedFrame up_;                             // deliver()'s, kept for its body's room
};

}  // namespace orvanwl::fw::air
