// Driver registration, attributes and the processor count.
#include "ndis.h"
#include "platform/src/calls.h"

using orvanwl::CallsOf;

// Only the wrapper handle matters to the host; it is filled in through the pointer and later given
// to NdisMRegisterMiniport.
VOID NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1,
                           PVOID SystemSpecific2, PVOID SystemSpecific3) {
  (void)SystemSpecific1;
  (void)SystemSpecific2;
  (void)SystemSpecific3;
  CallsOf("NdisInitializeWrapper").initializeWrapper(NdisWrapperHandle);
}

// The length goes along with the table, so the host can tell how much of it the driver supplied.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                  PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength) {
  return CallsOf("NdisMRegisterMiniport")
      .registerMiniport(NdisWrapperHandle, MiniportCharacteristics, CharacteristicsLength);
}

CCHAR NdisSystemProcessorCount(VOID) {
  return CallsOf("NdisSystemProcessorCount").systemProcessorCount();
}

// The two handles have the same type and are easy to swap: the first identifies the adapter to the
// host, the second is the driver's own context.
VOID NdisMSetAttributes(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                        BOOLEAN BusMaster, NDIS_INTERFACE_TYPE AdapterType) {
  CallsOf("NdisMSetAttributes")
      .setAttributes(MiniportAdapterHandle, MiniportAdapterContext, BusMaster, AdapterType);
}
