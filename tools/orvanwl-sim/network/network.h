// The network a scenario describes, assembled: one world and one air; one
// computer (a Bus and a Host with the driver loaded) per host name; for each
// adapter its card with the firmware and the air engine, in the computer,
// and the configuration and resources the host gives the driver.
//
// The driver's global record is zeroed before the computers load the driver,
// as a fresh load of the driver image would find it, and every computer keeps
// its own copy of it (the adapter list is a computer's).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/host.h"
#include "sim/air/air.h"
#include "sim/card/card.h"
#include "sim/core/bus.h"
#include "sim/core/world.h"
#include "sim/firmware/firmware.h"
#include "tools/orvanwl-sim/network/watched_mac.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

// One adapter of the scenario.
struct Node {
  const AdapterSpec* desc = nullptr;
  size_t index = 0;
  std::string name;
  Mac address{};
  std::array<uint8_t, 4> ip{};  // the protocol address the traffic uses
  Host* host = nullptr;
  std::unique_ptr<Card> card;
  std::unique_ptr<Firmware> firmware;
  WatchedMac* mac = nullptr;  // owned by the firmware
  // The host's record of the adapter, from the call of its initialize handler.
  std::optional<AdapterId> hostAdapter;
  std::optional<AdapterId> id;  // the same, once the initialize handler succeeded
  bool initializeFailed = false;
  bool halting = false;
  bool halted = false;

  // The adapter runs: initialized and not halted.
  bool running() const;
};

class Network {
 public:
  // Throws std::runtime_error when a card cannot be put in its computer.
  explicit Network(const Scenario& scenario);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  World& world() { return world_; }
  Air& air() { return air_; }
  std::vector<std::unique_ptr<Node>>& nodes() { return nodes_; }
  Node& node(const std::string& name);
  Node* nodeOf(const Host& host, AdapterId id);
  std::vector<Host*> hosts();
  // The adapters on `host`.
  std::vector<Node*> nodesOn(const Host& host);

  // What the host gives the driver's initialize handler for `node`.
  AdapterSetup setup(const Node& node) const;
  bool insertCard(Node& node);

  // Links: a scenario link, and a radio taken off the air or put back.
  void setLink(const LinkSpec& link);
  void silence(Node& node, bool off);

 private:
  struct Computer {
    std::string name;
    std::unique_ptr<Bus> bus;
    std::unique_ptr<Host> host;
  };
  void applyLink(const Mac& from, const Mac& to);
  std::vector<Mac> addresses(const std::string& nameOrAll);

  World world_;
  Air air_;
  std::vector<Computer> computers_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unordered_map<std::string, Node*> byName_;     // the traffic looks its ends up per frame
  std::map<std::pair<Mac, Mac>, LinkQuality> links_;  // as the scenario set them
  std::set<Mac> silenced_;
};

}  // namespace orvanwl::sim
