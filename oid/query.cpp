// The query handler: every answer is a value or a block of bytes taken from
// constants or from the adapter record, copied into the caller's buffer after
// one common length check.
#include <cstdint>
#include <cstring>

#include "card/card.h"
#include "ndis.h"
#include "oid/oid.h"
#include "oid/wla_oids.h"

namespace {

constexpr char kVendorDescription[] = "WLAN 802.11 Adapter.";
// sizeof works because the text is an array; through a pointer it would give the pointer's size.
// The text has 20 characters, which makes 21 with the 0 byte.
constexpr uint32_t kVendorDescriptionLength = sizeof(kVendorDescription);  // with the 0 byte
// Changing the text changes the length callers are told, so the build stops until this number is
// changed as well.
static_assert(kVendorDescriptionLength == 21);

constexpr uint32_t kHardwareStatusReady = 0;
constexpr uint32_t kMacOptions = NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA |
                                 NDIS_MAC_OPTION_RECEIVE_SERIALIZED |
                                 NDIS_MAC_OPTION_TRANSFERS_NOT_PEND | NDIS_MAC_OPTION_NO_LOOPBACK;

// The largest answer built in scratch: the configuration record; the SSID
// answer (at most 32 bytes and the 0 byte) fits as well.
constexpr uint32_t kScratchSize = WLA_CONFIG_RECORD_SIZE;
static_assert(WLA_SSID_SIZE + 1 <= kScratchSize);

// Writes byte by byte, low byte first, so Target needs no alignment and the host's byte order does
// not matter: 0x1234 is stored as 34 12.
void StoreLe16(uint8_t* Target, uint16_t Value) {
  Target[0] = static_cast<uint8_t>(Value);
  Target[1] = static_cast<uint8_t>(Value >> 8);
}

void StoreLe32(uint8_t* Target, uint32_t Value) {
  Target[0] = static_cast<uint8_t>(Value);
  Target[1] = static_cast<uint8_t>(Value >> 8);
  Target[2] = static_cast<uint8_t>(Value >> 16);
  Target[3] = static_cast<uint8_t>(Value >> 24);
}

// The MIB value an OID of the numbered range answers; false for any other OID
// (the numbers the range skips included).
bool MibValueFor(const WLA_ADAPTER* Adapter, NDIS_OID Oid, uint32_t* Value) {
  // Value is written only when an OID matches. The query handler's default case relies on the
  // false result to refuse an unknown OID.
  switch (Oid) {
    case OID_WLA_MIB_1D:
      *Value = Adapter->MibValue1D;
      return true;
    case OID_WLA_MIB_1E:
      *Value = Adapter->MibValue1E;
      return true;
    case OID_WLA_MIB_1F:
      *Value = Adapter->MibValue1F;
      return true;
    case OID_WLA_MIB_20:
      *Value = Adapter->MibValue20;
      return true;
    case OID_WLA_MIB_21:
      *Value = Adapter->MibValue21;
      return true;
    case OID_WLA_MIB_22:
      *Value = Adapter->MibValue22;
      return true;
    case OID_WLA_MIB_23:
      *Value = Adapter->MibValue23;
      return true;
    case OID_WLA_MIB_24:
      *Value = Adapter->MibValue24;
      return true;
    case OID_WLA_MIB_25:
      *Value = Adapter->MibValue25;
      return true;
    case OID_WLA_MIB_26:
      *Value = Adapter->MibValue26;
      return true;
    case OID_WLA_MIB_27:
      *Value = Adapter->MibValue27;
      return true;
    case OID_WLA_MIB_28:
      *Value = Adapter->MibValue28;
      return true;
    default:
      return false;
  }
}

// Fills the configuration record; the reserved bytes are left 0.
void BuildConfigurationRecord(const WLA_ADAPTER* Adapter, uint8_t* Record) {
  // Must come before the fields are stored. The caller passes uninitialised stack memory, so
  // without this the reserved bytes would carry old stack contents out to the requester.
  memset(Record, 0, WLA_CONFIG_RECORD_SIZE);
  Record[WLA_CONFIG_DEFAULT_CHANNEL] = Adapter->DefaultChannel;
  Record[WLA_CONFIG_NETWORK_TYPE] = Adapter->NetworkType;
  Record[WLA_CONFIG_LLC_TYPE] = Adapter->LLCType;
  Record[WLA_CONFIG_SSID_ELEMENT_ID] = Adapter->SsidElementId;
  Record[WLA_CONFIG_SSID_LENGTH] = Adapter->SsidLength;
  // Copies the whole fixed-size field whatever the length byte says, so a reader must use the
  // length stored above to find the end of the name.
  memcpy(Record + WLA_CONFIG_SSID, Adapter->Ssid, WLA_CONFIG_SSID_SIZE);
  StoreLe16(Record + WLA_CONFIG_FIRMWARE_REVISION, Adapter->FirmwareRevision);
  StoreLe16(Record + WLA_CONFIG_RTS_THRESHOLD, Adapter->RTSThreshold);
}

// The SSID of the network joined or started, then one 0 byte; its length
// byte is bounded by the 32 bytes an SSID may have. Returns the length.
uint32_t BuildSsidAnswer(const WLA_ADAPTER* Adapter, uint8_t* Answer) {
  // Byte 1 of the element holds the length and the name starts at byte 2. A length of 40 is cut to
  // 32 and gives a 33-byte answer; a length of 0 gives a single 0 byte.
  uint32_t Length = Adapter->CurrentSsidElement[1];
  if (Length > WLA_SSID_SIZE) {
    Length = WLA_SSID_SIZE;
  }
  memcpy(Answer, Adapter->CurrentSsidElement + 2, Length);
  Answer[Length] = 0;
  return Length + 1;
}

}  // namespace

// The switch only chooses the answer; the code after it checks the length and copies. A case
// either sets Value, or clears IsValue and describes bytes in Scratch, in a constant or in the
// adapter record, or sets Answer to null for the BSS table. An unknown OID returns before either
// count is touched. On success the length is added to what *BytesWritten already holds, and
// *BytesNeeded is set only when the buffer is too short.
NDIS_STATUS WLAQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                PVOID InformationBuffer, ULONG InformationBufferLength,
                                PULONG BytesWritten, PULONG BytesNeeded) {
  PWLA_ADAPTER Adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  // Not initialised, so a case that answers from here must fill all of the AnswerLength bytes it
  // announces.
  uint8_t Scratch[kScratchSize];
  // Together with the length of 4 below, this is the default for a small answer: a case that fills
  // Scratch need not set Answer, and must set AnswerLength only when it differs from 4.
  const void* Answer = Scratch;
  uint32_t AnswerLength = 4;
  uint32_t Value = 0;
  bool IsValue = true;      // a 4-byte value in Value
  uint32_t BssEntries = 0;  // entries of the BSS table answer (Answer null)

  switch (Oid) {
    case OID_GEN_SUPPORTED_LIST:
      Answer = WLASupportedOids;
      // The size in bytes of the whole array, not the number of OIDs in it.
      AnswerLength = sizeof(WLASupportedOids);
      IsValue = false;
      break;
    case OID_GEN_HARDWARE_STATUS:
      Value = kHardwareStatusReady;
      break;
    case OID_GEN_MEDIA_SUPPORTED:
    case OID_GEN_MEDIA_IN_USE:
      Value = NdisMedium802_3;
      break;
    case OID_GEN_MAXIMUM_LOOKAHEAD:
      Value = WLA_MAXIMUM_LOOKAHEAD;
      break;
    case OID_GEN_MAXIMUM_FRAME_SIZE:
      Value = WLA_MAXIMUM_FRAME_SIZE;
      break;
    case OID_GEN_MAXIMUM_TOTAL_SIZE:
      Value = WLA_MAXIMUM_TOTAL_SIZE;
      break;
    case OID_GEN_MAC_OPTIONS:
      Value = kMacOptions;
      break;
    case OID_GEN_LINK_SPEED:
      Value = WLA_LINK_SPEED;
      break;
    case OID_GEN_TRANSMIT_BUFFER_SPACE:
      Value = WLA_TRANSMIT_BUFFER_SPACE;
      break;
    case OID_GEN_RECEIVE_BUFFER_SPACE:
      Value = WLA_RECEIVE_BUFFER_SPACE;
      break;
    case OID_GEN_TRANSMIT_BLOCK_SIZE:
    case OID_GEN_RECEIVE_BLOCK_SIZE:
      Value = WLA_BLOCK_SIZE;
      break;
    case OID_GEN_VENDOR_ID:
      // 0, then bytes 1 and 2 of the permanent address; byte 3 is 0.
      Scratch[0] = 0;
      Scratch[1] = Adapter->PermanentAddress[1];
      Scratch[2] = Adapter->PermanentAddress[2];
      Scratch[3] = 0;
      // Needed here although the answer is 4 bytes long: with IsValue left true, the common store
      // below would overwrite Scratch with Value, which is still 0.
      IsValue = false;
      break;
    case OID_GEN_VENDOR_DESCRIPTION:
      Answer = kVendorDescription;
      AnswerLength = kVendorDescriptionLength;
      IsValue = false;
      break;
    case OID_GEN_DRIVER_VERSION:
      StoreLe16(Scratch, WLA_DRIVER_VERSION);
      AnswerLength = 2;
      IsValue = false;
      break;
    case OID_GEN_CURRENT_LOOKAHEAD:
      Value = Adapter->CurrentLookahead;
      break;
    case OID_GEN_XMIT_OK:
      Value = Adapter->XmitOkCount;
      break;
    case OID_GEN_RCV_OK:
      Value = Adapter->RcvOkCount;
      break;
    case OID_GEN_XMIT_ERROR:
      Value = Adapter->XmitErrorCount;
      break;
    case OID_GEN_RCV_ERROR:
      Value = Adapter->RcvErrorCount;
      break;
    case OID_GEN_RCV_NO_BUFFER:
      Value = Adapter->RcvNoBufferCount;
      break;
    case OID_WLA_SCAN: {
      uint32_t Sites = Adapter->SiteCount;
      // The count bounds how much of the site table is copied, so it is held to the table's size.
      // With no sites the length is 0 and the query succeeds without copying anything.
      if (Sites > WLA_SITE_TABLE_ENTRIES) {
        Sites = WLA_SITE_TABLE_ENTRIES;
      }
      Answer = Adapter->SiteTable;
      AnswerLength = Sites * WLA_SCAN_RECORD_SIZE;
      IsValue = false;
      break;
    }
    case OID_WLA_SITE_REPORT:
      Answer = Adapter->SiteReport;
      AnswerLength = WLA_SITE_REPORT_SIZE;
      IsValue = false;
      break;
    case OID_WLA_FLASH_ID:
      StoreLe16(Scratch, Adapter->FlashId);
      AnswerLength = 2;
      IsValue = false;
      break;
    case OID_WLA_CHANNEL:
      Scratch[0] = Adapter->CurrentChannel;
      AnswerLength = 1;
      IsValue = false;
      break;
    case OID_WLA_REG_DOMAIN:
      Scratch[0] = Adapter->RegDomain;
      AnswerLength = 1;
      IsValue = false;
      break;
    case OID_802_3_PERMANENT_ADDRESS:
      Answer = Adapter->PermanentAddress;
      // The field is an array, so sizeof gives the length of the address; this would break if the
      // field became a pointer.
      AnswerLength = sizeof(Adapter->PermanentAddress);
      IsValue = false;
      break;
    case OID_802_3_CURRENT_ADDRESS:
      Answer = Adapter->CurrentAddress;
      AnswerLength = sizeof(Adapter->CurrentAddress);
      IsValue = false;
      break;
    case OID_802_3_MAXIMUM_LIST_SIZE:
      Value = Adapter->MulticastListMax;
      break;
    case OID_802_3_RCV_ERROR_ALIGNMENT:
      Value = Adapter->RcvAlignmentErrorCount;
      break;
    case OID_802_3_XMIT_ONE_COLLISION:
      Value = Adapter->XmitOneCollisionCount;
      break;
    case OID_802_3_XMIT_MORE_COLLISIONS:
      Value = Adapter->XmitMoreCollisionsCount;
      break;
    case OID_WLA_BSSID:
      Answer = Adapter->CurrentBssid;
      AnswerLength = sizeof(Adapter->CurrentBssid);
      IsValue = false;
      break;
    case OID_WLA_SSID:
      // The returned length includes the closing 0 byte, and Answer still points at Scratch.
      AnswerLength = BuildSsidAnswer(Adapter, Scratch);
      IsValue = false;
      break;
    case OID_WLA_GET_CONFIGURATION:
      BuildConfigurationRecord(Adapter, Scratch);
      AnswerLength = WLA_CONFIG_RECORD_SIZE;
      IsValue = false;
      break;
    case OID_WLA_BSS_TABLE: {
      // Refreshed from the card first, whatever the buffer then turns out to
      // hold. The answer is the count, the two bytes after it and the
      // entries, as they lie in the record.
      GetTable(Adapter);
      // Read only after GetTable, so that the length matches the refreshed table. The limit keeps
      // the copy below inside the record's table.
      BssEntries = Adapter->BssTableCount;
      if (BssEntries > WLA_BSS_TABLE_ENTRIES) {
        BssEntries = WLA_BSS_TABLE_ENTRIES;
      }
      // Null marks an answer put together from several fields directly in the caller's buffer; it
      // can be larger than Scratch, which is sized for the configuration record.
      Answer = nullptr;
      AnswerLength = WLA_BSS_ANSWER_HEAD_SIZE + WLA_BSS_ANSWER_ENTRY_SIZE * BssEntries;
      IsValue = false;
      break;
    }
    default:
      // The numbered MIB OIDs end up here. On a match Value is filled and IsValue is still true,
      // so they leave as ordinary 4-byte values.
      if (!MibValueFor(Adapter, Oid, &Value)) {
        return NDIS_STATUS_INVALID_OID;
      }
      break;
  }

  // Runs before the length check because it settles the final length: every value answer is
  // exactly 4 bytes, low byte first.
  if (IsValue) {
    StoreLe32(Scratch, Value);
    Answer = Scratch;
    AnswerLength = 4;
  }

  // All or nothing: the vendor description needs 21 bytes, so a 20-byte buffer receives no data
  // and *BytesNeeded becomes 21, while a buffer of exactly 21 is enough.
  if (AnswerLength > InformationBufferLength) {
    *BytesNeeded = AnswerLength;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  // The length check has already covered head and entries together, so the three pieces can be
  // written without further checks.
  if (Answer == nullptr) {
    uint8_t* Target = static_cast<uint8_t*>(InformationBuffer);
    StoreLe16(Target, Adapter->BssTableCount);
    memcpy(Target + 2, &Adapter->BssTableUnused, 2);
    memcpy(Target + WLA_BSS_ANSWER_HEAD_SIZE, Adapter->BssTable,
           WLA_BSS_ANSWER_ENTRY_SIZE * BssEntries);
  } else if (AnswerLength > 0) {
    // Skipped for an empty answer, such as a scan without sites, because the caller may then pass
    // a null buffer and memcpy requires valid pointers even for a length of 0.
    memcpy(InformationBuffer, Answer, AnswerLength);
  }
  *BytesWritten += AnswerLength;
  return NDIS_STATUS_SUCCESS;
}
