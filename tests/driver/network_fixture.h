// Networks of adapters in one world: one host (one processor) with several
// cards whose firmware runs its 802.11 engine on the test bed's air. Member 0
// is the test bed's first card; the fixture reads each adapter's state
// through its OIDs, and checks at the end that every send was completed once
// and that every halt gives everything back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/air/frame80211.h"
#include "tests/support/bytes.h"
#include "tests/support/requests.h"
#include "tests/support/testbed.h"

namespace orvanwl::test::net {

constexpr MacAddress kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr MacAddress kNoBssid{};

// The body an Ethernet frame has on the air: converted (RFC 1042 SNAP header
// and type for a type above 1500, the data alone for an 802.3 length) or raw
// (the whole Ethernet frame).
inline Bytes AirBody(const Bytes& ethernet, bool converted) {
  if (!converted) return ethernet;
  uint16_t type = uint16_t(ethernet.at(12) << 8 | ethernet.at(13));
  if (type <= 1500) return Bytes(ethernet.begin() + 14, ethernet.end());
  return Concat(
      {{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00}, Bytes(ethernet.begin() + 12, ethernet.end())});
}

inline NetworkSettings Settings(uint32_t networkType, std::optional<std::string> name,
                                std::optional<uint32_t> llcType = {},
                                std::optional<uint32_t> defaultChannel = {}) {
  NetworkSettings s;
  s.networkType = networkType;
  s.networkName = std::move(name);
  s.llcType = llcType;
  s.defaultChannel = defaultChannel;
  return s;
}

class Network {
 public:
  // `members` cards, member n with the address networkCard(n) gives unless
  // `firstAddress` names member 0's.
  explicit Network(size_t members, std::optional<MacAddress> firstAddress = {}, uint64_t seed = 1)
      : tb(Options(firstAddress, seed)) {
    for (size_t m = 1; m < members; ++m) tb.addCard(networkCard(unsigned(m)));
  }

  Testbed tb;

  bool startMember(size_t index, const NetworkSettings& settings) {
    AddAdapterResult r = tb.initializeMember(index, settings);
    if (!r.ok()) ADD_FAILURE() << "member " << index << ": " << std::hex << r.status;
    if (r.ok()) started_.push_back(index);
    return r.ok();
  }

  MacAddress address(size_t index) { return tb.firmware(index).stationAddress(); }

  Bytes query(size_t index, NDIS_OID oid, ULONG length) {
    RequestResult r = tb.host().query(tb.id(index), oid, length);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << "query " << std::hex << oid;
    r.buffer.resize(r.status == NDIS_STATUS_SUCCESS ? r.bytesDone : 0);
    return r.buffer;
  }
  uint32_t counter(size_t index, NDIS_OID oid) {
    Bytes b = query(index, oid, 4);
    return b.size() == 4 ? Le32(b, 0) : 0xFFFFFFFFu;
  }
  MacAddress bssid(size_t index) {
    Bytes b = query(index, oid::kBssid, 6);
    MacAddress a{};
    if (b.size() == 6) std::copy(b.begin(), b.end(), a.begin());
    return a;
  }
  // The SSID answer without its terminating 0 byte.
  std::string ssid(size_t index) {
    Bytes b = query(index, oid::kSsid, 33);
    if (b.empty() || b.back() != 0) return "<unterminated>";
    return std::string(b.begin(), b.end() - 1);
  }
  int channel(size_t index) {
    Bytes b = query(index, oid::kChannel, 1);
    return b.size() == 1 ? b[0] : -1;
  }

  // The management requests the card at `index` took (MIB and transmit
  // requests left out), from its `from`-th request on.
  std::vector<uint8_t> managementCodes(size_t index, size_t from = 0) {
    std::vector<uint8_t> codes;
    const auto& log = tb.firmware(index).requestLog();
    for (size_t i = from; i < log.size(); ++i) {
      uint8_t code = log[i].code;
      if (code != req::kMibGet && code != req::kMibSet && code != req::kTransmit)
        codes.push_back(code);
    }
    return codes;
  }
  size_t requestsTaken(size_t index) { return tb.firmware(index).requestLog().size(); }

  // The station addresses of the access point's BSS table (refreshed by the query).
  std::vector<MacAddress> bssTable(size_t index) {
    Bytes b = query(index, oid::kBssTable, 4 + 16 * 64);
    std::vector<MacAddress> stations;
    size_t count = b.size() >= 2 ? size_t(b[0] | b[1] << 8) : 0;
    for (size_t i = 0; i < count && 4 + 16 * (i + 1) <= b.size(); ++i) {
      MacAddress a{};
      std::copy_n(b.begin() + 4 + 16 * i, 6, a.begin());
      stations.push_back(a);
    }
    return stations;
  }

  // The data frames that went over the air intact (retransmissions too), in
  // order, taken apart.
  std::vector<dot11::Frame> dataFramesOnAir() const {
    std::vector<dot11::Frame> frames;
    for (const AirFrame& f : tb.air.record()) {
      if (f.corrupted || f.bytes.size() < dot11::kFcsLength) continue;
      auto frame = dot11::parse(std::span(f.bytes).first(f.bytes.size() - dot11::kFcsLength));
      if (frame && frame->fc.is(dot11::FrameType::kData, dot11::data::kData))
        frames.push_back(*frame);
    }
    return frames;
  }

  // Hands `frame` to the adapter at `index` to send; haltAll checks that a
  // pended packet was completed exactly once, and one finished by the send
  // handler itself (dropped while disconnected) never.
  SendResult send(size_t index, const Bytes& frame, std::initializer_list<size_t> split = {}) {
    SendResult r = tb.host().send(tb.id(index), PacketSpec::split(frame, split));
    EXPECT_TRUE(r.status == NDIS_STATUS_PENDING || r.status == NDIS_STATUS_SUCCESS)
        << std::hex << r.status;
    sends_.push_back({index, r});
    return r;
  }

  // Member 0 runs the network "lab" on channel 6 (network type 10); members 1
  // to `stations` join it (type 0); runs until they are all connected.
  bool buildInfrastructure(size_t stations, uint32_t llcType = 1) {
    if (!startMember(0, Settings(10, "lab", llcType, 6))) return false;
    for (size_t s = 1; s <= stations; ++s)
      if (!startMember(s, Settings(0, "lab", llcType))) return false;
    return runUntilConnected(4'000'000);
  }
  // Runs until every started member is connected; true when they were in time.
  bool runUntilConnected(Micros limit) {
    bool ok = tb.runUntil(
        [&] {
          return std::all_of(started_.begin(), started_.end(),
                             [&](size_t i) { return tb.connected(i); });
        },
        limit);
    if (!ok) ADD_FAILURE() << "not connected in time\n" << describe();
    return ok;
  }

  // Sends a frame from member `from` to member `to` and runs until it
  // arrives; true when it arrived in time, byte for byte. In network type 10
  // the relay knows a station only after the access point refreshed its
  // station table (the hang check, or this query).
  bool frameArrives(size_t from, size_t to, uint8_t seed = 0) {
    if (tb.adapter(0)->NetworkType == 10) bssTable(0);
    RecordingProtocol protocol(/*transferWhole=*/true);
    tb.host().bindProtocol(tb.id(to), protocol);
    Bytes frame = EthernetFrame(address(to), address(from), 0x0800, Pattern(400, seed));
    send(from, frame);
    bool arrived = tb.runUntil([&] { return !protocol.frames().empty(); }, 300'000);
    tb.host().unbindProtocol(tb.id(to), protocol);
    return arrived && protocol.frames().size() == 1 && protocol.frames()[0].frame() == frame;
  }

  // Halts every started adapter; each gives everything back.
  void haltAll() {
    for (const auto& [index, sent] : sends_) {
      size_t n = 0;
      for (const SendCompletion& c : tb.host().completions(tb.id(index))) {
        if (c.packet != sent.packet) continue;
        ++n;
        EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS) << "member " << index << " packet " << sent.packet;
      }
      EXPECT_EQ(n, sent.status == NDIS_STATUS_PENDING ? 1u : 0u)
          << "member " << index << " packet " << sent.packet;
    }
    for (size_t index : started_) {
      EXPECT_TRUE(tb.host().outstandingPackets(tb.id(index)).empty()) << "member " << index;
      std::vector<std::string> left = tb.host().halt(tb.id(index));
      EXPECT_TRUE(left.empty()) << "member " << index << ": " << left.front();
    }
    started_.clear();
    EXPECT_TRUE(tb.host().violations().empty());
  }

  // The members' state, for failure messages.
  std::string describe() {
    std::ostringstream out;
    out << "t=" << tb.world.now() << "us\n";
    for (size_t index : started_) {
      WLA_ADAPTER* a = tb.adapter(index);
      out << "member " << index << ": Disconnected " << int(a->Disconnected) << " candidates "
          << a->CandidateCount << " attempts " << a->ScanAttempts << " requests";
      std::vector<uint8_t> codes = managementCodes(index);
      size_t from = codes.size() > 16 ? codes.size() - 16 : 0;
      for (size_t i = from; i < codes.size(); ++i) out << ' ' << std::hex << int(codes[i]);
      out << std::dec << "\n";
    }
    out << tb.host().errorLog().describe();
    return out.str();
  }

 private:
  static TestbedOptions Options(std::optional<MacAddress> firstAddress, uint64_t seed) {
    TestbedOptions o;
    o.seed = seed;
    o.card = networkCard(0);
    if (firstAddress) o.card.firmware.stationAddress = *firstAddress;
    return o;
  }

  std::vector<size_t> started_;
  std::vector<std::pair<size_t, SendResult>> sends_;
};

}  // namespace orvanwl::test::net
