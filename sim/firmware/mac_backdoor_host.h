// A host without a driver. It plays the driver's side of the card's request and event queues
// and of the host buffer pool through the card RAM back door: no port access, so no world time
// passes for it. A card that runs on its own (a firmware-only access point) and the tests of
// the MAC engine use it; it tells the firmware about its writes (Firmware::noticeQueues).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "sim/card/card.h"
#include "sim/core/world.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw {

// An event as the host took it.
struct HostEvent {
  Micros time = 0;
  uint16_t block = 0;
  std::vector<uint8_t> bytes;  // the event block, 256 bytes
  std::vector<uint8_t> body;   // RxIndication: the frame body, read from its block chain

  uint8_t type() const;
  uint16_t word(size_t at) const;
  MacAddress address(size_t at) const;
};

class BackdoorHost {
 public:
  // Takes over the queues and the buffer area the firmware published; the firmware must run.
  BackdoorHost(Card& card, Firmware& firmware);
  BackdoorHost(const BackdoorHost&) = delete;
  BackdoorHost& operator=(const BackdoorHost&) = delete;

  // Posts a request block (at most 256 bytes) in one buffer block; false when the queue entry
  // is not the host's or the pool is empty.
  bool post(std::span<const uint8_t> request);
  // Posts a DataRequest whose body chain holds `body`; false when there is no room.
  bool postData(const MacAddress& destination, const MacAddress& source,
                std::span<const uint8_t> body);
  // Takes every waiting event and gives its entry back (a TxConfirm's body chain goes back to
  // the pool), reclaims finished requests, and calls the handler with each event. Returns the
  // events taken.
  std::vector<HostEvent> drain();
  // Called for every event drain() takes, before the next one; it may post requests.
  void setEventHandler(std::function<void(const HostEvent&)> handler) {
    handler_ = std::move(handler);
  }

  // Every event taken so far, in order (while logging is on, as it is from the start).
  const std::vector<HostEvent>& log() const { return log_; }
  void setLogging(bool on) { logging_ = on; }
  // The events of one type in the log.
  std::vector<HostEvent> events(uint8_t type) const;
  size_t freeBlocks() const { return free_.size(); }

 private:
  struct Queue {
    uint16_t base = 0;
    unsigned entries = 0;
    unsigned position = 0;
    uint16_t entry(unsigned index) const { return uint16_t(base + 4 * index); }
  };

  std::vector<uint16_t> take(size_t blocks);
  void give(uint16_t chain);
  bool postBlock(uint16_t block);
  void reclaim();
  std::vector<uint8_t> readBody(uint16_t chain, size_t length) const;

  Card& card_;
  Firmware& firmware_;
  Queue requests_;
  Queue events_;
  unsigned reclaim_ = 0;
  std::vector<uint16_t> free_;
  std::map<uint16_t, std::vector<uint16_t>> chains_;  // chains given to the card, by first block
  std::map<unsigned, uint16_t> posted_;               // request entry -> its block
  std::function<void(const HostEvent&)> handler_;
  std::vector<HostEvent> log_;
  bool logging_ = true;
  bool draining_ = false;
};

}  // namespace orvanwl::fw
