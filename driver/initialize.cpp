// The initialize handler: medium, adapter record, configuration keys, bus
// resources, then the registration. Built in two configurations: the
// self-enumerating one takes ISA (keys), PCI (its own search) and PC Card (the
// resource list); the resource-list one takes PCI and PC Card from the list.
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "driver/lifecycle.h"
#include "ndis.h"

#ifndef WLA_RESOURCE_LIST_CONFIGURATION
#error "WLA_RESOURCE_LIST_CONFIGURATION must be 0 or 1"
#endif

namespace {

// Reads an integer key; false (and the read status) when it is absent.
bool ReadIntegerKey(NDIS_HANDLE Configuration, PNDIS_STRING Key, NDIS_PARAMETER_TYPE Type,
                    ULONG* Value, NDIS_STATUS* Status) {
  PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisReadConfiguration(&status, &parameter, Configuration, Key, Type);
  // The status is handed back on success as well as failure. Value is written only on success, so
  // a caller's earlier value survives an absent key.
  if (Status != nullptr) *Status = status;
  if (status != NDIS_STATUS_SUCCESS || parameter == nullptr) return false;
  *Value = parameter->ParameterData.IntegerData;
  return true;
}

// Upper must be a capital ASCII letter. Adding 0x20 gives its small form: 'A' is 0x41 and 'a' is
// 0x61.
bool IsLetter(uint8_t Byte, char Upper) {
  return Byte == static_cast<uint8_t>(Upper) || Byte == static_cast<uint8_t>(Upper + 0x20);
}

}  // namespace

// Converts the NetworkName string (UTF-16, taken as bytes) into the
// configured SSID: leading spaces and zero bytes dropped, zero bytes between
// characters skipped, a double zero byte ends the name, at most 32 bytes kept;
// "ANY" in any case means any network.
void WLAConvertNetworkName(PWLA_ADAPTER Adapter, const uint8_t* Bytes, uint32_t ByteLength) {
  // The length is cleared before the null test, so a null name leaves no configured name behind.
  Adapter->SsidLength = 0;
  if (Bytes == nullptr) return;
  uint8_t remaining = static_cast<uint8_t>(ByteLength);  // the walk covers at most 255 bytes
  uint32_t at = 0;
  // A UTF-16 space is the bytes 20 00, so both values must be dropped to pass over whole leading
  // spaces.
  while (remaining > 0 && (Bytes[at] == 0x20 || Bytes[at] == 0x00)) {
    ++at;
    --remaining;
  }
  uint8_t length = 0;
  // The bytes 41 00 42 00 give "AB": each nonzero byte is kept and each single zero byte is passed
  // over. A character whose high byte is not zero therefore adds two bytes to the name.
  while (remaining > 0) {
    uint8_t byte = Bytes[at];
    if (byte == 0) {
      // The zero may be the high byte of the last character with the terminator after it: in 42 00
      // 00 00 the walk keeps 42 and stops at the first zero. The test of remaining keeps the look
      // ahead inside the string.
      if (remaining > 1 && Bytes[at + 1] == 0) break;
    } else {
      if (length == WLA_SSID_SIZE) break;  // the first 32 bytes are kept
      Adapter->Ssid[length++] = byte;
    }
    ++at;
    --remaining;
  }
  Adapter->SsidLength = length;
  // The whole name must be these three letters: "any" and "Any" match, while "ANYONE" stays a
  // name. The letters remain in Ssid, and the zero length is what means any network.
  if (length == 3 && IsLetter(Adapter->Ssid[0], 'A') && IsLetter(Adapter->Ssid[1], 'N') &&
      IsLetter(Adapter->Ssid[2], 'Y')) {
    Adapter->SsidElementId = 0;
    Adapter->SsidLength = 0;
  }
}

namespace {

// Takes the port base, the interrupt vector and (bus type 5) the
// attribute-memory base from the resource list NDIS gives. Writes its own
// error-log entry on failure and returns the status for the initialize handler.
NDIS_STATUS WLAReadResourceList(PWLA_ADAPTER Adapter, NDIS_HANDLE WrapperConfigurationContext,
                                uint32_t QueryFailureValue) {
  // Aligned for the descriptors' 32-bit fields.
  uint32_t storage[WLA_RESOURCE_BUFFER_SIZE / sizeof(uint32_t)];
  // The list starts out as zeros, so parts that the query does not fill read as zero, not as stack
  // contents.
  std::memset(storage, 0, sizeof(storage));
  uint8_t* list = reinterpret_cast<uint8_t*>(storage);
  // The call takes the room in bytes through this variable.
  UINT size = WLA_RESOURCE_BUFFER_SIZE;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisMQueryAdapterResources(&status, WrapperConfigurationContext,
                             reinterpret_cast<PNDIS_RESOURCE_LIST>(storage), &size);
  // QueryFailureValue goes into the log entry, so the log shows which caller's query failed.
  if (status != NDIS_STATUS_SUCCESS) {
    NdisWriteErrorLogEntry(Adapter->MiniportAdapterHandle,
                           NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1, QueryFailureValue);
    return static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
  }

  ULONG count = 0;
  // The count and the descriptors are copied out by fixed byte offsets, so the list is not read
  // through a structure type of its own.
  std::memcpy(&count, list + WLA_RESOURCE_COUNT_OFFSET, sizeof(count));
  // The buffer holds six descriptors; a larger count is not followed past it.
  const ULONG room =
      (WLA_RESOURCE_BUFFER_SIZE - WLA_RESOURCE_HEADER_SIZE) / WLA_RESOURCE_DESCRIPTOR_SIZE;
  if (count > room) count = room;

  for (ULONG i = 0; i < count; ++i) {
    CM_PARTIAL_RESOURCE_DESCRIPTOR descriptor;
    // Descriptor i starts at the header size plus i descriptor sizes. The limit on count keeps
    // this start inside the buffer.
    std::memcpy(&descriptor, list + WLA_RESOURCE_HEADER_SIZE + i * WLA_RESOURCE_DESCRIPTOR_SIZE,
                sizeof(descriptor));
    switch (descriptor.Type) {
      case CmResourceTypePort:
        // A port range of this length is passed over: the break leaves the switch and the loop
        // goes on to the next descriptor.
        if (descriptor.u.Port.Length == WLA_RESOURCE_PORT_LENGTH_SKIPPED) break;
        // One port range of another length fails the whole list, even if a good range came before
        // it.
        if (descriptor.u.Port.Length != WLA_RESOURCE_PORT_LENGTH) {
          NdisWriteErrorLogEntry(Adapter->MiniportAdapterHandle,
                                 NDIS_ERROR_CODE_BAD_IO_BASE_ADDRESS, 1, WLA_ERR_SITE_PORT_LENGTH);
          return static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_BAD_IO_BASE_ADDRESS);
        }
        // With several matching port ranges, the last one in the list wins.
        Adapter->IoBaseAddress = descriptor.u.Port.Start.LowPart;
        Adapter->IoBaseAddressHigh = static_cast<uint32_t>(descriptor.u.Port.Start.HighPart);
        break;
      case CmResourceTypeInterrupt:
        Adapter->InterruptNumber = descriptor.u.Interrupt.Vector;
        break;
      case CmResourceTypeMemory:
        // Memory ranges count only on PCI. For a PC Card they are ignored and MemoryBase stays
        // zero from the cleared record.
        if (Adapter->BusType == NdisInterfacePci) Adapter->MemoryBase = descriptor.u.Memory.Start;
        break;
      default:
        break;
    }
  }
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

namespace {

// Step 7: the bus resources by bus type. Returns success, or the status the
// initialize handler fails with (its error-log entry already written).
NDIS_STATUS ReadBusResources(PWLA_ADAPTER Adapter, NDIS_HANDLE Configuration,
                             NDIS_HANDLE WrapperConfigurationContext) {
  NDIS_HANDLE handle = Adapter->MiniportAdapterHandle;
#if WLA_RESOURCE_LIST_CONFIGURATION
  (void)Configuration;
  // This configuration has neither the ISA keys nor the PCI search, so other bus types are refused
  // before the list is read.
  if (Adapter->BusType != NdisInterfacePci && Adapter->BusType != NdisInterfacePcMcia) {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1,
                           WLA_ERR_SITE_BUS_TYPE);
    return static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
  }
  return WLAReadResourceList(Adapter, WrapperConfigurationContext, WLA_ERR_SITE_RESOURCES_LIST);
#else
  switch (Adapter->BusType) {
    case NdisInterfacePcMcia:
      return WLAReadResourceList(Adapter, WrapperConfigurationContext, WLA_ERR_SITE_RESOURCES);
    // Both ISA keys are required. If either is missing, the status of the read is both the logged
    // code and the returned status.
    case NdisInterfaceIsa: {
      NDIS_STRING interruptKey = NDIS_STRING_CONST("InterruptNumber");
      NDIS_STRING ioBaseKey = NDIS_STRING_CONST("IoBaseAddress");
      NDIS_STATUS status = NDIS_STATUS_FAILURE;
      ULONG value = 0;
      if (!ReadIntegerKey(Configuration, &interruptKey, NdisParameterHexInteger, &value, &status)) {
        NdisWriteErrorLogEntry(handle, status, 0);
        return status;
      }
      Adapter->InterruptNumber = value;
      if (!ReadIntegerKey(Configuration, &ioBaseKey, NdisParameterHexInteger, &value, &status)) {
        NdisWriteErrorLogEntry(handle, status, 0);
        return status;
      }
      Adapter->IoBaseAddress = value;
      Adapter->IoBaseAddressHigh = 0;
      return NDIS_STATUS_SUCCESS;
    }
    case NdisInterfacePci: {
      uint32_t memoryBase = 0;
      uint32_t ioBase = 0;
      uint8_t interruptLine = 0;
      // The search fills all three values, and they are used only after it reports success.
      if (FindPciDevice(WLA_PCI_VENDOR, WLA_PCI_DEVICE, &memoryBase, &ioBase, &interruptLine) !=
          STATUS_SUCCESS) {
        DbgPrint("Can't find 2M PCI adapter!\n");
        NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 1,
                               WLA_ERR_SITE_PCI_SEARCH);
        return static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_ADAPTER_NOT_FOUND);
      }
      DbgPrint("Interrupt number! %x\n", static_cast<unsigned>(interruptLine));
      Adapter->InterruptNumber = interruptLine;
      // Base address register 3 is an I/O address: drop its space indicator.
      Adapter->IoBaseAddress = ioBase & ~WLA_PCI_IO_SPACE_BIT;
      Adapter->IoBaseAddressHigh = 0;
      // PCI addresses here are 32 bits wide, so the high halves of both bases are set to zero.
      Adapter->MemoryBase.LowPart = memoryBase;
      Adapter->MemoryBase.HighPart = 0;
      return NDIS_STATUS_SUCCESS;
    }
    // An unlisted bus type fails here with its log entry written, so the caller only has to clean
    // up.
    default:
      NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1,
                             WLA_ERR_SITE_BUS_TYPE);
      return static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
  }
#endif
}

// Steps 8 and 9: the optional keys.
void ReadOptionalKeys(PWLA_ADAPTER Adapter, NDIS_HANDLE Configuration) {
  NDIS_STRING networkTypeKey = NDIS_STRING_CONST("NetworkTypeWLU");
  NDIS_STRING channelKey = NDIS_STRING_CONST("DefaultChannel");
  NDIS_STRING llcKey = NDIS_STRING_CONST("LLCType");
  NDIS_STRING rtsKey = NDIS_STRING_CONST("RTSThreshold");
  NDIS_STRING nameKey = NDIS_STRING_CONST("NetworkName");

  // The defaults go in first and a key replaces its own when present, so a missing optional key is
  // no error. The statuses are dropped by passing null.
  ULONG networkType = WLA_DEFAULT_NETWORK_TYPE;
  ULONG channel = WLA_DEFAULT_CHANNEL;
  ULONG llcType = WLA_DEFAULT_LLC_TYPE;
  ULONG rtsThreshold = WLA_DEFAULT_RTS_THRESHOLD;
  ULONG value = 0;
  if (ReadIntegerKey(Configuration, &networkTypeKey, NdisParameterInteger, &value, nullptr)) {
    networkType = value;
  }
  if (ReadIntegerKey(Configuration, &channelKey, NdisParameterInteger, &value, nullptr)) {
    channel = value;
  }
  if (ReadIntegerKey(Configuration, &llcKey, NdisParameterInteger, &value, nullptr)) {
    llcType = value;
  }
  if (ReadIntegerKey(Configuration, &rtsKey, NdisParameterInteger, &value, nullptr)) {
    rtsThreshold = value;
  }
  // The keys are 32-bit integers but the fields are narrower, so only the low bits are kept: a
  // channel key of 0x0106 is stored as 0x06.
  Adapter->NetworkType = static_cast<uint8_t>(networkType);
  Adapter->DefaultChannel = static_cast<uint8_t>(channel);
  Adapter->LLCType = static_cast<uint8_t>(llcType);
  Adapter->RTSThreshold = static_cast<uint16_t>(rtsThreshold);

  // In 802.11, element id 0 marks an SSID. Without a NetworkName key the length stays zero from
  // the cleared record, which means any network.
  Adapter->SsidElementId = 0;
  PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisReadConfiguration(&status, &parameter, Configuration, &nameKey, NdisParameterString);
  // The type is checked before StringData is used, because the parameter data is a union and an
  // integer read as a string would give a wild pointer.
  if (status == NDIS_STATUS_SUCCESS && parameter != nullptr &&
      parameter->ParameterType == NdisParameterString) {
    const NDIS_STRING& name = parameter->ParameterData.StringData;
    // Length in an NDIS string counts bytes, not characters, as the conversion expects. The bytes
    // are copied into the record, so nothing there points into the configuration after it is
    // closed.
    WLAConvertNetworkName(Adapter, reinterpret_cast<const uint8_t*>(name.Buffer), name.Length);
  }
}

}  // namespace

// Finds the medium, builds and clears the record, reads the configuration into it, then registers
// it. Until the registration succeeds this function owns the record and the configuration handle,
// so each early return must release what is held by then.
NDIS_STATUS WLAInitialize(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                          PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                          NDIS_HANDLE MiniportAdapterHandle,
                          NDIS_HANDLE WrapperConfigurationContext) {
  (void)OpenErrorStatus;  // never written
  DbgPrint("WLAinitial\n");

  UINT medium = 0;
  while (medium < MediumArraySize && MediumArray[medium] != NdisMedium802_3) ++medium;
  // NDIS offers a list of media, and the driver accepts only 802.3. With none in the list it
  // returns before anything is allocated.
  if (medium >= MediumArraySize) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *SelectedMediumIndex = medium;

  PVOID memory = nullptr;
  NDIS_STATUS status = NdisAllocateMemory(&memory, sizeof(WLA_ADAPTER), 0, HighestAcceptableMax);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisWriteErrorLogEntry(MiniportAdapterHandle, NDIS_ERROR_CODE_OUT_OF_RESOURCES, 1,
                           WLA_ERR_SITE_RECORD);
    return status;
  }
  // Later steps rely on this clearing: fields that no key or resource sets, such as the name
  // length, count as zero.
  std::memset(memory, 0, sizeof(WLA_ADAPTER));
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(memory);
  adapter->MiniportAdapterHandle = MiniportAdapterHandle;

  NDIS_HANDLE configuration = nullptr;
  NdisOpenConfiguration(&status, &configuration, WrapperConfigurationContext);
  if (status != NDIS_STATUS_SUCCESS) {
    // The configuration did not open, so only the record is released and there is no handle to
    // close.
    NdisFreeMemory(adapter, sizeof(WLA_ADAPTER), 0);
    DbgPrint("open config error\n");
    NdisWriteErrorLogEntry(MiniportAdapterHandle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1,
                           WLA_ERR_SITE_OPEN_CONFIG);
    return status;
  }

  // One adapter only on a computer with more than one processor: the
  // registration refuses the second one.
  bool configError = NdisSystemProcessorCount() > 1 && WLAMiniportBlock.AdapterList != nullptr;
  // When the adapter is to be refused, its keys and resources are not read. The record goes on to
  // the registration with its configuration fields still zero, and the flag makes the registration
  // fail.
  if (!configError) {
    NDIS_STRING busTypeKey = NDIS_STRING_CONST("BusType");
    ULONG busType = 0;
    // The bus type is a required key because it decides where the resources come from. On failure
    // the handle is closed and the record freed before the read status is returned.
    if (!ReadIntegerKey(configuration, &busTypeKey, NdisParameterHexInteger, &busType, &status)) {
      NdisWriteErrorLogEntry(MiniportAdapterHandle, status, 0);
      NdisCloseConfiguration(configuration);
      NdisFreeMemory(adapter, sizeof(WLA_ADAPTER), 0);
      return status;
    }
    adapter->BusType = static_cast<uint8_t>(busType);

    status = ReadBusResources(adapter, configuration, WrapperConfigurationContext);
    // ReadBusResources has already written its log entry, so this path only releases and returns.
    if (status != NDIS_STATUS_SUCCESS) {
      NdisCloseConfiguration(configuration);
      NdisFreeMemory(adapter, sizeof(WLA_ADAPTER), 0);
      return status;
    }
    ReadOptionalKeys(adapter, configuration);
  }
  // Both the refused and the configured path close the handle here, after the last key has been
  // read.
  NdisCloseConfiguration(configuration);

  adapter->MulticastListMax = WLA_MULTICAST_LIST_MAX;
  adapter->CurrentLookahead = WLA_LOOKAHEAD;
  // An LLCType of zero enlarges the lookahead by a fixed amount. This must come after
  // ReadOptionalKeys, which sets LLCType.
  if (adapter->LLCType == 0) adapter->CurrentLookahead += WLA_LOOKAHEAD_RAW_EXTRA;

  status = WLARegisterAdapter(adapter, WrapperConfigurationContext, configError ? TRUE : FALSE,
                              NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
  // The record is freed here when registration fails, so WLARegisterAdapter must not free it or
  // leave it linked in the adapter list. Whatever status it gave, NDIS sees NDIS_STATUS_FAILURE.
  if (status != NDIS_STATUS_SUCCESS) {
    NdisFreeMemory(adapter, sizeof(WLA_ADAPTER), 0);
    DbgPrint("register adapter error\n");
    return NDIS_STATUS_FAILURE;
  }
  // From here on the record stays allocated, since it is the context the other handlers work on.
  return NDIS_STATUS_SUCCESS;
}
