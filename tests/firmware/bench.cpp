#include "tests/firmware/bench.h"

#include <algorithm>

#include "sim/firmware/ram_map.h"
#include "sim/firmware/requests.h"

namespace orvanwl::test {

namespace ram = fw::ram;

// ---- PortHost ------------------------------------------------------------------------

void PortHost::startSequence() {
  // The last write lets the processor run, and the wait follows that write too, so the firmware is
  // already booting when this returns.
  for (uint8_t v : {0x40, 0x80, 0x00, 0x40, 0x00}) {
    writeControl(v);
    bus_.world().advance(10);
  }
}

void PortHost::select(uint16_t address) {
  // Shifting by 12 brings address bit 15 down to bit 3, and the mask drops the rest: 0x9234 gives
  // 0x9, then 0x8. The high port then takes only the seven bits below it.
  bus_.out(base_ + card_port::kBank, uint8_t((address >> 12) & card_bank::kAddressBit15));
  bus_.out(base_ + card_port::kAddressLow, uint8_t(address));
  bus_.out(base_ + card_port::kAddressHigh, uint8_t((address >> 8) & 0x7F));
}

void PortHost::write(uint16_t address, std::span<const uint8_t> bytes) {
  select(address);
  for (uint8_t b : bytes) bus_.out(base_ + card_port::kData, b);
}

Bytes PortHost::read(uint16_t address, size_t count) {
  select(address);
  Bytes out(count);
  for (auto& b : out) b = bus_.in(base_ + card_port::kData);
  return out;
}

Bytes PortHost::readString(uint16_t address, size_t count) {
  select(address);
  Bytes out(count);
  bus_.inString(base_ + card_port::kData, out.data(), count);
  return out;
}

uint16_t PortHost::readWord(uint16_t address) { return Le16(read(address, 2), 0); }

uint64_t PortHost::readClock() {
  // The low half must be read first. The clock test lets the low half wrap between the two reads
  // and still expects a matching pair in this order.
  Bytes low = read(ram::kCardClock, 4);
  Bytes high = read(ram::kCardClockHigh, 4);
  uint64_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | high[size_t(i)];
  for (int i = 3; i >= 0; --i) v = v << 8 | low[size_t(i)];
  return v;
}

// ---- HostQueues ------------------------------------------------------------------------

HostQueues::HostQueues(PortHost& port, const ControlBlock& cb) : port_(port), cb_(cb) {
  // The length is in bytes and a block has 256 of them, so 0x6000 gives 96 blocks.
  for (unsigned i = 0; i < unsigned(cb.bufferLength >> 8); ++i)
    free_.push_back(uint16_t(cb.bufferBase + 256 * i));
}

// Takes all n blocks or none, and links them through their first word, with 0 in the last: three
// blocks become first to second to third to 0. An empty result means the pool was too small.
std::vector<uint16_t> HostQueues::takeBlocks(size_t n) {
  if (n > free_.size()) return {};
  std::vector<uint16_t> blocks(free_.begin(), free_.begin() + long(n));
  free_.erase(free_.begin(), free_.begin() + long(n));
  for (size_t i = 0; i < n; ++i) port_.writeWord(blocks[i], i + 1 < n ? blocks[i + 1] : 0);
  return blocks;
}

uint8_t HostQueues::requestFlags(unsigned entry) {
  return port_.readByte(uint16_t(cb_.requestBase + 4 * entry + ram::kEntryFlags));
}

bool HostQueues::post(std::span<const uint8_t> request) {
  uint16_t entry = uint16_t(cb_.requestBase + 4 * put_);
  // Ownership is checked before a block is taken, so a post refused here costs the pool nothing.
  if (!(port_.readByte(uint16_t(entry + 3)) & ram::kHostOwned)) return false;
  auto blocks = takeBlocks(1);
  if (blocks.empty()) return false;
  // The request starts at the block's first byte and so overwrites the link word; its first two
  // bytes must be 0 for the chain to end here.
  port_.write(blocks[0], request);
  port_.writeWord(entry, blocks[0]);
  // This clears the flags byte and hands the entry to the card, so it has to follow the block
  // contents and the block address.
  port_.writeWord(uint16_t(entry + 2), 0);
  put_ = (put_ + 1) % (cb_.requestLength / 4);
  return true;
}

std::optional<uint16_t> HostQueues::postData(const fw::MacAddress& destination,
                                             const fw::MacAddress& source,
                                             std::span<const uint8_t> body,
                                             std::optional<uint16_t> frameLength) {
  using namespace fw::req;
  // Whatever exceeds the first block is divided by the capacity of a later block and rounded up.
  // One byte too many gives 1 + 1 = 2 blocks.
  size_t n =
      body.size() <= kBodyFirstCapacity
          ? 1
          : 1 + (body.size() - kBodyFirstCapacity + kBodyNextCapacity - 1) / kBodyNextCapacity;
  auto chain = takeBlocks(n);
  if (chain.empty()) return std::nullopt;
  size_t done = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    size_t offset = i == 0 ? kBodyFirstOffset : kBodyNextOffset;
    size_t room = i == 0 ? kBodyFirstCapacity : kBodyNextCapacity;
    size_t piece = std::min(room, body.size() - done);
    port_.write(uint16_t(chain[i] + offset), body.subspan(done, piece));
    done += piece;
  }
  // A caller may state a length that does not match the body; otherwise it is the body size plus
  // the fixed overhead.
  uint16_t length = frameLength.value_or(uint16_t(body.size() + kFrameOverhead));
  Bytes request(22);
  request[kCode] = kData;
  request[kDataBodyChain] = uint8_t(chain[0]);
  request[kDataBodyChain + 1] = uint8_t(chain[0] >> 8);
  request[kDataFrameLength] = uint8_t(length);
  request[kDataFrameLength + 1] = uint8_t(length >> 8);
  std::copy(destination.begin(), destination.end(), request.begin() + kDataDestination);
  std::copy(source.begin(), source.end(), request.begin() + kDataSource);
  if (!post(request)) return std::nullopt;
  return chain[0];
}

std::optional<HostEvent> HostQueues::peekEvent() {
  uint16_t entry = uint16_t(cb_.eventBase + 4 * get_);
  // The whole flags byte is compared here, whereas post tests only the ownership bit. The position
  // does not move, so peeking again finds the same event.
  if (port_.readByte(uint16_t(entry + 3)) != ram::kHostOwned) return std::nullopt;
  uint16_t block = port_.readWord(entry);
  return HostEvent{get_, block, port_.read(block, 256)};
}

void HostQueues::giveBack() {
  port_.writeWord(uint16_t(cb_.eventBase + 4 * get_ + 2), 0);
  get_ = (get_ + 1) % (cb_.eventLength / 4);
}

std::vector<HostEvent> HostQueues::drain() {
  std::vector<HostEvent> events;
  while (auto e = peekEvent()) {
    // The event holds a copy of its block, so it stays valid after giveBack lets the card use the
    // entry again.
    events.push_back(*e);
    giveBack();
  }
  return events;
}

// ---- Bench ---------------------------------------------------------------------------------

namespace {
CardConfig cardConfig(Bytes image) {
  CardConfig c;
  c.flashImage = std::move(image);
  return c;
}
}  // namespace

Bench::Bench(FirmwareConfig config, Bytes image, std::unique_ptr<fw::Mac> mac)
    : card(world, bus, cardConfig(std::move(image))), firmware(card, config, std::move(mac)) {
  // By now every member has been built, so the firmware is attached to the card before the card is
  // inserted.
  card.insertDirect(kIoBase, kIrq);
}

ControlBlock Bench::readControlBlock() {
  // A descriptor is three words in a row: the base address, the count and the length in bytes.
  auto d = [this](uint16_t at, uint16_t& a, uint16_t& n, uint16_t& l) {
    a = port.readWord(at);
    n = port.readWord(uint16_t(at + 2));
    l = port.readWord(uint16_t(at + 4));
  };
  ControlBlock c;
  d(ram::kRequestQueueDescriptor, c.requestBase, c.requestCount, c.requestLength);
  d(ram::kEventQueueDescriptor, c.eventBase, c.eventCount, c.eventLength);
  d(ram::kBufferAreaDescriptor, c.bufferBase, c.bufferCount, c.bufferLength);
  d(ram::kBssIndexDescriptor, c.bssBase, c.bssCount, c.bssLength);
  return c;
}

bool Bench::bringUp(uint8_t startMode) {
  port.startSequence();
  bool ready = false;
  // Up to 100 rounds of twice 50 us give the card about 10 ms to answer. The bank is set to 0
  // before each read, so a ready value can only come from the card.
  for (int i = 0; i < 100 && !ready; ++i) {
    run(50);
    port.writeBank(0x00);
    run(50);
    ready = port.readBank() == card_bank::kReady;
  }
  run(200000);
  if (!ready) return false;
  // The firmware reads the start mode at the first management request, so it is written before any
  // request can be posted.
  port.writeByte(ram::kStartMode, startMode);
  cb = readControlBlock();
  // Building the queues anew resets both positions and refills the free list, which matches the
  // fresh queues of a restarted card.
  queues.emplace(port, *cb);
  return true;
}

}  // namespace orvanwl::test
