/*
 * Carries out the kernel calls a driver makes, against the state of one simulated host. A call
 * finds its adapter from the handle, context, filter or object it was given, checks the arguments,
 * then changes the adapter's live state and, for most resources, a separate record that outlives
 * the release. Misuse goes to Host::violation, which does not return, so the code after a check
 * relies on it having passed. Failures a driver has to cope with come back as a status, some of
 * them injected through the adapter's setup. Port and register accesses are checked against what
 * the adapter has registered or mapped before they reach the bus.
 */
#include "platform/host/platform_calls.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstring>

#include "platform/host/current_host.h"
#include "platform/host/hex_text.h"
#include "platform/host/host_adapter.h"
#include "sim/core/reentry.h"

namespace orvanwl {

namespace {

// The driver gets the address of an ordinary heap block, not of the device. Only readRegister and
// writeRegister turn that address into a device access, so a plain pointer read finds this fill
// instead of a register value.
constexpr uint8_t kUnmappedWindowFill = 0xEE;  // what a direct dereference of a mapping reads

// Handlers a 3.0 miniport must register.
bool hasRequiredHandlers(const NDIS_MINIPORT_CHARACTERISTICS& c) {
  // A handler that is not tested here may be null without the registration being refused.
  return c.HaltHandler && c.InitializeHandler && c.QueryInformationHandler && c.ResetHandler &&
         c.SendHandler && c.SetInformationHandler && c.TransferDataHandler;
}

}  // namespace

// Turns a handle into its adapter for the calls that cannot go on without one. The reference is
// valid because violation does not return on a null lookup; `call` only names the caller in the
// message.
HostAdapter& PlatformCalls::adapterOf(NDIS_HANDLE handle, const char* call) {
  HostAdapter* a = host_.adapterOfHandle(handle);
  if (a == nullptr) host_.violation(std::string(call) + " with a handle that is not an adapter's");
  return *a;
}

// ---- driver registration and attributes ---------------------------------------------------------

void PlatformCalls::initializeWrapper(PNDIS_HANDLE wrapper) {
  host_.wrapperInitialized_ = true;
  if (wrapper != nullptr) *wrapper = &host_.wrapperToken_;
}

// Picks the status by the first test that fails, so the order decides what the driver sees:
// wrapper, injected fault, table present, version, then length and handlers. A table with a wrong
// version and a wrong length gets NDIS_STATUS_BAD_VERSION.
NDIS_STATUS PlatformCalls::registerMiniport(NDIS_HANDLE wrapper,
                                            const NDIS_MINIPORT_CHARACTERISTICS* table,
                                            UINT length) {
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  // The wrapper handle must be the very address initializeWrapper gave out, so a registration
  // before that call fails too.
  if (!host_.wrapperInitialized_ || wrapper != &host_.wrapperToken_) {
    status = NDIS_STATUS_FAILURE;
  } else if (host_.registrationFault_) {
    status = *host_.registrationFault_;
    // The fault is used up by one registration; the next attempt is judged on its table.
    host_.registrationFault_.reset();
  } else if (table == nullptr || length < 2) {
    status = NDIS_STATUS_BAD_CHARACTERISTICS;
  } else if (table->MajorNdisVersion != 3 || table->MinorNdisVersion != 0) {
    status = NDIS_STATUS_BAD_VERSION;
  } else if (length != NDIS30_MINIPORT_CHARACTERISTICS_LENGTH || !hasRequiredHandlers(*table)) {
    status = NDIS_STATUS_BAD_CHARACTERISTICS;
  }
  // Refused attempts are recorded too, so this list has one entry for each call.
  host_.registrations_.push_back(status);
  if (status == NDIS_STATUS_SUCCESS) {
    // The table is copied, so the driver may discard its own afterwards. The length was checked
    // above, before this reads a whole structure.
    std::memcpy(&host_.characteristics_, table, sizeof host_.characteristics_);
    host_.registered_ = true;
  }
  return status;
}

CCHAR PlatformCalls::systemProcessorCount() { return static_cast<CCHAR>(host_.processors_); }

void PlatformCalls::setAttributes(NDIS_HANDLE handle, NDIS_HANDLE context, BOOLEAN busMaster,
                                  NDIS_INTERFACE_TYPE type) {
  // A repeated call replaces both the context and the recorded attributes.
  HostAdapter& a = adapterOf(handle, "NdisMSetAttributes");
  a.context = context;
  a.record.attributes = AttributesRecord{context, busMaster != FALSE, type};
}

// ---- memory and logs ----------------------------------------------------------------------

NDIS_STATUS PlatformCalls::allocateMemory(PVOID* address, UINT length, UINT flags) {
  if (address == nullptr) host_.violation("NdisAllocateMemory without an address to fill");
  void* memory =
      host_.memory_.allocate(length, flags, host_.executingAdapter(), host_.world_.now());
  *address = memory;
  // The address has been written in either case: after a failure the driver finds null there.
  return memory != nullptr ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

void PlatformCalls::freeMemory(PVOID address, UINT length, UINT flags) {
  // Length and flags go along with the address so that the memory tracker can hold them against
  // the allocation; the text it returns on an error becomes the violation.
  if (auto error = host_.memory_.free(address, length, flags)) host_.violation(*error);
}

void PlatformCalls::writeErrorLogEntry(NDIS_HANDLE handle, NDIS_ERROR_CODE code,
                                       std::vector<ULONG> values) {
  // An unknown handle is no violation here. The entry is then logged without an adapter id but
  // with the handle as given.
  HostAdapter* a = host_.adapterOfHandle(handle);
  std::optional<AdapterId> id;
  if (a != nullptr) id = a->record.id;
  host_.errorLog_.add(ErrorLogEntry{id, handle, code, std::move(values), host_.world_.now()});
}

void PlatformCalls::debugPrint(std::string text) {
  host_.debugLog_.add(std::move(text), host_.world_.now());
}

// ---- configuration and resources --------------------------------------------------------------

NDIS_STATUS PlatformCalls::openConfiguration(PNDIS_HANDLE configuration,
                                             NDIS_HANDLE wrapperContext) {
  HostAdapter* a = host_.adapterOfContext(wrapperContext);
  if (a == nullptr)
    host_.violation("NdisOpenConfiguration with a context that is not an adapter's");
  // The adapter was looked up by its wrapper context, and the call is only legal while that
  // adapter's initialize handler runs.
  if (!a->inInitialize) host_.violation("NdisOpenConfiguration outside the initialize handler");
  if (configuration == nullptr) host_.violation("NdisOpenConfiguration without a handle to fill");
  // This fault is not cleared by use, unlike the registration fault: each open of this adapter
  // fails with it while it is set. The handle is not written and the open is not counted.
  if (a->setup.faults.openConfiguration) return *a->setup.faults.openConfiguration;
  auto open = std::make_unique<OpenConfiguration>(a->setup.config);
  *configuration = open.get();
  // The object's own address is the key and the handle, so a later call finds it without a cast.
  // Passing open.get() beside std::move(open) is fine: the move itself happens inside emplace,
  // after both arguments have been evaluated.
  a->openConfigurations.emplace(open.get(), std::move(open));
  ++a->record.configurationsOpened;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS PlatformCalls::readConfiguration(PNDIS_CONFIGURATION_PARAMETER* parameter,
                                             NDIS_HANDLE configuration, const NDIS_STRING* keyword,
                                             NDIS_PARAMETER_TYPE type) {
  // The handle says nothing about its adapter, so the open configurations of all adapters are
  // searched. One that was closed is in none of the maps and ends in the violation below.
  for (auto& a : host_.adapters_) {
    auto it = a->openConfigurations.find(configuration);
    if (it == a->openConfigurations.end()) continue;
    if (keyword == nullptr || parameter == nullptr)
      host_.violation("NdisReadConfiguration without a keyword or a parameter pointer");
    ConfigRead read{};
    NDIS_STATUS status = it->second->read(*keyword, type, parameter, &read);
    // The read is recorded whatever its status, so lookups that failed show up as well.
    a->record.configReads.push_back(read);
    return status;
  }
  host_.violation("NdisReadConfiguration with a configuration handle that is not open");
}

void PlatformCalls::closeConfiguration(NDIS_HANDLE configuration) {
  // Erasing the entry destroys the configuration object, and the count tells whether this adapter
  // held it. A second close of the same handle therefore finds nothing and is a violation.
  for (auto& a : host_.adapters_)
    if (a->openConfigurations.erase(configuration) != 0) return;
  host_.violation("NdisCloseConfiguration of a configuration handle that is not open");
}

NDIS_STATUS PlatformCalls::queryAdapterResources(NDIS_HANDLE wrapperContext,
                                                 PNDIS_RESOURCE_LIST list, PUINT size) {
  HostAdapter* a = host_.adapterOfContext(wrapperContext);
  if (a == nullptr)
    host_.violation("NdisMQueryAdapterResources with a context that is not an adapter's");
  if (!a->inInitialize)
    host_.violation("NdisMQueryAdapterResources outside the initialize handler");
  if (size == nullptr) host_.violation("NdisMQueryAdapterResources without a buffer size");
  // Counted before the outcome is known, so size probes and failures are included.
  ++a->record.resourceQueries;
  if (!a->setup.resources) return NDIS_STATUS_FAILURE;
  std::vector<uint8_t> bytes = a->setup.resources->bytes();
  // Supports the usual two calls. With a list of 60 bytes, a first call with *size 0 returns
  // NDIS_STATUS_RESOURCES and sets *size to 60; the second, with a buffer of 60, gets the bytes.
  if (*size < bytes.size()) {
    *size = static_cast<UINT>(bytes.size());
    return NDIS_STATUS_RESOURCES;
  }
  // Tested only once the size is enough, so that a probe with a null list and a small size is
  // allowed.
  if (list == nullptr) host_.violation("NdisMQueryAdapterResources without a buffer");
  std::memcpy(list, bytes.data(), bytes.size());
  *size = static_cast<UINT>(bytes.size());
  return NDIS_STATUS_SUCCESS;
}

// ---- port ranges, device memory, interrupts
// ------------------------------------------------------

NDIS_STATUS PlatformCalls::registerIoPortRange(PVOID* portOffset, NDIS_HANDLE handle, UINT initial,
                                               UINT count) {
  HostAdapter& a = adapterOf(handle, "NdisMRegisterIoPortRange");
  if (portOffset == nullptr) host_.violation("NdisMRegisterIoPortRange without an offset to fill");
  if (a.setup.faults.registerIoPortRange) return *a.setup.faults.registerIoPortRange;
  // Computed in 64 bits, because a range may end exactly at 0x100000000, which would wrap to 0 in
  // 32 bits and defeat the tests below.
  uint64_t end = uint64_t(initial) + count;
  if (count == 0 || end > 0x100000000ull) return NDIS_STATUS_FAILURE;
  // Ranges are half-open and must not overlap those of any adapter, this one included. With 0x300
  // to 0x31F taken, a request at 0x31F fails (0x31F < 0x320 and 0x300 < 0x320), while one at 0x320
  // succeeds.
  for (const auto& other : host_.adapters_)
    for (const auto& p : other->ports)
      if (initial < uint64_t(p.base) + p.count && p.base < end) return NDIS_STATUS_FAILURE;
  a.record.portRanges.push_back(PortRangeRecord{initial, count, false});
  // `ports` holds the live ranges and `portRanges` the history. The stored index ties the two
  // together, so that the release can mark the right record.
  a.ports.push_back(HostAdapter::Ports{initial, count, a.record.portRanges.size() - 1});
  host_.framesChanged();  // the port path's common case may be this range
  // The mapped base is the port number itself.
  *portOffset = reinterpret_cast<PVOID>(static_cast<uintptr_t>(initial));
  return NDIS_STATUS_SUCCESS;
}

void PlatformCalls::deregisterIoPortRange(NDIS_HANDLE handle, UINT initial, UINT count,
                                          PVOID portOffset) {
  HostAdapter& a = adapterOf(handle, "NdisMDeregisterIoPortRange");
  // Base and count must both match one registration; a part of a range cannot be given back.
  auto it = std::find_if(a.ports.begin(), a.ports.end(), [&](const HostAdapter::Ports& p) {
    return p.base == initial && p.count == count;
  });
  if (it == a.ports.end()) {
    host_.violation("NdisMDeregisterIoPortRange of " + hex(initial) + " (" + std::to_string(count) +
                    " ports), which is not registered");
  }
  if (portOffset != reinterpret_cast<PVOID>(static_cast<uintptr_t>(initial)))
    host_.violation("NdisMDeregisterIoPortRange of " + hex(initial) + " with another mapped base");
  // The record is marked through the iterator before the erase makes the iterator invalid.
  a.record.portRanges[it->record].released = true;
  a.ports.erase(it);
  host_.framesChanged();  // the range may have been the port path's common case
}

NDIS_STATUS PlatformCalls::mapIoSpace(PVOID* address, NDIS_HANDLE handle, uint64_t physical,
                                      UINT length) {
  HostAdapter& a = adapterOf(handle, "NdisMMapIoSpace");
  if (address == nullptr) host_.violation("NdisMMapIoSpace without an address to fill");
  if (a.setup.faults.mapIoSpace) return *a.setup.faults.mapIoSpace;
  if (length == 0) return NDIS_STATUS_FAILURE;
  // The block is as long as the mapping, so that each device address has its own byte address in
  // the window.
  HostAdapter::Mapping m{std::unique_ptr<uint8_t[]>(new uint8_t[length]), physical, length, 0};
  std::memset(m.window.get(), kUnmappedWindowFill, length);
  a.record.mappings.push_back(MappingRecord{physical, length, m.window.get(), false});
  // The index is taken after the push, so it names the record just added.
  m.record = a.record.mappings.size() - 1;
  *address = m.window.get();
  // Moving the mapping moves only the owning pointer. The heap block stays where it is, and the
  // address already given to the driver remains valid.
  a.mappings.push_back(std::move(m));
  return NDIS_STATUS_SUCCESS;
}

void PlatformCalls::unmapIoSpace(NDIS_HANDLE handle, PVOID address, UINT length) {
  HostAdapter& a = adapterOf(handle, "NdisMUnmapIoSpace");
  // Only the start of a window matches; an address inside it counts as not mapped.
  auto it = std::find_if(a.mappings.begin(), a.mappings.end(),
                         [&](const HostAdapter::Mapping& m) { return m.window.get() == address; });
  if (it == a.mappings.end()) host_.violation("NdisMUnmapIoSpace of an address that is not mapped");
  if (it->length != length) {
    host_.violation("NdisMUnmapIoSpace of " + std::to_string(length) + " bytes of a mapping of " +
                    std::to_string(it->length));
  }
  a.record.mappings[it->record].released = true;
  // Erasing frees the window. The history keeps its address as information only: the memory behind
  // it is gone.
  a.mappings.erase(it);
}

NDIS_STATUS PlatformCalls::registerInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt, NDIS_HANDLE handle,
                                             UINT vector, UINT level, BOOLEAN requestIsr,
                                             BOOLEAN shared, NDIS_INTERRUPT_MODE mode) {
  HostAdapter& a = adapterOf(handle, "NdisMRegisterInterrupt");
  if (interrupt == nullptr) host_.violation("NdisMRegisterInterrupt without an interrupt object");
  if (a.setup.faults.registerInterrupt) return *a.setup.faults.registerInterrupt;
  // Tested before connecting, so that a refused second registration leaves the first connection
  // alone.
  if (a.interrupt) return NDIS_STATUS_FAILURE;  // one interrupt per adapter
  AdapterId id = a.record.id;
  Host& host = host_;
  // The callback captures the host and the adapter's id, not the adapter itself, and lets the host
  // find the adapter when the interrupt is serviced.
  auto connection = host_.interrupts_.connect(vector, shared != FALSE,
                                              [&host, id] { host.serviceInterrupt(id); });
  // A refused connection returns before the driver's interrupt object or the records have been
  // touched.
  if (!connection) return NDIS_STATUS_FAILURE;
  interrupt->InterruptObject = &a.interrupt;
  interrupt->MiniportHandle = handle;
  interrupt->Vector = vector;
  interrupt->Level = level;
  interrupt->SharedInterrupt = shared;
  interrupt->IsrRequested = requestIsr;
  a.record.interrupts.push_back(
      InterruptRecord{vector, level, shared != FALSE, mode, requestIsr != FALSE, false});
  // Setting this marks the interrupt as registered. It keeps the connection, needed to disconnect,
  // and the index of the history record.
  a.interrupt = HostAdapter::Interrupt{interrupt, *connection, requestIsr != FALSE,
                                       a.record.interrupts.size() - 1};
  return NDIS_STATUS_SUCCESS;
}

void PlatformCalls::deregisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt) {
  for (auto& a : host_.adapters_) {
    // The driver passes only its interrupt object, so the adapter is found by comparing that
    // pointer with each registered one.
    if (!a->interrupt || a->interrupt->object != interrupt) continue;
    // Disconnecting comes first because the connection is stored in the object that reset()
    // destroys.
    host_.interrupts_.disconnect(a->interrupt->connection);
    a->record.interrupts[a->interrupt->record].released = true;
    a->interrupt.reset();
    // A deferred call still waiting is dropped along with its interrupt.
    a->deferredPending = false;
    return;
  }
  host_.violation("NdisMDeregisterInterrupt of an interrupt that is not registered");
}

// ---- packets -------------------------------------------------------------------------------

void PlatformCalls::sendComplete(NDIS_HANDLE handle, PNDIS_PACKET packet, NDIS_STATUS status) {
  if (host_.processor_.inInterrupt())
    host_.violation("NdisMSendComplete from the interrupt service routine");
  HostAdapter* a = host_.adapterOfHandle(handle);
  std::optional<AdapterId> id;
  if (a != nullptr) id = a->record.id;
  // The ledger decides whether this packet may be completed by this adapter; the text it returns
  // otherwise becomes the violation.
  if (auto error = host_.ledger_.complete(packet, id, status, host_.world_.now()))
    host_.violation(*error);
  // The protocols learn of a completion by the packet id in its record, so without records they
  // are not called either.
  if (host_.ledger_.completions().empty()) return;  // no completion records kept
  // Copied out before any protocol runs: a protocol's handler may lead to further completions, and
  // then back() would be another packet's.
  PacketId completed = host_.ledger_.completions().back().packet;
  // A copy, so that a protocol may bind or unbind during the loop without disturbing it.
  std::vector<Protocol*> protocols = a->protocols;
  for (Protocol* protocol : protocols) protocol->sendComplete(a->record.id, completed, status);
}

void PlatformCalls::indicateReceive(PETH_FILTER filter, NDIS_HANDLE receiveContext,
                                    const void* address, const void* header, UINT headerSize,
                                    const void* lookahead, UINT lookaheadSize, UINT packetSize) {
  HostAdapter* a = host_.adapterOfFilter(filter);
  if (a == nullptr)
    host_.violation("EthFilterDprIndicateReceive with a filter that is not an adapter's");
  if (host_.processor_.inInterrupt())
    host_.violation("EthFilterDprIndicateReceive from the interrupt service routine");
  // A null header or lookahead is accepted when its size is 0; the destination address is always
  // needed.
  if (address == nullptr || (header == nullptr && headerSize != 0) ||
      (lookahead == nullptr && lookaheadSize != 0))
    host_.violation("EthFilterDprIndicateReceive with a null buffer");
  MacAddress destination;
  std::memcpy(destination.data(), address, destination.size());
  const auto* h = static_cast<const uint8_t*>(header);
  const auto* l = static_cast<const uint8_t*>(lookahead);
  IndicationRecord kept;
  // Reusing a retired record lets its vectors keep their capacity, which saves allocations on each
  // frame. Each field must then be set again below, or the previous frame's values would show
  // through.
  if (!host_.spareIndications_.empty()) {
    kept = std::move(host_.spareIndications_.back());
    host_.spareIndications_.pop_back();
  }
  kept.adapter = a->record.id;
  kept.time = host_.world_.now();
  kept.header.assign(h, h + headerSize);
  kept.lookahead.assign(l, l + lookaheadSize);
  // The size the driver states for the packet, which may be more than the lookahead it passes.
  kept.packetSize = packetSize;
  kept.accepted = a->filter.accepts(destination);
  kept.protocols = 0;
  kept.transfers.clear();
  host_.indications_.push_back(std::move(kept));
  // A running number identifies the record from now on, since its position can change when older
  // records are trimmed.
  uint64_t number = host_.indicationCount_++;
  // The record stays while the protocols look at it (records beyond the
  // bound go once no indication is in progress on this computer).
  const IndicationRecord& record = host_.indications_.back();
  // Trims on every way out, including the early return for a refused frame and an exception.
  // Indications can nest when a protocol's handler causes another one; only the outermost brings
  // the counter to 0, so no record is removed while an outer call still refers to it.
  struct Trim {
    Host& host;
    ~Trim() {
      if (--host.indicating_ == 0) host.trimIndications();
    }
  } trim{host_};
  ++host_.indicating_;
  // A frame the filter refuses stays on record with `accepted` false and 0 protocols, and no
  // protocol sees it.
  if (!record.accepted) return;

  Reentry inIndication(a->inIndication);
  AdapterId id = a->record.id;
  ReceiveIndication::Transfer transfer{&host_, id, number, receiveContext};
  // A protocol may bind or unbind others: the indication goes to those bound now.
  boost::container::small_vector<Protocol*, 4> protocols(a->protocols.begin(), a->protocols.end());
  for (Protocol* protocol : protocols) {
    ReceiveIndication indication(id, record.time, record.header, record.lookahead, packetSize,
                                 transfer);
    protocol->receive(indication);
    // Looked up again by number, with a null check, rather than through `record`, which is const.
    // The count rises only after a protocol's handler has returned.
    if (IndicationRecord* kept = host_.indicationNumber(number)) ++kept->protocols;
  }
}

void PlatformCalls::indicateReceiveComplete(PETH_FILTER filter) {
  HostAdapter* a = host_.adapterOfFilter(filter);
  if (a == nullptr)
    host_.violation("EthFilterDprIndicateReceiveComplete with a filter that is not an adapter's");
  // Counted even when no protocol is bound.
  ++a->receiveCompletes;
  boost::container::small_vector<Protocol*, 4> protocols(a->protocols.begin(), a->protocols.end());
  for (Protocol* protocol : protocols) protocol->receiveComplete(a->record.id);
}

// ---- ports and device registers
// ------------------------------------------------------------------

uint32_t PlatformCalls::checkedPortSlowly(uintptr_t port, const char* call) {
  // Every port access of the driver outside the common case (checkedPort)
  // comes here; the reasons for a refusal apart.
  if (port <= 0xFFFFFFFFu) {
    // The narrowing loses nothing, as the value was just found to fit in 32 bits.
    auto p = static_cast<uint32_t>(port);
    if (host_.anyPort_) return p;  // test code, not the driver
    // Without a port user no range can match, and the access is refused.
    if (const HostAdapter* user = host_.portUser_) {
      for (const auto& r : user->ports)
        if (p - r.base < r.count) return p;  // unsigned: below base wraps around
    }
  }
  refusePort(port, call);
}

// Chooses the message for an access already found illegal, from the most basic reason to the most
// specific. It ends in a violation on every path.
void PlatformCalls::refusePort(uintptr_t port, const char* call) {
  if (port > 0xFFFFFFFFu) host_.violation(std::string(call) + " of " + hex(port) + ", not a port");
  auto p = static_cast<uint32_t>(port);
  auto id = host_.executingAdapter();
  if (!id) {
    host_.violation(std::string(call) + " of port " + hex(p) + " from " +
                    host_.frames_.back().name);
  }
  // An adapter's id is also its index in the host's list.
  HostAdapter& a = *host_.adapters_[*id];
  std::string who = "adapter " + std::to_string(*id);
  // The history keeps ranges after their release, which is what allows a late access to be told
  // apart from one to a port never registered.
  for (const auto& r : a.record.portRanges)
    if (p >= r.base && p - r.base < r.count)
      host_.violation(std::string(call) + " of port " + hex(p) + " after " + who +
                      " deregistered its range");
  host_.violation(std::string(call) + " of port " + hex(p) + " outside the port ranges " + who +
                  " registered");
}

void PlatformCalls::readPortBuffer(uintptr_t port, PUCHAR buffer, ULONG count) {
  // One check covers the whole transfer, since all `count` bytes go through the same port.
  uint32_t p = checkedPort(port, "READ_PORT_BUFFER_UCHAR");
  if (buffer == nullptr && count != 0) host_.violation("READ_PORT_BUFFER_UCHAR into a null buffer");
  host_.bus_.inString(p, buffer, count);
}

void PlatformCalls::writePortBuffer(uintptr_t port, const UCHAR* buffer, ULONG count) {
  // As in readPortBuffer, the port is checked before the buffer, so a call wrong in both is
  // reported for its port.
  uint32_t p = checkedPort(port, "WRITE_PORT_BUFFER_UCHAR");
  if (buffer == nullptr && count != 0)
    host_.violation("WRITE_PORT_BUFFER_UCHAR from a null buffer");
  host_.bus_.outString(p, buffer, count);
}

// Translates a window address into the device's physical address. For a mapping of physical
// 0xD0000, the window's base + 0x10 gives 0xD0010; the last valid offset is length - 1.
uint64_t PlatformCalls::physicalOf(const void* address, const char* call) {
  auto at = reinterpret_cast<uintptr_t>(address);
  auto id = host_.executingAdapter();
  for (const auto& a : host_.adapters_) {
    // While driver code runs, only the executing adapter's mappings count, and none do if no
    // adapter is executing. With no frame on the stack, the mappings of all adapters are searched.
    if (!host_.frames_.empty() && (!id || a->record.id != *id)) continue;
    for (const auto& m : a->mappings) {
      auto base = reinterpret_cast<uintptr_t>(m.window.get());
      if (at >= base && at - base < m.length) return m.physical + (at - base);
    }
  }
  host_.violation(std::string(call) + " of an address outside the adapter's mappings");
}

UCHAR PlatformCalls::readRegister(const void* address) {
  // The translation comes first, so a bad address never reaches the bus.
  return host_.bus_.memRead(physicalOf(address, "READ_REGISTER_UCHAR"));
}

void PlatformCalls::writeRegister(void* address, UCHAR value) {
  host_.bus_.memWrite(physicalOf(address, "WRITE_REGISTER_UCHAR"), value);
}

// ---- time, the interrupt flag, bus data
// ------------------------------------------------------------

void PlatformCalls::stall(ULONG microseconds) { host_.world_.charge(microseconds); }

// Returns the state before the call, which the driver hands back to restoreInterrupts; this makes
// the pairs nest.
BOOLEAN PlatformCalls::disableInterrupts() { return host_.processor_.disable() ? TRUE : FALSE; }

void PlatformCalls::restoreInterrupts(BOOLEAN enable) {
  // Read before the flag changes, because only a change from off to on may take a request. In
  // nested pairs the inner restore passes FALSE and leaves the flag off; the outer one passes TRUE
  // and takes what was held off meanwhile.
  bool was = host_.processor_.interruptsEnabled();
  host_.processor_.setEnabled(enable != FALSE);
  // Enabling again is a point where a held-off request is taken.
  if (!was && enable) host_.onPortBoundary();
}

ULONG PlatformCalls::getBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer,
                                ULONG length) {
  // A result of 0 means no bytes were transferred; only PCI configuration space is modelled.
  if (type != PCIConfiguration) return 0;
  if (buffer == nullptr && length != 0) host_.violation("HalGetBusData into a null buffer");
  // The call has no offset argument, so access starts at offset 0 of the slot's configuration
  // space.
  return host_.bus_.pciRead(bus, slot, 0, static_cast<uint8_t*>(buffer), length);
}

ULONG PlatformCalls::setBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer,
                                ULONG length) {
  if (type != PCIConfiguration) return 0;
  if (buffer == nullptr && length != 0) host_.violation("HalSetBusData from a null buffer");
  // Writing also starts at offset 0: to change a later field, the driver must pass all the bytes
  // before it too.
  return host_.bus_.pciWrite(bus, slot, 0, static_cast<const uint8_t*>(buffer), length);
}

}  // namespace orvanwl
