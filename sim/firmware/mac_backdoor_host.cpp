/*
 * Plays the host's half of the request and event queues by reading and writing card RAM directly.
 * Requests go out at requests_.position, and reclaim() follows behind at reclaim_ to collect their
 * blocks; drain() reads events at events_.position. A buffer block moves from free_ to chains_
 * when taken and returns when given back. Both ways back run through drain(), so a host that posts
 * without draining runs out of blocks.
 */
#include "sim/firmware/mac_backdoor_host.h"

#include <algorithm>

#include "sim/firmware/events.h"
#include "sim/firmware/ram_map.h"
#include "sim/firmware/requests.h"

namespace orvanwl::fw {
namespace {

uint8_t byteAt(const Card& card, uint16_t address) { return card.readRam(address, 1)[0]; }

}  // namespace

uint8_t HostEvent::type() const { return bytes.size() > evt::kType ? bytes[evt::kType] : 0; }

// Reads low byte first, so the bytes 34 12 in hex give 0x1234. An offset whose second byte lies
// past the end gives 0.
uint16_t HostEvent::word(size_t at) const {
  return at + 1 < bytes.size() ? uint16_t(bytes[at] | bytes[at + 1] << 8) : 0;
}

MacAddress HostEvent::address(size_t at) const {
  MacAddress a{};
  if (at + a.size() <= bytes.size()) std::copy_n(bytes.begin() + long(at), a.size(), a.begin());
  return a;
}

BackdoorHost::BackdoorHost(Card& card, Firmware& firmware) : card_(card), firmware_(firmware) {
  auto descriptor = [&card](uint16_t at, uint16_t field) {
    return card.ramWord(uint16_t(at + field));
  };
  // The entry count comes from the byte length, not from the count word: 64 bytes of 4-byte
  // entries make 16.
  requests_.base = descriptor(ram::kRequestQueueDescriptor, ram::kDescriptorAddress);
  requests_.entries =
      descriptor(ram::kRequestQueueDescriptor, ram::kDescriptorLength) / ram::kEntrySize;
  events_.base = descriptor(ram::kEventQueueDescriptor, ram::kDescriptorAddress);
  events_.entries =
      descriptor(ram::kEventQueueDescriptor, ram::kDescriptorLength) / ram::kEntrySize;
  uint16_t area = descriptor(ram::kBufferAreaDescriptor, ram::kDescriptorAddress);
  unsigned blocks =
      descriptor(ram::kBufferAreaDescriptor, ram::kDescriptorLength) / ram::kBlockSize;
  for (unsigned i = 0; i < blocks; ++i) free_.push_back(uint16_t(area + ram::kBlockSize * i));
}

std::vector<uint16_t> BackdoorHost::take(size_t n) {
  if (n == 0 || n > free_.size()) return {};
  std::vector<uint16_t> blocks(free_.begin(), free_.begin() + long(n));
  free_.erase(free_.begin(), free_.begin() + long(n));
  for (size_t i = 0; i < n; ++i)
    card_.setRamWord(uint16_t(blocks[i] + req::kBodyLink), i + 1 < n ? blocks[i + 1] : 0);
  // Filed under the first block, since that is the address a TxConfirm or a posted entry later
  // names.
  chains_[blocks[0]] = blocks;
  return blocks;
}

void BackdoorHost::give(uint16_t chain) {
  auto it = chains_.find(chain);
  if (it == chains_.end()) return;  // not a chain of ours: nothing to give back
  // Freed blocks join at the back while take() draws from the front, so the blocks free for
  // longest are used first.
  free_.insert(free_.end(), it->second.begin(), it->second.end());
  chains_.erase(it);
}

bool BackdoorHost::postBlock(uint16_t block) {
  uint16_t entry = requests_.entry(requests_.position);
  // The address must be in place first: the next write clears the whole flags byte, host bit
  // included, and so hands the entry to the card.
  card_.setRamWord(uint16_t(entry + ram::kEntryBlockAddress), block);
  card_.setRamWord(uint16_t(entry + ram::kEntryZero), 0);
  posted_[requests_.position] = block;
  requests_.position = (requests_.position + 1) % requests_.entries;
  firmware_.noticeQueues();
  return true;
}

bool BackdoorHost::post(std::span<const uint8_t> request) {
  if (requests_.entries == 0 || request.size() > ram::kBlockSize) return false;
  uint16_t entry = requests_.entry(requests_.position);
  if (!(byteAt(card_, uint16_t(entry + ram::kEntryFlags)) & ram::kHostOwned)) return false;
  std::vector<uint16_t> block = take(1);
  if (block.empty()) return false;
  card_.writeRam(block[0], request);
  return postBlock(block[0]);
}

bool BackdoorHost::postData(const MacAddress& destination, const MacAddress& source,
                            std::span<const uint8_t> body) {
  using namespace req;
  if (requests_.entries == 0 || body.size() > kMaxBody) return false;
  uint16_t entry = requests_.entry(requests_.position);
  if (!(byteAt(card_, uint16_t(entry + ram::kEntryFlags)) & ram::kHostOwned)) return false;
  size_t extra = body.size() > kBodyFirstCapacity ? body.size() - kBodyFirstCapacity : 0;
  // One first block plus the remainder rounded up: extra 0 gives 1 block and extra 1 gives 2, so
  // even an empty body has a chain.
  size_t n = 1 + (extra + kBodyNextCapacity - 1) / kBodyNextCapacity;
  // The body chain and the request block are counted together, so a refusal takes nothing from the
  // pool.
  if (free_.size() < n + 1) return false;
  std::vector<uint16_t> chain = take(n);
  // A chain of its own, because it comes back with the queue entry while the body chain waits for
  // its TxConfirm.
  std::vector<uint16_t> request = take(1);
  size_t done = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    size_t room = i == 0 ? kBodyFirstCapacity : kBodyNextCapacity;
    size_t piece = std::min(room, body.size() - done);
    card_.writeRam(uint16_t(chain[i] + (i == 0 ? kBodyFirstOffset : kBodyNextOffset)),
                   body.subspan(done, piece));
    done += piece;
  }
  std::vector<uint8_t> block(blockLength(kData));
  block[kCode] = kData;
  uint16_t length = uint16_t(body.size() + kFrameOverhead);
  block[kDataBodyChain] = uint8_t(chain[0]);
  block[kDataBodyChain + 1] = uint8_t(chain[0] >> 8);
  block[kDataFrameLength] = uint8_t(length);
  block[kDataFrameLength + 1] = uint8_t(length >> 8);
  std::copy(destination.begin(), destination.end(), block.begin() + kDataDestination);
  std::copy(source.begin(), source.end(), block.begin() + kDataSource);
  card_.writeRam(request[0], block);
  return postBlock(request[0]);
}

// Walks in posting order and stops at the first entry the card still holds, so a later entry that
// finished early waits its turn.
void BackdoorHost::reclaim() {
  while (true) {
    auto it = posted_.find(reclaim_);
    if (it == posted_.end()) return;
    uint16_t entry = requests_.entry(reclaim_);
    if (byteAt(card_, uint16_t(entry + ram::kEntryFlags)) != ram::kHostOwned) return;
    give(it->second);
    posted_.erase(it);
    reclaim_ = (reclaim_ + 1) % requests_.entries;
  }
}

// Follows the links from the first block, whose body area has its own offset and capacity. The
// last piece is cut to what is still missing.
std::vector<uint8_t> BackdoorHost::readBody(uint16_t chain, size_t length) const {
  std::vector<uint8_t> body;
  uint16_t block = chain;
  uint16_t offset = rxblock::kFirstBody;
  size_t room = rxblock::kFirstCapacity;
  for (size_t blocks = 0; body.size() < length && blocks <= rxblock::blocksFor(length); ++blocks) {
    std::vector<uint8_t> piece =
        card_.readRam(uint16_t(block + offset), std::min(room, length - body.size()));
    body.insert(body.end(), piece.begin(), piece.end());
    block = card_.ramWord(uint16_t(block + rxblock::kLink));
    offset = rxblock::kNextBody;
    room = rxblock::kNextCapacity;
  }
  return body;
}

std::vector<HostEvent> BackdoorHost::drain() {
  std::vector<HostEvent> taken;
  // A handler that calls drain() again gets an empty list, which leaves the event position to the
  // outer call.
  if (draining_ || events_.entries == 0) return taken;
  draining_ = true;
  for (unsigned n = 0; n < events_.entries; ++n) {
    reclaim();
    uint16_t entry = events_.entry(events_.position);
    if (byteAt(card_, uint16_t(entry + ram::kEntryFlags)) != ram::kHostOwned) break;
    HostEvent e;
    e.time = card_.world().now();
    e.block = card_.ramWord(uint16_t(entry + ram::kEntryBlockAddress));
    e.bytes = card_.readRam(e.block, ram::kBlockSize);
    // Without the length test, a value below the overhead would wrap to a huge size and a full
    // kMaxBody would be read.
    if (e.type() == evt::kRxIndication && e.word(evt::kRxFrameLength) >= evt::kRxOverhead) {
      size_t length =
          std::min<size_t>(e.word(evt::kRxFrameLength) - evt::kRxOverhead, rxblock::kMaxBody);
      e.body = readBody(e.word(evt::kRxFrameAddress), length);
    }
    if (e.type() == evt::kTxConfirm) give(e.word(evt::kTxChain));
    // Block and body have been copied by now, so the card may reuse them. The position also moves
    // on before the handler runs.
    card_.setRamWord(uint16_t(entry + ram::kEntryZero), 0);  // the entry goes back
    events_.position = (events_.position + 1) % events_.entries;
    if (handler_) handler_(e);
    if (logging_) log_.push_back(e);
    taken.push_back(std::move(e));
  }
  reclaim();
  if (!taken.empty()) firmware_.noticeQueues();
  draining_ = false;
  return taken;
}

std::vector<HostEvent> BackdoorHost::events(uint8_t type) const {
  std::vector<HostEvent> out;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(out),
               [type](const HostEvent& e) { return e.type() == type; });
  return out;
}

}  // namespace orvanwl::fw
