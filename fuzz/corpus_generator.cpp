// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/):
//
//   fuzz_corpus_generator <source dir>
//
// Each seed is written the way the target reads it: an InputWriter answers
// the target's FuzzedDataProvider calls in the order the target makes them
// (integers from the end of the input, byte runs and strings from the front).
// The seeds play what a real exchange looks like: the confirms a firmware
// sends while a station joins a network, the frames an access point relays,
// the requests a utility makes, the setups a computer gives, the scenario
// files in examples/ and the control lines wlacfg sends. A target that
// changes the order of its calls changes this program too; the corpus check
// (fuzz_replay_*) fails until it does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/card_events_actions.h"
#include "sim/firmware/air_mac.h"
#include "sim/firmware/events.h"
#include "tests/support/testbed.h"

namespace {

namespace fs = std::filesystem;

// Answers FuzzedDataProvider's calls.
class InputWriter {
 public:
  // ConsumeIntegralInRange(min, max) (or ConsumeIntegral, with the type's
  // range) answering `value`: as many bytes as the range needs, the most
  // significant consumed first.
  InputWriter& integral(uint64_t value, uint64_t min, uint64_t max) {
    uint64_t range = max - min;
    uint64_t offset = value - min;
    int bytes = 0;
    while (bytes < 8 && (range >> (8 * bytes)) > 0) ++bytes;
    for (int i = bytes - 1; i >= 0; --i) back_.push_back(uint8_t(offset >> (8 * i)));
    return *this;
  }
  InputWriter& u8(uint8_t v) { return integral(v, 0, 0xFF); }
  InputWriter& u16(uint16_t v) { return integral(v, 0, 0xFFFF); }
  InputWriter& u32(uint32_t v) { return integral(v, 0, 0xFFFFFFFF); }
  InputWriter& boolean(bool v) { return u8(v ? 1 : 0); }
  // ConsumeBytes(n), n the length of `bytes`.
  InputWriter& bytes(const std::vector<uint8_t>& bytes) {
    front_.insert(front_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // ConsumeRandomLengthString: backslashes doubled, ended by a backslash and
  // another character.
  InputWriter& string(const std::string& text) {
    for (char c : text) {
      front_.push_back(uint8_t(c));
      if (c == '\\') front_.push_back(uint8_t(c));
    }
    front_.push_back('\\');
    front_.push_back(' ');
    return *this;
  }
  std::vector<uint8_t> input() const {
    std::vector<uint8_t> all = front_;
    all.insert(all.end(), back_.rbegin(), back_.rend());
    return all;
  }

 private:
  std::vector<uint8_t> front_;
  std::vector<uint8_t> back_;  // in the order consumed (from the input's end)
};

std::vector<uint8_t> pattern(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

class CorpusFiles {
 public:
  explicit CorpusFiles(fs::path root) : root_(std::move(root)) {}
  void write(const std::string& target, const std::string& name,
             const std::vector<uint8_t>& input) {
    fs::create_directories(root_ / target);
    std::ofstream out(root_ / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    ++written_;
  }
  size_t written() const { return written_; }

 private:
  fs::path root_;
  size_t written_ = 0;
};

// ---- a real run ------------------------------------------------------------------------
// A MAC engine that records what it hands the firmware for the host: event
// blocks and received frames, in order.
struct Recorded {
  std::vector<uint8_t> event;  // empty for a frame
  orvanwl::fw::ReceivedFrame frame;
};

class RecordingMac : public orvanwl::fw::Mac, private orvanwl::fw::MacHost {
 public:
  RecordingMac(std::unique_ptr<orvanwl::fw::Mac> inner, std::vector<Recorded>& log)
      : inner_(std::move(inner)), log_(log) {}
  void start(orvanwl::fw::MacHost& host) override {
    host_ = &host;
    inner_->start(*this);
  }
  void stop() override { inner_->stop(); }
  void management(const orvanwl::fw::ManagementRequest& request) override {
    inner_->management(request);
  }
  void transmit(orvanwl::fw::TxFrame frame, orvanwl::fw::TxConfirmed done) override {
    inner_->transmit(std::move(frame), std::move(done));
  }

 private:
  orvanwl::World& world() override { return host_->world(); }
  const orvanwl::fw::MacAddress& stationAddress() const override { return host_->stationAddress(); }
  orvanwl::fw::StartMode startMode() const override { return host_->startMode(); }
  uint64_t cardClock() const override { return host_->cardClock(); }
  std::span<const uint8_t> mibValue(uint16_t id) const override { return host_->mibValue(id); }
  void countMib(uint16_t counter, uint32_t n) override { host_->countMib(counter, n); }
  void postEvent(orvanwl::fw::EventBlock block) override {
    log_.push_back({block, {}});
    host_->postEvent(std::move(block));
  }
  bool deliverFrame(const orvanwl::fw::ReceivedFrame& frame) override {
    log_.push_back({{}, frame});
    return host_->deliverFrame(frame);
  }
  orvanwl::fw::BssIndex& bssIndex() override { return host_->bssIndex(); }

  std::unique_ptr<orvanwl::fw::Mac> inner_;
  std::vector<Recorded>& log_;
  orvanwl::fw::MacHost* host_ = nullptr;
};

// A station joins an access point (network type 10, "fuzz") on the air and
// traffic flows both ways through the relay; returns what the station's
// firmware handed its host.
std::vector<Recorded> recordStationRun() {
  std::vector<Recorded> log;
  orvanwl::test::TestbedOptions options;
  options.card = orvanwl::test::networkCard(0);
  orvanwl::test::Testbed bed(options);
  bed.addCard(
      orvanwl::test::networkCard(1),
      std::make_unique<RecordingMac>(
          std::make_unique<orvanwl::fw::AirMac>(bed.air, orvanwl::fw::AirMacConfig{}), log));
  orvanwl::test::NetworkSettings accessPoint;
  accessPoint.networkType = 10;
  accessPoint.networkName = "fuzz";
  orvanwl::test::NetworkSettings member = accessPoint;
  member.networkType = 0;
  bed.initializeMember(0, accessPoint);
  bed.initializeMember(1, member);
  bed.runUntil([&] { return bed.connected(1); }, 5'000'000);
  orvanwl::Host& host = bed.host();
  std::vector<uint8_t> toStation(100, 0x33), broadcast(300, 0x44);
  const std::array<uint8_t, 6> ap{0x02, 0x4F, 0x57, 0x00, 0x00, 0x01};
  const std::array<uint8_t, 6> station{0x02, 0x4F, 0x57, 0x00, 0x00, 0x02};
  std::copy(station.begin(), station.end(), toStation.begin());
  std::copy(ap.begin(), ap.end(), toStation.begin() + 6);
  std::fill_n(broadcast.begin(), 6, 0xFF);
  std::copy(ap.begin(), ap.end(), broadcast.begin() + 6);
  toStation[12] = broadcast[12] = 0x08;
  toStation[13] = broadcast[13] = 0x00;
  std::vector<uint8_t> fromStation = broadcast;
  std::copy(station.begin(), station.end(), fromStation.begin() + 6);
  for (int i = 0; i < 8; ++i) {
    host.send(bed.id(0), orvanwl::PacketSpec::single(i % 2 ? toStation : broadcast));
    host.send(bed.id(1), orvanwl::PacketSpec::single(fromStation));
    bed.run(20'000);
  }
  bed.run(100'000);
  for (size_t i = 0; i < 2; ++i) host.halt(bed.id(i));
  return log;
}

// ---- card_events_fuzz ----------------------------------------------------------------
namespace card {

using namespace orvanwl::fuzz::card_events;
// Addresses by index: broadcast, the adapter's own, station A, station B, a
// multicast group.
enum Address : uint8_t { kBroadcast, kOwn, kStationA, kStationB, kGroup };
enum NetworkType : uint8_t { kInfrastructure, kIndependent, kAny, kOwnNetwork };

struct Seed {
  InputWriter in;
  std::vector<uint8_t> input() const { return in.input(); }
  Seed(NetworkType type, bool named, bool doubleFetch = false) {
    in.integral(type, 0, 3).boolean(named).boolean(false);
    in.integral(doubleFetch ? 0 : 1, 0, 7);
    if (doubleFetch) in.u8(0x80).u8(0x0F);
  }
  Seed& action(Action a) {
    in.integral(a, 0, kLastAction);
    return *this;
  }
  Seed& address(Address a) {
    in.integral(a, 0, 5);
    return *this;
  }
  Seed& result(uint16_t r) {
    in.boolean(r == 0);
    if (r != 0) in.u16(r);
    return *this;
  }
  Seed& description(Address bssid, uint8_t channel, bool ourName, bool ibss = false,
                    uint8_t ssidLength = 5) {
    action(kScanDescription);
    in.boolean(!ibss);
    if (ibss) in.u16(0x0002);
    address(bssid);
    in.integral(channel, 0, 15);
    in.boolean(ourName);
    if (!ourName) {
      std::vector<uint8_t> ssid(32, 0);
      std::copy_n("other", 5, ssid.begin());
      in.u8(ssidLength).bytes(ssid);
    }
    return *this;
  }
  Seed& scanComplete() {
    action(kScanComplete);
    in.boolean(false);
    return *this;
  }
  Seed& confirm(Action a, uint16_t r = 0) { return action(a).result(r); }
  Seed& site(const std::vector<uint8_t>& report) {
    action(kSiteConfirm).in.bytes(report);
    return result(0);
  }
  Seed& mib(uint8_t index, const std::vector<uint8_t>& value) {
    action(kMibConfirm);
    in.boolean(true).integral(index, 0, 17);
    in.integral(value.size(), 0, 100).bytes(value);
    return result(0);
  }
  // form 0: SNAP and type 08 00; 1: SNAP and type 38 39; 2: length form.
  Seed& receive(Address to, Address from, size_t length, int form, bool acrossBit15 = false) {
    action(kReceive).address(to).address(from);
    in.u8(0x5C).boolean(!acrossBit15);
    in.integral(length, 0, 2400).integral(form, 0, 2);
    if (form == 0) in.boolean(true);
    if (form == 1) in.boolean(false);
    in.bytes(pattern(length, 0x40));
    return *this;
  }
  // A confirm for the chain at host block `block`.
  Seed& txConfirm(uint8_t block, uint8_t status) {
    action(kTxConfirm).in.boolean(true).integral(block, 0, 95).u8(status);
    return *this;
  }
  Seed& utility(int which, uint32_t value = 0) {
    action(kUtility).in.integral(which, 0, 2);
    if (which == 0) in.u8(uint8_t(value));
    if (which == 2) in.integral(value, 0, 2048);
    return *this;
  }
  Seed& send(Address to, size_t length) {
    action(kSend).address(to);
    in.integral(length, 0, 1500).bytes(pattern(length, 0x10));
    return *this;
  }
  Seed& run(uint32_t us) {
    action(kRun).in.integral(us, 0, 20'000);
    return *this;
  }
  // chip: 0 sector-erase 2001, 1 page-mode, 2 sector-erase 6E01, 3 unknown.
  Seed& addAdapter(int chip, bool infrastructure = true) {
    action(kAddAdapter).in.integral(chip, 0, 3);
    if (adapters < 3) {
      in.boolean(infrastructure);
      ++adapters;
    }
    return *this;
  }
  Seed& member(size_t which) {
    in.integral(which, 0, adapters - 1);
    return *this;
  }
  // kind: 0 hang, 1 silence, 2 removal after `accesses` port accesses, 3 back in.
  // Then `after` of world time.
  Seed& fault(size_t which, int kind, uint32_t accesses = 0, uint32_t after = 4'500'000) {
    action(kFault).member(which).in.integral(kind, 0, 3);
    if (kind == 2) in.integral(accesses, 0, 3000);
    in.integral(after, 0, 6'000'000);
    return *this;
  }
  Seed& halt(size_t which) {
    action(kHalt);
    if (adapters > 1) in.integral(which, 1, adapters - 1);
    return *this;
  }
  // A frame to `to` of `length` payload bytes in buffers of the given
  // lengths (0: an empty one; the rest forms the last buffer), the buffers
  // at the page offsets given (none: wherever the heap puts them).
  Seed& sendChain(size_t which, Address to, size_t length, const std::vector<size_t>& lengths,
                  const std::vector<std::optional<uint32_t>>& offsets,
                  std::optional<uint16_t> lengthField = std::nullopt) {
    action(kSendChain).member(which).address(to);
    in.boolean(!lengthField);
    if (lengthField) in.integral(*lengthField >> 8, 0, 5);
    in.u8(lengthField ? uint8_t(*lengthField) : 0x00);
    in.integral(length, 0, 1600).bytes(pattern(length, 0x30));
    in.integral(lengths.size() + 1, 1, 8);
    size_t left = 14 + length;
    for (size_t l : lengths) {
      in.boolean(l == 0);
      if (l != 0) in.integral(l, 0, left);
      left -= l;
    }
    for (const std::optional<uint32_t>& o : offsets) {
      in.boolean(o.has_value());
      if (o) in.integral(*o, 0, 4095);
    }
    return *this;
  }
  Seed& transferShape(size_t which, uint32_t offset, uint32_t count,
                      const std::vector<uint32_t>& buffers) {
    action(kTransferShape).member(which);
    in.boolean(true).integral(offset, 0, 1600).boolean(true).integral(count, 0, 2400);
    in.integral(buffers.size(), 0, 4);
    for (uint32_t b : buffers) in.integral(b, 0, 2400);
    return *this;
  }
  // The firmware's part of a new image, a cell stuck at `stuck` past the
  // firmware's start (none: no stuck cell; the target takes the low four
  // bits), then the restart.
  Seed& flashUpdate(size_t which, std::optional<uint16_t> stuck, bool restart = true) {
    action(kFlashUpdate).member(which).in.integral(0, 0, 7).boolean(stuck.has_value());
    if (stuck) in.integral(*stuck, 0, 0x100);
    in.boolean(restart);
    return *this;
  }
  // The first adapter joins station A's infrastructure network.
  Seed& joined() {
    return description(kStationA, 3, true)
        .scanComplete()
        .confirm(kJoinConfirm)
        .confirm(kAuthenticateConfirm)
        .confirm(kAssociateConfirm)
        .run(5'000);
  }
  size_t adapters = 1;
};

// What a station's firmware handed its host in a real run, replayed: the
// event blocks as raw events (transmit confirms left out: they name chains of
// that run), the frames as received frames, addressed to the adapter when
// they were the station's.
std::vector<uint8_t> realRun(const std::vector<Recorded>& log, size_t skip, size_t count) {
  Seed s(kInfrastructure, true);
  const orvanwl::fw::MacAddress recorded{0x02, 0x4F, 0x57, 0x00, 0x00, 0x02};
  size_t taken = 0;
  for (size_t i = skip; i < log.size() && taken < count; ++i) {
    const Recorded& r = log[i];
    if (!r.event.empty()) {
      if (r.event[orvanwl::fw::evt::kType] == orvanwl::fw::evt::kTxConfirm) continue;
      s.action(kRawEvent).in.integral(r.event.size(), 4, 256).bytes(r.event);
      s.in.u8(r.event[orvanwl::fw::evt::kType]);
    } else {
      s.action(kReceive);
      for (const orvanwl::fw::MacAddress& a : {r.frame.destination, r.frame.source}) {
        if (a == recorded) {
          s.address(kOwn);
        } else {
          s.address(Address(5));
          for (uint8_t b : a) s.in.u8(b);
        }
      }
      s.in.u8(r.frame.rxInfo).boolean(true);
      s.in.integral(r.frame.body.size(), 0, 2400).integral(2, 0, 2).bytes(r.frame.body);
    }
    ++taken;
  }
  return s.input();
}

void write(CorpusFiles& files) {
  const std::string t = "card_events_fuzz";
  std::vector<Recorded> log = recordStationRun();
  size_t frames = size_t(
      std::count_if(log.begin(), log.end(), [](const Recorded& r) { return r.event.empty(); }));
  std::printf("fuzz_corpus_generator: the real run gave %zu events and %zu frames\n",
              log.size() - frames, frames);
  files.write(t, "real-run", realRun(log, 0, 31));
  // A station joins an infrastructure network: scan, candidates, join,
  // authenticate, associate; then the network goes away.
  files.write(t, "join-infrastructure",
              Seed(kInfrastructure, true)
                  .description(kStationA, 3, true)
                  .description(kStationB, 6, false)
                  .scanComplete()
                  .confirm(kJoinConfirm)
                  .confirm(kAuthenticateConfirm)
                  .confirm(kAssociateConfirm)
                  .run(5'000)
                  .action(kDisconnect)
                  .in.integral(1, 0, 2)
                  .input());
  // The first candidate refuses; the second is joined.
  files.write(t, "join-second-candidate",
              Seed(kAny, false)
                  .description(kStationA, 1, false)
                  .description(kStationB, 11, true, true)
                  .scanComplete()
                  .confirm(kJoinConfirm, 1)
                  .confirm(kJoinConfirm)
                  .input());
  // A candidate whose SSID length byte is past the element's 32 bytes.
  files.write(t, "join-long-ssid",
              Seed(kAny, false)
                  .description(kStationA, 1, false, false, 200)
                  .scanComplete()
                  .confirm(kJoinConfirm)
                  .input());
  files.write(t, "join-independent",
              Seed(kIndependent, true)
                  .description(kStationB, 5, true, true)
                  .scanComplete()
                  .confirm(kJoinConfirm)
                  .input());
  // Authentication refused: resync, the next candidate.
  files.write(t, "authenticate-refused",
              Seed(kInfrastructure, false)
                  .description(kStationA, 2, false)
                  .scanComplete()
                  .confirm(kJoinConfirm)
                  .confirm(kAuthenticateConfirm, 4)
                  .action(kResyncConfirm)
                  .input());
  // A utility's scan fills the site table; a site report follows.
  files.write(t, "utility-scan-and-site",
              Seed(kInfrastructure, true)
                  .utility(0, 50)
                  .description(kStationA, 1, true)
                  .description(kStationB, 9, false)
                  .description(kStationA, 1, true)
                  .utility(2, 2048)
                  .utility(1)
                  .action(kResyncConfirm)
                  .site(pattern(101))
                  .input());
  // The MIB values the driver keeps, as the firmware confirms them.
  files.write(t, "mib-values",
              Seed(kOwnNetwork, false)
                  .mib(0, {0x02, 0x4F, 0x57, 0x00, 0x00, 0x01})
                  .mib(1, {0x00, 0x09})
                  .mib(2, {0x30})
                  .mib(3, {0x07})
                  .mib(4, {0x00, 0x04, 'f', 'u', 'z', 'z'})
                  .mib(6, {1, 2, 3, 4})
                  .mib(17, {0xFF, 0xFF, 0xFF, 0xFF})
                  .input());
  // An access point relays group frames in every form and length.
  files.write(t, "relay-forms",
              Seed(kOwnNetwork, false)
                  .receive(kBroadcast, kStationA, 100, 0)
                  .receive(kGroup, kStationB, 300, 2)
                  .receive(kBroadcast, kStationA, 1500, 0, true)
                  .receive(kBroadcast, kStationB, 20, 1)
                  .run(2'000)
                  .input());
  files.write(t, "receive-lengths",
              Seed(kAny, false)
                  .receive(kOwn, kStationA, 0, 2)
                  .receive(kOwn, kStationA, 33, 0)
                  .receive(kOwn, kStationA, 210, 0)
                  .receive(kOwn, kStationA, 211, 2, true)
                  .receive(kBroadcast, kStationA, 2312, 0)
                  .receive(kBroadcast, kStationA, 2400, 2)
                  .input());
  // Sends and their confirms, one for a chain the driver never posted.
  files.write(t, "send-and-confirms",
              Seed(kInfrastructure, false)
                  .send(kStationA, 100)
                  .send(kBroadcast, 1500)
                  .run(10'000)
                  .txConfirm(3, 1)
                  .input());
  // Receive chains written where the input says, one leaving the RAM's end.
  {
    Seed s(kOwnNetwork, false);
    s.action(kReceiveChain).in.boolean(true).integral(4, 0, 20).integral(2, 1, 10);
    s.in.bytes(pattern(256)).boolean(true).boolean(true);
    s.in.bytes(pattern(256, 7)).boolean(true);
    s.in.u16(120 + 28);
    s.address(kBroadcast).address(kStationA);
    s.action(kReceiveChain).in.boolean(false).u16(0xFF80).integral(1, 1, 10);
    s.in.bytes(pattern(256)).boolean(false).u16(0x1234).boolean(false);
    s.in.u16(0xFFFF);
    s.address(kOwn).address(kStationB);
    files.write(t, "receive-chains", s.in.input());
  }
  // BSS index chains: one looping on itself, one leaving the node area.
  {
    Seed s(kOwnNetwork, false);
    s.action(kBssChain).in.integral(2, 1, 4);
    s.in.integral(0, 0, 15).boolean(true).integral(0, 0, 127).integral(2, 1, 6);
    s.in.bytes(pattern(32)).integral(kStationA, 0, 5).integral(2, 0, 3);
    s.in.bytes(pattern(32, 9)).integral(kStationB, 0, 5).integral(1, 0, 3);
    s.in.integral(3, 0, 15).boolean(false).u16(0xFFF0).integral(1, 1, 6);
    s.in.bytes(pattern(32)).integral(kOwn, 0, 5).integral(3, 0, 3).u16(0x1234);
    s.in.integral(4096, 0, 4096);
    s.receive(kStationA, kStationB, 64, 0);
    files.write(t, "bss-chains", s.in.input());
  }
  // Event blocks of types the driver does not know, and a start confirm.
  {
    Seed s(kOwnNetwork, true);
    s.action(kRawEvent).in.integral(8, 4, 256).bytes(pattern(8)).u8(0x7F);
    s.action(kRawEvent).in.integral(96, 4, 256).bytes(pattern(96)).u8(16);
    s.confirm(kStartConfirm);
    files.write(t, "raw-events", s.in.input());
  }
  // Double fetch: a second read of a byte answers otherwise, during a join
  // and a relay.
  files.write(t, "double-fetch",
              Seed(kOwnNetwork, false, true)
                  .receive(kBroadcast, kStationA, 400, 0)
                  .description(kStationA, 3, false)
                  .scanComplete()
                  .mib(1, {0x10, 0x00})
                  .input());
  // The firmware hangs, falls silent, the card leaves and comes back: the
  // hang check finds each and resets the adapter, with sends in flight.
  files.write(t, "hang-and-reset",
              Seed(kInfrastructure, true)
                  .joined()
                  .send(kStationA, 100)
                  .fault(0, 0)
                  .run(20'000)
                  .run(20'000)
                  .run(20'000)
                  .send(kStationA, 200)
                  .run(20'000)
                  .run(20'000)
                  .input());
  files.write(
      t, "silence-and-reset",
      Seed(kOwnNetwork, true).fault(0, 1).run(20'000).run(20'000).run(20'000).run(20'000).input());
  files.write(t, "removal-and-back",
              Seed(kInfrastructure, true)
                  .joined()
                  .fault(0, 2, 40)
                  .send(kBroadcast, 60)
                  .run(20'000)
                  .run(20'000)
                  .fault(0, 3)
                  .run(20'000)
                  .run(20'000)
                  .run(20'000)
                  .input());
  // Three adapters: the middle one halts first, the last one hangs.
  files.write(t, "three-adapters",
              Seed(kInfrastructure, true)
                  .addAdapter(0)
                  .addAdapter(2, false)
                  .joined()
                  .send(kStationA, 64)
                  .halt(1)
                  .fault(2, 0)
                  .run(20'000)
                  .run(20'000)
                  .run(20'000)
                  .sendChain(2, kStationB, 300, {14, 0, 100}, {std::nullopt, 0, 4090, 17})
                  .input());
  // Packets as protocols build them: a header buffer, empty buffers, payload
  // pieces across page ends.
  files.write(t, "send-chains",
              Seed(kInfrastructure, true)
                  .joined()
                  .sendChain(0, kStationA, 1486, {14, 0, 0, 700, 1, 0, 300},
                             {4082, std::nullopt, 0, 4000, 4095, std::nullopt, 12, 100})
                  .sendChain(0, kBroadcast, 0, {6, 6, 2}, {0, 4094, 4095})
                  .sendChain(0, kGroup, 40, {}, {std::nullopt})
                  .sendChain(0, kStationB, 100, {14, 0}, {std::nullopt, 0, 7}, 100)
                  .run(5'000)
                  .input());
  // The firmware hangs, then more frames than the card's request queue holds
  // (none is taken): the send queue grows behind its head until the hang
  // check finds the hang and the reset completes the queued frames as failed
  // (the card put back where it is: nothing but the time after it).
  {
    Seed s(kInfrastructure, true);
    s.joined().fault(0, 0, 0, 0);
    for (int i = 0; i < 18; ++i) s.send(kStationA, 1500);
    s.fault(0, 3);
    files.write(t, "card-full-then-reset", s.in.input());
  }
  // Transfer-data requests for frames shorter than their type bytes.
  files.write(t, "transfer-short-frames",
              Seed(kOwnNetwork, true)
                  .transferShape(0, 0, 10, {})
                  .receive(kOwn, kStationA, 0, 2)
                  .receive(kOwn, kStationA, 1, 2)
                  .receive(kOwn, kStationA, 0, 0)
                  .input());
  // Transfer-data requests of every shape: within the frame, past its end,
  // into buffers too short and empty.
  {
    Seed s(kOwnNetwork, true);
    const std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint32_t>>> shapes{
        {0, 1000, {}}, {10, 300, {100, 0, 150, 50}}, {900, 400, {}}, {1200, 10, {4}}, {0, 0, {}}};
    for (const auto& [offset, count, buffers] : shapes)
      s.transferShape(0, offset, count, buffers).receive(kOwn, kStationA, 1000, 0);
    files.write(t, "transfer-shapes", s.in.input());
  }
  // Firmware updates: a sector-erase chip, a page-mode chip, and a chip with
  // a cell that keeps its value.
  files.write(t, "flash-sector-erase",
              Seed(kInfrastructure, true).addAdapter(0).flashUpdate(1, std::nullopt).input());
  files.write(t, "flash-page-mode",
              Seed(kInfrastructure, true).addAdapter(1).flashUpdate(1, std::nullopt).input());
  files.write(t, "flash-page-mode-stuck-cell",
              Seed(kInfrastructure, true).addAdapter(1).flashUpdate(1, 0x0A).input());
  files.write(t, "flash-stuck-cell",
              Seed(kInfrastructure, true).addAdapter(2).flashUpdate(1, 0x05, false).input());
}

}  // namespace card

// ---- caller_requests_fuzz -------------------------------------------------------------
namespace caller {

constexpr size_t kFlashWriteIndex = 27;
constexpr size_t kSupportedOidCount = 58;

struct Seed {
  InputWriter in;
  std::vector<uint8_t> input() const { return in.input(); }
  explicit Seed(bool ownNetwork) { in.boolean(!ownNetwork); }
  // An OID of the supported list by its index there (the list's order).
  Seed& oid(size_t index, int variant = 3) {
    in.integral(index, 0, kSupportedOidCount - 1).integral(variant, 0, 5);
    return *this;
  }
  Seed& length(uint32_t n) {
    int form = n <= 8 ? 0 : n <= 300 ? 1 : n <= 5000 ? 2 : 3;
    static constexpr uint32_t kMax[] = {8, 300, 5000, 70000};
    in.integral(form, 0, 3).integral(n, 0, kMax[form]);
    return *this;
  }
  Seed& query(size_t index, uint32_t n) {
    in.integral(0, 0, 6);
    oid(index).length(n);
    in.u8(0xA5);
    return *this;
  }
  Seed& set(size_t index, const std::vector<uint8_t>& bytes, bool fittingCount = false) {
    in.integral(2, 0, 6);
    oid(index).length(uint32_t(bytes.size()));
    in.bytes(bytes);
    if (index == kFlashWriteIndex && bytes.size() >= 8) in.boolean(fittingCount);
    return *this;
  }
  Seed& send(const std::vector<uint8_t>& frame) {
    in.integral(4, 0, 6).integral(frame.size(), 0, 1600).bytes(frame);
    if (frame.size() > 20) in.boolean(false);
    return *this;
  }
  Seed& scanResult(uint8_t bssid) {
    in.integral(5, 0, 6).integral(1, 0, 2).u8(bssid);
    return *this;
  }
  Seed& scanEnd() {
    in.integral(5, 0, 6).integral(2, 0, 2);
    return *this;
  }
  // A query of the OID after (variant 0) or before (1) a supported one.
  Seed& queryNeighbour(size_t index, int variant, uint32_t n) {
    in.integral(0, 0, 6);
    oid(index, variant).length(n);
    in.u8(0xA5);
    return *this;
  }
  Seed& run(uint32_t us) {
    in.integral(6, 0, 6).integral(us, 0, 20'000);
    return *this;
  }
};

// Indexes in the driver's supported list.
constexpr size_t kSupportedList = 0, kVendorDescription = 14, kPacketFilter = 17, kLookahead = 18,
                 kScan = 24, kReset = 25, kFlashWrite = kFlashWriteIndex, kChannel = 31,
                 kMulticastList = 36, kMulticastListSize = 37, kXmitOneCollision = 39,
                 kGetConfiguration = 54, kSetConfiguration = 55;

void write(CorpusFiles& files) {
  const std::string t = "caller_requests_fuzz";
  // A protocol binding's requests: the lists, too short, then exact.
  files.write(t, "binding-queries",
              Seed(false)
                  .query(kSupportedList, 4)
                  .query(kVendorDescription, 21)
                  .query(kVendorDescription, 8)
                  .set(kPacketFilter, {0x0B, 0, 0, 0})
                  .set(kLookahead, {0x80, 0, 0, 0})
                  .set(kLookahead, {0xFF, 0xFF, 0, 0})
                  .input());
  // The utility's requests: scan, read the sites, the channel; a reset.
  files.write(t, "utility-requests",
              Seed(false)
                  .set(kScan, {0x32, 0x00})
                  .scanResult(0x0A)
                  .scanResult(0x0B)
                  .query(kScan, 0)
                  .query(kScan, 200)
                  .query(kChannel, 1)
                  .set(kReset, {})
                  .run(20'000)
                  .input());
  // Every supported OID queried with 4 bytes and with a large buffer.
  {
    Seed s(true);
    for (size_t i = 0; i < kSupportedOidCount; i += 2) s.query(i, i % 4 == 0 ? 4 : 300);
    files.write(t, "every-oid", s.in.input());
  }
  {
    Seed s(true);
    for (size_t i = 0; i < kSupportedOidCount; i += 3) s.set(i, pattern(i % 7));
    files.write(t, "every-set", s.in.input());
  }
  // Sends between requests; a flash write that names more than it holds.
  std::vector<uint8_t> frame(60, 0);
  frame[0] = 0xFF;
  files.write(t, "sends-and-requests",
              Seed(true)
                  .send(frame)
                  .query(kSupportedList, 232)
                  .send(pattern(1514))
                  .set(kFlashWrite, pattern(12))
                  .set(kPacketFilter, {0xFF, 0xFF, 0xFF, 0xFF})
                  .input());
  // The supported OIDs the every-oid seed leaves out, and the neighbours
  // the driver answers too (the site report, the collision counters).
  {
    Seed s(true);
    for (size_t i = 1; i < kSupportedOidCount; i += 2) s.query(i, 300);
    s.queryNeighbour(kScan, 0, 2048).queryNeighbour(kXmitOneCollision, 0, 4);
    files.write(t, "every-oid-odd", s.in.input());
  }
  // Multicast lists up to the list's capacity and past it; the size asked.
  files.write(t, "multicast-lists",
              Seed(false)
                  .query(kMulticastListSize, 4)
                  .set(kMulticastList, pattern(6))
                  .set(kMulticastList, pattern(48))
                  .set(kMulticastList, pattern(54))
                  .set(kMulticastList, pattern(7))
                  .set(kMulticastList, {})
                  .query(kMulticastList, 300)
                  .input());
  // The configuration read, changed (and refused with too long a name).
  {
    std::vector<uint8_t> config(46, 0);
    config[8] = 4;
    std::copy_n("fuzz", 4, config.begin() + 9);
    std::vector<uint8_t> tooLong = config;
    tooLong[8] = 33;
    files.write(t, "configuration",
                Seed(false)
                    .query(kGetConfiguration, 256)
                    .set(kSetConfiguration, config)
                    .set(kSetConfiguration, tooLong)
                    .set(kSetConfiguration, pattern(20))
                    .query(kGetConfiguration, 256)
                    .input());
  }
  // More sites than the table holds: the answer stops at the table's size.
  {
    Seed s(false);
    s.set(kScan, {0x32, 0x00}).set(kScan, {0x32});
    for (uint8_t b = 1; b <= 30; ++b) s.scanResult(b);
    s.scanEnd().query(kScan, 0).query(kScan, 4096);
    files.write(t, "many-sites", s.in.input());
  }
}

}  // namespace caller

// ---- initialize_fuzz ---------------------------------------------------------------------
namespace init {

struct Setup {
  uint32_t busType = 2;                               // index: 0 ISA, 1 PCI, 2 PC Card
  std::vector<std::pair<int, uint32_t>> integerKeys;  // key index, value index (nice values)
  std::vector<std::pair<int, std::string>> stringKeys;
  std::vector<int> erased;
  int resources = 2;  // 0 none, 1 from the input (empty here), 2 the card's own
  std::array<int, 4> faults{-1, -1, -1, -1};
  int failAllocation = 0;  // 0: none; n: the n-th
};

std::vector<uint8_t> encode(const Setup& s) {
  InputWriter in;
  in.integral(s.busType, 0, 2);
  in.boolean(false).boolean(false).boolean(false);  // port, line, PCI slot as the card's
  in.integral(1, 0, 15);                            // inserted
  in.integral(s.integerKeys.size() + s.stringKeys.size() + s.erased.size(), 0, 8);
  for (auto [key, value] : s.integerKeys)
    in.integral(1, 0, 9).integral(key, 0, 8).integral(2, 0, 3).boolean(true).integral(value, 0, 7);
  for (const auto& [key, text] : s.stringKeys)
    in.integral(1, 0, 9).integral(key, 0, 8).integral(1, 0, 3).string(text);
  for (int key : s.erased) in.integral(1, 0, 9).integral(key, 0, 8).integral(0, 0, 3);
  in.integral(s.resources == 0 ? 0 : s.resources == 1 ? 1 : 2, 0, 3);
  if (s.resources == 1) in.integral(0, 0, 6);
  in.integral(1, 0, 7);  // the medium array as given
  for (int f : s.faults) {
    in.integral(f < 0 ? 1 : 0, 0, 7);
    if (f >= 0) in.integral(f, 0, 3);
  }
  in.integral(s.failAllocation == 0 ? 1 : 0, 0, 3);
  if (s.failAllocation != 0) in.integral(s.failAllocation, 1, 12);
  return in.input();
}

// Key indexes: BusType, IoBaseAddress, InterruptNumber, NetworkTypeWLU,
// DefaultChannel, LLCType, RTSThreshold, NetworkName, MediaType. Nice values:
// 0, 1, 2, 5, 8, 10, 0x300, 0x2F.
void write(CorpusFiles& files) {
  const std::string t = "initialize_fuzz";
  files.write(t, "pc-card", encode(Setup{}));
  Setup relay;
  relay.integerKeys = {{3, 5}, {4, 1}};
  relay.stringKeys = {{7, "fuzz"}};
  files.write(t, "pc-card-relay-named", encode(relay));
  Setup isa;
  isa.busType = 0;
  isa.integerKeys = {{1, 6}};  // IoBaseAddress 0x300
  files.write(t, "isa", encode(isa));
  Setup pci;
  pci.busType = 1;
  pci.integerKeys = {{0, 3}};  // BusType 5
  files.write(t, "pci", encode(pci));
  Setup noResources;
  noResources.resources = 0;
  files.write(t, "no-resources", encode(noResources));
  Setup noBusType;
  noBusType.erased = {0};
  files.write(t, "no-bus-type", encode(noBusType));
  Setup interruptFails;
  interruptFails.faults = {-1, -1, -1, 1};
  files.write(t, "interrupt-refused", encode(interruptFails));
  Setup portsFail;
  portsFail.faults = {-1, -1, 0, -1};
  files.write(t, "ports-refused", encode(portsFail));
  Setup noMemory;
  noMemory.failAllocation = 1;
  files.write(t, "first-allocation-fails", encode(noMemory));
  Setup longName;
  longName.stringKeys = {{7, std::string(40, 'n')}, {8, "x"}};
  longName.integerKeys = {{6, 7}};
  files.write(t, "long-name", encode(longName));
}

}  // namespace init

// ---- scenario_text_fuzz ---------------------------------------------------------------------
namespace text {

std::vector<uint8_t> scenario(const std::string& content) {
  std::vector<uint8_t> input{0};
  input.insert(input.end(), content.begin(), content.end());
  return input;
}

std::vector<uint8_t> controlLines(const std::string& lines, uint32_t limit) {
  InputWriter in;
  in.integral(limit, 1, 4096).string(lines);
  std::vector<uint8_t> input{1};
  std::vector<uint8_t> rest = in.input();
  input.insert(input.end(), rest.begin(), rest.end());
  return input;
}

void write(CorpusFiles& files, const fs::path& source) {
  const std::string t = "scenario_text_fuzz";
  for (const auto& entry : fs::directory_iterator(source / "examples")) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    files.write(t, "example-" + entry.path().stem().string(), scenario(content));
  }
  files.write(t, "control-hello",
              controlLines("{\"v\": 1, \"id\": 1, \"op\": \"hello\"}\n"
                           "{\"v\": 1, \"id\": 2, \"op\": \"adapters\"}\n",
                           4096));
  files.write(t, "control-query-set",
              controlLines("{\"v\": 1, \"id\": 7, \"op\": \"query\", \"adapter\": \"sta1\", "
                           "\"oid\": 131334, \"length\": 4096}\n"
                           "0B000000\n"
                           "{\"v\": 1, \"id\": 8, \"op\": \"set\", \"adapter\": \"ap\", "
                           "\"oid\": 65806, \"bytes\": \"0b000000\"}\n",
                           4096));
  files.write(t, "control-hex", controlLines("02:4f:57:00:00:01\nde-ad-BE-EF\n0 1\nabc\n", 64));
  files.write(t, "control-overflow", controlLines(std::string(200, 'x'), 100));
}

}  // namespace text

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: fuzz_corpus_generator SOURCE_DIR\n"
      "Writes the fuzz targets' seed corpora into SOURCE_DIR/fuzz/corpus, from scripted\n"
      "exchanges, a recorded run on the air and SOURCE_DIR/examples.\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  fs::path source = argv[1];
  std::error_code error;
  if (!fs::is_directory(source / "examples", error) || !fs::is_directory(source / "fuzz", error)) {
    std::fprintf(stderr,
                 "fuzz_corpus_generator: %s has no examples/ and fuzz/ folders; give the "
                 "repository's top folder\n",
                 source.c_str());
    return 2;
  }
  CorpusFiles files(source / "fuzz" / "corpus");
  card::write(files);
  caller::write(files);
  init::write(files);
  text::write(files, source);
  std::printf("fuzz_corpus_generator: %zu seeds\n", files.written());
  return 0;
}
