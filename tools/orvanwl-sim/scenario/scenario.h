// The scenario model: what a scenario file describes, after parsing.
//
// Every record keeps the JSON pointer of the place it came from, so that the
// validator and the run can name it in their messages. The file format is
// documented in SCENARIOS.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/card/flash.h"
#include "sim/core/world.h"
#include "sim/firmware/image.h"

namespace orvanwl::sim {

using Mac = std::array<uint8_t, 6>;

// The two builds of the driver; one program runs one of them.
enum class DriverBuild { SelfEnumerating, ResourceList };

enum class CardBus { PcCard, Isa, Pci };

// A configuration key as the driver reads it: an integer or a string; no
// value means the key is absent (a scenario writes null to remove a key the
// runner would otherwise fill in).
struct ConfigKey {
  std::string name;
  std::optional<std::variant<uint32_t, std::string>> value;
};

// One descriptor of the resource list the host gives the driver.
struct ResourceSpec {
  enum class Kind { Port, Interrupt, Memory };
  Kind kind = Kind::Port;
  uint64_t start = 0;  // port or memory start; the vector for an interrupt
  uint32_t length = 0;
};

// The firmware revision of a card whose scenario names none.
constexpr uint16_t kDefaultRevision = 0x0102;

// A firmware image (the flash contents from flash address 0) as the scenario
// gives it: the bytes of an image file, or what to build one from. A built
// image is made only when a card or a request takes it (payload.h), and a
// file is read and held once however often the scenario names it, so that a
// scenario never holds more image bytes than its files have.
struct ImageSpec {
  uint16_t revision = kDefaultRevision;        // built: the revision word it carries
  bool corrupt = false;                        // built: one the card refuses to boot
  size_t size = fw::image::kDefaultImageSize;  // built: its length in bytes
  // From a file: its bytes, and its name as the scenario writes it.
  std::shared_ptr<const std::vector<uint8_t>> file;
  std::string fileName;

  size_t length() const { return file ? file->size() : size; }
};

struct CardSpec {
  CardBus bus = CardBus::PcCard;
  uint32_t ioBase = 0x300;
  uint32_t irq = 10;
  uint32_t pciBus = 0;
  uint32_t pciDevice = 3;
  uint32_t memoryBase = 0xD0000;
  std::optional<Mac> mac;  // none: 02:4F:57:00:00:<adapter number>
  uint8_t regDomain = 0x10;
  FlashChipType flashChip = FlashChipType::SectorErase2001;
  // The flash contents: an image file, or an accepted image built for a
  // revision (0x0102 unless the scenario says).
  ImageSpec firmware;
  bool inserted = true;  // false: the card is not in the computer at the start
  std::string pointer;
};

// Where a live run (--live) puts the adapter in the Linux network stack: a
// TAP interface in a network namespace, the kernel being the protocol bound
// to the adapter.
struct LinuxSpec {
  // An existing namespace to use; none: the run makes one of its own.
  std::optional<std::string> netns;
  std::string ifname = "wla0";
  // Interface addresses with their prefix lengths ("192.0.2.2/24",
  // "2001:db8::2/64"), set when the interface comes up.
  std::vector<std::string> addresses;
  std::string pointer;
};

struct AdapterSpec {
  std::string name;
  std::string host;  // adapters naming the same host share one computer
  unsigned processors = 1;
  Micros start = 0;  // when the host runs its initialize handler
  DriverBuild build = DriverBuild::SelfEnumerating;
  std::vector<ConfigKey> config;  // as written in the scenario
  bool resourcesGiven = false;    // the scenario gives the resource list itself
  bool noResources = false;       // "resources": null: the resource query fails
  std::vector<ResourceSpec> resources;
  CardSpec card;
  std::optional<LinuxSpec> linuxLink;  // "linux": its interface in a live run
  std::string pointer;
};

struct LinkSpec {
  std::string from;  // an adapter name, or "*" for every adapter
  std::string to;
  std::optional<double> loss;
  std::optional<int> signalDbm;
  bool both = true;  // the link back as well
  std::string pointer;
};

struct AirChange {
  Micros at = 0;
  LinkSpec link;
};

// Two adapters whose radios do not hear each other (hidden stations).
struct HiddenPair {
  std::string a;
  std::string b;
  std::string pointer;
};

struct AirSpec {
  double defaultLoss = 0.0;
  int defaultSignalDbm = -40;
  std::vector<LinkSpec> links;
  std::vector<AirChange> changes;
  std::vector<HiddenPair> hidden;
};

enum class TrafficKind { Echo, Stream, Broadcast, Frame, Saturate };
// The kind's name as scenario files write it.
const char* kindName(TrafficKind kind);
// The Ethernet forms a frame can take on the wire.
enum class FrameForm { EthernetII, Llc, Snap, NovellRaw };

constexpr unsigned kUnlimited = 0xFFFFFFFFu;

// A frame in a transmit queue is held, with its packet, until its send
// completes: some 2 KiB for a full-sized frame. The queues of all the traffic
// items together hold at most this many (about 200 MiB), so that a valid
// scenario never runs out of memory however many saturating flows it has.
constexpr uint64_t kMostQueued = 100'000;

struct TrafficSpec {
  std::string name;
  TrafficKind kind = TrafficKind::Echo;
  std::string from;
  std::string to;  // empty for broadcasts
  Micros start = 0;
  unsigned count = 1;  // saturate: kUnlimited until the run ends
  Micros interval = 100'000;
  // The sender's transmit queue for this flow: frames handed to the driver
  // and not yet completed. A frame due while it is full is dropped (counted
  // in queueDrops), as a protocol stack drops past its queue length. The
  // queues of all the items hold at most kMostQueued frames together.
  unsigned queue = 1000;
  unsigned size = 98;  // Ethernet frame length, header included, no FCS
  FrameForm form = FrameForm::EthernetII;
  std::string pointer;
};

// Fields of the configuration record a utility sets; the others keep the
// values the adapter answers at the time of the request.
struct ConfigFields {
  std::optional<uint8_t> defaultChannel;
  std::optional<uint8_t> networkType;
  std::optional<std::string> ssid;
  std::optional<uint16_t> rtsThreshold;
};

// A firmware image for the flash-write request: written from `address` to
// the end of the image, one request per 16 KiB sector.
struct FlashImage {
  uint32_t address = 0x4000;
  ImageSpec image;
};

struct RequestSpec {
  Micros at = 0;
  std::string adapter;
  bool set = false;
  uint32_t oid = 0;
  uint32_t queryLength = 4096;  // the caller's buffer for a query
  std::variant<std::vector<uint8_t>, ConfigFields, FlashImage> payload;
  std::string pointer;
};

enum class FaultKind {
  FirmwareHang,
  CardRemove,
  CardInsert,
  RadioOff,  // "ap-off": every link to and from the adapter loses every frame
  RadioOn,   // "ap-on": the links are as the scenario set them again
  AllocationFailures,
  FirmwareSilent,  // the firmware answers nothing more; its hang-check word stays
  InterruptStuck,  // the adapter's interrupt line stays asserted
  DoubleFetch,     // a card RAM byte read twice answers the second time with bits flipped
  FlashCellStuck,  // a flash cell keeps its value whatever is programmed or erased
};

struct FaultSpec {
  Micros at = 0;
  FaultKind kind = FaultKind::FirmwareHang;
  std::string adapter;
  uint64_t nth = 0;        // allocation failures: the n-th allocation from now fails
  double probability = 0;  // allocation failures: each fails with this probability
  // Allocation failures with a probability, double fetch: the seed of their
  // choices; none: one from the scenario's seed and the adapter.
  std::optional<uint64_t> seed;
  uint64_t portAccess = 0;  // card removal: at the n-th port access from `at` (0: at once)
  uint16_t address = 0;     // stuck flash cell: its address
  // How long the fault lasts (every or probable allocation failures, a stuck
  // interrupt or flash cell, double fetch); the run's end when not given.
  std::optional<Micros> lasting;
  std::string pointer;
};

// What the run must show for the scenario to pass.
struct ConnectedExpectation {
  std::string adapter;
  Micros after = 0;  // a connection made at or after this time
  Micros by = 0;
  std::optional<std::string> to;  // an adapter name or a BSSID
  std::string pointer;
};

struct DeliveredExpectation {
  std::string traffic;
  std::optional<uint64_t> atLeast;
  std::optional<uint64_t> atMost;
  bool unchanged = false;  // frames: every delivered frame arrived as it was sent
  std::string pointer;
};

struct CounterExpectation {
  std::string adapter;
  std::string counter;
  std::optional<uint64_t> atLeast;
  std::optional<uint64_t> atMost;
  std::string pointer;
};

struct ErrorLogExpectation {
  std::string adapter;
  uint32_t code = 0;
  std::optional<std::vector<uint32_t>> values;
  uint64_t atLeast = 1;
  std::string pointer;
};

struct RevisionExpectation {
  std::string adapter;
  uint16_t revision = 0;
  std::string pointer;
};

struct Expectations {
  std::vector<ConnectedExpectation> connected;
  std::vector<DeliveredExpectation> delivered;
  std::vector<CounterExpectation> counters;
  std::vector<ErrorLogExpectation> errorLog;
  std::vector<RevisionExpectation> firmwareRevision;
  bool noLeaks = false;
};

// Each adapter's IPv4 address is 192.0.2.N and its default MAC address
// 02:4f:57:00:00:N, N its position: past 254, N would be the subnet's
// broadcast address or wrap around.
constexpr size_t kMostAdapters = 254;

struct Scenario {
  std::string name;
  std::string description;
  std::string file;                  // where it was read from; "(default)" for the embedded one
  std::string directory;             // where relative file names are looked for
  Micros duration = 20'000'000;      // what runs (--duration may change it)
  Micros fileDuration = 20'000'000;  // what the file says: when its expectations are due
  uint64_t seed = 1;
  std::vector<AdapterSpec> adapters;
  AirSpec air;
  std::vector<TrafficSpec> traffic;
  std::vector<RequestSpec> requests;
  std::vector<FaultSpec> faults;
  Expectations expect;

  const AdapterSpec* adapter(const std::string& name) const;
  const TrafficSpec* trafficNamed(const std::string& name) const;
  // The build the scenario's adapters need (they all agree once validated).
  DriverBuild build() const;
};

std::string buildName(DriverBuild build);

}  // namespace orvanwl::sim
