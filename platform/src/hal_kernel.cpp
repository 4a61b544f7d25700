// Ports, device registers, bus data, the stall and the interrupt flag.
#include "ndis.h"
#include "platform/src/calls.h"

using orvanwl::CallsOf;

namespace {
// A port "address" is the port number the port range was registered at.
uintptr_t PortOf(PUCHAR Port) { return reinterpret_cast<uintptr_t>(Port); }
}  // namespace

// Port is never dereferenced here: its pointer value is the port number itself, so a range
// registered at 0x300 with an offset of 4 added reads port 0x304.
UCHAR READ_PORT_UCHAR(PUCHAR Port) { return CallsOf("READ_PORT_UCHAR").readPort(PortOf(Port)); }

VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
  CallsOf("WRITE_PORT_UCHAR").writePort(PortOf(Port), Value);
}

// The port number goes over once together with Count, and the host does the whole run in one call.
// Buffer must have room for Count bytes.
VOID READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
  CallsOf("READ_PORT_BUFFER_UCHAR").readPortBuffer(PortOf(Port), Buffer, Count);
}

VOID WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count) {
  CallsOf("WRITE_PORT_BUFFER_UCHAR").writePortBuffer(PortOf(Port), Buffer, Count);
}

// Unlike a port, a register keeps its pointer form: the host gets the address as the driver holds
// it and does the access, so no memory is read here.
UCHAR READ_REGISTER_UCHAR(PUCHAR Register) {
  return CallsOf("READ_REGISTER_UCHAR").readRegister(Register);
}

VOID WRITE_REGISTER_UCHAR(PUCHAR Register, UCHAR Value) {
  CallsOf("WRITE_REGISTER_UCHAR").writeRegister(Register, Value);
}

VOID KeStallExecutionProcessor(ULONG MicroSeconds) {
  CallsOf("KeStallExecutionProcessor").stall(MicroSeconds);
}

// The returned flag is the state to hand to KeRestoreInterrupts, so that a nested pair does not
// switch interrupts on too early.
BOOLEAN KeDisableInterrupts(VOID) { return CallsOf("KeDisableInterrupts").disableInterrupts(); }

VOID KeRestoreInterrupts(BOOLEAN Enable) {
  CallsOf("KeRestoreInterrupts").restoreInterrupts(Enable);
}

// The result is a byte count, not a status, so a caller judges success by comparing it with what
// it asked for in Length.
ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                    ULONG Length) {
  return CallsOf("HalGetBusData").getBusData(BusDataType, BusNumber, SlotNumber, Buffer, Length);
}

ULONG HalSetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                    ULONG Length) {
  return CallsOf("HalSetBusData").setBusData(BusDataType, BusNumber, SlotNumber, Buffer, Length);
}
