// Queries and sets (the OIDs) and the flash update. Calls the transmit path
// and the card.
#pragma once

#include <cstdint>

#include "driver/adapter.h"

// ---- oid/query.cpp ------------------------------------------------------------
NDIS_STATUS WLAQueryInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                PVOID InformationBuffer, ULONG InformationBufferLength,
                                PULONG BytesWritten, PULONG BytesNeeded);
// ---- oid/set.cpp --------------------------------------------------------------
NDIS_STATUS WLASetInformation(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                              PVOID InformationBuffer, ULONG InformationBufferLength,
                              PULONG BytesRead, PULONG BytesNeeded);
// ---- oid/flash_update.cpp -----------------------------------------------------
NDIS_STATUS CardFlashUpdate(PWLA_ADAPTER Adapter, const uint8_t* Request, uint32_t RequestLength);
