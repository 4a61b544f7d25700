// Connection handling: the management confirms and disconnect indications
// decide the next request (scan, join the candidates in the order found,
// authenticate, associate, resynchronise, start a network of the adapter's
// own) and clear or set Disconnected. There is no state variable: each event
// is handled by its type, its result and the adapter record.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "card/card.h"
#include "events/event_layout.h"
#include "events/events.h"

namespace {

// Kept in FollowUpPending (0: none).
enum WLA_FOLLOW_UP : uint8_t {
  WlaFollowUpNone,
  WlaFollowUpScan,
  WlaFollowUpJoin,
  WlaFollowUpAuthenticate,
  WlaFollowUpAssociate,
  WlaFollowUpResync,
  WlaFollowUpSite,
  WlaFollowUpStart,
};

// End-of-list procedures: after a scan or a failed join the fruitless lists
// are counted; after a resync the count starts again.
enum WLA_END_OF_LIST { WlaEndCounting, WlaEndClearing };

bool PostOnce(PWLA_ADAPTER Adapter, WLA_FOLLOW_UP Request, const uint8_t* Candidate) {
  switch (Request) {
    case WlaFollowUpScan:
      return MgmtScan(Adapter, WLA_SCAN_TIME);
    case WlaFollowUpJoin:
      return MgmtJoin(Adapter, Candidate);
    case WlaFollowUpAuthenticate:
      return MgmtAuthetication(Adapter);
    case WlaFollowUpAssociate:
      return MgmtAssociation(Adapter);
    case WlaFollowUpResync:
      return MgmtResync(Adapter);
    case WlaFollowUpSite:
      return MgmtSite(Adapter);
    case WlaFollowUpStart:
      return MgmtStart(Adapter);
    case WlaFollowUpNone:
      break;
  }
  return false;
}

// Calls the request until it is posted, at most WLA_FOLLOW_UP_TRIES times.
// A request that does not get posted (its card full of frames, no scratch
// memory) would leave the connection where it is for good, with no event to
// come that moves it on: it is kept, and the hang check posts it again
// (WLARetryFollowUp). A join is not kept: the candidate list moves on to the
// next candidate, and at its end to a scan or start, which is.
bool FollowUp(PWLA_ADAPTER Adapter, WLA_FOLLOW_UP Request, const uint8_t* Candidate = nullptr) {
  for (uint32_t call = 0; call < WLA_FOLLOW_UP_TRIES; ++call) {
    if (PostOnce(Adapter, Request, Candidate)) {
      Adapter->FollowUpPending = WlaFollowUpNone;
      return true;
    }
  }
  if (Request != WlaFollowUpJoin) Adapter->FollowUpPending = Request;
  return false;
}

// Entries of CandidateTable that may be read: the count, never past the table.
uint16_t CandidatesInTable(PWLA_ADAPTER Adapter) {
  uint16_t count = Adapter->CandidateCount;
  return count < WLA_CANDIDATE_TABLE_ENTRIES ? count
                                             : static_cast<uint16_t>(WLA_CANDIDATE_TABLE_ENTRIES);
}

uint16_t SitesInTable(PWLA_ADAPTER Adapter) {
  uint16_t count = Adapter->SiteCount;
  return count < WLA_SITE_TABLE_ENTRIES ? count : static_cast<uint16_t>(WLA_SITE_TABLE_ENTRIES);
}

// Network type 0 keeps scanning and never starts a network of its own. For the other types a
// counted list adds one to ScanAttempts, and a start replaces the scan once the count exceeds
// WLA_SCANS_BEFORE_START: from zero, a limit of 3 would give three more scans and a start on the
// fourth list.
void EndOfList(PWLA_ADAPTER Adapter, WLA_END_OF_LIST Form) {
  if (Adapter->NetworkType == 0) {
    FollowUp(Adapter, WlaFollowUpScan);
    return;
  }
  if (Form == WlaEndClearing) {
    Adapter->ScanAttempts = 0;
    FollowUp(Adapter, WlaFollowUpScan);
    return;
  }
  Adapter->ScanAttempts = static_cast<uint16_t>(Adapter->ScanAttempts + 1);
  if (Adapter->ScanAttempts > WLA_SCANS_BEFORE_START) {
    FollowUp(Adapter, WlaFollowUpStart);
  } else {
    FollowUp(Adapter, WlaFollowUpScan);
  }
}

// Posts a join for the first candidate from Index on that can be posted.
void JoinFrom(PWLA_ADAPTER Adapter, uint16_t Index, WLA_END_OF_LIST Form) {
  while (Index < CandidatesInTable(Adapter)) {
    // The join takes the candidate by value.
    uint8_t candidate[WLA_SCAN_RECORD_SIZE];
    std::memcpy(candidate, Adapter->CandidateTable[Index], sizeof(candidate));
    if (FollowUp(Adapter, WlaFollowUpJoin, candidate)) break;
    Index = static_cast<uint16_t>(Index + 1);
  }
  // HandleJoinConfirm relies on this index to know which candidate the confirm belongs to. With
  // three candidates, if the join for entry 1 cannot be posted but that for entry 2 can, 2 is
  // stored. If none can be posted the index reaches 3, equal to the count, and the list has ended;
  // an empty list ends the same way at 0.
  Adapter->CandidateIndex = Index;
  if (Adapter->CandidateIndex == Adapter->CandidateCount) EndOfList(Adapter, Form);
}

void TakeCandidate(PWLA_ADAPTER Adapter, uint16_t Index) {
  const uint8_t* candidate = Adapter->CandidateTable[Index];
  std::memcpy(Adapter->CurrentBssid, candidate + WLA_BSS_BSSID, sizeof(Adapter->CurrentBssid));
  Adapter->CurrentChannel = candidate[WLA_BSS_CHANNEL];
  // Id, length and SSID bytes; a length byte above 32 is cut at the element's
  // 34 bytes. The rest of the current element keeps its bytes.
  uint32_t length = static_cast<uint32_t>(candidate[WLA_BSS_SSID_LENGTH]) + 2;
  // The 2 covers the id and length bytes: a length byte of 5 copies 7 bytes, while 40 would give
  // 42 and is cut to 34.
  if (length > WLA_SSID_ELEMENT_SIZE) length = WLA_SSID_ELEMENT_SIZE;
  std::memcpy(Adapter->CurrentSsidElement, candidate + WLA_BSS_SSID_ELEMENT, length);
}

// Table records keep the description at the same offset as the event, so one set of offsets serves
// for both arguments.
bool SameBssid(const uint8_t* Record, const uint8_t* Description) {
  return std::memcmp(Record + WLA_BSS_BSSID, Description + WLA_BSS_BSSID, 6) == 0;
}

bool SsidMatches(PWLA_ADAPTER Adapter, const uint8_t* Description) {
  uint8_t wanted = Adapter->SsidLength;
  // With no SSID configured, a network of whatever name is accepted.
  if (wanted == 0) return true;
  if (Description[WLA_BSS_SSID_LENGTH] != wanted) return false;
  // Both elements hold at most 32 SSID bytes; a longer length byte compares
  // those.
  uint32_t compared = wanted < WLA_SSID_SIZE ? wanted : WLA_SSID_SIZE;
  return std::memcmp(Description + WLA_BSS_SSID, Adapter->Ssid, compared) == 0;
}

// Type 0 takes infrastructure networks, type 1 independent ones, type 2 both. Another type accepts
// no candidate, so with an empty list its completed scans only count towards a start.
bool CapabilityAccepted(PWLA_ADAPTER Adapter, const uint8_t* Description) {
  uint16_t capability = WlaGetLe16(Description + WLA_BSS_CAPABILITY);
  switch (Adapter->NetworkType) {
    case 0:
      return (capability & WLA_CAPABILITY_ESS) != 0;
    case 1:
      return (capability & WLA_CAPABILITY_IBSS) != 0;
    case 2:
      return true;
    default:
      return false;
  }
}

// Unlike StoreCandidate, applies no capability or SSID filter, since the survey lists whatever was
// heard. The first description of a BSSID is kept; repeats, and new ones once the table is full,
// are dropped.
void StoreSite(PWLA_ADAPTER Adapter, const uint8_t* Event) {
  uint16_t count = SitesInTable(Adapter);
  for (uint16_t i = 0; i < count; ++i) {
    if (SameBssid(Adapter->SiteTable[i], Event)) return;
  }
  if (count >= WLA_SITE_TABLE_ENTRIES) return;
  std::memcpy(Adapter->SiteTable[count] + WLA_BSS_DESCRIPTION, Event + WLA_BSS_DESCRIPTION,
              WLA_BSS_DESCRIPTION_LENGTH);
  Adapter->SiteCount = static_cast<uint16_t>(count + 1);
}

// Entries are appended in order of arrival, which is also the order in which JoinFrom tries them.
void StoreCandidate(PWLA_ADAPTER Adapter, const uint8_t* Event) {
  if (!CapabilityAccepted(Adapter, Event)) return;
  if (!SsidMatches(Adapter, Event)) return;
  uint16_t count = CandidatesInTable(Adapter);
  for (uint16_t i = 0; i < count; ++i) {
    if (SameBssid(Adapter->CandidateTable[i], Event)) return;
  }
  if (count >= WLA_CANDIDATE_TABLE_ENTRIES) return;
  std::memcpy(Adapter->CandidateTable[count] + WLA_BSS_DESCRIPTION, Event + WLA_BSS_DESCRIPTION,
              WLA_BSS_DESCRIPTION_LENGTH);
  Adapter->CandidateCount = static_cast<uint16_t>(count + 1);
}

uint16_t ReadShortResult(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_SHORT_CONFIRM_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  return WlaGetLe16(event + WLA_SHORT_CONFIRM_RESULT);
}

// One scan yields a confirm for each description and then a completing one. For a utility scan the
// completing confirm does nothing here: UtilityRequest stays set until the resync confirm clears
// it.
void HandleScanConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_SCAN_CONFIRM_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  uint16_t result = WlaGetLe16(event + WLA_SCAN_CONFIRM_RESULT);
  bool utility = Adapter->UtilityRequest == WLA_UTILITY_SCAN;
  if (result == WLA_SCAN_RESULT_DESCRIPTION) {
    if (utility) {
      StoreSite(Adapter, event);
    } else {
      StoreCandidate(Adapter, event);
    }
  } else if (result == WLA_SCAN_RESULT_COMPLETE && !utility) {
    Adapter->CandidateIndex = 0;
    JoinFrom(Adapter, 0, WlaEndCounting);
  }
}

void HandleJoinConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  if (ReadShortResult(Adapter, BlockAddress) != 0) {
    Adapter->CandidateIndex = static_cast<uint16_t>(Adapter->CandidateIndex + 1);
    JoinFrom(Adapter, Adapter->CandidateIndex, WlaEndCounting);
    return;
  }
  // A confirm with the index outside the list has no candidate to take.
  uint16_t index = Adapter->CandidateIndex;
  if (index >= CandidatesInTable(Adapter)) return;
  TakeCandidate(Adapter, index);
  // Type 0 must still authenticate and associate before frames may flow, so Disconnected stays
  // set; for the other types the join itself completes the connection.
  if (Adapter->NetworkType == 0) {
    FollowUp(Adapter, WlaFollowUpAuthenticate);
  } else {
    Adapter->Disconnected = 0;
  }
}

void HandleAuthenticateConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_AUTH_CONFIRM_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  if (WlaGetLe16(event + WLA_AUTH_CONFIRM_RESULT) == 0) {
    FollowUp(Adapter, WlaFollowUpAssociate);
  } else {
    // The next candidate is not joined here; HandleResyncConfirm does that once the card has
    // answered.
    FollowUp(Adapter, WlaFollowUpResync);
  }
}

void HandleAssociateConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  if (ReadShortResult(Adapter, BlockAddress) == 0) {
    Adapter->Disconnected = 0;
  } else {
    FollowUp(Adapter, WlaFollowUpResync);
  }
}

void HandleStartConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  // A failed start posts no further request and leaves Disconnected as it was.
  if (ReadShortResult(Adapter, BlockAddress) == 0) Adapter->Disconnected = 0;
}

// A resync confirm serves three cases, told apart by UtilityRequest: go on to the site request,
// end a utility scan, or give up the current candidate and try the one after it.
void HandleResyncConfirm(PWLA_ADAPTER Adapter) {
  if (Adapter->UtilityRequest == WLA_UTILITY_SITE) {
    FollowUp(Adapter, WlaFollowUpSite);
    Adapter->UtilityRequest = 0;
  } else if (Adapter->UtilityRequest == WLA_UTILITY_SCAN) {
    Adapter->UtilityRequest = 0;
  } else {
    Adapter->CandidateIndex = static_cast<uint16_t>(Adapter->CandidateIndex + 1);
    JoinFrom(Adapter, Adapter->CandidateIndex, WlaEndClearing);
  }
}

void HandleSiteConfirm(PWLA_ADAPTER Adapter, uint16_t BlockAddress) {
  uint8_t event[WLA_SITE_CONFIRM_LENGTH];
  CardWindowRead(Adapter, BlockAddress, event, sizeof(event));
  if (WlaGetLe16(event + WLA_SITE_CONFIRM_RESULT) == 0) {
    // A failed confirm leaves the previous report in place, but the request below is ended either
    // way.
    std::memcpy(Adapter->SiteReport, event + WLA_SITE_CONFIRM_REPORT, sizeof(Adapter->SiteReport));
  }
  Adapter->UtilityRequest = 0;
}

// Acts for type 0 only. CandidateIndex is kept, so with no utility request pending the resync
// confirm goes on to the candidate after the lost one, and scans again if the list ends there.
void HandleDisconnect(PWLA_ADAPTER Adapter) {
  if (Adapter->NetworkType != 0) return;
  Adapter->Disconnected = 1;
  std::memset(Adapter->CurrentSsidElement, 0, sizeof(Adapter->CurrentSsidElement));
  std::memset(Adapter->CurrentBssid, 0, sizeof(Adapter->CurrentBssid));
  FollowUp(Adapter, WlaFollowUpResync);
}

}  // namespace

void WLARetryFollowUp(PWLA_ADAPTER Adapter) {
  uint8_t pending = Adapter->FollowUpPending;
  // Connected meanwhile: the request is no longer wanted.
  if (Adapter->Disconnected == 0 || pending == WlaFollowUpJoin || pending > WlaFollowUpStart) {
    Adapter->FollowUpPending = WlaFollowUpNone;
    return;
  }
  if (pending != WlaFollowUpNone) (void)FollowUp(Adapter, static_cast<WLA_FOLLOW_UP>(pending));
}

// BlockAddress must still hold the event during the call, because the handlers given it read their
// confirm from card memory. Event types not listed are ignored.
void WLAHandleConnectionEvent(PWLA_ADAPTER Adapter, uint8_t EventType, uint16_t BlockAddress) {
  switch (EventType) {
    case WLA_EVENT_DISCONNECT_0:
    case WLA_EVENT_DISCONNECT_8:
    case WLA_EVENT_DISCONNECT_10:
      HandleDisconnect(Adapter);
      break;
    case WLA_EVENT_ASSOCIATE_CONFIRM:
      HandleAssociateConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_AUTHENTICATE_CONFIRM:
      HandleAuthenticateConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_JOIN_CONFIRM:
      HandleJoinConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_SCAN_CONFIRM:
      HandleScanConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_START_CONFIRM:
      HandleStartConfirm(Adapter, BlockAddress);
      break;
    case WLA_EVENT_RESYNC_CONFIRM:
      HandleResyncConfirm(Adapter);
      break;
    case WLA_EVENT_SITE_CONFIRM:
      HandleSiteConfirm(Adapter, BlockAddress);
      break;
    default:
      break;
  }
}
