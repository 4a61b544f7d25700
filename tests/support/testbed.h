// The test bed: a world (clock, bus, host with the driver loaded) and cards
// with their firmware, in a few lines.
//
//   Testbed tb;                                  // one card, PC Card bus type
//   ASSERT_TRUE(tb.initialize().ok());           // WLAInitialize through the host
//   WLA_ADAPTER* a = tb.adapter();               // the miniport context
//   tb.run(50'000);                              // 50 ms of world time
//   tb.card().readRam(...); tb.firmware().injectEvent(...);
//
// The bus type and the configuration decide how the card sits in the
// computer and what the host gives the driver: bus type 1 (ISA) gets the
// IoBaseAddress and InterruptNumber keys, 8 (PC Card) a resource list, 5
// (PCI) a card behind a PCI bridge (found by the driver's PCI search in the
// self-enumerating configuration, or given in the resource list).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/adapter.h"
#include "platform/host/host.h"
#include "sim/air/air.h"
#include "sim/card/card.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"
#include "sim/firmware/air_mac.h"
#include "sim/firmware/firmware.h"

namespace orvanwl::test {

// True in the resource-list build of the driver (the test bed is built once
// per driver configuration; the tests themselves once for both).
extern const bool kResourceListConfiguration;

struct CardOptions {
  uint32_t busType = 8;  // where the card sits: 1 ISA, 5 PCI, 8 PC Card
  uint32_t ioBase = 0x300;
  uint32_t irq = 10;
  uint32_t pciBus = 0;
  uint32_t pciDevice = 3;
  uint32_t memoryBase = 0xD0000;  // attribute-memory window behind the bridge
  FlashChipType flashChip = FlashChipType::SectorErase2001;
  uint16_t firmwareRevision = 0x0102;
  // Flash contents; empty: an accepted image of firmwareRevision.
  std::vector<uint8_t> flashImage;
  FirmwareConfig firmware;
  bool insert = true;  // false: the card is built but not put in the computer
  // The firmware's 802.11 engine on the test bed's air, starting on this
  // channel; none: no air (management requests get no confirm, data frames
  // are confirmed after their air time).
  std::optional<int> airChannel;
};

// ---- networks of adapters on one air ---------------------------------------------------
// Card options for network member `member` (0, 1, ...): ports 0x300 + 0x40 * member,
// interrupt 10 + member, station address 02:4F:57:00:00:<member + 1>, and the air engine
// listening on `channel` after boot. Member 0 is the test bed's first card.
CardOptions networkCard(unsigned member, int channel = 1);

// The configuration keys of a network member; an empty field leaves its key out.
struct NetworkSettings {
  uint32_t networkType = 0;                // NetworkTypeWLU
  std::optional<std::string> networkName;  // NetworkName
  std::optional<uint32_t> llcType;         // LLCType
  std::optional<uint32_t> defaultChannel;  // DefaultChannel
};

struct TestbedOptions {
  unsigned processors = 1;
  uint64_t seed = 1;
  CardOptions card;
};

// One card and its firmware.
struct CardUnit {
  CardOptions options;
  std::unique_ptr<Card> card;
  std::unique_ptr<Firmware> firmware;
};

class Testbed {
 public:
  explicit Testbed(TestbedOptions options = {});
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  World world;
  Bus bus;
  Air air;

  // The first card (index 0) exists from the start; addCard adds more (give
  // each its own ioBase and irq). `mac` overrides the engine airChannel picks.
  size_t addCard(CardOptions options, std::unique_ptr<fw::Mac> mac = nullptr);
  Card& card(size_t index = 0) { return *cards_.at(index).card; }
  Firmware& firmware(size_t index = 0) { return *cards_.at(index).firmware; }
  const CardOptions& cardOptions(size_t index = 0) const { return cards_.at(index).options; }

  Host& host() { return *host_; }

  // What the host gives the driver for the card at `index`: its configuration
  // keys (BusType and, for ISA, the port and interrupt keys) and resource
  // list. Tests add keys (NetworkTypeWLU, NetworkName, ...) before
  // initialize.
  AdapterSetup setup(size_t index = 0) const;
  // Runs the initialize handler for the card at `index` (with setup(index)
  // unless a setup is given) and remembers the adapter.
  AddAdapterResult initialize(size_t index = 0);
  AddAdapterResult initialize(AdapterSetup setup, size_t index = 0);
  // The adapter of the card at `index` (after a successful initialize).
  AdapterId id(size_t index = 0) const;
  WLA_ADAPTER* adapter(size_t index = 0) const;

  void run(Micros us) { host_->run(us); }
  // Runs world time in steps of `step` until `done` holds, for at most `limit`; true when it
  // held.
  bool runUntil(const std::function<bool()>& done, Micros limit, Micros step = 10'000);

  // Initializes the card at `index` as a network member with the settings' keys, then sets
  // its packet filter to directed, multicast and broadcast (0x0B), as a protocol binding
  // does, so that its indications reach bound protocols.
  AddAdapterResult initializeMember(size_t index, const NetworkSettings& settings);
  // The adapter at `index` is connected (its Disconnected flag is 0).
  bool connected(size_t index) const;

  // ---- faults (more on the host's memory(), the card and its flash(), the firmware) -------
  // The card at `index` leaves the computer just before the n-th port access from now.
  void removeCardAtPortAccess(uint64_t n, size_t index = 0);
  // Puts the card at `index` back where its options say, its processor held in reset.
  bool reinsertCard(size_t index = 0);
  // The interrupt line of the card at `index` stays asserted (or follows its sources again).
  void stickInterrupt(bool on, size_t index = 0);

 private:
  std::vector<CardUnit> cards_;
  std::vector<std::optional<AdapterId>> ids_;
  std::unique_ptr<Host> host_;
};

}  // namespace orvanwl::test
