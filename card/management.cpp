// The eight management requests. Each builds its block (in request scratch
// or in a local block), applies its own record updates, and posts the block
// by the common request path. None waits for the card.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "card/request_layout.h"
#include "ndis.h"

namespace {

// Channel of a started network, by regulatory domain: DefaultChannel when it
// lies in [Low, High], else Fallback.
struct WLA_CHANNEL_RANGE {
  uint8_t RegDomain;
  uint8_t Low;
  uint8_t High;
  uint8_t Fallback;
};

const WLA_CHANNEL_RANGE kChannelRanges[] = {
    {0x10, 1, 11, 1},    // FCC
    {0x20, 1, 11, 1},    // IC
    {0x30, 1, 13, 1},    // ETSI
    {0x31, 10, 11, 10},  // Spain
    {0x32, 10, 13, 10},  // France
    {0x40, 14, 14, 14},  // MKK
};

// The firmware revisions that need an ATIM window of at least 10.
bool NeedsAtimWindow(PWLA_ADAPTER Adapter) {
  uint16_t revision = Adapter->FirmwareRevision;
  return revision == 0x0002 || revision == 0x0102 || revision == 0x0202;
}

uint8_t* AllocateScratch(uint32_t Length) {
  PVOID scratch = nullptr;
  if (NdisAllocateMemory(&scratch, Length, 0, HighestAcceptableMax1) != NDIS_STATUS_SUCCESS) {
    return nullptr;
  }
  std::memset(scratch, 0, Length);
  return static_cast<uint8_t*>(scratch);
}

// Common steps 4 to 6 for a block in request scratch.
bool SubmitScratch(PWLA_ADAPTER Adapter, uint8_t* Scratch, uint32_t Length) {
  bool posted = CardSubmitRequest(Adapter, Scratch, Length);
  NdisFreeMemory(Scratch, Length, 0);
  return posted;
}

void ChooseStartChannel(PWLA_ADAPTER Adapter) {
  for (const WLA_CHANNEL_RANGE& range : kChannelRanges) {
    if (range.RegDomain != Adapter->RegDomain) continue;
    uint8_t wanted = Adapter->DefaultChannel;
    Adapter->CurrentChannel =
        (wanted >= range.Low && wanted <= range.High) ? wanted : range.Fallback;
    return;
  }
  // Any other domain: the channel stays as the last start or join left it.
}

void PutRatesElement(uint8_t* Element) {
  Element[0] = WLA_ELEMENT_RATES;
  Element[1] = 2;
  Element[2] = 0x82;  // 1 Mbit/s, basic
  Element[3] = 0x84;  // 2 Mbit/s, basic
}

}  // namespace

bool MgmtStart(PWLA_ADAPTER Adapter) {
  uint8_t* block = AllocateScratch(WLA_START_LENGTH);
  if (block == nullptr) return false;

  block[WLA_REQ_CODE] = WLA_REQ_START;
  uint8_t* ssid = block + WLA_START_SSID_ELEMENT;
  if (Adapter->SsidLength == 0) {
    static const char kDefaultSsid[] = "default";
    ssid[0] = WLA_ELEMENT_SSID;
    ssid[1] = sizeof(kDefaultSsid) - 1;
    std::memcpy(ssid + 2, kDefaultSsid, sizeof(kDefaultSsid) - 1);
  } else {
    // A length byte above 32 (from a MIB confirm) is sent and kept as 32:
    // the element has room for 32 SSID bytes.
    ssid[0] = Adapter->SsidElementId;
    ssid[1] = Adapter->SsidLength > WLA_SSID_SIZE ? static_cast<uint8_t>(WLA_SSID_SIZE)
                                                  : Adapter->SsidLength;
    std::memcpy(ssid + 2, Adapter->Ssid, WLA_SSID_SIZE);
  }
  std::memcpy(Adapter->CurrentBssid, Adapter->CurrentAddress, sizeof(Adapter->CurrentBssid));
  std::memcpy(Adapter->CurrentSsidElement, ssid, ssid[1] + 2u);

  if (Adapter->NetworkType == 10) {
    block[WLA_REQ_BSS_TYPE] = WLA_BSS_TYPE_INFRASTRUCTURE;
    WlaPutLe16(block + WLA_START_BEACON_PERIOD, WLA_BEACON_PERIOD_SHORT);
  } else {
    block[WLA_REQ_BSS_TYPE] = WLA_BSS_TYPE_INDEPENDENT;
    WlaPutLe16(block + WLA_START_BEACON_PERIOD,
               Adapter->LLCType == 2 ? WLA_BEACON_PERIOD_SHORT : WLA_BEACON_PERIOD_LONG);
  }
  WlaPutLe16(block + WLA_START_DTIM_PERIOD, WLA_DTIM_PERIOD);
  block[WLA_START_DS_ELEMENT] = WLA_ELEMENT_DS;
  block[WLA_START_DS_ELEMENT + 1] = WLA_DS_ELEMENT_LENGTH;
  ChooseStartChannel(Adapter);
  block[WLA_START_CHANNEL] = Adapter->CurrentChannel;

  WlaPutLe16(block + WLA_START_FIELD_8, WLA_START_FIELD_8_VALUE);
  WlaPutLe16(block + WLA_START_FIELD_10, WLA_START_FIELD_10_VALUE);
  PutRatesElement(block + WLA_START_RATES_1);
  PutRatesElement(block + WLA_START_RATES_2);
  block[WLA_START_IBSS_ELEMENT] = WLA_ELEMENT_IBSS;
  block[WLA_START_IBSS_ELEMENT + 1] = WLA_IBSS_ELEMENT_LENGTH;
  WlaPutLe16(block + WLA_START_ATIM_WINDOW, NeedsAtimWindow(Adapter) ? WLA_ATIM_WINDOW_MIN : 0);

  return SubmitScratch(Adapter, block, WLA_START_LENGTH);
}

bool MgmtScan(PWLA_ADAPTER Adapter, uint16_t ScanTime) {
  uint8_t* block = AllocateScratch(WLA_SCAN_LENGTH);
  if (block == nullptr) return false;

  block[WLA_REQ_CODE] = WLA_REQ_SCAN;
  block[WLA_REQ_BSS_TYPE] =
      Adapter->NetworkType == 0 ? WLA_BSS_TYPE_INFRASTRUCTURE : WLA_BSS_TYPE_INDEPENDENT;
  WlaPutLe16(block + WLA_SCAN_FIELD_4, WLA_SCAN_FIELD_4_VALUE);
  WlaPutLe16(block + WLA_SCAN_TIME_1, ScanTime);
  WlaPutLe16(block + WLA_SCAN_TIME_2, ScanTime);
  block[WLA_SCAN_SSID_ELEMENT] = WLA_ELEMENT_SSID;  // any network: length 0
  block[WLA_SCAN_SSID_ELEMENT + 1] = 0;

  // The results of an earlier scan are dropped before the new one is posted.
  Adapter->SiteCount = 0;
  Adapter->CandidateCount = 0;
  Adapter->CandidateIndex = 0;

  return SubmitScratch(Adapter, block, WLA_SCAN_LENGTH);
}

bool MgmtJoin(PWLA_ADAPTER Adapter, const uint8_t* CandidateRecord96) {
  uint8_t* block = AllocateScratch(WLA_JOIN_LENGTH);
  if (block == nullptr) return false;

  std::memcpy(block + WLA_JOIN_DESCRIPTION, CandidateRecord96 + WLA_CANDIDATE_DESCRIPTION,
              WLA_JOIN_DESCRIPTION_LENGTH);
  if (NeedsAtimWindow(Adapter) && WlaGetLe16(block + WLA_JOIN_ATIM_WINDOW) < WLA_ATIM_WINDOW_MIN) {
    WlaPutLe16(block + WLA_JOIN_ATIM_WINDOW, WLA_ATIM_WINDOW_MIN);
  }
  Adapter->JoinCapability = WlaGetLe16(block + WLA_JOIN_CAPABILITY);
  block[WLA_REQ_CODE] = WLA_REQ_JOIN;
  WlaPutLe16(block + WLA_JOIN_FIELD_16, WLA_JOIN_FIELD_16_VALUE);

  return SubmitScratch(Adapter, block, WLA_JOIN_LENGTH);
}

bool MgmtAuthetication(PWLA_ADAPTER Adapter) {
  uint8_t block[WLA_AUTHENTICATE_LENGTH] = {};
  block[WLA_REQ_CODE] = WLA_REQ_AUTHENTICATE;
  WlaPutLe16(block + WLA_AUTHENTICATE_ALGORITHM, WLA_AUTH_OPEN_SYSTEM);
  WlaPutLe16(block + WLA_AUTHENTICATE_TIMEOUT, WLA_FAILURE_TIMEOUT);
  std::memcpy(block + WLA_AUTHENTICATE_PEER, Adapter->CurrentBssid, 6);
  return CardSubmitRequest(Adapter, block, sizeof(block));
}

bool MgmtAssociation(PWLA_ADAPTER Adapter) {
  uint8_t block[WLA_ASSOCIATE_LENGTH] = {};
  block[WLA_REQ_CODE] = WLA_REQ_ASSOCIATE;
  WlaPutLe16(block + WLA_ASSOCIATE_TIMEOUT, WLA_FAILURE_TIMEOUT);
  WlaPutLe16(block + WLA_ASSOCIATE_CAPABILITY, Adapter->JoinCapability);
  WlaPutLe16(block + WLA_ASSOCIATE_LISTEN_INTERVAL, WLA_LISTEN_INTERVAL);
  std::memcpy(block + WLA_ASSOCIATE_PEER, Adapter->CurrentBssid, 6);
  return CardSubmitRequest(Adapter, block, sizeof(block));
}

bool MgmtDeauthetication(PWLA_ADAPTER Adapter) {
  uint8_t block[WLA_DEAUTHENTICATE_LENGTH] = {};
  block[WLA_REQ_CODE] = WLA_REQ_DEAUTHENTICATE;
  WlaPutLe16(block + WLA_DEAUTHENTICATE_REASON, WLA_DEAUTH_REASON_LEAVING);
  std::memcpy(block + WLA_DEAUTHENTICATE_PEER, Adapter->CurrentBssid, 6);
  return CardSubmitRequest(Adapter, block, sizeof(block));
}

bool MgmtResync(PWLA_ADAPTER Adapter) {
  uint8_t block[WLA_HEAD_ONLY_LENGTH] = {};
  block[WLA_REQ_CODE] = WLA_REQ_RESYNC;
  return CardSubmitRequest(Adapter, block, sizeof(block));
}

bool MgmtSite(PWLA_ADAPTER Adapter) {
  uint8_t* block = AllocateScratch(WLA_HEAD_ONLY_LENGTH);
  if (block == nullptr) return false;
  block[WLA_REQ_CODE] = WLA_REQ_SITE;
  return SubmitScratch(Adapter, block, WLA_HEAD_ONLY_LENGTH);
}
