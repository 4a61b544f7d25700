// The driver's functions, one declaration each, grouped by the file that
// defines them. Every driver file includes this header.
#pragma once

#include <cstdint>

#include "driver/adapter.h"

// ---- driver/driver_entry.cpp ------------------------------------------------
// DriverEntry is declared in ndis.h.

// ---- driver/initialize.cpp (two build configurations) -----------------------
NDIS_STATUS WLAInitialize(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                          PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                          NDIS_HANDLE MiniportAdapterHandle,
                          NDIS_HANDLE WrapperConfigurationContext);
// NetworkName (UTF-16 taken as bytes) into SsidElementId / SsidLength / Ssid.
void WLAConvertNetworkName(PWLA_ADAPTER Adapter, const uint8_t* Bytes, uint32_t ByteLength);
// The resource list NDIS gives (port base, interrupt, attribute memory for
// bus type 5); writes its own error-log entry on failure (QueryFailureValue
// when the list cannot be had).
NDIS_STATUS WLAReadResourceList(PWLA_ADAPTER Adapter, NDIS_HANDLE WrapperConfigurationContext,
                                uint32_t QueryFailureValue);
// ---- driver/pci_search.cpp (self-enumerating configuration only) ------------
NTSTATUS FindPciDevice(uint16_t VendorId, uint16_t DeviceId, uint32_t* MemoryBase, uint32_t* IoBase,
                       uint8_t* InterruptLine);
NTSTATUS GetPciConfigurationData(uint32_t BusNumber, uint32_t SlotNumber, uint8_t* Buffer256);
// ---- driver/register.cpp ------------------------------------------------------
NDIS_STATUS WLARegisterAdapter(PWLA_ADAPTER Adapter, NDIS_HANDLE WrapperConfigurationContext,
                               BOOLEAN ConfigError, uint32_t ConfigErrorCode);
// ---- driver/bring_up.cpp ------------------------------------------------------
bool Full_Reset_188(PWLA_ADAPTER Adapter);
bool CardRestart(PWLA_ADAPTER Adapter);
bool CardReadEthernetAddress(PWLA_ADAPTER Adapter);
bool CardInitialize(PWLA_ADAPTER Adapter);
bool CardReset(PWLA_ADAPTER Adapter);
// ---- driver/reset_halt.cpp ----------------------------------------------------
BOOLEAN WLACheckForHang(NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS WLAReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
VOID WLAHalt(NDIS_HANDLE MiniportAdapterContext);
VOID WLAShutdown(PWLA_ADAPTER Adapter);

// ---- card/window.cpp --------------------------------------------------------
void CardWindowRead(PWLA_ADAPTER Adapter, uint16_t CardAddress, void* Buffer, uint32_t Count,
                    bool FlashSpace = false);
void CardWindowWrite(PWLA_ADAPTER Adapter, uint16_t CardAddress, const void* Buffer, uint32_t Count,
                     bool FlashSpace = false);
uint8_t CardReadControl(PWLA_ADAPTER Adapter);
void CardWriteControl(PWLA_ADAPTER Adapter, uint8_t Value);
// Single values in card RAM, each one window transfer (little-endian).
uint8_t CardReadByte(PWLA_ADAPTER Adapter, uint16_t CardAddress);
uint16_t CardReadWord(PWLA_ADAPTER Adapter, uint16_t CardAddress);
uint32_t CardReadDword(PWLA_ADAPTER Adapter, uint16_t CardAddress);
void CardWriteByte(PWLA_ADAPTER Adapter, uint16_t CardAddress, uint8_t Value);
void CardWriteWord(PWLA_ADAPTER Adapter, uint16_t CardAddress, uint16_t Value);
// The bank register alone (the start sequence's ready poll).
uint8_t CardReadBank(PWLA_ADAPTER Adapter);
void CardWriteBank(PWLA_ADAPTER Adapter, uint8_t Value);
// ---- card/queues.cpp ----------------------------------------------------------
// Readiness rules of an entry's flags byte.
enum WLA_ENTRY_RULE { WlaEntryBit7, WlaEntryExact80 };
uint16_t CardAdvanceQueuePosition(uint16_t Position, uint16_t Base, uint16_t End);
bool CardRequestSlotFree(PWLA_ADAPTER Adapter);
void CardPostRequest(PWLA_ADAPTER Adapter, uint16_t Chain);
bool CardReclaimRequest(PWLA_ADAPTER Adapter, WLA_ENTRY_RULE Rule);
bool CardPeekEvent(PWLA_ADAPTER Adapter, WLA_ENTRY_RULE Rule, uint16_t* BlockAddress);
void CardReturnEvent(PWLA_ADAPTER Adapter);
// ---- card/buffer_pool.cpp -----------------------------------------------------
bool GetBuffer256(PWLA_ADAPTER Adapter, uint16_t* Chain, uint32_t Size);
void FreeBuffer256(PWLA_ADAPTER Adapter, const uint16_t* Chain);
void CardBuildFreeList(PWLA_ADAPTER Adapter);
// ---- card/mib.cpp -------------------------------------------------------------
bool CardSubmitRequest(PWLA_ADAPTER Adapter, const void* Block, uint32_t Length);
bool CardSetMib(PWLA_ADAPTER Adapter, uint16_t MibId, uint32_t ValueLength, const void* Value);
bool CardGetMib(PWLA_ADAPTER Adapter, uint16_t MibId);
// Stores a successful MIB confirm (108 bytes of the event) in the record,
// by the MIB identifier table.
void CardStoreMibConfirm(PWLA_ADAPTER Adapter, const uint8_t* Confirm108);
// ---- card/management.cpp ------------------------------------------------------
bool MgmtStart(PWLA_ADAPTER Adapter);
bool MgmtScan(PWLA_ADAPTER Adapter, uint16_t ScanTime);
bool MgmtJoin(PWLA_ADAPTER Adapter, const uint8_t* CandidateRecord96);
bool MgmtAuthetication(PWLA_ADAPTER Adapter);
bool MgmtAssociation(PWLA_ADAPTER Adapter);
bool MgmtDeauthetication(PWLA_ADAPTER Adapter);
bool MgmtResync(PWLA_ADAPTER Adapter);
bool MgmtSite(PWLA_ADAPTER Adapter);
// ---- card/bss_table.cpp -------------------------------------------------------
bool GetTable(PWLA_ADAPTER Adapter);
bool CheckTable(PWLA_ADAPTER Adapter, const uint8_t* StationAddress);
uint32_t BssAgeMs(uint32_t ClockLow, uint32_t ClockHigh, uint32_t NodeLow, uint32_t NodeHigh);

// ---- events/interrupt.cpp -----------------------------------------------------
VOID WLAIsr(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
            NDIS_HANDLE MiniportAdapterContext);
VOID WLAHandleInterrupt(NDIS_HANDLE MiniportAdapterContext);
VOID WLAEnableInterrupt(NDIS_HANDLE MiniportAdapterContext);
VOID WLADisableInterrupt(NDIS_HANDLE MiniportAdapterContext);
// ---- events/event_drain.cpp ---------------------------------------------------
BOOLEAN WLAConfirmDpc(PWLA_ADAPTER Adapter);
// ---- events/connection.cpp ----------------------------------------------------
// Dispatches a management confirm or disconnect indication by event type.
void WLAHandleConnectionEvent(PWLA_ADAPTER Adapter, uint8_t EventType, uint16_t BlockAddress);
// Posts again the follow-up request the connection handling could not post
// (FollowUpPending), by the same rule; called by the hang check.
void WLARetryFollowUp(PWLA_ADAPTER Adapter);
// ---- events/receive.cpp -------------------------------------------------------
void WLAHandleRxIndication(PWLA_ADAPTER Adapter, uint16_t BlockAddress);
NDIS_STATUS WLATransferData(PNDIS_PACKET Packet, PUINT BytesTransferred,
                            NDIS_HANDLE MiniportAdapterContext, NDIS_HANDLE MiniportReceiveContext,
                            UINT ByteOffset, UINT BytesToTransfer);

// ---- transmit/llc.cpp ---------------------------------------------------------
// True when frames are converted (LLC conversion rule).
bool WLAFramesConverted(PWLA_ADAPTER Adapter);
// ---- transmit/send_queue.cpp --------------------------------------------------
NDIS_STATUS WLASend(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT Flags);
bool WLADoNextSend(PWLA_ADAPTER Adapter);
// Completes every packet still on the send queue and empties it.
void WLAFlushSendQueue(PWLA_ADAPTER Adapter, NDIS_STATUS Status);
// ---- transmit/data_request.cpp -------------------------------------------
// A write position in a frame body chain: the body starts at byte 52 of the
// first block (204 bytes there) and goes on from byte 2 of each further block.
struct WLA_BODY_WRITER {
  uint16_t Block;
  uint16_t Write;
  uint32_t Room;
  uint32_t Written;
};
void CardBodyStart(WLA_BODY_WRITER* Writer, uint16_t Body);
// Writes Count bytes on, one window transfer per block they touch; returns
// how many fit (fewer only when the chain ends early).
uint32_t CardBodyWrite(PWLA_ADAPTER Adapter, WLA_BODY_WRITER* Writer, const uint8_t* Data,
                       uint32_t Count);
// Writes the data request for a complete body chain and posts it; Addresses
// is the destination and the source (12 bytes).
void CardPostDataRequest(PWLA_ADAPTER Adapter, uint16_t Request, uint16_t Body, uint32_t BodyLength,
                         const uint8_t* Addresses);
// ---- transmit/copy_down.cpp ---------------------------------------------------
bool CardCopyDownPacket(PWLA_ADAPTER Adapter, PNDIS_PACKET Packet);
// ---- transmit/forward.cpp -----------------------------------------------------
bool CardForwardPacket(PWLA_ADAPTER Adapter);

// ---- oid/query.cpp ------------------------------------------------------------
NDIS_STATUS WLAQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                PVOID InformationBuffer, ULONG InformationBufferLength,
                                PULONG BytesWritten, PULONG BytesNeeded);
// ---- oid/set.cpp --------------------------------------------------------------
NDIS_STATUS WLASetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                              PVOID InformationBuffer, ULONG InformationBufferLength,
                              PULONG BytesRead, PULONG BytesNeeded);
NDIS_STATUS DispatchSetPacketFilter(PWLA_ADAPTER Adapter);
// ---- oid/flash_update.cpp -----------------------------------------------------
NDIS_STATUS CardFlashUpdate(PWLA_ADAPTER Adapter, const uint8_t* Request, uint32_t RequestLength);
