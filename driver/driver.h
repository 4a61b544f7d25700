// The driver's entry and its lifecycle: initialize (two build
// configurations), the PCI search, registration, the hang check, reset and
// halt. The top layer: it calls every other.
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
// ---- driver/pci_search.cpp (self-enumerating configuration only) ------------
NTSTATUS FindPciDevice(uint16_t VendorId, uint16_t DeviceId, uint32_t* MemoryBase, uint32_t* IoBase,
                       uint8_t* InterruptLine);
NTSTATUS GetPciConfigurationData(uint32_t BusNumber, uint32_t SlotNumber, uint8_t* Buffer256);
// ---- driver/register.cpp ------------------------------------------------------
NDIS_STATUS WLARegisterAdapter(PWLA_ADAPTER Adapter, NDIS_HANDLE WrapperConfigurationContext,
                               BOOLEAN ConfigError, uint32_t ConfigErrorCode);
// ---- driver/reset_halt.cpp ----------------------------------------------------
BOOLEAN WLACheckForHang(NDIS_HANDLE MiniportAdapterContext);
NDIS_STATUS WLAReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext);
VOID WLAHalt(NDIS_HANDLE MiniportAdapterContext);
