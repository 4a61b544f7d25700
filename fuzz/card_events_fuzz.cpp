// Fuzzes what the card hands the driver. Every input gets a freshly brought-up
// adapter (network type, name and LLC type from the input), then a list of
// actions: the firmware posts well-formed event blocks whose fields the
// driver reads come from the input (event type, results, lengths, frame
// addresses, SSID lengths, BSS descriptions, MIB identifiers and values),
// received frames in all three forms and of every length (through the
// firmware, or as block chains written where the input says), BSS index
// chains written into card memory (looping, out of range), utility scans and
// site reports, sends, and world time. In double-fetch mode the card answers
// a second read of a byte with a value from the input.
//
// After each input: no host violation, every pended send completed once, and
// halt gives everything back. Counted for the corpus check (fuzz/reach.h):
// relay (a frame the adapter relayed reached the firmware), join (a candidate
// was taken: the BSSID answer changed), mib (a stored MIB value changed an
// answer), site (the scan answer holds an entry), bss-table (the table
// answer holds entries walked from chains the input wrote).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "card/bss_layout.h"
#include "card/request_layout.h"
#include "fuzz/card_events_actions.h"
#include "fuzz/harness.h"
#include "fuzz/reach.h"
#include "oid/wla_oids.h"
#include "sim/firmware/event_blocks.h"
#include "sim/firmware/events.h"
#include "sim/firmware/image.h"
#include "sim/firmware/ram_map.h"

namespace {

using orvanwl::AdapterId;
using orvanwl::Host;
using orvanwl::fw::MacAddress;
namespace fz = orvanwl::fuzz;
namespace evt = orvanwl::fw::evt;
namespace ram = orvanwl::fw::ram;

constexpr MacAddress kOwn{0x02, 0x4F, 0x57, 0x00, 0x00, 0x01};
constexpr std::array<MacAddress, 5> kAddresses{{
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    kOwn,
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A},
    {0x02, 0x00, 0x00, 0x00, 0x00, 0x0B},
    {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
}};
constexpr std::array<uint32_t, 4> kNetworkTypes{0, 1, 2, 10};
// The identifiers the driver stores, then its counters.
constexpr std::array<uint16_t, 18> kMibIds{WLA_MIB_STATION_ADDRESS,
                                           WLA_MIB_RTS_THRESHOLD,
                                           WLA_MIB_REG_DOMAIN,
                                           WLA_MIB_DEFAULT_CHANNEL,
                                           WLA_MIB_SSID_ELEMENT,
                                           WLA_MIB_NETWORK_TYPE,
                                           0x1D,
                                           0x1E,
                                           0x1F,
                                           0x20,
                                           0x21,
                                           0x22,
                                           0x23,
                                           0x24,
                                           0x25,
                                           0x26,
                                           0x27,
                                           0x28};
constexpr std::array<uint8_t, 6> kSnap{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr size_t kMaxActions = 32;
// False answers a double-fetch card gives in one action: enough for every
// read of an event, a receive chain or a table walk to be answered falsely,
// and a bound on the rounds of interrupt, deferred call and re-enable that a
// card answering falsely without end would keep up.
constexpr unsigned kLiesPerAction = 64;

using namespace orvanwl::fuzz::card_events;

MacAddress pickAddress(FuzzedDataProvider& in) {
  size_t which = in.ConsumeIntegralInRange<size_t>(0, kAddresses.size());
  if (which < kAddresses.size()) return kAddresses[which];
  MacAddress a{};
  for (uint8_t& b : a) b = in.ConsumeIntegral<uint8_t>();
  return a;
}

void put16(std::vector<uint8_t>& block, size_t at, uint16_t value) {
  if (block.size() < at + 2) block.resize(at + 2);
  block[at] = uint8_t(value);
  block[at + 1] = uint8_t(value >> 8);
}

uint16_t pickResult(FuzzedDataProvider& in) {
  // Mostly success; sometimes any value.
  return in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint16_t>();
}

// A scan confirm carrying one description, its fields from the input.
orvanwl::fw::EventBlock scanDescription(FuzzedDataProvider& in) {
  orvanwl::fw::BssDescription d;
  d.capability =
      in.ConsumeBool() ? orvanwl::fw::desc::kCapabilityEss : in.ConsumeIntegral<uint16_t>();
  d.bssid = pickAddress(in);
  d.channel = in.ConsumeIntegralInRange<uint8_t>(0, 15);
  std::vector<uint8_t> block = orvanwl::fw::event::scanConfirm(d);
  // SSID: "fuzz" (the adapter's own name in some inputs), or any length byte
  // with bytes from the input.
  size_t ssid = evt::kScanDescription + orvanwl::fw::desc::kSsid;
  block[ssid] = 0;
  if (in.ConsumeBool()) {
    block[ssid + 1] = 4;
    std::copy_n("fuzz", 4, block.begin() + ssid + 2);
  } else {
    block[ssid + 1] = in.ConsumeIntegral<uint8_t>();
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(32);
    std::copy(bytes.begin(), bytes.end(), block.begin() + ssid + 2);
  }
  return block;
}

// The body of a received frame in one of the three forms.
std::vector<uint8_t> receivedBody(FuzzedDataProvider& in) {
  size_t length = in.ConsumeIntegralInRange<size_t>(0, 2400);
  std::vector<uint8_t> body;
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:  // SNAP header and type
      body.assign(kSnap.begin(), kSnap.end());
      body.push_back(0x08);
      body.push_back(in.ConsumeBool() ? 0x00 : 0x06);
      break;
    case 1:  // the type bytes that take the info byte
      body.assign(kSnap.begin(), kSnap.end());
      body.push_back(0x38);
      body.push_back(in.ConsumeBool() ? 0x38 : 0x39);
      break;
    default:  // the length form (or raw, where frames are not converted)
      break;
  }
  std::vector<uint8_t> rest = in.ConsumeBytes<uint8_t>(length);
  rest.resize(length, 0x5A);
  body.insert(body.end(), rest.begin(), rest.end());
  return body;
}

// Writes `bytes` into card RAM from `address` on (wrapping at its end), as
// the firmware would put a frame or a node there: everywhere but over the
// hang-check word, the control block and the queues, which a firmware that
// still runs never overwrites with data. (Written over, the request queue
// holds no free entry the firmware gives back, and every follow-up request
// of the driver tries 3000 times: such inputs took 20 to 50 ms each.)
void writeLikeFirmware(orvanwl::test::Testbed& bed, uint16_t address,
                       const std::vector<uint8_t>& bytes) {
  auto kept = [](uint16_t a) { return a < ram::kHangCheckWord || a >= ram::kBssIndex; };
  size_t start = 0;
  while (start < bytes.size()) {
    if (!kept(uint16_t(address + start))) {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < bytes.size() && kept(uint16_t(address + end))) ++end;
    bed.card().writeRam(uint16_t(address + start),
                        std::span<const uint8_t>(bytes.data() + start, end - start));
    start = end;
  }
}

// A block chain written straight into card memory where the input says (the
// firmware's own blocks, or anywhere), and a receive indication naming it
// with a length field from the input.
void receiveChain(orvanwl::test::Testbed& bed, FuzzedDataProvider& in) {
  uint16_t first = in.ConsumeBool()
                       ? uint16_t(ram::kOwnBlocksHigh + 0x100 * in.ConsumeIntegralInRange(0, 20))
                       : in.ConsumeIntegral<uint16_t>();
  unsigned blocks = in.ConsumeIntegralInRange(1, 10);
  uint16_t block = first;
  for (unsigned i = 0; i < blocks; ++i) {
    std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(256);
    bytes.resize(256, 0);
    bool last = i + 1 == blocks;
    uint16_t next = in.ConsumeBool() ? uint16_t(block + 0x100) : in.ConsumeIntegral<uint16_t>();
    bytes[2] = last ? 0 : uint8_t(next);
    bytes[3] = last ? 0 : uint8_t(next >> 8);
    if (i == 0 && in.ConsumeBool()) std::copy(kSnap.begin(), kSnap.end(), bytes.begin() + 46);
    writeLikeFirmware(bed, block, bytes);
    block = next;
  }
  std::vector<uint8_t> event =
      orvanwl::fw::event::bare(evt::kRxIndication, evt::kRxIndicationLength);
  put16(event, evt::kRxFrameAddress, first);
  put16(event, evt::kRxFrameLength, in.ConsumeIntegral<uint16_t>());
  MacAddress destination = pickAddress(in);
  MacAddress source = pickAddress(in);
  std::copy(destination.begin(), destination.end(), event.begin() + evt::kRxDestination);
  std::copy(source.begin(), source.end(), event.begin() + evt::kRxSource);
  bed.firmware().injectEvent(event);
}

// BSS index heads and nodes written into card memory: chains that end, loop
// or leave the node area.
void bssChain(orvanwl::test::Testbed& bed, FuzzedDataProvider& in) {
  unsigned heads = in.ConsumeIntegralInRange(1, 4);
  for (unsigned h = 0; h < heads; ++h) {
    uint16_t head = uint16_t(ram::kBssIndex + 2 * in.ConsumeIntegralInRange(0, 15));
    uint16_t node =
        in.ConsumeBool()
            ? uint16_t(ram::kBssNodes + ram::kBssNodeSlot * in.ConsumeIntegralInRange(0, 127))
            : in.ConsumeIntegral<uint16_t>();
    bed.card().setRamWord(head, node);
    unsigned length = in.ConsumeIntegralInRange(1, 6);
    for (unsigned n = 0; n < length; ++n) {
      std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(32);
      bytes.resize(32, 0);
      MacAddress station = pickAddress(in);
      std::copy(station.begin(), station.end(), bytes.begin() + WLA_BSS_NODE_STATION);
      uint16_t next = 0;
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
          next = 0;
          break;
        case 1:
          next = node;
          break;  // a loop onto itself
        case 2:
          next = uint16_t(node + ram::kBssNodeSlot);
          break;
        default:
          next = in.ConsumeIntegral<uint16_t>();
          break;
      }
      bytes[WLA_BSS_NODE_NEXT] = uint8_t(next);
      bytes[WLA_BSS_NODE_NEXT + 1] = uint8_t(next >> 8);
      writeLikeFirmware(bed, node, bytes);
      if (next == 0 || next == node) break;
      node = next;
    }
  }
  // The driver walks the index when a utility asks for the table.
  orvanwl::RequestResult table =
      bed.host().query(bed.id(), OID_WLA_BSS_TABLE, in.ConsumeIntegralInRange<uint32_t>(0, 4096));
  if (table.status == NDIS_STATUS_SUCCESS && table.buffer.size() >= 2 &&
      (table.buffer[0] | table.buffer[1]) != 0)
    fz::noteReached("bss-table");
}

// What the corpus check counts: answers that only a stored value changes.
struct Answers {
  std::vector<uint8_t> bssid;
  std::vector<uint8_t> configuration;
  std::vector<uint8_t> mib;
  std::vector<uint8_t> regDomain;
  std::vector<uint8_t> ssid;
  static Answers of(Host& host, AdapterId id) {
    Answers a;
    a.bssid = host.query(id, OID_WLA_BSSID, 6).buffer;
    a.configuration = host.query(id, OID_WLA_GET_CONFIGURATION, 256).buffer;
    a.regDomain = host.query(id, OID_WLA_REG_DOMAIN, 1).buffer;
    // The SSID answer of the network joined (its length byte from the input).
    a.ssid = host.query(id, OID_WLA_SSID, 33).buffer;
    for (uint32_t oid : {OID_WLA_MIB_1D, OID_WLA_MIB_20, OID_WLA_MIB_28}) {
      std::vector<uint8_t> v = host.query(id, oid, 4).buffer;
      a.mib.insert(a.mib.end(), v.begin(), v.end());
    }
    return a;
  }
};

// Takes every indication whose packet is longer than its lookahead with a
// transfer-data request; the input may reshape the requests (any offset and
// count, one to four buffers of any lengths), refused ones among them.
class TransferringProtocol : public orvanwl::Protocol {
 public:
  void receive(orvanwl::ReceiveIndication& indication) override {
    if (shaped_) {
      // A transfer that succeeded copied at most what was asked for, from
      // within the packet.
      orvanwl::TransferResult r = indication.transferData(offset_, count_, buffers_);
      if (r.status != NDIS_STATUS_SUCCESS) {
        fz::noteReached("transfer-refused");
        return;
      }
      if (r.bytesTransferred > count_ ||
          uint64_t(offset_) + r.bytesTransferred > indication.packetSize())
        fz::fail("transfer of " + std::to_string(count_) + " bytes from " +
                 std::to_string(offset_) + " of a " + std::to_string(indication.packetSize()) +
                 "-byte packet copied " + std::to_string(r.bytesTransferred));
      fz::noteReached("transfer");
      return;
    }
    if (indication.packetSize() > indication.lookahead().size())
      indication.transferData(0, indication.packetSize(), {7, 300, 2000});
  }
  void reshape(FuzzedDataProvider& in) {
    shaped_ = true;
    offset_ = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 1600)
                               : in.ConsumeIntegral<uint16_t>();
    count_ = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 2400)
                              : in.ConsumeIntegral<uint16_t>();
    buffers_.clear();
    unsigned n = in.ConsumeIntegralInRange(0, 4);
    for (unsigned i = 0; i < n; ++i) buffers_.push_back(in.ConsumeIntegralInRange<UINT>(0, 2400));
  }

 private:
  bool shaped_ = false;
  UINT offset_ = 0;
  UINT count_ = 0;
  std::vector<UINT> buffers_;
};

// One adapter of the input: its card on the test bed, its protocol, the
// sends it pended.
struct Member {
  size_t card = 0;
  AdapterId id{};
  bool running = false;
  uint64_t pended = 0;
  std::unique_ptr<TransferringProtocol> protocol = std::make_unique<TransferringProtocol>();
};

constexpr size_t kMaxAdapters = 3;

// The firmware checks its image at every boot (a CRC over the firmware's
// part): a part of 256 bytes instead of the default 16 KiB, since every
// reset, restart and added adapter boots a card again and no check looks at
// the firmware's body. (The update below writes an image as long.)
constexpr size_t kImageSize = orvanwl::fw::image::kFirmwareBase + 0x100;

// The flash chips an added card may carry.
constexpr std::array<orvanwl::FlashChipType, 4> kFlashChips{
    orvanwl::FlashChipType::SectorErase2001, orvanwl::FlashChipType::PageMode,
    orvanwl::FlashChipType::SectorErase6E01, orvanwl::FlashChipType::Unknown};

// A second or third adapter on the host: its card (ports, interrupt and
// station address of its place, a flash chip from the input), initialized
// with the hang check on and bound as the first one.
void addAdapter(orvanwl::test::Testbed& bed, std::vector<Member>& members, FuzzedDataProvider& in) {
  orvanwl::FlashChipType chip = kFlashChips[in.ConsumeIntegralInRange<size_t>(0, 3)];
  if (members.size() >= kMaxAdapters) return;
  orvanwl::test::CardOptions card = orvanwl::test::networkCard(unsigned(members.size()));
  card.airChannel.reset();
  card.flashChip = chip;
  card.flashImage = fz::bedOptions({}, kImageSize).card.flashImage;
  Member m;
  m.card = bed.addCard(std::move(card));
  orvanwl::AdapterSetup setup = bed.setup(m.card);
  setup.config.setInteger("NetworkTypeWLU", in.ConsumeBool() ? 0 : 1);
  if (!bed.initialize(std::move(setup), m.card).ok()) fz::fail("initialize failed");
  m.id = bed.id(m.card);
  m.running = true;
  bed.host().bindProtocol(m.id, *m.protocol);
  bed.host().set(m.id, OID_GEN_CURRENT_PACKET_FILTER, fz::le32(0x0B));
  members.push_back(std::move(m));
}

Member* pickMember(std::vector<Member>& members, FuzzedDataProvider& in) {
  Member& m = members[in.ConsumeIntegralInRange<size_t>(0, members.size() - 1)];
  return m.running ? &m : nullptr;
}

// World time the faults of one input may run in all: three hang-check
// periods. Each period can end in a reset, and a reset whose card does not
// answer its station address (it lies, or it left the computer mid-reset)
// polls for it 50,000 times: unbounded, the slowest input of the corpus ran
// 23 faults, 22 resets and 106 s of world time, 29 ms without the
// sanitizers, a hundred plain inputs' time. Three periods still let the hang
// check find a fault, the reset run, fail and be tried again by the next
// check.
constexpr orvanwl::Micros kFaultTime = 3 * orvanwl::kHangCheckInterval;

// A fault of the card or its firmware, as the fault matrix makes them: the
// firmware hangs or falls silent, the card leaves the computer after a
// number of port accesses, or comes back. Then up to three hang-check
// periods of world time (the host's own period, 2 s: a reset takes a few
// hundred milliseconds, and a much shorter period spends the input on
// resets), so that the hang check finds the fault and the reset handler
// runs within the input; `timeLeft` is what the input's faults may still run.
void fault(orvanwl::test::Testbed& bed, std::vector<Member>& members, FuzzedDataProvider& in,
           orvanwl::Micros& timeLeft) {
  size_t card = members[in.ConsumeIntegralInRange<size_t>(0, members.size() - 1)].card;
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      bed.firmware(card).hang();
      break;
    case 1:
      bed.firmware(card).fallSilent();
      break;
    case 2:
      bed.removeCardAtPortAccess(in.ConsumeIntegralInRange<uint64_t>(0, 3000), card);
      break;
    default:
      bed.reinsertCard(card);
      break;
  }
  orvanwl::Micros time =
      std::min(timeLeft, in.ConsumeIntegralInRange<orvanwl::Micros>(0, kFaultTime));
  timeLeft -= time;
  bed.run(time);
}

// A packet as protocols build it (a type or a length field): one to eight buffers (a header,
// payload pieces, empty ones), cut where the input says, each starting anywhere in its page or
// wherever the heap puts it.
orvanwl::PacketSpec chainedPacket(FuzzedDataProvider& in) {
  std::vector<uint8_t> frame(14);
  MacAddress destination = pickAddress(in);
  std::copy(destination.begin(), destination.end(), frame.begin());
  std::copy(kOwn.begin(), kOwn.end(), frame.begin() + 6);
  // A type (0x08xx), or a length field (at most 0x05FF): the copy-down
  // writes the two forms differently.
  frame[12] = in.ConsumeBool() ? 0x08 : in.ConsumeIntegralInRange<uint8_t>(0, 5);
  frame[13] = in.ConsumeIntegral<uint8_t>();
  std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 1600));
  frame.insert(frame.end(), data.begin(), data.end());
  unsigned buffers = in.ConsumeIntegralInRange(1, 8);
  std::vector<size_t> lengths;
  size_t left = frame.size();
  for (unsigned i = 1; i < buffers; ++i) {
    size_t length = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<size_t>(0, left);
    lengths.push_back(length);
    left -= length;
  }
  orvanwl::PacketSpec packet = orvanwl::PacketSpec::split(frame, lengths);
  for (orvanwl::BufferSpec& b : packet.buffers)
    if (in.ConsumeBool()) b.pageOffset = in.ConsumeIntegralInRange<uint32_t>(0, 4095);
  return packet;
}

// A firmware update as the utility makes it: the firmware's part of a new
// image (or a piece of it from anywhere), written through OID_WLA_FLASH_WRITE,
// on a chip with a stuck cell now and then; then the restart.
void flashUpdate(orvanwl::test::Testbed& bed, Member& m, FuzzedDataProvider& in) {
  static const std::vector<uint8_t> image = orvanwl::fw::image::build(0x0103, kImageSize);
  uint32_t base = orvanwl::fw::image::kFirmwareBase;
  uint32_t count = uint32_t(image.size()) - base;
  // The whole firmware part in one input of eight: it starts at a sector,
  // whose erase the driver checks byte by byte (16 KiB of window reads, most
  // of such an input's time); a piece from anywhere else in the others.
  if (in.ConsumeIntegralInRange(0, 7) != 0) {
    base = in.ConsumeIntegralInRange<uint32_t>(0, uint32_t(image.size()) - 1);
    // At most 64 bytes: programmed over cells that are not erased, each
    // byte is tried and read back again and again.
    count = in.ConsumeIntegralInRange<uint32_t>(
        0, std::min<uint32_t>(64, uint32_t(image.size()) - base));
  }
  // A stuck cell among the first 16 of the firmware sector: the erase check
  // reads the sector from its start again after each miss, up to 500 times,
  // so a cell further in costs 500 reads more per byte of distance (one at
  // 0x100, 128,500 reads) and reaches nothing more. (The input's bytes are
  // read as before, so that the inputs of the corpus keep their meaning.)
  if (in.ConsumeBool())
    bed.card(m.card).flash().setStuckCell(orvanwl::fw::image::kFirmwareBase +
                                          (in.ConsumeIntegralInRange<uint16_t>(0, 0x100) & 0x0F));
  std::vector<uint8_t> request(8 + count);
  for (int i = 0; i < 4; ++i) {
    request[i] = uint8_t(base >> (8 * i));
    request[4 + i] = uint8_t(count >> (8 * i));
  }
  std::copy_n(image.begin() + base, count, request.begin() + 8);
  orvanwl::FlashChip& flash = bed.card(m.card).flash();
  NDIS_STATUS status = bed.host().set(m.id, OID_WLA_FLASH_WRITE, std::move(request)).status;
  if (flash.programmedPages() > 0) fz::noteReached("flash-pages");
  if (flash.erasedSectors() > 0) fz::noteReached("flash-erase");
  if (status != NDIS_STATUS_SUCCESS) fz::noteReached("flash-refused");
  if (in.ConsumeBool()) bed.host().set(m.id, OID_WLA_RESET, {});
}

void haltMember(orvanwl::test::Testbed& bed, Member& m, bool first) {
  if (!m.running) return;
  m.running = false;
  if (bed.host().adapter(m.id).resets > 0) fz::noteReached("reset");
  if (!first) fz::noteReached("halt-other");
  bed.host().unbindProtocol(m.id, *m.protocol);
  fz::haltAndCheck(bed, m.id, m.pended);
}

void runInput(FuzzedDataProvider& in) {
  // What the card may still answer falsely in this action (double fetch);
  // declared before the test bed, whose card may read it to the end.
  unsigned liesLeft = 0;
  orvanwl::test::Testbed bed(fz::bedOptions({}, kImageSize));
  orvanwl::AdapterSetup setup = bed.setup();
  uint32_t networkType =
      kNetworkTypes[in.ConsumeIntegralInRange<size_t>(0, kNetworkTypes.size() - 1)];
  setup.config.setInteger("NetworkTypeWLU", networkType);
  if (in.ConsumeBool()) setup.config.setString("NetworkName", "fuzz");
  if (in.ConsumeBool()) setup.config.setInteger("LLCType", in.ConsumeIntegralInRange(0, 2));
  bool doubleFetch = in.ConsumeIntegralInRange(0, 7) == 0;
  if (!bed.initialize(std::move(setup)).ok()) fz::fail("initialize failed");
  AdapterId id = bed.id();
  Host& host = bed.host();
  std::vector<Member> members(1);
  members.reserve(kMaxAdapters);  // the first one's counters are held by reference
  members[0].id = id;
  members[0].running = true;
  TransferringProtocol& protocol = *members[0].protocol;
  host.bindProtocol(id, protocol);
  host.set(id, OID_GEN_CURRENT_PACKET_FILTER, fz::le32(0x0B));
  Answers before = Answers::of(host, id);
  bed.firmware().clearLogs();

  if (doubleFetch) {
    // A second read of a byte answers the stored byte plus a delta from the
    // input, for the byte offsets the input names, at most kLiesPerAction
    // times in an action. Unbounded, a card that answers each second read of
    // an event entry's flags with "ready" hands the driver a new event for
    // each request it posts: a disconnect in the block at 0, a resync
    // request, the card takes it and interrupts, and the drain reads the
    // flags again. Every handler returns, world time goes on, but the host
    // never comes back to the input (an interrupt storm, as a real computer
    // with such a card would have one).
    uint8_t delta = in.ConsumeIntegral<uint8_t>();
    uint8_t mask = in.ConsumeIntegral<uint8_t>();
    bed.card().setDoubleFetch([delta, mask, &liesLeft](uint16_t address, uint8_t stored) {
      if (liesLeft == 0 || (address & 0xFF & mask) != (address & 0xFF)) return stored;
      uint8_t answer = uint8_t(stored + delta);
      if (answer != stored) --liesLeft;
      return answer;
    });
  }

  uint64_t& pended = members[0].pended;
  bool flashed = false;
  orvanwl::Micros faultTimeLeft = kFaultTime;
  for (size_t n = 0; n < kMaxActions && in.remaining_bytes() > 0; ++n) {
    if (doubleFetch) liesLeft = kLiesPerAction;
    switch (in.ConsumeIntegralInRange<uint8_t>(0, kLastAction)) {
      case kScanDescription:
        bed.firmware().injectEvent(scanDescription(in));
        break;
      case kScanComplete: {
        std::vector<uint8_t> e = orvanwl::fw::event::scanComplete();
        if (in.ConsumeBool()) put16(e, evt::kResult, in.ConsumeIntegral<uint16_t>());
        bed.firmware().injectEvent(e);
        break;
      }
      case kJoinConfirm:
        bed.firmware().injectEvent(orvanwl::fw::event::joinConfirm(pickResult(in)));
        break;
      case kAuthenticateConfirm:
        bed.firmware().injectEvent(orvanwl::fw::event::authenticateConfirm(pickResult(in)));
        break;
      case kAssociateConfirm:
        bed.firmware().injectEvent(orvanwl::fw::event::associateConfirm(pickResult(in)));
        break;
      case kStartConfirm:
        bed.firmware().injectEvent(orvanwl::fw::event::startConfirm(pickResult(in)));
        break;
      case kResyncConfirm:
        bed.firmware().injectEvent(orvanwl::fw::event::resyncConfirm());
        break;
      case kDisconnect: {
        constexpr uint8_t kTypes[] = {evt::kDisconnect, evt::kDeauthenticated, evt::kDisassociated};
        bed.firmware().injectEvent(
            orvanwl::fw::event::disconnect(kTypes[in.ConsumeIntegralInRange(0, 2)]));
        break;
      }
      case kSiteConfirm: {
        std::vector<uint8_t> report = in.ConsumeBytes<uint8_t>(evt::kSiteReportLength);
        report.resize(evt::kSiteReportLength, 0);
        bed.firmware().injectEvent(orvanwl::fw::event::siteConfirm(pickResult(in), report));
        break;
      }
      case kMibConfirm: {
        uint16_t mibId = in.ConsumeBool()
                             ? kMibIds[in.ConsumeIntegralInRange<size_t>(0, kMibIds.size() - 1)]
                             : in.ConsumeIntegral<uint16_t>();
        std::vector<uint8_t> value = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 100));
        bed.firmware().injectEvent(orvanwl::fw::event::mibConfirm(pickResult(in), mibId, value));
        break;
      }
      case kTxConfirm: {
        // A chain in the host's buffer area, or any address.
        uint16_t chain =
            in.ConsumeBool()
                ? uint16_t(ram::kHostBufferArea + 0x100 * in.ConsumeIntegralInRange(0, 95))
                : in.ConsumeIntegral<uint16_t>();
        bed.firmware().injectEvent(
            orvanwl::fw::event::txConfirm(chain, in.ConsumeIntegral<uint8_t>()));
        break;
      }
      case kReceive: {
        orvanwl::fw::ReceivedFrame frame;
        frame.destination = pickAddress(in);
        frame.source = pickAddress(in);
        frame.rxInfo = in.ConsumeIntegral<uint8_t>();
        frame.placement =
            in.ConsumeBool() ? orvanwl::fw::Placement::Lowest : orvanwl::fw::Placement::AcrossBit15;
        frame.body = receivedBody(in);
        bed.firmware().injectReceive(frame);
        break;
      }
      case kReceiveChain:
        receiveChain(bed, in);
        break;
      case kRawEvent: {
        std::vector<uint8_t> e = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(4, 256));
        e.resize(std::max<size_t>(e.size(), 4), 0);
        e[evt::kType] = in.ConsumeIntegral<uint8_t>();
        bed.firmware().injectEvent(e);
        break;
      }
      case kBssChain:
        bssChain(bed, in);
        break;
      case kUtility:
        switch (in.ConsumeIntegralInRange(0, 2)) {
          case 0:
            host.set(id, OID_WLA_SCAN, {uint8_t(in.ConsumeIntegral<uint8_t>()), 0});
            break;
          case 1:
            host.set(id, OID_WLA_SITE_REPORT, {});
            break;
          default:
            host.query(id, OID_WLA_SCAN, in.ConsumeIntegralInRange<uint32_t>(0, 2048));
            break;
        }
        break;
      case kSend: {
        std::vector<uint8_t> frame(14);
        MacAddress destination = pickAddress(in);
        std::copy(destination.begin(), destination.end(), frame.begin());
        std::copy(kOwn.begin(), kOwn.end(), frame.begin() + 6);
        frame[12] = 0x08;
        std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 1500));
        frame.insert(frame.end(), data.begin(), data.end());
        if (host.send(id, orvanwl::PacketSpec::single(frame)).status == NDIS_STATUS_PENDING)
          ++pended;
        break;
      }
      case kRun:
        bed.run(in.ConsumeIntegralInRange<orvanwl::Micros>(0, 20'000));
        break;
      case kAddAdapter:
        addAdapter(bed, members, in);
        break;
      case kFault:
        fault(bed, members, in, faultTimeLeft);
        break;
      case kHalt:
        // Any adapter but the first, which the actions above address.
        if (members.size() > 1)
          haltMember(bed, members[in.ConsumeIntegralInRange<size_t>(1, members.size() - 1)], false);
        break;
      case kSendChain:
        if (Member* m = pickMember(members, in)) {
          orvanwl::PacketSpec packet = chainedPacket(in);
          if (host.send(m->id, packet).status == NDIS_STATUS_PENDING) ++m->pended;
          if (packet.buffers.size() > 2) fz::noteReached("chain");
        }
        break;
      case kTransferShape:
        if (Member* m = pickMember(members, in)) m->protocol->reshape(in);
        break;
      case kFlashUpdate:
        // One per input: a sector erase is polled for its whole world time.
        if (Member* m = pickMember(members, in); m && !flashed) {
          flashed = true;
          flashUpdate(bed, *m, in);
        }
        break;
    }
    // The firmware takes requests and posts events a little later.
    bed.run(500);
    fz::checkHost(host);
  }
  bed.card().setDoubleFetch({});
  bed.run(5'000);

  Answers after = Answers::of(host, id);
  if (after.bssid != before.bssid && after.bssid != std::vector<uint8_t>(6, 0))
    fz::noteReached("join");
  if (after.configuration != before.configuration || after.mib != before.mib ||
      after.regDomain != before.regDomain)
    fz::noteReached("mib");
  if (host.query(id, OID_WLA_SCAN, 0).bytesNeeded != 0) fz::noteReached("site");
  for (const orvanwl::SentFrame& sent : bed.firmware().framesSent()) {
    if (!std::equal(sent.source.begin(), sent.source.end(), kOwn.begin())) {
      fz::noteReached("relay");
      break;
    }
  }
  // The adapters go in an order the input picks, the first one among them.
  while (true) {
    std::vector<Member*> left;
    for (Member& m : members)
      if (m.running) left.push_back(&m);
    if (left.empty()) break;
    Member* m = left[in.ConsumeIntegralInRange<size_t>(0, left.size() - 1)];
    haltMember(bed, *m, m == &members[0]);
  }
}

}  // namespace

void orvanwl::fuzz::runTarget(FuzzedDataProvider& in) { runInput(in); }
