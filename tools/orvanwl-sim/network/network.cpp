/*
 * Assembles the simulated computers, cards, firmware and radio links from a scenario, and answers
 * lookups among them. The constructor creates a computer when the first adapter on it appears,
 * then builds that adapter's node, and sets links only when all nodes exist. setup() works out the
 * configuration and resources the driver is given. Link qualities are kept apart from the set of
 * silenced radios, and applyLink() combines the two for the air, so a radio can go off and return
 * without losing its settings.
 */
#include "tools/orvanwl-sim/network/network.h"

#include <stdexcept>

#include "driver/adapter.h"
#include "tools/orvanwl-sim/scenario/payload.h"

namespace orvanwl::sim {

namespace {

constexpr uint32_t kPortRangeLength = 0x40;
constexpr uint32_t kAttributeWindowLength = 0x1000;
constexpr double kSilent = 1.0;  // loss of every link of a radio off the air

// The number setup() writes as the BusType key when the scenario gives none.
uint32_t busTypeOf(CardBus bus) {
  switch (bus) {
    case CardBus::Isa:
      return 1;
    case CardBus::Pci:
      return 5;
    case CardBus::PcCard:
      return 8;
  }
  return 8;
}

// True also for a key listed without a value, which setup() uses to leave a key out.
bool given(const AdapterSpec& desc, std::string_view key) {
  for (const ConfigKey& k : desc.config)
    if (k.name == key) return true;
  return false;
}

}  // namespace

bool Node::running() const {
  // The order matters: the host is asked about the adapter only when id is set, which happens once
  // initialization has succeeded.
  return id.has_value() && !halted && !halting && host->adapter(*id).state == AdapterState::Running;
}

Network::Network(const Scenario& scenario) : world_(scenario.seed), air_(world_) {
  air_.setDefaultLink(LinkQuality{scenario.air.defaultLoss, scenario.air.defaultSignalDbm});
  air_.setRecording(false);  // the run keeps no record of every frame; a capture may
  WLAMiniportBlock = WLA_MINIPORT_BLOCK{};
  for (const AdapterSpec& desc : scenario.adapters) {
    Computer* computer = nullptr;
    for (Computer& c : computers_)
      if (c.name == desc.host) computer = &c;
    if (computer == nullptr) {
      // Bus and host are heap objects, so the pointers that nodes and cards hold to them survive
      // when the vector of computers grows. The processor count comes from the first adapter
      // listed on the host.
      Computer c{desc.host, std::make_unique<Bus>(world_), nullptr};
      c.host = std::make_unique<Host>(world_, *c.bus, desc.processors);
      // Each computer has its own copy of the driver's global record.
      c.host->keepDriverDataPerHost(&WLAMiniportBlock, sizeof(WLAMiniportBlock));
      c.host->loadDriver(DriverEntry);
      computers_.push_back(std::move(c));
      computer = &computers_.back();
    }
    auto node = std::make_unique<Node>();
    // Points into the scenario, which therefore has to outlive the network and keep its adapter
    // list unchanged.
    node->desc = &desc;
    node->index = nodes_.size();
    node->name = desc.name;
    node->address = *desc.card.mac;
    // The last byte is the index plus 1, so the first adapter ends in 1 and none gets the subnet's
    // zero address.
    node->ip = {192, 0, 2, uint8_t(node->index + 1)};
    node->host = computer->host.get();
    CardConfig cardConfig;
    cardConfig.flashChip = desc.card.flashChip;
    cardConfig.flashImage = imageBytes(desc.card.firmware);
    node->card = std::make_unique<Card>(world_, *computer->bus, std::move(cardConfig));
    FirmwareConfig firmwareConfig;
    firmwareConfig.stationAddress = node->address;
    firmwareConfig.regDomain = desc.card.regDomain;
    // The run reads none of the firmware's logs of requests and frames: it
    // keeps only the newest few (a saturated run's would hold megabytes).
    firmwareConfig.logLimit = 16;
    auto mac = std::make_unique<WatchedMac>(std::make_unique<fw::AirMac>(air_));
    // Taken before ownership moves into the firmware; the plain pointer is valid as long as the
    // firmware lives.
    node->mac = mac.get();
    node->firmware = std::make_unique<Firmware>(*node->card, firmwareConfig, std::move(mac));
    // A card that starts outside the computer is still fully built, so a later fault can insert
    // it.
    if (desc.card.inserted && !insertCard(*node))
      throw std::runtime_error(desc.name + ": the card's ports or memory overlap another card's");
    byName_.emplace(node->name, node.get());
    nodes_.push_back(std::move(node));
  }
  // Has to follow the loop: names and "*" are resolved against the finished list of nodes.
  for (const LinkSpec& link : scenario.air.links) setLink(link);
  for (const HiddenPair& pair : scenario.air.hidden)
    air_.setHidden(node(pair.a).address, node(pair.b).address);
}

// Members go in reverse order of declaration, so the cards and firmware are destroyed before the
// computers whose buses they use, and the air and the world last.
Network::~Network() = default;

Node& Network::node(const std::string& name) {
  if (auto found = byName_.find(name); found != byName_.end()) return *found->second;
  throw std::logic_error("no adapter " + name);
}

Node* Network::nodeOf(const Host& host, AdapterId id) {
  // Compares hostAdapter rather than id, so a node is found while its initialize handler is still
  // running. The host is compared too, so equal ids on two computers are not confused.
  for (auto& n : nodes_)
    if (n->host == &host && n->hostAdapter == id) return n.get();
  return nullptr;
}

std::vector<Host*> Network::hosts() {
  std::vector<Host*> out;
  for (Computer& c : computers_) out.push_back(c.host.get());
  return out;
}

std::vector<Node*> Network::nodesOn(const Host& host) {
  std::vector<Node*> out;
  for (auto& n : nodes_)
    if (n->host == &host) out.push_back(n.get());
  return out;
}

// False when the card's ports or memory overlap those of another card.
bool Network::insertCard(Node& node) {
  const CardSpec& c = node.desc->card;
  if (c.bus == CardBus::Pci)
    return node.card->insertPci(c.pciBus, c.pciDevice, c.memoryBase, c.ioBase, uint8_t(c.irq));
  return node.card->insertDirect(c.ioBase, c.irq);
}

AdapterSetup Network::setup(const Node& node) const {
  const AdapterSpec& desc = *node.desc;
  const CardSpec& card = desc.card;
  AdapterSetup s;
  s.name = desc.name;
  // Keys the computer's configuration holds for the card where it sits,
  // unless the scenario writes them itself.
  if (!given(desc, "BusType")) s.config.setInteger("BusType", busTypeOf(card.bus));
  if (card.bus == CardBus::Isa) {
    if (!given(desc, "IoBaseAddress")) s.config.setInteger("IoBaseAddress", card.ioBase);
    if (!given(desc, "InterruptNumber")) s.config.setInteger("InterruptNumber", card.irq);
  }
  for (const ConfigKey& key : desc.config) {
    if (!key.value) continue;
    if (auto* n = std::get_if<uint32_t>(&*key.value))
      s.config.setInteger(key.name, *n);
    else
      s.config.setString(key.name, std::get<std::string>(*key.value));
  }
  // A list in the scenario replaces the default one entirely, and noResources leaves it absent
  // rather than empty. Without either, only a PC Card or a PCI card with the ResourceList build
  // gets a list; an ISA card finds its ports and interrupt through the keys above.
  if (desc.resourcesGiven) {
    if (!desc.noResources) {
      ResourceList list;
      for (const ResourceSpec& r : desc.resources) {
        if (r.kind == ResourceSpec::Kind::Port)
          list.port(r.start, r.length);
        else if (r.kind == ResourceSpec::Kind::Interrupt)
          list.interrupt(uint32_t(r.start), uint32_t(r.start));
        else
          list.memory(r.start, r.length);
      }
      s.resources = list;
    }
  } else if (card.bus == CardBus::PcCard ||
             (card.bus == CardBus::Pci && desc.build == DriverBuild::ResourceList)) {
    ResourceList list;
    list.port(card.ioBase, kPortRangeLength).interrupt(card.irq, card.irq);
    if (card.bus == CardBus::Pci) list.memory(card.memoryBase, kAttributeWindowLength);
    s.resources = list;
  }
  return s;
}

// An unknown name gives an empty list, whereas node() throws.
std::vector<Mac> Network::addresses(const std::string& nameOrAll) {
  std::vector<Mac> out;
  for (auto& n : nodes_)
    if (nameOrAll == "*" || n->name == nameOrAll) out.push_back(n->address);
  return out;
}

void Network::applyLink(const Mac& from, const Mac& to) {
  auto it = links_.find({from, to});
  LinkQuality quality = it != links_.end() ? it->second : air_.defaultLink();
  // Only the copy handed to the air is changed. A link with loss 0.1 is sent as 1.0 while either
  // end is silenced, and as 0.1 again afterwards.
  if (silenced_.count(from) || silenced_.count(to)) quality.loss = kSilent;
  air_.setLink(from, to, quality);
}

void Network::setLink(const LinkSpec& link) {
  auto change = [&](const Mac& from, const Mac& to) {
    // With "*" on both sides the loops also pair each adapter with itself.
    if (from == to) return;
    auto it = links_.find({from, to});
    // Starts from the present quality, so a link that gives only a loss keeps its earlier signal
    // strength.
    LinkQuality quality = it != links_.end() ? it->second : air_.defaultLink();
    if (link.loss) quality.loss = *link.loss;
    if (link.signalDbm) quality.signalDbm = *link.signalDbm;
    // Stored before applyLink(), which reads it back from the map.
    links_[{from, to}] = quality;
    applyLink(from, to);
  };
  for (const Mac& from : addresses(link.from)) {
    for (const Mac& to : addresses(link.to)) {
      change(from, to);
      if (link.both) change(to, from);
    }
  }
}

void Network::silence(Node& node, bool off) {
  // The set is changed first because applyLink() consults it. Both directions are then sent again
  // for every other adapter; a pair stays lost if the other radio is still off.
  if (off)
    silenced_.insert(node.address);
  else
    silenced_.erase(node.address);
  for (auto& other : nodes_) {
    if (other.get() == &node) continue;
    applyLink(node.address, other->address);
    applyLink(other->address, node.address);
  }
}

}  // namespace orvanwl::sim
