// Fuzzes what the host gives the initialize handler: where the card sits (ISA
// ports, a PC Card socket, behind a PCI bridge), the configuration keys (each
// absent, an integer or a string; well-chosen or any value), the resource
// list (the card's own, or descriptors from the input), the medium array,
// and failures of the host's calls (opening the configuration, mapping,
// registering the ports or the interrupt, the n-th allocation). Built once
// per build of the driver: initialize_fuzz (self-enumerating) and
// initialize_reslist_fuzz (resource list).
//
// After each input: no host violation; a failed initialize left nothing
// behind; a running adapter answers a query, takes a send and a received
// frame, and gives everything back at halt.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/reach.h"
#include "oid/wla_oids.h"

namespace {

using orvanwl::AdapterId;
using orvanwl::Host;
namespace fz = orvanwl::fuzz;

constexpr std::array<const char*, 9> kKeys{"BusType",        "IoBaseAddress",  "InterruptNumber",
                                           "NetworkTypeWLU", "DefaultChannel", "LLCType",
                                           "RTSThreshold",   "NetworkName",    "MediaType"};
constexpr std::array<uint32_t, 8> kNiceValues{0, 1, 2, 5, 8, 10, 0x300, 0x2F};
constexpr std::array<NDIS_STATUS, 4> kFaultStatuses{
    NDIS_STATUS_FAILURE, NDIS_STATUS_RESOURCES, NDIS_STATUS_ADAPTER_NOT_FOUND, NDIS_STATUS_FAILURE};

std::optional<NDIS_STATUS> maybeFault(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 7) != 0) return std::nullopt;
  return kFaultStatuses[in.ConsumeIntegralInRange<size_t>(0, kFaultStatuses.size() - 1)];
}

uint32_t pickValue(FuzzedDataProvider& in) {
  return in.ConsumeBool()
             ? kNiceValues[in.ConsumeIntegralInRange<size_t>(0, kNiceValues.size() - 1)]
             : in.ConsumeIntegral<uint32_t>();
}

orvanwl::ResourceList randomResources(FuzzedDataProvider& in,
                                      const orvanwl::test::CardOptions& card) {
  orvanwl::ResourceList list;
  unsigned count = in.ConsumeIntegralInRange(0, 6);
  for (unsigned i = 0; i < count; ++i) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        list.port(in.ConsumeBool() ? card.ioBase : in.ConsumeIntegral<uint16_t>(),
                  in.ConsumeBool() ? 0x40 : in.ConsumeIntegral<uint16_t>());
        break;
      case 1: {
        uint32_t line = in.ConsumeBool() ? card.irq : in.ConsumeIntegralInRange<uint32_t>(0, 40);
        list.interrupt(line, line);
        break;
      }
      case 2:
        list.memory(in.ConsumeBool() ? card.memoryBase : in.ConsumeIntegral<uint32_t>(),
                    in.ConsumeBool() ? 0x1000 : in.ConsumeIntegral<uint32_t>());
        break;
      default: {
        CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof(d));
        if (!bytes.empty()) std::memcpy(&d, bytes.data(), bytes.size());
        list.descriptor(d);
        break;
      }
    }
  }
  return list;
}

void runInput(FuzzedDataProvider& in) {
  orvanwl::test::CardOptions card;
  constexpr std::array<uint32_t, 3> kBusTypes{1, 5, 8};
  card.busType = kBusTypes[in.ConsumeIntegralInRange<size_t>(0, 2)];
  if (in.ConsumeBool()) card.ioBase = 0x100 + 0x40 * in.ConsumeIntegralInRange(0, 12);
  if (in.ConsumeBool()) card.irq = in.ConsumeIntegralInRange(3, 15);
  if (in.ConsumeBool()) card.pciDevice = in.ConsumeIntegralInRange(0, 31);
  card.insert = in.ConsumeIntegralInRange(0, 15) != 0;
  orvanwl::test::Testbed bed(fz::bedOptions(card));

  orvanwl::AdapterSetup setup = bed.setup();
  setup.hangCheckInterval = 0;
  unsigned changes = in.ConsumeIntegralInRange(0, 8);
  for (unsigned i = 0; i < changes; ++i) {
    std::string key = in.ConsumeIntegralInRange(0, 9) == 0
                          ? in.ConsumeRandomLengthString(40)
                          : kKeys[in.ConsumeIntegralInRange<size_t>(0, kKeys.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        setup.config.erase(key);
        break;
      case 1:
        setup.config.setString(key, in.ConsumeRandomLengthString(300));
        break;
      default:
        setup.config.setInteger(key, pickValue(in));
        break;
    }
  }
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      setup.resources.reset();
      break;
    case 1:
      setup.resources = randomResources(in, card);
      break;
    default:
      break;  // the card's own
  }
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    setup.media.clear();
    unsigned media = in.ConsumeIntegralInRange(0, 4);
    for (unsigned i = 0; i < media; ++i)
      setup.media.push_back(NDIS_MEDIUM(in.ConsumeIntegralInRange(0, 4)));
  }
  setup.faults.openConfiguration = maybeFault(in);
  setup.faults.mapIoSpace = maybeFault(in);
  setup.faults.registerIoPortRange = maybeFault(in);
  setup.faults.registerInterrupt = maybeFault(in);
  Host& host = bed.host();
  if (in.ConsumeIntegralInRange(0, 3) == 0) host.memory().failNth(in.ConsumeIntegralInRange(1, 12));

  orvanwl::AddAdapterResult added = bed.initialize(std::move(setup));
  host.memory().clearFaults();
  fz::checkHost(host);
  if (!added.ok()) {
    const orvanwl::AdapterRecord& record = host.adapter(added.id);
    if (!record.problems.empty()) fz::fail("failed initialize left: " + record.problems.front());
    fz::noteReached("refused");
    return;
  }
  fz::noteReached("running");
  AdapterId id = added.id;
  bed.run(2'000);
  host.query(id, OID_WLA_GET_CONFIGURATION, 256);
  std::vector<uint8_t> frame(60, 0);
  frame[0] = 0xFF;
  uint64_t pended = host.send(id, orvanwl::PacketSpec::single(frame)).status == NDIS_STATUS_PENDING;
  bed.firmware().injectReceive({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x02, 0, 0, 0, 0, 0x0A},
                               std::vector<uint8_t>(80, 0x11));
  bed.run(20'000);
  fz::checkHost(host);
  fz::haltAndCheck(bed, id, pended);
}

}  // namespace

void orvanwl::fuzz::runTarget(FuzzedDataProvider& in) { runInput(in); }
