// The adapter record: the whole state of one adapter, the miniport context of
// every handler, and the driver-wide data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ndis.h"

// Table sizes of the adapter record.
constexpr uint32_t WLA_SITE_TABLE_ENTRIES = 20;
constexpr uint32_t WLA_CANDIDATE_TABLE_ENTRIES = 10;
// One record size serves both the site table and the candidate table.
constexpr uint32_t WLA_SCAN_RECORD_SIZE = 96;
constexpr uint32_t WLA_BSS_TABLE_ENTRIES = 64;
constexpr uint32_t WLA_BSS_TABLE_ENTRY_SIZE = 16;
constexpr uint32_t WLA_RX_FRAME_BUFFER_SIZE = 1518;
constexpr uint32_t WLA_SITE_REPORT_SIZE = 101;
// This counts bytes, not addresses: 48 bytes hold eight 6-byte Ethernet addresses.
constexpr uint32_t WLA_MULTICAST_LIST_SIZE = 48;
constexpr uint32_t WLA_SSID_SIZE = 32;
// An element is its id byte, its length byte and up to 32 name bytes: 1 + 1 + 32 = 34.
constexpr uint32_t WLA_SSID_ELEMENT_SIZE = 34;

struct WLA_ADAPTER {
  NDIS_HANDLE MiniportAdapterHandle;
  NDIS_MINIPORT_INTERRUPT Interrupt;
  WLA_ADAPTER* NextAdapter;
  uint32_t IoBaseAddress;
  uint32_t IoBaseAddressHigh;
  uint32_t InterruptNumber;
  uint32_t MulticastListMax;
  uint8_t BusType;
  NDIS_PHYSICAL_ADDRESS MemoryBase;
  uint32_t MemoryLength;
  PVOID MemoryVirtual;
  PNDIS_PACKET SendQueueHead;
  PNDIS_PACKET SendQueueTail;
  uint32_t RxFrameDataLength;
  uint32_t IoPort;
  uint8_t CurrentAddress[6];
  uint8_t PermanentAddress[6];
  uint32_t PacketFilter;
  uint8_t ReceiveIndicated;
  uint8_t ResetInProgress;
  uint8_t InterruptArmed;
  uint8_t Disconnected;
  uint16_t JoinCapability;
  uint32_t XmitOkCount;
  uint32_t RcvOkCount;
  uint32_t XmitErrorCount;
  uint32_t XmitOneCollisionCount;
  uint32_t XmitMoreCollisionsCount;
  uint32_t RcvAlignmentErrorCount;
  uint32_t RcvErrorCount;
  uint32_t RcvNoBufferCount;
  uint8_t SiteTable[WLA_SITE_TABLE_ENTRIES][WLA_SCAN_RECORD_SIZE];
  uint16_t SiteCount;
  uint8_t CandidateTable[WLA_CANDIDATE_TABLE_ENTRIES][WLA_SCAN_RECORD_SIZE];
  uint16_t CandidateCount;
  uint16_t CandidateIndex;
  uint16_t ScanAttempts;
  uint32_t CurrentLookahead;
  uint16_t RxFrameBlock;
  uint16_t HangCheckSample;
  uint16_t RxLengthForm;
  uint8_t RxFrameBuffer[WLA_RX_FRAME_BUFFER_SIZE];
  uint8_t SiteReport[WLA_SITE_REPORT_SIZE];
  uint8_t UtilityRequest;
  uint8_t CardStatusByte;
  uint8_t MulticastList[WLA_MULTICAST_LIST_SIZE];
  uint8_t CurrentBssid[6];
  uint16_t FreeBufferHead;
  uint16_t FreeBufferTail;
  uint16_t FreeBufferCount;
  uint16_t BssIndexBase;
  uint16_t BssIndexLength;
  uint16_t RequestQueueBase;
  uint16_t RequestQueueEnd;
  uint16_t RequestQueuePut;
  uint16_t RequestQueueReclaim;
  uint16_t EventQueueBase;
  uint16_t EventQueueEnd;
  uint16_t EventQueueGet;
  uint16_t BufferAreaLength;
  uint8_t DefaultChannel;
  uint8_t CurrentChannel;
  uint8_t SsidElementId;
  uint8_t SsidLength;
  uint8_t Ssid[WLA_SSID_SIZE];
  uint8_t CurrentSsidElement[WLA_SSID_ELEMENT_SIZE];
  uint8_t RegDomain;
  uint8_t NetworkType;
  uint8_t LLCType;
  uint16_t RTSThreshold;
  uint32_t MibValue1D;
  uint32_t MibValue1E;
  uint32_t MibValue1F;
  uint32_t MibValue23;
  uint32_t MibValue24;
  uint32_t MibValue28;
  uint32_t MibValue25;
  uint32_t MibValue26;
  uint32_t MibValue27;
  uint32_t MibValue20;
  uint32_t MibValue21;
  uint32_t MibValue22;
  uint16_t FlashId;
  uint16_t FirmwareRevision;
  uint16_t BssTableCount;
  uint16_t BssTableUnused;  // the two bytes between the count and the table
  uint8_t BssTable[WLA_BSS_TABLE_ENTRIES][WLA_BSS_TABLE_ENTRY_SIZE];
  // 1: the last restart ran the card but could not post its first request
  // (no room, no scratch memory), so nothing moves the connection on; the
  // next hang check asks for a reset, which tries again.
  uint8_t RestartPending;
  // The connection handling's follow-up request that could not be posted
  // (0: none); the next hang check posts it again.
  uint8_t FollowUpPending;
};
typedef WLA_ADAPTER* PWLA_ADAPTER;

// Field widths as the record fixes them.
#define WLA_FIELD_WIDTH(field) sizeof(static_cast<WLA_ADAPTER*>(nullptr)->field)
// Pointer members follow the width of the build, so they are checked against PVOID, while the card
// and table fields are held to fixed byte counts. A changed type or table size stops the build
// here.
static_assert(WLA_FIELD_WIDTH(MiniportAdapterHandle) == sizeof(PVOID));
static_assert(WLA_FIELD_WIDTH(NextAdapter) == sizeof(PVOID));
static_assert(WLA_FIELD_WIDTH(MemoryVirtual) == sizeof(PVOID));
static_assert(WLA_FIELD_WIDTH(SendQueueHead) == sizeof(PVOID));
static_assert(WLA_FIELD_WIDTH(MemoryBase) == 8);
static_assert(WLA_FIELD_WIDTH(IoPort) == 4);
static_assert(WLA_FIELD_WIDTH(BusType) == 1);
static_assert(WLA_FIELD_WIDTH(JoinCapability) == 2);
static_assert(WLA_FIELD_WIDTH(SiteTable) == 20 * 96);
static_assert(WLA_FIELD_WIDTH(CandidateTable) == 10 * 96);
static_assert(WLA_FIELD_WIDTH(RxFrameBuffer) == 1518);
static_assert(WLA_FIELD_WIDTH(SiteReport) == 101);
static_assert(WLA_FIELD_WIDTH(MulticastList) == 48);
static_assert(WLA_FIELD_WIDTH(CurrentSsidElement) == 34);
static_assert(WLA_FIELD_WIDTH(RTSThreshold) == 2);
static_assert(WLA_FIELD_WIDTH(MibValue22) == 4);
static_assert(WLA_FIELD_WIDTH(BssTable) == 64 * 16);
// The configured SSID element is one run of 34 bytes (a MIB confirm replaces
// it whole).
static_assert(offsetof(WLA_ADAPTER, SsidLength) == offsetof(WLA_ADAPTER, SsidElementId) + 1);
// Padding or a new member between the id, the length and the name would make a whole-element copy
// land on the wrong bytes.
static_assert(offsetof(WLA_ADAPTER, Ssid) == offsetof(WLA_ADAPTER, SsidElementId) + 2);
// The BSS table answer is the count, the two bytes after it and the table.
static_assert(offsetof(WLA_ADAPTER, BssTable) == offsetof(WLA_ADAPTER, BssTableCount) + 4);
#if defined(__i386__)
static_assert(sizeof(PVOID) == 4, "handles and pointers are 4 bytes on x86");
#endif

// Driver-wide data.
struct WLA_MINIPORT_BLOCK {
  NDIS_HANDLE NdisWrapperHandle;
  // This is the head of the list linked through NextAdapter. WLAInitialize tests it for null to
  // learn whether an adapter is already registered.
  PWLA_ADAPTER AdapterList;
};

// These three are defined in driver/driver_entry.cpp.
extern WLA_MINIPORT_BLOCK WLAMiniportBlock;
extern const NDIS_PHYSICAL_ADDRESS HighestAcceptableMax;
extern const NDIS_PHYSICAL_ADDRESS HighestAcceptableMax1;
