/*
 * Builds a simulated computer around the driver: a world with its bus and air, cards with their
 * firmware, and a host that loads the driver once the first card is in place. A card's index ties
 * together its options, its hardware and firmware, and the adapter id that a successful initialize
 * stores; id, adapter and connected throw until then. Both the card's insertion and the setup
 * given to the host are derived from the same stored options, so the two sides agree on ports and
 * interrupt.
 */
#include "tests/support/testbed.h"

#include <algorithm>
#include <stdexcept>

#include "sim/firmware/image.h"

namespace orvanwl::test {

// The header's extern declaration gives this const external linkage, so tests can read at run time
// what the macro fixed when this code was compiled.
const bool kResourceListConfiguration = WLA_RESOURCE_LIST_CONFIGURATION != 0;

namespace {
constexpr uint32_t kPortRangeLength = 0x40;
constexpr uint32_t kAttributeWindowLength = 0x1000;
}  // namespace

Testbed::Testbed(TestbedOptions options) : world(options.seed), bus(world), air(world) {
  addCard(options.card);
  host_ = std::make_unique<Host>(world, bus, options.processors);
  host_->loadDriver(DriverEntry);
}

// Members go in reverse order of declaration: the host first, then the cards, and last the air,
// bus and world they were built on.
Testbed::~Testbed() = default;

size_t Testbed::addCard(CardOptions options, std::unique_ptr<fw::Mac> mac) {
  CardUnit unit;
  unit.options = options;
  CardConfig config;
  config.flashChip = options.flashChip;
  config.flashImage =
      options.flashImage.empty() ? fw::image::build(options.firmwareRevision) : options.flashImage;
  unit.card = std::make_unique<Card>(world, bus, std::move(config));
  if (!mac && options.airChannel)
    mac = std::make_unique<fw::AirMac>(air, fw::AirMacConfig{.channel = *options.airChannel});
  // The firmware is built on the card, which lives on the heap, so moving the unit into cards_
  // does not change the card's address.
  unit.firmware = std::make_unique<Firmware>(*unit.card, options.firmware, std::move(mac));
  if (options.insert) {
    bool inserted = options.busType == 5 ? unit.card->insertPci(options.pciBus, options.pciDevice,
                                                                options.memoryBase, options.ioBase,
                                                                uint8_t(options.irq))
                                         : unit.card->insertDirect(options.ioBase, options.irq);
    if (!inserted) throw std::logic_error("test bed: the card's resources overlap another card");
  }
  cards_.push_back(std::move(unit));
  ids_.push_back(std::nullopt);
  return cards_.size() - 1;
}

AdapterSetup Testbed::setup(size_t index) const {
  const CardOptions& o = cards_.at(index).options;
  AdapterSetup s;
  s.name = "adapter" + std::to_string(index);
  s.config.setInteger("BusType", o.busType);
  ResourceList resources;
  resources.port(o.ioBase, kPortRangeLength).interrupt(o.irq, o.irq);
  if (o.busType == 1) {
    s.config.setInteger("IoBaseAddress", o.ioBase);
    s.config.setInteger("InterruptNumber", o.irq);
  } else if (o.busType == 8) {
    s.resources = resources;
  } else if (o.busType == 5 && kResourceListConfiguration) {
    resources.memory(o.memoryBase, kAttributeWindowLength);
    s.resources = resources;
  }
  return s;
}

AddAdapterResult Testbed::initialize(size_t index) { return initialize(setup(index), index); }

AddAdapterResult Testbed::initialize(AdapterSetup setup, size_t index) {
  AddAdapterResult result = host_->addAdapter(std::move(setup));
  if (result.ok()) ids_.at(index) = result.id;
  return result;
}

AdapterId Testbed::id(size_t index) const {
  if (!ids_.at(index)) throw std::logic_error("test bed: the adapter was not initialized");
  return *ids_.at(index);
}

WLA_ADAPTER* Testbed::adapter(size_t index) const {
  return static_cast<WLA_ADAPTER*>(host_->miniportContext(id(index)));
}

CardOptions networkCard(unsigned member, int channel) {
  CardOptions o;
  o.ioBase = 0x300 + 0x40 * member;
  o.irq = 10 + member;
  o.firmware.stationAddress = {0x02, 0x4F, 0x57, 0x00, 0x00, uint8_t(member + 1)};
  o.airChannel = channel;
  return o;
}

// `done` is tested before any time passes and once more after the last step, which is cut to fit:
// a limit of 25,000 with the default step runs 10,000, 10,000 and 5,000.
bool Testbed::runUntil(const std::function<bool()>& done, Micros limit, Micros step) {
  Micros end = world.now() + limit;
  while (!done()) {
    if (world.now() >= end) return false;
    host_->run(std::min(step, end - world.now()));
  }
  return true;
}

AddAdapterResult Testbed::initializeMember(size_t index, const NetworkSettings& settings) {
  AdapterSetup s = setup(index);
  s.config.setInteger("NetworkTypeWLU", settings.networkType);
  if (settings.networkName) s.config.setString("NetworkName", *settings.networkName);
  if (settings.llcType) s.config.setInteger("LLCType", *settings.llcType);
  if (settings.defaultChannel) s.config.setInteger("DefaultChannel", *settings.defaultChannel);
  AddAdapterResult result = initialize(std::move(s), index);
  if (result.ok()) {
    constexpr uint32_t kFilter =
        packet_type::kDirected | packet_type::kMulticast | packet_type::kBroadcast;
    // The filter 0x0B goes out low byte first, as 0B 00 00 00. The outcome of this set is not
    // returned; the result reports only the initialization.
    host_->set(
        result.id, host_oid::kCurrentPacketFilter,
        {uint8_t(kFilter), uint8_t(kFilter >> 8), uint8_t(kFilter >> 16), uint8_t(kFilter >> 24)});
  }
  return result;
}

bool Testbed::connected(size_t index) const { return adapter(index)->Disconnected == 0; }

void Testbed::removeCardAtPortAccess(uint64_t n, size_t index) {
  // Captures the card's heap address, which stays the same even if a later addCard reallocates
  // cards_ before the port access comes.
  Card* c = &card(index);
  bus.atPortAccess(n, [c] { c->remove(); });
}

bool Testbed::reinsertCard(size_t index) {
  const CardOptions& o = cardOptions(index);
  if (o.busType == 5)
    return card(index).insertPci(o.pciBus, o.pciDevice, o.memoryBase, o.ioBase, uint8_t(o.irq));
  return card(index).insertDirect(o.ioBase, o.irq);
}

void Testbed::stickInterrupt(bool on, size_t index) {
  // The fault is set on the bus line with this number, so cards given the same irq would share it.
  bus.interruptLine(cardOptions(index).irq).setStuck(on);
}

}  // namespace orvanwl::test
