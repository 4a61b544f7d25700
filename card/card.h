// The card: its port window, queues, buffers, MIB and management requests,
// the BSS table, and the bring-up that starts its firmware. The lowest layer
// of the driver: it calls nothing of the layers above.
#pragma once

#include <cstdint>

#include "driver/adapter.h"

// ---- card/bring_up.cpp --------------------------------------------------------
bool Full_Reset_188(PWLA_ADAPTER Adapter);
bool CardReadEthernetAddress(PWLA_ADAPTER Adapter);
bool CardInitialize(PWLA_ADAPTER Adapter);
bool CardReset(PWLA_ADAPTER Adapter);
// Forgets what a later hang check would try again: a restart that could not
// post its first request, a connection request that found no room.
void CardCancelRetries(PWLA_ADAPTER Adapter);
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
