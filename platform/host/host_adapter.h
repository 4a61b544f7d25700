// The host's side of one adapter: the NDIS objects the driver holds handles
// to, what it has registered and not yet given back, the addressing
// information last set, and the bound protocols. Internal to the host and
// its platform calls.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ndis.h"
#include "platform/host/host.h"

// The Ethernet filter database NDIS keeps per adapter; the driver passes it
// back to EthFilterDprIndicateReceive. Here it only names its adapter.
struct ETH_FILTER {
  orvanwl::Host* host;
  orvanwl::AdapterId adapter;
};

namespace orvanwl {

struct HostAdapter {
  AdapterRecord record;
  AdapterSetup setup;
  NDIS_MINIPORT_BLOCK block{};  // its address is the MiniportAdapterHandle
  ETH_FILTER filterObject{};
  int configContext = 0;          // its address is the WrapperConfigurationContext
  NDIS_HANDLE context = nullptr;  // the miniport adapter context
  bool inInitialize = false;
  EthernetFilter filter;
  std::vector<Protocol*> protocols;
  size_t receiveCompletes = 0;
  bool inIndication = false;

  World::EventId hangEvent = 0;
  bool hangDue = false;
  bool resetting = false;  // a check that falls due meanwhile is skipped
  bool deferredPending = false;

  // Registrations not yet given back, each with its index in the record.
  struct Ports {
    UINT base;
    UINT count;
    size_t record;
  };
  std::vector<Ports> ports;
  struct Interrupt {
    PNDIS_MINIPORT_INTERRUPT object;
    InterruptController::ConnectionId connection;
    bool isrRequested;
    size_t record;
  };
  std::optional<Interrupt> interrupt;
  struct Mapping {
    std::unique_ptr<uint8_t[]> window;  // what the "virtual address" points at
    uint64_t physical;
    UINT length;
    size_t record;
  };
  std::vector<Mapping> mappings;
  std::map<const void*, std::unique_ptr<OpenConfiguration>> openConfigurations;

  // Addressing information last set successfully.
  std::optional<std::vector<uint8_t>> lastPacketFilter;
  std::optional<std::vector<uint8_t>> lastMulticastList;
  std::optional<std::vector<uint8_t>> lastLookahead;

  bool running() const { return record.state == AdapterState::Running; }
};

}  // namespace orvanwl
