// What each NDIS, HAL and kernel call of ndis.h does on a host. The C-style
// functions of platform/src convert their arguments and call these on the
// current host; nothing else uses this class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ndis.h"
#include "platform/host/host.h"

namespace orvanwl {

class PlatformCalls {
 public:
  explicit PlatformCalls(Host& host) : host_(host) {}

  // Driver registration and attributes.
  void initializeWrapper(PNDIS_HANDLE wrapper);
  NDIS_STATUS registerMiniport(NDIS_HANDLE wrapper, const NDIS_MINIPORT_CHARACTERISTICS* table,
                               UINT length);
  CCHAR systemProcessorCount();
  void setAttributes(NDIS_HANDLE handle, NDIS_HANDLE context, BOOLEAN busMaster,
                     NDIS_INTERFACE_TYPE type);

  // Memory and logs.
  NDIS_STATUS allocateMemory(PVOID* address, UINT length, UINT flags);
  void freeMemory(PVOID address, UINT length, UINT flags);
  void writeErrorLogEntry(NDIS_HANDLE handle, NDIS_ERROR_CODE code, std::vector<ULONG> values);
  void debugPrint(std::string text);

  // Configuration and resources.
  NDIS_STATUS openConfiguration(PNDIS_HANDLE configuration, NDIS_HANDLE wrapperContext);
  NDIS_STATUS readConfiguration(PNDIS_CONFIGURATION_PARAMETER* parameter, NDIS_HANDLE configuration,
                                const NDIS_STRING* keyword, NDIS_PARAMETER_TYPE type);
  void closeConfiguration(NDIS_HANDLE configuration);
  NDIS_STATUS queryAdapterResources(NDIS_HANDLE wrapperContext, PNDIS_RESOURCE_LIST list,
                                    PUINT size);

  // Port ranges, device memory, interrupts.
  NDIS_STATUS registerIoPortRange(PVOID* portOffset, NDIS_HANDLE handle, UINT initial, UINT count);
  void deregisterIoPortRange(NDIS_HANDLE handle, UINT initial, UINT count, PVOID portOffset);
  NDIS_STATUS mapIoSpace(PVOID* address, NDIS_HANDLE handle, uint64_t physical, UINT length);
  void unmapIoSpace(NDIS_HANDLE handle, PVOID address, UINT length);
  NDIS_STATUS registerInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt, NDIS_HANDLE handle, UINT vector,
                                UINT level, BOOLEAN requestIsr, BOOLEAN shared,
                                NDIS_INTERRUPT_MODE mode);
  void deregisterInterrupt(PNDIS_MINIPORT_INTERRUPT interrupt);

  // Packets.
  void sendComplete(NDIS_HANDLE handle, PNDIS_PACKET packet, NDIS_STATUS status);
  void indicateReceive(PETH_FILTER filter, NDIS_HANDLE receiveContext, const void* address,
                       const void* header, UINT headerSize, const void* lookahead,
                       UINT lookaheadSize, UINT packetSize);
  void indicateReceiveComplete(PETH_FILTER filter);

  // Ports and device registers (each port access costs the bus's port time).
  // Inline: the checks' common case (a port of the range the running handler's
  // adapter registered first) is a compare; the rest is checkedPortSlowly.
  UCHAR readPort(uintptr_t port) { return host_.bus_.in(checkedPort(port, "READ_PORT_UCHAR")); }
  void writePort(uintptr_t port, UCHAR value) {
    host_.bus_.out(checkedPort(port, "WRITE_PORT_UCHAR"), value);
  }
  void readPortBuffer(uintptr_t port, PUCHAR buffer, ULONG count);
  void writePortBuffer(uintptr_t port, const UCHAR* buffer, ULONG count);
  UCHAR readRegister(const void* address);
  void writeRegister(void* address, UCHAR value);

  // Time, the interrupt flag, bus data.
  void stall(ULONG microseconds);
  BOOLEAN disableInterrupts();
  void restoreInterrupts(BOOLEAN enable);
  ULONG getBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length);
  ULONG setBusData(BUS_DATA_TYPE type, ULONG bus, ULONG slot, PVOID buffer, ULONG length);

 private:
  HostAdapter& adapterOf(NDIS_HANDLE handle, const char* call);
  // The port an access of `call` may make, or a violation at that call.
  uint32_t checkedPort(uintptr_t port, const char* call) {
    if (port - host_.portFastBase_ < host_.portFastCount_) [[likely]]
      return static_cast<uint32_t>(port);
    return checkedPortSlowly(port, call);
  }
  uint32_t checkedPortSlowly(uintptr_t port, const char* call);
  [[noreturn, gnu::noinline]] void refusePort(uintptr_t port, const char* call);
  uint64_t physicalOf(const void* address, const char* call);

  Host& host_;
};

}  // namespace orvanwl
