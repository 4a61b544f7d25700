// The driver entry point and the driver-wide data.
#include <cstring>

#include "driver/driver.h"
#include "events/events.h"
#include "ndis.h"
#include "oid/oid.h"
#include "transmit/transmit.h"

// This has static storage and is zeroed before DriverEntry runs. It links the adapters that
// WLAInitialize brings up one by one.
WLA_MINIPORT_BLOCK WLAMiniportBlock;

// No physical-address limit for the adapter record ...
const NDIS_PHYSICAL_ADDRESS HighestAcceptableMax = {0xFFFFFFFFu, -1};
// ... nor for the management requests' scratch memory.
const NDIS_PHYSICAL_ADDRESS HighestAcceptableMax1 = {0xFFFFFFFFu, -1};

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  NDIS_HANDLE wrapper = nullptr;
  NdisInitializeWrapper(&wrapper, DriverObject, RegistryPath, nullptr);
  WLAMiniportBlock.NdisWrapperHandle = wrapper;
  // The list must be empty before the registration below, because WLAInitialize tests it and can
  // run once the miniport is registered.
  WLAMiniportBlock.AdapterList = nullptr;

  NDIS_MINIPORT_CHARACTERISTICS characteristics;
  // Clearing the structure first leaves every handler that is not set below null, which tells NDIS
  // that the driver has none.
  std::memset(&characteristics, 0, sizeof(characteristics));
  // The version must agree with the NDIS 3.0 length passed to the registration. Raise both
  // together.
  characteristics.MajorNdisVersion = 3;
  characteristics.MinorNdisVersion = 0;
  characteristics.CheckForHangHandler = WLACheckForHang;
  characteristics.DisableInterruptHandler = WLADisableInterrupt;
  characteristics.EnableInterruptHandler = WLAEnableInterrupt;
  characteristics.HaltHandler = WLAHalt;
  characteristics.HandleInterruptHandler = WLAHandleInterrupt;
  characteristics.InitializeHandler = WLAInitialize;
  characteristics.ISRHandler = WLAIsr;
  characteristics.QueryInformationHandler = WLAQueryInformation;
  characteristics.ReconfigureHandler = nullptr;
  characteristics.ResetHandler = WLAReset;
  characteristics.SendHandler = WLASend;
  characteristics.SetInformationHandler = WLASetInformation;
  characteristics.TransferDataHandler = WLATransferData;

  NDIS_STATUS status =
      NdisMRegisterMiniport(wrapper, &characteristics, NDIS30_MINIPORT_CHARACTERISTICS_LENGTH);
  // The registration status is reduced to plain success or failure for the system.
  return status == NDIS_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
