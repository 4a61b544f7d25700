// The simulated computer that loads the driver and plays NDIS.
//
// How the host works
// ------------------
// A test builds the hardware, then the host over it, loads the driver and
// adds adapters:
//
//   World world;                       // the clock and its scheduler
//   Bus bus(world);                    // ports, PCI, memory, interrupt lines
//   Card card(world, bus);             // some device on the bus
//   card.insertDirect(0x300, 10);
//   Host host(world, bus, 1);          // one processor
//   host.loadDriver(DriverEntry);      // NdisInitializeWrapper, NdisMRegisterMiniport
//   AdapterSetup setup;
//   setup.config.setInteger("BusType", 8);
//   setup.resources = ResourceList().port(0x300, 0x40).interrupt(10, 10);
//   AddAdapterResult added = host.addAdapter(std::move(setup));   // the initialize handler
//   host.run(500'000);                 // world time passes; interrupts, hang checks
//   host.query(added.id, OID_GEN_XMIT_OK, 4);
//   host.send(added.id, PacketSpec::single(frame));
//   EXPECT_TRUE(host.halt(added.id).empty());   // the halt handler, then the checks
//
// The host owns none of the hardware. It calls the driver only through the
// handlers the driver registered, one at a time (a serialized miniport), and
// the driver reaches the host through the NDIS/HAL/kernel calls of ndis.h
// (platform/src), which find it through the current-host pointer
// (current_host.h). Every handler call, interrupt delivery and run makes
// this host current.
//
// Time passes only through the world: every port access costs the bus's port
// cost (1 us), KeStallExecutionProcessor(n) costs n us, and run() lets the
// world jump from event to event. Events (firmware work, air deliveries, the
// hang check) therefore also run in the middle of a handler.
//
// The computer is a process of the simulation (sim/core/process.h): all of
// its driver code runs on a stack of its own. When a handler charges time and
// something is due before that time comes, the process suspends and the world
// runs what is due meanwhile, other computers included, each at its own time;
// no other computer's code ever runs on this one's stack, so one computer's
// port time never stretches another's. A computer with nothing to do sleeps
// until its interrupt line is asserted, its hang check falls due or work is
// posted to it.
//
// Calling the host. From test code (outside every process and event) the
// calls below that run driver handlers (loadDriver, addAdapter, halt, query,
// set, send, callReset, callCheckForHang) hand their work to the process
// and let the world run until it is done, so they return with the result as
// before. From a world event or another computer's code, work is handed over
// with post() instead: it runs on this computer's process once no handler
// runs, and the calls above made from inside it run at once.
//
// Interrupts. NdisMRegisterInterrupt connects the adapter's interrupt service
// routine to the bus interrupt line numbered by its vector. A line's request
// is delivered (interrupt_controller.h has the rule for when) at these points
// only, and only while the executing processor has interrupts enabled and is
// not already in a service routine:
//  - after a port access (a port-access boundary), also inside a handler;
//  - when KeRestoreInterrupts enables interrupts again;
//  - when no handler runs: right after a world event, and right after a
//    handler returns.
// A window transfer that disables interrupts therefore holds a request off
// until it restores them; a stall does not take interrupts (the next port
// access does). When the service routine asks for the deferred handler,
// HandleInterrupt runs once no handler runs (right after the current one
// returns, or at once when idle), followed by EnableInterrupt. An interrupt
// registered without the service routine requested gets DisableInterrupt and
// the deferred handler instead.
//
// Hang check: every 2 s of world time per adapter (AdapterSetup::
// hangCheckInterval), the first 2 s after its initialize handler succeeded.
// When it falls due while a handler runs, it runs once that handler returns.
// A true answer calls the reset handler; after a successful reset that sets
// the addressing-reset flag, the host sets again, through the set handler,
// the packet filter, the multicast list and the lookahead that were last set
// successfully (in that order). callReset() does the same. Because the hang
// check is a periodic world event, the world is never empty of events while
// an adapter runs: drive time with run()/runUntil().
//
// Checks. The host records and throws a HostViolation (host_violation.h)
// from the platform call where the driver breaks a rule: a nested handler
// call (the service routine, and transfer data from inside a receive
// indication, excepted); a handler that returns with interrupts disabled; a
// send completion of a packet the driver does not own, or a second one; a
// free of unknown memory or with a wrong length; a port access, from a
// handler, outside the port ranges the executing adapter registered (also
// after it deregistered them); a device-memory access outside its mappings;
// a deregistration of something not registered; a handle that is not one the
// host gave; a pending status from a handler that cannot pend here
// (initialize, query, set, reset, transfer data: the completion calls are not
// part of this platform). Port accesses made by test code outside any
// handler are not checked.
//
// After a failed initialize and at halt the host looks for what the adapter
// did not give back: port ranges, the interrupt, mappings, open
// configuration handles, memory allocated by its handlers, packets never
// completed. Each is a line of the list halt() returns (and
// AdapterRecord::problems); the host then releases the registrations itself
// so that nothing calls into a gone adapter.
//
// Misuse by the caller (adding an adapter before a driver registered, a
// request to an adapter that is not running, a handler the driver did not
// register) throws std::logic_error rather than a HostViolation.
//
// Processors: the count answers NdisSystemProcessorCount only; all driver
// code, the service routine included, runs on one executing processor.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ndis.h"
#include "platform/host/config_store.h"
#include "platform/host/current_host.h"
#include "platform/host/debug_log.h"
#include "platform/host/error_log.h"
#include "platform/host/ethernet_filter.h"
#include "platform/host/host_violation.h"
#include "platform/host/interrupt_controller.h"
#include "platform/host/memory_tracker.h"
#include "platform/host/packet_factory.h"
#include "platform/host/processor.h"
#include "platform/host/protocol.h"
#include "platform/host/resource_list.h"
#include "platform/host/send_ledger.h"
#include "sim/core/bus.h"
#include "sim/core/process.h"
#include "sim/core/world.h"

namespace orvanwl {

using DriverEntryFunction = NTSTATUS (*)(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

constexpr Micros kHangCheckInterval = 2'000'000;

// OIDs the host itself uses.
namespace host_oid {
constexpr NDIS_OID kCurrentPacketFilter = 0x0001010E;
constexpr NDIS_OID kCurrentLookahead = 0x0001010F;
constexpr NDIS_OID kCurrentAddress = 0x01010102;
constexpr NDIS_OID kMulticastList = 0x01010103;
}  // namespace host_oid

// Calls a test makes fail, with the status given.
struct CallFaults {
  std::optional<NDIS_STATUS> openConfiguration;
  std::optional<NDIS_STATUS> mapIoSpace;
  std::optional<NDIS_STATUS> registerIoPortRange;
  std::optional<NDIS_STATUS> registerInterrupt;
};

struct AdapterSetup {
  std::string name = "adapter";
  ConfigStore config;
  // What NdisMQueryAdapterResources answers; none: the query fails.
  std::optional<ResourceList> resources;
  // The medium array given to the initialize handler.
  std::vector<NDIS_MEDIUM> media{NdisMedium802_3};
  CallFaults faults;
  Micros hangCheckInterval = kHangCheckInterval;  // 0: no hang check
};

enum class AdapterState { Initializing, Running, Failed, Halted };

struct PortRangeRecord {
  UINT base;
  UINT count;
  bool released = false;
};

struct InterruptRecord {
  UINT vector;
  UINT level;
  bool shared;
  NDIS_INTERRUPT_MODE mode;
  bool isrRequested;
  bool released = false;
};

struct MappingRecord {
  uint64_t physical;
  UINT length;
  const void* virtualAddress;
  bool released = false;
};

struct AttributesRecord {
  NDIS_HANDLE context;
  bool busMaster;
  NDIS_INTERFACE_TYPE busType;
};

// What the host knows of one adapter: its life, and everything it registered
// (in order; `released` tells whether the driver gave it back).
struct AdapterRecord {
  AdapterId id = 0;
  std::string name;
  AdapterState state = AdapterState::Initializing;
  NDIS_HANDLE handle = nullptr;  // the MiniportAdapterHandle
  NDIS_STATUS initializeStatus = NDIS_STATUS_FAILURE;
  std::optional<UINT> selectedMedium;
  std::optional<AttributesRecord> attributes;  // the last NdisMSetAttributes
  std::vector<PortRangeRecord> portRanges;
  std::vector<InterruptRecord> interrupts;
  std::vector<MappingRecord> mappings;
  std::vector<ConfigRead> configReads;
  unsigned configurationsOpened = 0;
  unsigned resourceQueries = 0;
  MacAddress currentAddress{};  // as the driver answered after initialize
  uint64_t isrCalls = 0;
  uint64_t deferredCalls = 0;  // HandleInterrupt
  uint64_t hangChecks = 0;
  uint64_t resets = 0;
  Micros lastResetTime = 0;           // when the latest reset began (its handler was called)
  std::vector<std::string> problems;  // found after a failed initialize or at halt
};

struct AddAdapterResult {
  AdapterId id;
  NDIS_STATUS status;
  bool ok() const { return status == NDIS_STATUS_SUCCESS; }
};

// Initial values of a request's counters and of the caller buffer.
struct RequestOptions {
  ULONG bytesDone = 0;  // BytesWritten (query) or BytesRead (set) before the call
  ULONG bytesNeeded = 0;
  uint8_t fill = 0;  // query buffer contents before the call
};

struct RequestResult {
  NDIS_STATUS status;
  ULONG bytesDone;  // BytesWritten (query) or BytesRead (set)
  ULONG bytesNeeded;
  std::vector<uint8_t> buffer;  // the caller buffer after the call
};

struct ResetResult {
  NDIS_STATUS status;
  bool addressingReset;
};

struct SendResult {
  PacketId packet;
  NDIS_STATUS status;
};

struct TransferRecord {
  UINT offset;
  UINT count;
  NDIS_STATUS status;
  UINT bytesTransferred;
  std::vector<uint8_t> bytes;  // the packet's buffers afterwards
};

// Every receive indication the driver made, filtered or not.
struct IndicationRecord {
  AdapterId adapter;
  Micros time;
  std::vector<uint8_t> header;
  std::vector<uint8_t> lookahead;
  UINT packetSize;
  bool accepted;     // the Ethernet filter let it through
  size_t protocols;  // bound protocols it reached
  std::vector<TransferRecord> transfers;
};

struct HostAdapter;  // host_adapter.h: the host's side of an adapter

class Host : public PortObserver {
 public:
  Host(World& world, Bus& bus, unsigned processors = 1);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  World& world() { return world_; }
  Bus& bus() { return bus_; }

  // ---- the driver ---------------------------------------------------------------
  // Calls `entry` (a DriverEntry) and returns what it returned.
  NTSTATUS loadDriver(DriverEntryFunction entry);
  // Keeps the driver's global data (`size` bytes at `data`) per host, so
  // that several hosts in one process can each load the one driver: call it
  // before loadDriver on every host that shares the driver.
  void keepDriverDataPerHost(void* data, size_t size) { driverData_.keep(data, size); }
  DriverData& driverData() { return driverData_; }
  // The next NdisMRegisterMiniport fails with `status`.
  void failMiniportRegistration(NDIS_STATUS status) { registrationFault_ = status; }
  bool driverRegistered() const { return registered_; }
  const NDIS_MINIPORT_CHARACTERISTICS& characteristics() const { return characteristics_; }
  // Statuses NdisMRegisterMiniport answered, in order.
  const std::vector<NDIS_STATUS>& registrations() const { return registrations_; }

  // ---- adapters -------------------------------------------------------------------
  // Runs the initialize handler; on success queries the current address and
  // starts the hang check.
  AddAdapterResult addAdapter(AdapterSetup setup);
  // An adapter whose record a test built itself: no initialize handler runs;
  // the handlers get `miniportContext`. Its handle (miniportHandle()) works
  // in every NDIS call. No hang check.
  AdapterId addBareAdapter(AdapterSetup setup, NDIS_HANDLE miniportContext);
  const AdapterRecord& adapter(AdapterId id) const;
  size_t adapterCount() const { return adapters_.size(); }
  NDIS_HANDLE miniportContext(AdapterId id) const;
  NDIS_HANDLE miniportHandle(AdapterId id) const;
  // Runs the halt handler and returns what the adapter did not give back
  // (empty when all is well).
  std::vector<std::string> halt(AdapterId id);

  // ---- requests ---------------------------------------------------------------------
  // The query handler with a caller buffer of exactly `length` bytes.
  RequestResult query(AdapterId id, NDIS_OID oid, ULONG length, RequestOptions options = {});
  // The set handler with a caller buffer holding exactly `bytes`.
  RequestResult set(AdapterId id, NDIS_OID oid, std::vector<uint8_t> bytes,
                    RequestOptions options = {});
  // The query handler for a watcher that looks at the driver between
  // handlers (from the handler observer, say). On this computer's process,
  // while no handler runs and the adapter runs, it calls the handler at once
  // and nothing after it; anywhere else it calls nothing and answers none.
  // query() would go on to the interrupts, deferred handler and hang check
  // that are due, which from the observer would run them ahead of what the
  // returning call still has to do.
  std::optional<RequestResult> queryBetweenHandlers(AdapterId id, NDIS_OID oid, ULONG length);
  bool callCheckForHang(AdapterId id);
  ResetResult callReset(AdapterId id);

  // ---- sends -------------------------------------------------------------------------
  SendResult send(AdapterId id, const PacketSpec& packet);
  // The newest completions (see setRecordLimit); completionCount() counts all.
  const std::deque<SendCompletion>& completions() const { return ledger_.completions(); }
  uint64_t completionCount() const { return ledger_.completionCount(); }
  uint64_t completionCount(AdapterId id) const { return ledger_.completionCount(id); }
  std::vector<SendCompletion> completions(AdapterId id) const;
  // Packets the driver pended and has not completed, oldest first.
  std::vector<PacketId> outstandingPackets(AdapterId id) const { return ledger_.outstanding(id); }
  std::optional<SendLedger::State> packetState(PacketId packet) const {
    return ledger_.state(packet);
  }

  // ---- receive ----------------------------------------------------------------------
  void bindProtocol(AdapterId id, Protocol& protocol);
  void unbindProtocol(AdapterId id, Protocol& protocol);
  // The newest indications (see setRecordLimit); indicationCount() counts all.
  const std::deque<IndicationRecord>& indications() const { return indications_; }
  uint64_t indicationCount() const { return indicationCount_; }
  size_t receiveCompletes(AdapterId id) const;
  // The filter receive indications go through (packet filter, multicast
  // list, station address as last set).
  const EthernetFilter& filter(AdapterId id) const;

  // ---- interrupts ----------------------------------------------------------------------
  // Another device's service routine on `line` (shared): it runs in the
  // line's chain at interrupt level and should clear its source.
  InterruptController::ConnectionId addSharedInterrupt(uint32_t line,
                                                       std::function<void()> routine);
  const Processor& processor() const { return processor_; }
  // True while a driver handler (or the service routine) runs.
  bool inHandler() const { return !frames_.empty(); }

  // ---- the computer's process ------------------------------------------------------------
  // Runs `work` on this computer's process once no handler runs (after the
  // interrupt work, deferred handler and hang check that are due), in the
  // order posted. What `work` throws is thrown from the world's event loop.
  void post(std::function<void()> work);
  // True while the process has nothing to do (no handler runs, nothing posted).
  bool idle() const { return idle_ && jobs_.empty(); }
  // Called each time the outermost handler call (or service routine) returns,
  // on the process: lets a watcher look at what the driver changed.
  void setHandlerObserver(std::function<void()> observer) {
    handlerObserver_ = std::move(observer);
  }

  // ---- time -----------------------------------------------------------------------------
  // From test code only: runs the world to `t`, then until this computer
  // has finished the handler it is in.
  void run(Micros us);
  void runUntil(Micros t);

  // PortObserver: a port-access boundary of this computer's bus. Inside a
  // handler with no interrupt request to take, nothing happens there.
  void portBoundary() override {
    if (Process::current() == processBase_ && quiet()) return;
    onPortBoundary();
  }

  // ---- logs, memory, checks ----------------------------------------------------------------
  const ErrorLog& errorLog() const { return errorLog_; }
  ErrorLog& errorLog() { return errorLog_; }
  const DebugLog& debugLog() const { return debugLog_; }
  DebugLog& debugLog() { return debugLog_; }
  void echoDebug(std::ostream* out) { debugLog_.echoTo(out); }
  // Allocation tracking and fault injection (failNth, failNext, failEvery,
  // failWithProbability).
  MemoryTracker& memory() { return memory_; }
  const MemoryTracker& memory() const { return memory_; }
  const std::vector<Violation>& violations() const { return violations_; }
  // How many of the newest completions and indications are kept (1024 and
  // 256 by default; the counts count them all), so that a run of any length
  // keeps bounded memory. A test that looks further back raises it.
  void setRecordLimit(size_t limit);

 private:
  friend class PlatformCalls;
  friend class ReceiveIndication;  // its transfer data is the host's call
  class HandlerCall;
  class ComputerProcess;
  class InterruptFrame;
  enum class FrameKind { DriverEntry, Handler, Interrupt, TransferData };
  struct Frame {
    FrameKind kind;
    std::optional<AdapterId> adapter;
    const char* name;
  };

  [[noreturn]] void violation(std::string what);
  NTSTATUS callDriverEntry(DriverEntryFunction entry);
  bool checkForHangNow(AdapterId id);
  SendResult sendNow(AdapterId id, const PacketSpec& packet);
  AddAdapterResult initializeAdapter(AdapterSetup setup);
  std::vector<std::string> haltAdapter(AdapterId id);
  HostAdapter& adapterAt(AdapterId id);
  const HostAdapter& adapterAt(AdapterId id) const;
  HostAdapter& running(AdapterId id, const char* call);
  HostAdapter* adapterOfHandle(NDIS_HANDLE handle);
  HostAdapter* adapterOfContext(NDIS_HANDLE wrapperContext);
  HostAdapter* adapterOfFilter(PETH_FILTER filter);
  std::optional<AdapterId> executingAdapter() const {
    if (frames_.empty()) return std::nullopt;
    return frames_.back().adapter;
  }
  HostAdapter& newAdapter(AdapterSetup setup);

  // Delivery points (see the comment at the top).
  void onPortBoundary();
  void runIdleWork();
  // The process's life: idle work and posted jobs, then sleep until woken.
  void processMain();
  void wakeIfIdle();
  bool workWaiting() const;
  void outermostReturned();
  // Runs `work` on the process (see "Calling the host"); `call` names it in
  // errors. From the process itself it simply runs (no std::function made).
  template <typename Work>
  void onProcess(const char* call, Work&& work) {
    if (processRunning()) {
      work();
      return;
    }
    handToProcess(call, std::function<void()>(std::ref(work)));
  }
  bool processRunning() const;
  void handToProcess(const char* call, const std::function<void()>& work);
  void serviceInterrupt(AdapterId id);
  void runDeferred(HostAdapter& a);
  void runHangCheck(HostAdapter& a);
  void scheduleHangCheck(HostAdapter& a, Micros when);

  RequestResult callQuery(HostAdapter& a, NDIS_OID oid, ULONG length, RequestOptions options);
  RequestResult callSet(HostAdapter& a, NDIS_OID oid, std::vector<uint8_t> bytes,
                        RequestOptions options);
  ResetResult callResetHandler(HostAdapter& a);
  void restoreAddressing(HostAdapter& a);
  // The kept record of indication number `n`, if it is still kept.
  IndicationRecord* indicationNumber(uint64_t n);
  TransferResult transferData(AdapterId id, uint64_t indication, NDIS_HANDLE receiveContext,
                              UINT offset, UINT count, const std::vector<UINT>& buffers);
  // Lists (and with `release`, takes back) what the adapter still holds.
  std::vector<std::string> leftovers(HostAdapter& a, bool release);

  World& world_;
  Bus& bus_;
  unsigned processors_;
  DriverData driverData_;
  Processor processor_;
  InterruptController interrupts_;
  ErrorLog errorLog_;
  DebugLog debugLog_;
  MemoryTracker memory_;
  SendLedger ledger_;
  std::vector<Violation> violations_;
  std::deque<IndicationRecord> indications_;
  uint64_t indicationCount_ = 0;  // indications_.front() is number indicationCount_ - size()
  size_t indicationLimit_ = 256;
  int indicating_ = 0;  // indications in progress (their records stay)
  // Records trimmed off are kept (a few) for the next indications, with
  // their buffers' room.
  static constexpr size_t kSpareIndications = 8;
  std::vector<IndicationRecord> spareIndications_;
  void trimIndications() {
    while (indications_.size() > indicationLimit_) {
      if (spareIndications_.size() < kSpareIndications)
        spareIndications_.push_back(std::move(indications_.front()));
      indications_.pop_front();
    }
  }

  int wrapperToken_ = 0;  // its address is the NdisWrapperHandle
  bool wrapperInitialized_ = false;
  bool registered_ = false;
  std::optional<NDIS_STATUS> registrationFault_;
  std::vector<NDIS_STATUS> registrations_;
  NDIS_MINIPORT_CHARACTERISTICS characteristics_{};

  std::vector<std::unique_ptr<HostAdapter>> adapters_;
  std::vector<Frame> frames_;
  // Whose port ranges the running code may use, kept with the frames: with
  // no frame (test code) any port; in a frame without an adapter none.
  bool anyPort_ = true;
  const HostAdapter* portUser_ = nullptr;
  // The port path's common case, found once per frame (and again when a
  // range is registered or given back): [portFastBase_, + portFastCount_)
  // is allowed outright; every port anywhere else goes through the whole
  // check. With no frame every port number is; in an adapter's frame its
  // first range is; in a frame without an adapter none is.
  uintptr_t portFastBase_ = 0;
  uint64_t portFastCount_ = uint64_t(1) << 32;
  void pushFrame(const Frame& frame) {
    frames_.push_back(frame);
    framesChanged();
  }
  void popFrame() {
    frames_.pop_back();
    framesChanged();
  }
  void framesChanged();
  // Inside a handler with no interrupt request to take, a boundary on the
  // process does nothing; the bus is told each time that may change (a frame
  // pushed or popped, a line asserted, the lines found quiet again).
  bool quiet() const { return !frames_.empty() && !interrupts_.mayBePending(); }
  void quietChanged() { bus_.setQuietIn(quiet() ? processBase_ : nullptr); }
  bool idleRunning_ = false;

  std::unique_ptr<ComputerProcess> process_;
  Process* processBase_ = nullptr;  // process_, as the engine knows it
  std::deque<std::function<void()>> jobs_;
  bool idle_ = true;  // the process sleeps (or has not started)
  bool stopping_ = false;
  std::function<void()> handlerObserver_;
};

}  // namespace orvanwl
