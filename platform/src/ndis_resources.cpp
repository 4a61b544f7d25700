// Port ranges, device memory and the interrupt.
#include "ndis.h"
#include "platform/src/calls.h"

using orvanwl::CallsOf;

NDIS_STATUS NdisMMapIoSpace(PVOID* VirtualAddress, NDIS_HANDLE MiniportAdapterHandle,
                            NDIS_PHYSICAL_ADDRESS PhysicalAddress, UINT Length) {
  // Joins the two halves into one 64-bit address: HighPart 1 and LowPart 0x2000 give 0x100002000.
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  uint64_t physical =
      (uint64_t(static_cast<uint32_t>(PhysicalAddress.HighPart)) << 32) | PhysicalAddress.LowPart;
  return CallsOf("NdisMMapIoSpace")
      .mapIoSpace(VirtualAddress, MiniportAdapterHandle, physical, Length);
}

// Takes the address that NdisMMapIoSpace stored and the length again, so a driver must keep both
// until it unmaps.
VOID NdisMUnmapIoSpace(NDIS_HANDLE MiniportAdapterHandle, PVOID VirtualAddress, UINT Length) {
  CallsOf("NdisMUnmapIoSpace").unmapIoSpace(MiniportAdapterHandle, VirtualAddress, Length);
}

// The value stored in PortOffset is what the driver adds its register offsets to; the port calls
// read the resulting pointer as a plain port number.
NDIS_STATUS NdisMRegisterIoPortRange(PVOID* PortOffset, NDIS_HANDLE MiniportAdapterHandle,
                                     UINT InitialPort, UINT NumberOfPorts) {
  return CallsOf("NdisMRegisterIoPortRange")
      .registerIoPortRange(PortOffset, MiniportAdapterHandle, InitialPort, NumberOfPorts);
}

// The range is described in full again, first port, count and mapped offset, and no status comes
// back.
VOID NdisMDeregisterIoPortRange(NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort,
                                UINT NumberOfPorts, PVOID PortOffset) {
  CallsOf("NdisMDeregisterIoPortRange")
      .deregisterIoPortRange(MiniportAdapterHandle, InitialPort, NumberOfPorts, PortOffset);
}

// The driver supplies the interrupt record, and it is all that NdisMDeregisterInterrupt receives
// later, so it must stay in place until then. The host's status is returned as it is.
NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt,
                                   NDIS_HANDLE MiniportAdapterHandle, UINT InterruptVector,
                                   UINT InterruptLevel, BOOLEAN RequestIsr, BOOLEAN SharedInterrupt,
                                   NDIS_INTERRUPT_MODE InterruptMode) {
  return CallsOf("NdisMRegisterInterrupt")
      .registerInterrupt(Interrupt, MiniportAdapterHandle, InterruptVector, InterruptLevel,
                         RequestIsr, SharedInterrupt, InterruptMode);
}

VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt) {
  CallsOf("NdisMDeregisterInterrupt").deregisterInterrupt(Interrupt);
}
