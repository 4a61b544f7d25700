// A card with its firmware on a bus, and a tiny host that drives the card
// through its five ports the way the driver does: the start sequence, window
// transfers, and the two queues with a buffer pool of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/card/card.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/image.h"
#include "tests/support/bytes.h"
#include "tests/support/requests.h"

namespace orvanwl::test {

// Port-level access to the card.
class PortHost {
 public:
  PortHost(Bus& bus, uint32_t ioBase) : bus_(bus), base_(ioBase) {}

  void writeControl(uint8_t value) { bus_.out(base_ + card_port::kControl, value); }
  uint8_t readControl() { return bus_.in(base_ + card_port::kControl); }
  uint8_t readBank() { return bus_.in(base_ + card_port::kBank); }
  void writeBank(uint8_t value) { bus_.out(base_ + card_port::kBank, value); }
  // 0x40, 0x80, 0x00, 0x40, 0x00 with 10 us after each write.
  void startSequence();

  void write(uint16_t address, std::span<const uint8_t> bytes);
  Bytes read(uint16_t address, size_t count);
  // The same bytes in one string transfer (the card may move them in one copy).
  Bytes readString(uint16_t address, size_t count);
  uint8_t readByte(uint16_t address) { return read(address, 1)[0]; }
  uint16_t readWord(uint16_t address);
  uint64_t readClock();  // low half, then high half, as the BSS table refresh does
  void writeByte(uint16_t address, uint8_t value) { write(address, Bytes{value}); }
  void writeWord(uint16_t address, uint16_t value) {
    write(address, Bytes{uint8_t(value), uint8_t(value >> 8)});
  }

 private:
  void select(uint16_t address);
  Bus& bus_;
  uint32_t base_;
};

struct ControlBlock {
  uint16_t requestBase = 0, requestCount = 0, requestLength = 0;
  uint16_t eventBase = 0, eventCount = 0, eventLength = 0;
  uint16_t bufferBase = 0, bufferCount = 0, bufferLength = 0;
  uint16_t bssBase = 0, bssCount = 0, bssLength = 0;
};

struct HostEvent {
  unsigned entry = 0;
  uint16_t block = 0;
  Bytes bytes;  // the whole 256-byte block
  uint8_t type() const { return bytes[2]; }
  uint16_t word(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
};

// The host's side of the queues and of the buffer pool.
class HostQueues {
 public:
  HostQueues(PortHost& port, const ControlBlock& cb);

  // Posts a request in one block; false when the entry is not the host's.
  bool post(std::span<const uint8_t> request);
  // Posts a DataRequest with `body` in a body chain taken before the request
  // block (so the first chain of a fresh pool starts at the area's first
  // block, just below 0x8000). Returns the chain address.
  std::optional<uint16_t> postData(const fw::MacAddress& destination, const fw::MacAddress& source,
                                   std::span<const uint8_t> body,
                                   std::optional<uint16_t> frameLength = std::nullopt);
  unsigned put() const { return put_; }
  uint8_t requestFlags(unsigned entry);

  // The event at the host's position when its flags byte is exactly 0x80.
  std::optional<HostEvent> peekEvent();
  void giveBack();  // bytes 2 and 3 of the entry written 0; moves on
  // Takes and gives back every waiting event.
  std::vector<HostEvent> drain();

 private:
  std::vector<uint16_t> takeBlocks(size_t n);

  PortHost& port_;
  ControlBlock cb_;
  unsigned put_ = 0;
  unsigned get_ = 0;
  std::vector<uint16_t> free_;
};

class Bench {
 public:
  static constexpr uint32_t kIoBase = 0x300;
  static constexpr uint32_t kIrq = 10;

  explicit Bench(FirmwareConfig config = {}, Bytes image = fw::image::build(0x0102),
                 std::unique_ptr<fw::Mac> mac = nullptr);

  // The driver's bring-up up to the control block: start sequence, ready
  // poll, 200 ms, the start mode, the control block. False when the card
  // never answered ready.
  bool bringUp(uint8_t startMode = 0x41);
  ControlBlock readControlBlock();
  void run(Micros us) { world.advance(us); }

  World world;
  Bus bus{world};
  Card card;
  Firmware firmware;
  PortHost port{bus, kIoBase};
  std::optional<ControlBlock> cb;
  std::optional<HostQueues> queues;
};

}  // namespace orvanwl::test
