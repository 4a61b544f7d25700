// A few radios on one air, each recording what it hears and how its sends end.
#pragma once

#include <memory>
#include <vector>

#include "sim/air/air.h"
#include "sim/air/frame80211.h"
#include "sim/air/radio.h"
#include "sim/core/world.h"

namespace orvanwl::test {

// The first octet, 0x02, leaves the group bit clear, so a frame sent to one of these addresses is
// unicast and expects an ACK.
constexpr dot11::MacAddress kA = {0x02, 0, 0, 0, 0, 0x0A};
constexpr dot11::MacAddress kB = {0x02, 0, 0, 0, 0, 0x0B};
constexpr dot11::MacAddress kC = {0x02, 0, 0, 0, 0, 0x0C};
constexpr dot11::MacAddress kBss = {0x02, 0, 0, 0, 0, 0xB5};

// The radio holds this object as its listener and each completion captures it, so a Station must
// stay at one address while it is in use.
class Station final : public RadioListener {
 public:
  Station(Air& air, const dot11::MacAddress& address, int channel = 1)
      : radio(air, address, channel), world_(air.world()) {
    radio.setListener(this);
  }

  // Both vectors grow together, so heardAt[i] is the time heard[i] was delivered, which is when
  // the frame ended and not when it started.
  void frameReceived(const RxFrame& frame) override {
    heard.push_back(frame);
    heardAt.push_back(world_.now());
  }

  // Only a completion adds to results and doneAt, in step with each other; a send that is refused
  // or later withdrawn leaves no entry, so their indexes can lag behind the calls.
  bool send(std::vector<uint8_t> mpdu, Rate rate) {
    return radio.send(std::move(mpdu), rate, [this](const TxResult& r) {
      results.push_back(r);
      doneAt.push_back(world_.now());
    });
  }

  Radio radio;
  std::vector<RxFrame> heard;
  std::vector<Micros> heardAt;
  std::vector<TxResult> results;
  std::vector<Micros> doneAt;

 private:
  World& world_;
};

// A data frame from `source` to `destination` in an independent network.
inline std::vector<uint8_t> dataFrame(const dot11::MacAddress& destination,
                                      const dot11::MacAddress& source, size_t bodyLength,
                                      uint8_t fill = 0x5A) {
  // The result carries no FCS: a 1500-byte body gives 1524 bytes here and 1528 on the air.
  return dot11::serialize(
      dot11::makeData(0, destination, source, kBss, std::vector<uint8_t>(bodyLength, fill)));
}

// The flags are in the second byte of Frame Control, so the frame needs at least two bytes.
inline bool retryBit(const std::vector<uint8_t>& mpdu) {
  return (mpdu[1] & dot11::fc_flag::kRetry) != 0;
}

// Only Frame Control is examined, so bytes with or without an FCS will do; if it can't be read,
// the answer is false.
inline bool isAck(const std::vector<uint8_t>& mpdu) {
  auto fc = dot11::peekFrameControl(mpdu);
  return fc && fc->is(dot11::FrameType::kControl, dot11::ctrl::kAck);
}

}  // namespace orvanwl::test
