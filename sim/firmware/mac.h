// The seam between the firmware's host side (queues, blocks, MIB) and its
// 802.11 MAC engine. The firmware decodes management requests and data
// requests and hands them to a Mac; the Mac answers through MacHost: it posts
// confirm and indication events, delivers received data frames (which become
// receive events with their block chains) and keeps the BSS index. An engine
// that talks to the simulated air implements Mac; without one, NoAirMac
// (sim/firmware/no_air_mac.h) consumes management requests without a confirm
// and reports every data frame sent after its air time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/core/world.h"
#include "sim/firmware/block_pool.h"
#include "sim/firmware/bss_index.h"
#include "sim/firmware/management.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw {

// What the host asked for with StartMode.
enum class StartMode : uint8_t {
  Station = 0x41,      // 'A': join a network, or an independent one
  AccessPoint = 0x42,  // 'B': an infrastructure network of the card's own, with relaying
};

// A data frame to send, from a DataRequest and its body chain.
struct TxFrame {
  uint16_t chain = 0;  // the body chain; the TxConfirm names it
  MacAddress destination{};
  MacAddress source{};
  std::vector<uint8_t> body;
};

struct TxConfirmation {
  uint8_t status = 0;  // evt::kTxSent, evt::kTxNoAck, ...
  uint8_t retries = 0;
};
using TxConfirmed = std::function<void(TxConfirmation)>;

// A received data frame to hand to the host.
struct ReceivedFrame {
  MacAddress destination{};
  MacAddress source{};
  std::vector<uint8_t> body;  // the frame body after the 802.11 header
  uint8_t rxInfo = 0;
  std::array<uint8_t, 24> header{};  // the 802.11 MAC header as received
  uint8_t rate = 4;                  // 500 kbit/s units
  int8_t signal = -40;               // dBm
  uint8_t channel = 0;
  Placement placement = Placement::Lowest;  // where its blocks go
};

class MacHost {
 public:
  virtual World& world() = 0;
  virtual const MacAddress& stationAddress() const = 0;
  // As read from card RAM when the first management request arrived.
  virtual StartMode startMode() const = 0;
  virtual uint64_t cardClock() const = 0;
  // An item's stored bytes (empty for an unknown id), good until it is set.
  virtual std::span<const uint8_t> mibValue(uint16_t id) const = 0;
  virtual void countMib(uint16_t counter, uint32_t n = 1) = 0;
  // Queues an event block (at most 256 bytes) for the event queue.
  virtual void postEvent(EventBlock block) = 0;
  // Queues a received data frame; false when it is dropped (too long, or too
  // many frames wait for the host already).
  virtual bool deliverFrame(const ReceivedFrame& frame) = 0;
  virtual BssIndex& bssIndex() = 0;

 protected:
  ~MacHost() = default;
};

class Mac {
 public:
  virtual ~Mac() = default;
  // The firmware has published its control block and runs.
  virtual void start(MacHost& host) = 0;
  // The processor is held in reset or hung: drop everything, schedule nothing.
  virtual void stop() = 0;
  virtual void management(const ManagementRequest& request) = 0;
  // Sends a frame and calls `done` once (unless stopped first).
  virtual void transmit(TxFrame frame, TxConfirmed done) = 0;
};

// Air time of a data frame at 2 Mbit/s with the long preamble: DIFS, PLCP
// preamble and header, MAC header, body and FCS, and for an individual
// destination SIFS and the ACK.
Micros dataAirTime(size_t bodyLength, bool groupDestination);

}  // namespace orvanwl::fw
