// NDIS 3.0 miniport, HAL and kernel declarations as this driver uses them.
//
// These are orvanwl's own declarations, written from what the driver expects of
// its platform: the basic types, the status values it returns and compares, the
// 3.0 miniport characteristics record, the records it exchanges with NDIS
// (configuration parameters, resource lists, packets and buffers) and the calls
// it makes. The implementation lives in platform/src and talks to the simulated
// computer of platform/host.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef char CHAR;
typedef CHAR* PCHAR;
typedef int8_t CCHAR;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
// Fixed at 32 bits, since unsigned long is 64 bits on some hosts; the resource records below
// depend on this width.
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef UINT* PUINT;
typedef uint8_t BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef void VOID;
typedef void* PVOID;
// char16_t matches the u"" literals in NDIS_STRING_CONST and stays 2 bytes where wchar_t has 4.
typedef char16_t WCHAR;
typedef WCHAR* PWSTR;
typedef uintptr_t ULONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef LONG NTSTATUS;
typedef ULONG NDIS_STATUS;
typedef NDIS_STATUS* PNDIS_STATUS;
typedef PVOID NDIS_HANDLE;
typedef NDIS_HANDLE* PNDIS_HANDLE;
typedef ULONG NDIS_OID;
typedef ULONG NDIS_ERROR_CODE;

// A 64-bit physical address as two 32-bit halves (4-byte aligned, as in the
// resource descriptors).
struct PHYSICAL_ADDRESS {
  // 0x123456789 is LowPart 0x23456789 and HighPart 1. A single 64-bit member would usually need
  // 8-byte alignment and grow the 16-byte resource descriptor to 24.
  ULONG LowPart;
  LONG HighPart;
};
typedef PHYSICAL_ADDRESS NDIS_PHYSICAL_ADDRESS;

// ---------------------------------------------------------------------------
// Status values
// ---------------------------------------------------------------------------
constexpr NTSTATUS STATUS_SUCCESS = 0;
// The cast is needed because the value exceeds a signed 32-bit integer: 0xC0000001 becomes
// -1073741823, so failures are negative as NTSTATUS.
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = static_cast<NTSTATUS>(0xC00000C0u);
constexpr NTSTATUS STATUS_DEVICE_NOT_READABLE = static_cast<NTSTATUS>(0xC00000CBu);

constexpr NDIS_STATUS NDIS_STATUS_SUCCESS = 0x00000000u;
// Not an error: SendLedger takes this value from a send handler to mean that the driver keeps the
// packet. NDIS_STATUS is unsigned, so a test for a negative value would not find the failures
// below.
constexpr NDIS_STATUS NDIS_STATUS_PENDING = 0x00000103u;
constexpr NDIS_STATUS NDIS_STATUS_FAILURE = 0xC0000001u;
constexpr NDIS_STATUS NDIS_STATUS_RESOURCES = 0xC000009Au;
constexpr NDIS_STATUS NDIS_STATUS_NOT_SUPPORTED = 0xC00000BBu;
constexpr NDIS_STATUS NDIS_STATUS_BAD_VERSION = 0xC0010004u;
constexpr NDIS_STATUS NDIS_STATUS_BAD_CHARACTERISTICS = 0xC0010005u;
constexpr NDIS_STATUS NDIS_STATUS_ADAPTER_NOT_FOUND = 0xC0010006u;
constexpr NDIS_STATUS NDIS_STATUS_MULTICAST_FULL = 0xC0010009u;
constexpr NDIS_STATUS NDIS_STATUS_INVALID_LENGTH = 0xC0010014u;
constexpr NDIS_STATUS NDIS_STATUS_INVALID_DATA = 0xC0010015u;
constexpr NDIS_STATUS NDIS_STATUS_INVALID_OID = 0xC0010017u;
constexpr NDIS_STATUS NDIS_STATUS_UNSUPPORTED_MEDIA = 0xC0010019u;

// Error-log codes
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_OUT_OF_RESOURCES = 0xC0001389u;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_ADAPTER_NOT_FOUND = 0xC000138Bu;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_INTERRUPT_CONNECT = 0xC000138Cu;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION = 0xC0001391u;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_INVALID_VALUE_FROM_ADAPTER = 0xC0001392u;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_BAD_IO_BASE_ADDRESS = 0x40001395u;

// ---------------------------------------------------------------------------
// Media, buses, interrupts
// ---------------------------------------------------------------------------
enum NDIS_MEDIUM : UINT {
  NdisMedium802_3 = 0,
  NdisMedium802_5 = 1,
  NdisMediumFddi = 2,
  NdisMediumWan = 3,
};
typedef NDIS_MEDIUM* PNDIS_MEDIUM;

enum NDIS_INTERFACE_TYPE : UINT {
  NdisInterfaceInternal = 0,
  NdisInterfaceIsa = 1,
  NdisInterfaceEisa = 2,
  NdisInterfaceMca = 3,
  NdisInterfaceTurboChannel = 4,
  NdisInterfacePci = 5,
  NdisInterfacePcMcia = 8,
};

enum NDIS_INTERRUPT_MODE : UINT {
  NdisInterruptLevelSensitive = 0,
  NdisInterruptLatched = 1,
};

enum BUS_DATA_TYPE : UINT {
  Cmos = 0,
  EisaConfiguration = 1,
  Pos = 2,
  CbusConfiguration = 3,
  PCIConfiguration = 4,
};

// The interrupt object NDIS keeps for a miniport; its contents are the
// platform's.
struct NDIS_MINIPORT_INTERRUPT {
  PVOID InterruptObject;
  NDIS_HANDLE MiniportHandle;
  ULONG Vector;
  ULONG Level;
  BOOLEAN SharedInterrupt;
  BOOLEAN IsrRequested;
  UCHAR Reserved[2];
};
typedef NDIS_MINIPORT_INTERRUPT* PNDIS_MINIPORT_INTERRUPT;

// ---------------------------------------------------------------------------
// Strings and configuration
// ---------------------------------------------------------------------------
struct UNICODE_STRING {
  USHORT Length;  // bytes, without a terminator
  USHORT MaximumLength;
  PWSTR Buffer;
};
typedef UNICODE_STRING NDIS_STRING;
typedef NDIS_STRING* PNDIS_STRING;

// x must be a string literal, since it is joined to u"". For "Port" the array takes 10 bytes, so
// Length is 8 and MaximumLength 10. The const_cast serves the field's type; writing to the literal
// through Buffer would be undefined behaviour.
#define NDIS_STRING_CONST(x)                                                                \
  {                                                                                         \
    static_cast<USHORT>(sizeof(u"" x) - sizeof(WCHAR)), static_cast<USHORT>(sizeof(u"" x)), \
        const_cast<PWSTR>(u"" x)                                                            \
  }

enum NDIS_PARAMETER_TYPE : UINT {
  NdisParameterInteger = 0,
  NdisParameterHexInteger = 1,
  NdisParameterString = 2,
  NdisParameterMultiString = 3,
};

// ParameterType says which union member to read: IntegerData for the two integer types, StringData
// for the two string types.
struct NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType;
  union {
    ULONG IntegerData;
    NDIS_STRING StringData;
  } ParameterData;
};
typedef NDIS_CONFIGURATION_PARAMETER* PNDIS_CONFIGURATION_PARAMETER;

// ---------------------------------------------------------------------------
// Resource lists (a partial resource list of 16-byte descriptors)
// ---------------------------------------------------------------------------
constexpr UCHAR CmResourceTypeNull = 0;
constexpr UCHAR CmResourceTypePort = 1;
constexpr UCHAR CmResourceTypeInterrupt = 2;
constexpr UCHAR CmResourceTypeMemory = 3;
constexpr UCHAR CmResourceTypeDma = 4;

// Type selects the union member. Four leading bytes and a 12-byte union make 16 without padding,
// on 32-bit and 64-bit hosts alike, as no member needs more than 4-byte alignment.
struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Port;
    struct {
      ULONG Level;
      ULONG Vector;
      ULONG Affinity;
    } Interrupt;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
  } u;
};
typedef CM_PARTIAL_RESOURCE_DESCRIPTOR* PCM_PARTIAL_RESOURCE_DESCRIPTOR;
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 16);

struct CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  // Declared with one element but followed in memory by the rest; Count gives the real number. A
  // list of n entries needs 8 + 16 * n bytes, so three take 56, while sizeof covers one entry, 24.
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};
typedef CM_PARTIAL_RESOURCE_LIST NDIS_RESOURCE_LIST;
typedef NDIS_RESOURCE_LIST* PNDIS_RESOURCE_LIST;
static_assert(offsetof(CM_PARTIAL_RESOURCE_LIST, PartialDescriptors) == 8);

// ---------------------------------------------------------------------------
// Packets and buffers
// ---------------------------------------------------------------------------
// A buffer descriptor: a virtually contiguous piece of a packet.
struct NDIS_BUFFER {
  NDIS_BUFFER* Next;
  PVOID VirtualAddress;
  UINT ByteCount;
  UINT Reserved;
};
typedef NDIS_BUFFER* PNDIS_BUFFER;

struct NDIS_PACKET_PRIVATE {
  // Physical pages, where Count is the number of buffer descriptors: one buffer that crosses a
  // page boundary can make this 2 while Count is 1.
  UINT PhysicalCount;
  UINT TotalLength;
  PNDIS_BUFFER Head;
  PNDIS_BUFFER Tail;
  NDIS_HANDLE Pool;
  UINT Count;
  ULONG Flags;
  // Says whether the stored counts and total still match the buffer chain; code that changes the
  // chain must clear it so that they are worked out again.
  BOOLEAN ValidCounts;
  UCHAR Reserved[3];
};

struct NDIS_PACKET {
  NDIS_PACKET_PRIVATE Private;
  // Left to the miniport while it owns the packet.
  UCHAR MiniportReserved[2 * sizeof(PVOID)];
  // The reserved areas are sized in pointers, so they grow with the host: this one is 8 bytes with
  // 4-byte pointers and 16 with 8-byte ones.
  UCHAR WrapperReserved[2 * sizeof(PVOID)];
  UCHAR ProtocolReserved[4 * sizeof(PVOID)];
};
typedef NDIS_PACKET* PNDIS_PACKET;

// ---------------------------------------------------------------------------
// The miniport block NDIS keeps per adapter (the adapter handle points at it)
// ---------------------------------------------------------------------------
struct ETH_FILTER;
typedef ETH_FILTER* PETH_FILTER;

// A driver reaches EthDB by casting its adapter handle to this type, so the layout is shared
// between driver and platform and must change on both sides together.
struct NDIS_MINIPORT_BLOCK {
  PVOID Signature;
  PETH_FILTER EthDB;  // the Ethernet filter database receive indications use
  PVOID PlatformAdapter;
};
typedef NDIS_MINIPORT_BLOCK* PNDIS_MINIPORT_BLOCK;

// ---------------------------------------------------------------------------
// Miniport handlers and the NDIS 3.0 characteristics record
// ---------------------------------------------------------------------------
typedef BOOLEAN (*W_CHECK_FOR_HANG_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_DISABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_ENABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_HALT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef VOID (*W_HANDLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
// SelectedMediumIndex receives a position in MediumArray, not an NDIS_MEDIUM value, and must be
// below MediumArraySize. If the driver finds no medium it supports, NDIS_STATUS_UNSUPPORTED_MEDIA
// is the answer.
typedef NDIS_STATUS (*W_INITIALIZE_HANDLER)(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                                            PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                                            NDIS_HANDLE MiniportAdapterHandle,
                                            NDIS_HANDLE WrapperConfigurationContext);
// Answers through two flags: whether the interrupt came from this adapter, and whether
// HandleInterruptHandler should be queued for the remaining work. On a shared line the first lets
// other devices have their turn.
typedef VOID (*W_ISR_HANDLER)(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
                              NDIS_HANDLE MiniportAdapterContext);
typedef NDIS_STATUS (*W_QUERY_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                   PVOID InformationBuffer,
                                                   ULONG InformationBufferLength,
                                                   PULONG BytesWritten, PULONG BytesNeeded);
typedef NDIS_STATUS (*W_RECONFIGURE_HANDLER)(PNDIS_STATUS OpenErrorStatus,
                                             NDIS_HANDLE MiniportAdapterContext,
                                             NDIS_HANDLE WrapperConfigurationContext);
// AddressingReset tells NDIS whether it has to set the packet filter and multicast addresses again
// after the reset.
typedef NDIS_STATUS (*W_RESET_HANDLER)(PBOOLEAN AddressingReset,
                                       NDIS_HANDLE MiniportAdapterContext);
typedef NDIS_STATUS (*W_SEND_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet,
                                      UINT Flags);
typedef NDIS_STATUS (*W_SET_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                 PVOID InformationBuffer,
                                                 ULONG InformationBufferLength, PULONG BytesRead,
                                                 PULONG BytesNeeded);
// MiniportReceiveContext is the MacReceiveContext the driver gave to EthFilterDprIndicateReceive.
// Packet comes first here and the adapter context third, unlike in the send handler.
typedef NDIS_STATUS (*W_TRANSFER_DATA_HANDLER)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                               NDIS_HANDLE MiniportAdapterContext,
                                               NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset,
                                               UINT BytesToTransfer);

// Code that fills this record by position depends on the field order: the disable, enable, halt
// and handle-interrupt handlers share one signature, so swapping them compiles but calls the wrong
// one.
struct NDIS_MINIPORT_CHARACTERISTICS {
  UCHAR MajorNdisVersion;
  UCHAR MinorNdisVersion;
  UINT Reserved;
  W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
  W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
  W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
  W_HALT_HANDLER HaltHandler;
  W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
  W_INITIALIZE_HANDLER InitializeHandler;
  W_ISR_HANDLER ISRHandler;
  W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
  W_RECONFIGURE_HANDLER ReconfigureHandler;
  W_RESET_HANDLER ResetHandler;
  W_SEND_HANDLER SendHandler;
  W_SET_INFORMATION_HANDLER SetInformationHandler;
  W_TRANSFER_DATA_HANDLER TransferDataHandler;
};
typedef NDIS_MINIPORT_CHARACTERISTICS* PNDIS_MINIPORT_CHARACTERISTICS;

// The length a 3.0 miniport passes when it registers.
constexpr UINT NDIS30_MINIPORT_CHARACTERISTICS_LENGTH = sizeof(NDIS_MINIPORT_CHARACTERISTICS);
#if defined(__i386__)
// Two version bytes, two of padding and the reserved field take 8 bytes, and 13 pointers of 4
// bytes bring that to 60. With 8-byte pointers the size is 112, so the check applies to x86
// builds.
static_assert(sizeof(NDIS_MINIPORT_CHARACTERISTICS) == 60,
              "the 3.0 characteristics record is 60 bytes on x86");
#endif

// Driver object and registry path, as the loader passes them.
struct DRIVER_OBJECT;
typedef DRIVER_OBJECT* PDRIVER_OBJECT;
typedef UNICODE_STRING* PUNICODE_STRING;

// The driver's entry point, called once when it is loaded.
NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// ---------------------------------------------------------------------------
// NDIS calls
// ---------------------------------------------------------------------------
VOID NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1,
                           PVOID SystemSpecific2, PVOID SystemSpecific3);
// The handle comes from NdisInitializeWrapper, which must therefore run first.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                  PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength);

// The address comes through VirtualAddress, so check the returned status before using it.
// NdisFreeMemory needs the same Length and MemoryFlags again, so the driver has to keep them.
NDIS_STATUS NdisAllocateMemory(PVOID* VirtualAddress, UINT Length, UINT MemoryFlags,
                               NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress);
VOID NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags);

// NumberOfErrorValues must match the number of ULONG arguments that follow; a variadic call has no
// other way to know, and the compiler does not check it.
VOID NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode,
                            ULONG NumberOfErrorValues, ...);

VOID NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext);
// On success ParameterValue points at a record NDIS owns, so copy what is needed before
// NdisCloseConfiguration. An absent keyword is reported through Status.
VOID NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType);
VOID NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);

// BufferSize goes in as the room at ResourceList and comes back as the size used or needed; two
// descriptors take 8 + 2 * 16 = 40 bytes.
VOID NdisMQueryAdapterResources(PNDIS_STATUS Status, NDIS_HANDLE WrapperConfigurationContext,
                                PNDIS_RESOURCE_LIST ResourceList, PUINT BufferSize);
CCHAR NdisSystemProcessorCount(VOID);

// MiniportAdapterContext is what the handlers later receive, so call this before
// NdisMRegisterInterrupt, after which the ISR can run.
VOID NdisMSetAttributes(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                        BOOLEAN BusMaster, NDIS_INTERFACE_TYPE AdapterType);

NDIS_STATUS NdisMMapIoSpace(PVOID* VirtualAddress, NDIS_HANDLE MiniportAdapterHandle,
                            NDIS_PHYSICAL_ADDRESS PhysicalAddress, UINT Length);
VOID NdisMUnmapIoSpace(NDIS_HANDLE MiniportAdapterHandle, PVOID VirtualAddress, UINT Length);

// PortOffset receives the base for the READ_PORT and WRITE_PORT calls. Keep InitialPort and
// NumberOfPorts as well, since NdisMDeregisterIoPortRange takes them again.
NDIS_STATUS NdisMRegisterIoPortRange(PVOID* PortOffset, NDIS_HANDLE MiniportAdapterHandle,
                                     UINT InitialPort, UINT NumberOfPorts);
VOID NdisMDeregisterIoPortRange(NDIS_HANDLE MiniportAdapterHandle, UINT InitialPort,
                                UINT NumberOfPorts, PVOID PortOffset);

// An interrupt can arrive before this call returns, so the adapter context must be ready for the
// ISR first. The Interrupt record has to stay in place until NdisMDeregisterInterrupt.
NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt,
                                   NDIS_HANDLE MiniportAdapterHandle, UINT InterruptVector,
                                   UINT InterruptLevel, BOOLEAN RequestIsr, BOOLEAN SharedInterrupt,
                                   NDIS_INTERRUPT_MODE InterruptMode);
VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt);

VOID NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status);

// Packet and buffer queries. Any out pointer of NdisQueryPacket may be null.
VOID NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                     PNDIS_BUFFER* FirstBuffer, PUINT TotalPacketLength);
VOID NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length);
// Offset is the start of the buffer within its page: with 4096-byte pages, address 0x12345 gives
// 0x345.
VOID NdisQueryBufferOffset(PNDIS_BUFFER Buffer, PUINT Offset, PUINT Length);
// Counts touched pages, not the length divided by the page size: with 4096-byte pages, 100 bytes
// starting at page offset 4050 span 2.
ULONG NDIS_BUFFER_TO_SPAN_PAGES(PNDIS_BUFFER Buffer);
// NextBuffer becomes null after the last buffer, which ends a walk that began with FirstBuffer
// from NdisQueryPacket.
VOID NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer);

// Receive indications through the Ethernet filter database.
VOID EthFilterDprIndicateReceive(PETH_FILTER Filter, NDIS_HANDLE MacReceiveContext, PCHAR Address,
                                 PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                                 UINT LookaheadBufferSize, UINT PacketSize);
VOID EthFilterDprIndicateReceiveComplete(PETH_FILTER Filter);

// ---------------------------------------------------------------------------
// HAL and kernel calls
// ---------------------------------------------------------------------------
UCHAR READ_PORT_UCHAR(PUCHAR Port);
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
// Port stays fixed while Buffer advances: Count reads of one port fill Count consecutive bytes.
VOID READ_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count);
VOID WRITE_PORT_BUFFER_UCHAR(PUCHAR Port, PUCHAR Buffer, ULONG Count);

// Device memory mapped with NdisMMapIoSpace.
UCHAR READ_REGISTER_UCHAR(PUCHAR Register);
VOID WRITE_REGISTER_UCHAR(PUCHAR Register, UCHAR Value);

// A busy wait. In this simulation a stall charges world time, so scheduled events may run before
// it returns.
VOID KeStallExecutionProcessor(ULONG MicroSeconds);

// Disables interrupts on the executing processor and returns whether they
// were enabled; KeRestoreInterrupts(previous) puts that state back.
BOOLEAN KeDisableInterrupts(VOID);
// Pass the value KeDisableInterrupts returned rather than TRUE, so an inner pair leaves interrupts
// off for the outer one.
VOID KeRestoreInterrupts(BOOLEAN Enable);

// Returns the number of bytes copied, so compare it with Length before using Buffer; zero means
// nothing was read.
ULONG HalGetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                    ULONG Length);
ULONG HalSetBusData(BUS_DATA_TYPE BusDataType, ULONG BusNumber, ULONG SlotNumber, PVOID Buffer,
                    ULONG Length);

ULONG DbgPrint(const char* Format, ...);
