// Fixtures of the event, receive and transmit tests.
//
// BareAdapter: an adapter record the test builds itself over a card whose
// processor stays held, so that the test plays the card through the RAM
// back door: it lays out the queues and the buffer area, posts events and
// received frames, reads the requests the driver posted and finishes them.
// The record is registered with the host as a bare adapter (handle, port
// range), so sends, indications and transfer data go through the host and
// its checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "platform/host/current_host.h"
#include "platform/host/host.h"
#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "tests/support/bytes.h"
#include "tests/support/requests.h"
#include "tests/support/testbed.h"
#include "transmit/transmit.h"

namespace orvanwl::test::evtest {

constexpr fw::MacAddress kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr fw::MacAddress kStationA{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
constexpr fw::MacAddress kStationB{0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};

struct BareLayout {
  uint16_t requestBase = 0x0500;
  unsigned requestEntries = 8;
  uint16_t bufferBase = 0x1000;
  unsigned bufferBlocks = 32;
  uint16_t eventBase = 0x4000;
  unsigned eventEntries = 64;
  uint16_t cardBlocks = 0x8000;  // where the test, as the card, puts its own blocks
};

// A request the driver posted, as the card finds it.
struct PostedRequest {
  unsigned entry = 0;
  uint16_t block = 0;
  uint8_t code = 0;
  Bytes bytes;  // the first block's 256 bytes
};

// A data request and the body its chain carries.
struct DataRequestView {
  uint16_t chain = 0;
  uint16_t frameLength = 0;
  fw::MacAddress destination{};
  fw::MacAddress source{};
  Bytes head;           // the 22 bytes of the request
  Bytes body;           // frameLength - 28 bytes from the chain
  unsigned blocks = 0;  // blocks in the body chain
};

class BareAdapter {
 public:
  explicit BareAdapter(BareLayout layout = {}) : layout_(layout) {
    record_ = std::make_unique<WLA_ADAPTER>();
    std::memset(record_.get(), 0, sizeof(WLA_ADAPTER));
    AdapterSetup setup;
    setup.name = "bare";
    setup.hangCheckInterval = 0;
    id_ = tb.host().addBareAdapter(std::move(setup), record_.get());
    WLA_ADAPTER* a = record_.get();
    a->MiniportAdapterHandle = tb.host().miniportHandle(id_);
    PVOID port = nullptr;
    EXPECT_EQ(NdisMRegisterIoPortRange(&port, a->MiniportAdapterHandle, 0x300, 0x40),
              NDIS_STATUS_SUCCESS);
    a->IoPort = uint32_t(reinterpret_cast<uintptr_t>(port));
    a->InterruptArmed = 1;
    a->LLCType = 1;
    a->CurrentLookahead = 240;

    a->RequestQueueBase = a->RequestQueuePut = a->RequestQueueReclaim = layout.requestBase;
    a->RequestQueueEnd = uint16_t(layout.requestBase + 4 * layout.requestEntries);
    for (unsigned i = 0; i < layout.requestEntries; ++i) setRequestFlags(i, 0x80);
    a->EventQueueBase = a->EventQueueGet = layout.eventBase;
    a->EventQueueEnd = uint16_t(layout.eventBase + 4 * layout.eventEntries);
    for (unsigned i = 0; i < layout.eventEntries; ++i) {
      card().writeRam(eventEntry(i), Bytes{0, 0, 0, 0});
    }
    a->FreeBufferHead = layout.bufferBase;
    a->BufferAreaLength = uint16_t(layout.bufferBlocks << 8);
    CardBuildFreeList(a);
    builtBlocks_ = a->FreeBufferCount;
    nextCardBlock_ = layout.cardBlocks;
  }

  Testbed tb;

  WLA_ADAPTER* adapter() { return record_.get(); }
  AdapterId id() const { return id_; }
  Card& card() { return tb.card(); }
  Host& host() { return tb.host(); }
  uint16_t builtBlocks() const { return builtBlocks_; }
  uint16_t freeBlocks() { return adapter()->FreeBufferCount; }

  // Lets every frame through the host's Ethernet filter.
  void acceptEverything() {
    EXPECT_EQ(host().set(id_, host_oid::kCurrentPacketFilter, Bytes{0x20, 0, 0, 0}).status,
              NDIS_STATUS_SUCCESS);
  }

  // ---- the card's own blocks -----------------------------------------------------
  uint16_t placeBlock(const Bytes& bytes) {
    uint16_t at = nextCardBlock_;
    nextCardBlock_ = uint16_t(nextCardBlock_ + 256);
    if (nextCardBlock_ == 0) nextCardBlock_ = layout_.cardBlocks;
    card().writeRam(at, bytes);
    return at;
  }

  // ---- events ------------------------------------------------------------------------
  uint16_t eventEntry(unsigned i) const { return uint16_t(layout_.eventBase + 4 * i); }
  // Puts an entry naming `block` with the given flags at the card's next
  // event position.
  unsigned postEventEntry(uint16_t block, uint8_t flags = 0x80) {
    unsigned i = eventPut_;
    card().writeRam(eventEntry(i), Bytes{uint8_t(block), uint8_t(block >> 8), 0, flags});
    eventPut_ = (eventPut_ + 1) % layout_.eventEntries;
    return i;
  }
  unsigned postEvent(const fw::EventBlock& block) { return postEventEntry(placeBlock(block)); }
  uint8_t eventFlags(unsigned i) { return card().readRam(uint16_t(eventEntry(i) + 3), 1)[0]; }
  // A received frame: the indication and its chain of receive blocks. The
  // frame's first block lies at `firstBlock` when it is given.
  unsigned postReceive(const fw::MacAddress& dest, const fw::MacAddress& src, const Bytes& body,
                       uint8_t rxInfo = 0, std::optional<uint16_t> lengthField = {}) {
    uint16_t first = receiveChain(body, rxInfo);
    fw::EventBlock ev = fw::event::bare(fw::evt::kRxIndication, fw::evt::kRxIndicationLength);
    ev[4] = uint8_t(first);
    ev[5] = uint8_t(first >> 8);
    uint16_t length = lengthField ? *lengthField : uint16_t(body.size() + 28);
    ev[6] = uint8_t(length);
    ev[7] = uint8_t(length >> 8);
    std::copy(dest.begin(), dest.end(), ev.begin() + 11);
    std::copy(src.begin(), src.end(), ev.begin() + 17);
    lastFrame_ = first;
    return postEvent(ev);
  }
  uint16_t receiveChain(const Bytes& body, uint8_t rxInfo) {
    std::vector<uint16_t> blocks;
    size_t blockCount = fw::rxblock::blocksFor(body.size());
    for (size_t i = 0; i < blockCount; ++i) blocks.push_back(placeBlock(Bytes(256, 0xEE)));
    size_t at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      uint16_t next = i + 1 < blocks.size() ? blocks[i + 1] : 0;
      card().setRamWord(uint16_t(blocks[i] + 2), next);
      uint16_t offset = i == 0 ? 46 : 5;
      size_t n = std::min<size_t>(256 - offset, body.size() - at);
      card().writeRam(uint16_t(blocks[i] + offset),
                      Bytes(body.begin() + long(at), body.begin() + long(at + n)));
      at += n;
    }
    card().writeRam(uint16_t(blocks[0] + 7), Bytes{rxInfo});
    return blocks[0];
  }
  uint16_t lastFrame() const { return lastFrame_; }
  void drain() { WLAConfirmDpc(adapter()); }

  // ---- requests -------------------------------------------------------------------------
  uint16_t requestEntry(unsigned i) const { return uint16_t(layout_.requestBase + 4 * i); }
  void setRequestFlags(unsigned i, uint8_t flags) {
    card().writeRam(uint16_t(requestEntry(i) + 3), Bytes{flags});
  }
  // The requests posted since the last call, in queue order.
  std::vector<PostedRequest> newRequests() {
    std::vector<PostedRequest> found;
    while (requestEntry(requestSeen_) != adapter()->RequestQueuePut) {
      PostedRequest r;
      r.entry = requestSeen_;
      r.block = card().ramWord(requestEntry(requestSeen_));
      r.bytes = card().readRam(r.block, 256);
      r.code = r.bytes[2];
      found.push_back(r);
      if (r.code == 0x2B) pendingData_.push_back(r);
      unfinished_.push_back(requestSeen_);
      requestSeen_ = (requestSeen_ + 1) % layout_.requestEntries;
    }
    return found;
  }
  // The card is done with every request taken so far: their entries become
  // reclaimable.
  void finishRequests() {
    newRequests();
    for (unsigned i : unfinished_) setRequestFlags(i, 0x80);
    unfinished_.clear();
  }
  // The next free request entry is the card's: the queue is full.
  void fillRequestQueue() {
    WLA_ADAPTER* a = adapter();
    setRequestFlags(unsigned((a->RequestQueuePut - layout_.requestBase) / 4), 0x00);
  }
  void unfillRequestQueue() {
    WLA_ADAPTER* a = adapter();
    setRequestFlags(unsigned((a->RequestQueuePut - layout_.requestBase) / 4), 0x80);
  }

  DataRequestView dataRequest(const PostedRequest& r) {
    DataRequestView v;
    v.head.assign(r.bytes.begin(), r.bytes.begin() + 22);
    v.chain = Le16(r.bytes, 4);
    v.frameLength = Le16(r.bytes, 6);
    std::copy_n(r.bytes.begin() + 10, 6, v.destination.begin());
    std::copy_n(r.bytes.begin() + 16, 6, v.source.begin());
    v.body = readBody(v.chain, v.frameLength >= 28 ? v.frameLength - 28u : 0u);
    for (uint16_t b = v.chain; b != 0 && v.blocks < 256; b = card().ramWord(b)) ++v.blocks;
    return v;
  }
  Bytes readBody(uint16_t chain, size_t length) {
    Bytes body;
    uint16_t block = chain;
    size_t offset = 52;
    while (body.size() < length && block != 0) {
      size_t n = std::min(length - body.size(), 256 - offset);
      Bytes part = card().readRam(uint16_t(block + offset), n);
      body.insert(body.end(), part.begin(), part.end());
      block = card().ramWord(block);
      offset = 2;
    }
    return body;
  }
  // The card transmits every data request posted so far (a transmit confirm
  // each) and finishes every request; the drain takes the confirms and
  // reclaims the request blocks.
  void confirmEverything(uint8_t status = 0) {
    newRequests();
    std::vector<PostedRequest> data;
    data.swap(pendingData_);
    for (const PostedRequest& r : data) {
      postEvent(fw::event::txConfirm(Le16(r.bytes, 4), status));
    }
    finishRequests();
    drain();
    // A drain makes at most one reclaim per pass; run until nothing is left.
    for (int i = 0; i < 8 && adapter()->RequestQueueReclaim != adapter()->RequestQueuePut; ++i) {
      drain();
    }
  }

 private:
  BareLayout layout_;
  CurrentHost::Scope scope_{tb.host()};
  std::unique_ptr<WLA_ADAPTER> record_;
  AdapterId id_ = 0;
  uint16_t builtBlocks_ = 0;
  uint16_t nextCardBlock_ = 0;
  unsigned eventPut_ = 0;
  unsigned requestSeen_ = 0;
  uint16_t lastFrame_ = 0;
  std::vector<unsigned> unfinished_;
  std::vector<PostedRequest> pendingData_;
};

// The send completions of one packet.
inline size_t CompletionsOf(Host& host, PacketId packet) {
  size_t n = 0;
  for (const SendCompletion& c : host.completions())
    if (c.packet == packet) ++n;
  return n;
}

}  // namespace orvanwl::test::evtest
