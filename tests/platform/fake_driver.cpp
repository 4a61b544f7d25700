/*
 * Logs each handler call by name, then runs the function a test supplied or a plain default.
 * `FakeDriverEntry` registers the handler table; `Initialize` then makes an adapter record and
 * gives its address to NDIS as the context, which the other handlers cast back. They all share the
 * record behind `FakeDriver::get()`. Version, length and registration choices must therefore be
 * set there before loading or adding an adapter, while handler functions can be swapped between
 * calls.
 */
#include "tests/platform/fake_driver.h"

#include <cstring>

namespace orvanwl::testing {

namespace {

FakeDriver& D() { return FakeDriver::get(); }
// The cast is unchecked: the context must be the address `Initialize` passed to
// `NdisMSetAttributes`.
FakeAdapter& A(NDIS_HANDLE context) { return *static_cast<FakeAdapter*>(context); }

NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count,
                       NDIS_HANDLE handle, NDIS_HANDLE configuration) {
  D().calls.push_back("Initialize");
  UINT i = 0;
  while (i < count && media[i] != NdisMedium802_3) ++i;
  // `i` equals `count` when no medium matched, and also for an empty list. Returning here comes
  // before any adapter record is made.
  if (i == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected = i;
  // Held by pointer so that a record's address, which serves as the context, stays valid when the
  // vector grows for another adapter.
  D().adapters.push_back(std::make_unique<FakeAdapter>());
  FakeAdapter& a = *D().adapters.back();
  a.handle = handle;
  a.configuration = configuration;
  // Set before the interrupt is registered, because the handlers that serve an interrupt need the
  // context.
  NdisMSetAttributes(handle, &a, FALSE, NdisInterfaceIsa);
  if (D().registerPorts) {
    NDIS_STATUS s = NdisMRegisterIoPortRange(&a.portOffset, handle, D().portBase, D().portCount);
    if (s != NDIS_STATUS_SUCCESS) return s;
  }
  if (D().registerInterrupt) {
    NDIS_STATUS s = NdisMRegisterInterrupt(&a.interrupt, handle, D().irq, D().irq, TRUE, TRUE,
                                           NdisInterruptLatched);
    if (s != NDIS_STATUS_SUCCESS) return s;
  }
  // Runs last, so a test's function finds the handle, configuration and registered resources in
  // place, and its status becomes the result.
  return D().initialize ? D().initialize(a) : NDIS_STATUS_SUCCESS;
}

VOID Halt(NDIS_HANDLE context) {
  D().calls.push_back("Halt");
  // A test's halt replaces the default release, so it has to call `ReleaseDefaults` itself if the
  // resources should be given back.
  if (D().halt) {
    D().halt(A(context));
  } else {
    ReleaseDefaults(A(context));
  }
}

BOOLEAN CheckForHang(NDIS_HANDLE context) {
  D().calls.push_back("CheckForHang");
  return D().checkForHang ? D().checkForHang(A(context)) : FALSE;
}

VOID Isr(PBOOLEAN recognized, PBOOLEAN queue, NDIS_HANDLE context) {
  D().calls.push_back("Isr");
  *recognized = FALSE;
  *queue = FALSE;
  // Both answers are already FALSE here, so a test's function sets only those it wants TRUE.
  // Without one, the interrupt is reported as not recognized.
  if (D().isr) D().isr(A(context), recognized, queue);
}

VOID HandleInterrupt(NDIS_HANDLE context) {
  D().calls.push_back("HandleInterrupt");
  if (D().handleInterrupt) D().handleInterrupt(A(context));
}

VOID EnableInterrupt(NDIS_HANDLE context) {
  D().calls.push_back("EnableInterrupt");
  if (D().enableInterrupt) D().enableInterrupt(A(context));
}

VOID DisableInterrupt(NDIS_HANDLE context) {
  D().calls.push_back("DisableInterrupt");
  if (D().disableInterrupt) D().disableInterrupt(A(context));
}

NDIS_STATUS Query(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written,
                  PULONG needed) {
  D().calls.push_back("Query");
  // A test's query takes over completely, the address default included.
  if (D().query) return D().query(A(context), oid, buffer, length, written, needed);
  if (oid == 0x01010102 && length >= 6) {  // the current address
    std::memcpy(buffer, A(context).address, 6);
    *written = 6;
    return NDIS_STATUS_SUCCESS;
  }
  return NDIS_STATUS_INVALID_OID;
}

NDIS_STATUS Set(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read,
                PULONG needed) {
  D().calls.push_back("Set");
  // The default accepts any OID and reports the whole buffer as read.
  if (D().set) return D().set(A(context), oid, buffer, length, read, needed);
  *read = length;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Reset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
  D().calls.push_back("Reset");
  *addressingReset = TRUE;
  // The test's function gets the same pointer after it was set to TRUE, so it can still change the
  // answer.
  return D().reset ? D().reset(A(context), addressingReset) : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Send(NDIS_HANDLE context, PNDIS_PACKET packet, UINT flags) {
  D().calls.push_back("Send");
  // Success means the packet is finished on return, so the default owes no later completion call.
  return D().send ? D().send(A(context), packet, flags) : NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TransferData(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE context,
                         NDIS_HANDLE receiveContext, UINT offset, UINT count) {
  D().calls.push_back("TransferData");
  return D().transferData
             ? D().transferData(A(context), packet, transferred, receiveContext, offset, count)
             : NDIS_STATUS_FAILURE;
}

}  // namespace

FakeDriver& FakeDriver::get() {
  // Built on first use and kept for the life of the process. Assigning a fresh `FakeDriver` resets
  // its contents in place, so references to it stay valid.
  static FakeDriver driver;  // the fake driver's driver-wide record
  return driver;
}

void ReleaseDefaults(FakeAdapter& a) {
  // Reads the same flags and port range as `Initialize`. They must not change between the two
  // calls, or the release won't match what was registered.
  if (D().registerInterrupt) NdisMDeregisterInterrupt(&a.interrupt);
  if (D().registerPorts)
    NdisMDeregisterIoPortRange(a.handle, D().portBase, D().portCount, a.portOffset);
}

NTSTATUS FakeDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  NDIS_HANDLE wrapper = nullptr;
  NdisInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
  NDIS_MINIPORT_CHARACTERISTICS c;
  // Handlers not assigned below stay null.
  std::memset(&c, 0, sizeof c);
  c.MajorNdisVersion = D().major;
  c.MinorNdisVersion = D().minor;
  c.CheckForHangHandler = CheckForHang;
  c.DisableInterruptHandler = DisableInterrupt;
  c.EnableInterruptHandler = EnableInterrupt;
  c.HaltHandler = Halt;
  c.HandleInterruptHandler = HandleInterrupt;
  c.InitializeHandler = Initialize;
  c.ISRHandler = Isr;
  c.QueryInformationHandler = Query;
  c.ResetHandler = Reset;
  c.SendHandler = Send;
  c.SetInformationHandler = Set;
  c.TransferDataHandler = TransferData;
  // The length comes from the shared record, as the version does, so a test can offer values other
  // than the defaults.
  NDIS_STATUS s = NdisMRegisterMiniport(wrapper, &c, D().characteristicsLength);
  // The loader expects an NTSTATUS, so every NDIS failure becomes the same `STATUS_UNSUCCESSFUL`.
  return s == NDIS_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace orvanwl::testing
