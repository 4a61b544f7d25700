// The host: construction, the driver, adapters and their end.
#include "platform/host/host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/host/computer_process.h"
#include "platform/host/current_host.h"
#include "platform/host/handler_call.h"
#include "platform/host/hex_text.h"
#include "platform/host/host_adapter.h"

namespace orvanwl {

namespace {

// The registry path the driver is loaded with.
const char16_t kRegistryPath[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\orvanwl";

}  // namespace

Host::Host(World& world, Bus& bus, unsigned processors)
    : world_(world),
      bus_(bus),
      processors_(processors),
      interrupts_(bus,
                  [this] {
                    quietChanged();
                    wakeIfIdle();
                  }),
      process_(std::make_unique<ComputerProcess>([this] { processMain(); })) {
  processBase_ = process_.get();
  bus_.setObserver(this);
}

Host::~Host() {
  // Detached first, so the bus does not report to a host that is being torn down.
  bus_.setObserver(nullptr);
  for (auto& a : adapters_) {
    world_.cancel(a->hangEvent);
    if (a->interrupt) interrupts_.disconnect(a->interrupt->connection);
  }
  // A sleeping process ends its loop; one in the middle of a handler is
  // unwound.
  stopping_ = true;
  world_.forget(*process_);
  // Resuming lets processMain() see stopping_ and return normally. That needs a process parked in
  // its idle suspend, no driver frame open and a caller outside any process; in other cases the
  // reset below abandons the stack where it stands.
  if (process_->started() && !process_->finished() && idle_ && Process::current() == nullptr &&
      frames_.empty())
    process_->resume();
  process_.reset();
}

void Host::framesChanged() {
  anyPort_ = frames_.empty();
  portUser_ =
      !anyPort_ && frames_.back().adapter ? adapters_[*frames_.back().adapter].get() : nullptr;
  portFastBase_ = 0;
  portFastCount_ = anyPort_ ? uint64_t(1) << 32 : 0;
  if (portUser_ != nullptr && !portUser_->ports.empty()) {
    portFastBase_ = portUser_->ports.front().base;
    portFastCount_ = portUser_->ports.front().count;
  }
  quietChanged();
}

// ---- the computer's process ---------------------------------------------------------

void Host::processMain() {
  // Each pass does the idle work, then at most one job, then starts over, so deferred handlers and
  // hang checks get a turn between two jobs. The process suspends only when a pass finds nothing
  // left to do.
  while (!stopping_) {
    // An error is captured and handed to the event loop instead of leaving this function, which
    // would end the computer's loop.
    if (auto error = Process::capture([this] { runIdleWork(); })) process_->raise(error);
    if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      if (auto error = Process::capture(job)) process_->raise(error);
      continue;
    }
    // Work that turned up during the idle work must be seen here: wakeIfIdle() does nothing while
    // idle_ is false, so suspending now would leave it waiting.
    if (workWaiting()) continue;
    world_.park();  // nothing may wake the computer before its own time
    idle_ = true;
    process_->suspend();
    idle_ = false;
  }
}

bool Host::workWaiting() const {
  if (!jobs_.empty()) return true;
  // A pending interrupt counts only when the processor can take it; otherwise processMain() would
  // spin on it without ever suspending.
  if (processor_.canTakeInterrupt() && interrupts_.pending()) return true;
  return std::any_of(adapters_.begin(), adapters_.end(),
                     [](const auto& a) { return a->deferredPending || a->hangDue; });
}

void Host::wakeIfIdle() {
  // A process that is not idle needs no wake, because its loop checks workWaiting() before it
  // suspends.
  if (idle_ && !stopping_ && !process_->running()) world_.wake(*process_);
}

// Returns at once; the work runs later on the computer's own stack, in the order posted. What it
// throws goes to the event loop, not to the caller.
void Host::post(std::function<void()> work) {
  jobs_.push_back(std::move(work));
  wakeIfIdle();
}

void Host::outermostReturned() {
  if (handlerObserver_) handlerObserver_();
}

bool Host::processRunning() const { return process_->running(); }

// Queues the work as a job, steps the world until the job is done, then rethrows its error on the
// caller's stack. The caller drives the event loop itself, which is why calls from inside an event
// or a process are refused.
void Host::handToProcess(const char* call, const std::function<void()>& work) {
  if (Process::current() != nullptr || world_.inEvent())
    throw std::logic_error(std::string("Host::") + call +
                           " from a world event or another computer's code: post() it to the "
                           "computer instead");
  // The call's state outlives the call: a job the caller gave up on must
  // not touch the caller's frame when it comes up later.
  struct Call {
    bool done = false;
    bool abandoned = false;
    Micros ended = 0;
    std::exception_ptr error;
  };
  auto state = std::make_shared<Call>();
  // The shared state is held by value but the work by reference, so the work may be touched only
  // while the caller is still waiting.
  jobs_.push_back([this, state, &work] {
    if (state->abandoned) return;
    state->error = Process::capture(work);
    state->ended = world_.now();
    state->done = true;
  });
  wakeIfIdle();
  struct GiveUp {  // also when the world's loop throws
    Call& call;
    // Runs on each way out. If the job is still queued, it later sees the flag and returns before
    // using the caller's work.
    ~GiveUp() { call.abandoned = !call.done; }
  } giveUp{*state};
  while (!state->done) {
    if (!world_.step())
      throw std::logic_error(std::string("Host::") + call + ": the world ran out of events");
  }
  // The caller sees the world at the time the work ended (the computer's
  // clock may have been ahead of the event loop).
  if (world_.eventTime() < state->ended) world_.runUntil(state->ended);
  // Last, so that a failed call also leaves the world at the time its work ended.
  if (state->error) std::rethrow_exception(state->error);
}

void Host::violation(std::string what) {
  // Recorded before the throw, so the violation stays listed even if driver or test code catches
  // the exception.
  violations_.push_back(Violation{world_.now(), what});
  throw HostViolation(what);
}

// ---- the driver -------------------------------------------------------------------

NTSTATUS Host::loadDriver(DriverEntryFunction entry) {
  if (entry == nullptr) throw std::invalid_argument("loadDriver without an entry point");
  NTSTATUS status = 0;
  onProcess("loadDriver", [&] { status = callDriverEntry(entry); });
  return status;
}

// Runs the entry point inside its own frame and does the idle work only after the inner block has
// closed that frame. The path's Length leaves out the terminator, while MaximumLength counts it.
NTSTATUS Host::callDriverEntry(DriverEntryFunction entry) {
  // The loader's objects: the driver only passes them back to NDIS.
  UNICODE_STRING path{static_cast<USHORT>(sizeof kRegistryPath - sizeof(WCHAR)),
                      static_cast<USHORT>(sizeof kRegistryPath), const_cast<PWSTR>(kRegistryPath)};
  NTSTATUS status;
  {
    HandlerCall call(*this, FrameKind::DriverEntry, std::nullopt, "DriverEntry");
    status = entry(reinterpret_cast<PDRIVER_OBJECT>(&wrapperToken_), &path);
    // Called explicitly because its interrupt check can throw. If the entry point itself throws,
    // the destructor just pops the frame and no check is made.
    call.returned();
  }
  runIdleWork();
  return status;
}

// ---- adapters ---------------------------------------------------------------------------

HostAdapter& Host::newAdapter(AdapterSetup setup) {
  auto a = std::make_unique<HostAdapter>();
  // The id is the index the adapter is about to take in adapters_, which adapterAt() relies on.
  AdapterId id = adapters_.size();
  a->record.id = id;
  // Copied before the setup is moved from below.
  a->record.name = setup.name;
  // The handles given to the driver are addresses inside this object. It is allocated on its own
  // so that they survive growth of adapters_, and the adapterOf... lookups compare against them.
  a->record.handle = &a->block;
  a->setup = std::move(setup);
  a->block.Signature = &a->block;
  a->block.EthDB = &a->filterObject;
  a->block.PlatformAdapter = a.get();
  a->filterObject = ETH_FILTER{this, id};
  adapters_.push_back(std::move(a));
  return *adapters_.back();
}

AddAdapterResult Host::addAdapter(AdapterSetup setup) {
  AddAdapterResult result{};
  onProcess("addAdapter", [&] { result = initializeAdapter(std::move(setup)); });
  return result;
}

// Creates the adapter, calls the driver's initialize handler and acts on its status. Success makes
// the adapter run, learns its station address and starts the hang check; failure reports and
// releases what the handler left behind. A failed adapter keeps its slot, so the ids of later ones
// do not shift.
AddAdapterResult Host::initializeAdapter(AdapterSetup setup) {
  CurrentHost::Scope scope(*this);
  if (!registered_ || characteristics_.InitializeHandler == nullptr)
    throw std::logic_error("addAdapter before a driver registered");
  HostAdapter& a = newAdapter(std::move(setup));
  AdapterId id = a.record.id;

  // The medium array, exactly as long as the setup says.
  size_t mediaCount = a.setup.media.size();
  std::unique_ptr<NDIS_MEDIUM[]> media(new NDIS_MEDIUM[mediaCount]);
  std::copy(a.setup.media.begin(), a.setup.media.end(), media.get());
  // Out of range on purpose: a handler that succeeds without choosing a medium is caught by the
  // index check below.
  UINT selected = 0xFFFFFFFFu;
  NDIS_STATUS openError = NDIS_STATUS_SUCCESS;

  NDIS_STATUS status;
  a.inInitialize = true;
  {
    HandlerCall call(*this, FrameKind::Handler, id, "InitializeHandler");
    status = characteristics_.InitializeHandler(&openError, &selected, media.get(),
                                                static_cast<UINT>(mediaCount), &a.block,
                                                &a.configContext);
    // Cleared before returned(), which can throw a violation.
    a.inInitialize = false;
    call.returned();
  }
  // Stored before the checks, so the record holds the handler's status even when one of them
  // throws.
  a.record.initializeStatus = status;
  if (status == NDIS_STATUS_PENDING)
    violation("the initialize handler returned NDIS_STATUS_PENDING");

  if (status == NDIS_STATUS_SUCCESS) {
    // The index must lie within the array offered: with one medium, only 0 passes.
    if (selected >= mediaCount) {
      violation("the initialize handler succeeded with medium index " + std::to_string(selected) +
                " of " + std::to_string(mediaCount));
    }
    a.record.selectedMedium = selected;
    a.record.state = AdapterState::Running;
    // The filter needs the station address to match directed frames. If the query fails, the
    // adapter still runs and the filter's address is not touched here.
    RequestResult address = callQuery(a, host_oid::kCurrentAddress, 6, {});
    if (address.status == NDIS_STATUS_SUCCESS) {
      std::copy_n(address.buffer.begin(), 6, a.record.currentAddress.begin());
      a.filter.setStationAddress(a.record.currentAddress);
    }
    // An interval of 0 means no hang check is scheduled.
    if (a.setup.hangCheckInterval != 0)
      scheduleHangCheck(a, world_.now() + a.setup.hangCheckInterval);
  } else {
    a.record.state = AdapterState::Failed;
    a.record.problems = leftovers(a, true);
  }
  runIdleWork();
  return AddAdapterResult{id, status};
}

// Makes a running adapter without calling the initialize handler, using the context the caller
// supplies. No medium is selected, no station address is queried and no hang check is scheduled.
AdapterId Host::addBareAdapter(AdapterSetup setup, NDIS_HANDLE miniportContext) {
  HostAdapter& a = newAdapter(std::move(setup));
  a.context = miniportContext;
  a.record.state = AdapterState::Running;
  a.record.initializeStatus = NDIS_STATUS_SUCCESS;
  return a.record.id;
}

HostAdapter& Host::adapterAt(AdapterId id) {
  if (id >= adapters_.size()) throw std::out_of_range("no adapter " + std::to_string(id));
  return *adapters_[id];
}

const HostAdapter& Host::adapterAt(AdapterId id) const {
  if (id >= adapters_.size()) throw std::out_of_range("no adapter " + std::to_string(id));
  return *adapters_[id];
}

// Gate for operations that need a live adapter: an unknown id throws out_of_range, a known one
// that is not running throws logic_error naming the call.
HostAdapter& Host::running(AdapterId id, const char* call) {
  HostAdapter& a = adapterAt(id);
  if (!a.running())
    throw std::logic_error(std::string(call) + " on adapter " + std::to_string(id) +
                           ", which is not running");
  return a;
}

const AdapterRecord& Host::adapter(AdapterId id) const { return adapterAt(id).record; }

NDIS_HANDLE Host::miniportContext(AdapterId id) const { return adapterAt(id).context; }

NDIS_HANDLE Host::miniportHandle(AdapterId id) const {
  return const_cast<NDIS_MINIPORT_BLOCK*>(&adapterAt(id).block);
}

// Compares addresses and never dereferences the handle, so a null or foreign one simply gives
// null.
HostAdapter* Host::adapterOfHandle(NDIS_HANDLE handle) {
  for (auto& a : adapters_)
    if (handle == &a->block) return a.get();
  return nullptr;
}

// The wrapper context is the address of configContext, which initializeAdapter() passed to the
// handler.
HostAdapter* Host::adapterOfContext(NDIS_HANDLE wrapperContext) {
  for (auto& a : adapters_)
    if (wrapperContext == &a->configContext) return a.get();
  return nullptr;
}

// Matches the filterObject address that newAdapter() stored in the block's EthDB.
HostAdapter* Host::adapterOfFilter(PETH_FILTER filter) {
  for (auto& a : adapters_)
    if (filter == &a->filterObject) return a.get();
  return nullptr;
}

std::vector<std::string> Host::halt(AdapterId id) {
  std::vector<std::string> problems;
  onProcess("halt", [&] { problems = haltAdapter(id); });
  return problems;
}

// Stops the adapter's scheduled work, calls the halt handler, then lists whatever the driver did
// not give back. The list is both returned and kept in the record.
std::vector<std::string> Host::haltAdapter(AdapterId id) {
  CurrentHost::Scope scope(*this);
  HostAdapter& a = running(id, "halt");
  // From here on neither the deferred handler nor the hang check runs; the
  // service routine does, as long as the interrupt stays registered.
  a.record.state = AdapterState::Halted;
  // Cancelling stops a future check; clearing hangDue below drops one that has come due but not
  // run.
  world_.cancel(a.hangEvent);
  a.hangDue = false;
  a.deferredPending = false;
  {
    HandlerCall call(*this, FrameKind::Handler, id, "HaltHandler");
    characteristics_.HaltHandler(a.context);
    call.returned();
  }
  // Cleared again because the service routine can still run during the halt handler and may have
  // asked for the deferred handler.
  a.deferredPending = false;
  a.record.problems = leftovers(a, true);
  runIdleWork();
  return a.record.problems;
}

std::vector<std::string> Host::leftovers(HostAdapter& a, bool release) {
  std::vector<std::string> out;
  std::string who = "adapter " + std::to_string(a.record.id) + ": ";
  for (const auto& p : a.ports)
    out.push_back(who + "port range " + hex(p.base) + " (" + std::to_string(p.count) +
                  " ports) not deregistered");
  if (a.interrupt)
    out.push_back(who + "interrupt " +
                  std::to_string(a.record.interrupts[a.interrupt->record].vector) +
                  " not deregistered");
  for (const auto& m : a.mappings)
    out.push_back(who + "mapping of " + std::to_string(m.length) + " bytes at physical " +
                  hex(m.physical) + " not unmapped");
  if (!a.openConfigurations.empty())
    out.push_back(who + std::to_string(a.openConfigurations.size()) +
                  " configuration handle(s) not closed");
  for (const Allocation& m : memory_.liveOwnedBy(a.record.id))
    out.push_back(who + "memory not freed: " + std::to_string(m.length) + " bytes allocated at " +
                  std::to_string(m.time) + " us");
  for (PacketId p : ledger_.outstanding(a.record.id))
    out.push_back(who + "packet " + std::to_string(p) + " never completed");
  if (release) {
    a.ports.clear();
    framesChanged();  // the port path's common case may have been one of them
    if (a.interrupt) {
      interrupts_.disconnect(a.interrupt->connection);
      a.interrupt.reset();
    }
    a.mappings.clear();
    a.openConfigurations.clear();
    a.deferredPending = false;
  }
  return out;
}

// ---- receive, interrupts, logs -------------------------------------------------------------

void Host::bindProtocol(AdapterId id, Protocol& protocol) {
  // Kept as a plain pointer, so the protocol must stay alive while bound. Binding it twice lists
  // it twice.
  adapterAt(id).protocols.push_back(&protocol);
}

void Host::unbindProtocol(AdapterId id, Protocol& protocol) {
  // Removes each entry for this protocol, so one call undoes repeated binds; an unbound protocol
  // is ignored.
  std::erase(adapterAt(id).protocols, &protocol);
}

size_t Host::receiveCompletes(AdapterId id) const { return adapterAt(id).receiveCompletes; }

const EthernetFilter& Host::filter(AdapterId id) const { return adapterAt(id).filter; }

std::vector<SendCompletion> Host::completions(AdapterId id) const {
  std::vector<SendCompletion> out;
  // Copies the matches in ledger order, so later sends do not change the result.
  for (const auto& c : ledger_.completions())
    if (c.adapter == id) out.push_back(c);
  return out;
}

// Connects a routine that belongs to no adapter, for a device sharing the line. The wrapper gives
// it an interrupt frame, so it runs at interrupt level with interrupts disabled, and the previous
// state returns when it ends, even by an exception.
InterruptController::ConnectionId Host::addSharedInterrupt(uint32_t line,
                                                           std::function<void()> routine) {
  auto id = interrupts_.connect(line, true, [this, routine = std::move(routine)] {
    InterruptFrame frame(*this, std::nullopt, "shared interrupt routine");
    routine();
  });
  // No id means the controller refused the connection.
  if (!id) throw std::logic_error("line " + std::to_string(line) + " is not shareable");
  return *id;
}

}  // namespace orvanwl
