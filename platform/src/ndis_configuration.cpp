// Configuration keys and the adapter's resource list.
#include "ndis.h"
#include "platform/src/calls.h"

using orvanwl::CallsOf;

// The outcome travels through Status, not a return value. With no current host, NoCurrentHost is
// thrown before anything is written, so *Status then keeps its old value.
VOID NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) {
  NDIS_STATUS status = CallsOf("NdisOpenConfiguration")
                           .openConfiguration(ConfigurationHandle, WrapperConfigurationContext);
  // Status may be null; the call to the host has been made all the same, and only its outcome is
  // dropped.
  if (Status != nullptr) *Status = status;
}

// ConfigurationHandle is the one NdisOpenConfiguration gave out, and ParameterValue receives a
// pointer to a parameter, not a copy in caller storage.
VOID NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType) {
  NDIS_STATUS status =
      CallsOf("NdisReadConfiguration")
          .readConfiguration(ParameterValue, ConfigurationHandle, Keyword, ParameterType);
  if (Status != nullptr) *Status = status;
}

VOID NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) {
  CallsOf("NdisCloseConfiguration").closeConfiguration(ConfigurationHandle);
}

// BufferSize is handed on as a pointer, so the host can read the caller's room from it and also
// write a size back.
VOID NdisMQueryAdapterResources(PNDIS_STATUS Status, NDIS_HANDLE WrapperConfigurationContext,
                                PNDIS_RESOURCE_LIST ResourceList, PUINT BufferSize) {
  NDIS_STATUS status =
      CallsOf("NdisMQueryAdapterResources")
          .queryAdapterResources(WrapperConfigurationContext, ResourceList, BufferSize);
  if (Status != nullptr) *Status = status;
}
