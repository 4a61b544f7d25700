// The registration: attributes, the attribute-memory check of a card behind a
// PCI bridge, port range, interrupt, flash identification, card bring-up, and
// the adapter list.
#include <cstdint>

#include "card/card.h"
#include "card/card_layout.h"
#include "driver/driver.h"
#include "driver/lifecycle.h"
#include "ndis.h"

namespace {

// The first bytes of the card information structure: a device-information
// tuple of length 3, then an other-conditions one of length 4.
const uint8_t kCardInformation[WLA_ATTRIBUTE_CIS_BYTES] = {0x01, 0x03, 0x00, 0x03, 0xFF, 0x1C,
                                                           0x04, 0x01, 0x00, 0x03, 0xFF};

// Checks the card behind the PCI bridge through its attribute memory and
// selects configuration 1. The window is mapped only for this check.
NDIS_STATUS CheckAttributeMemory(PWLA_ADAPTER Adapter) {
  NDIS_HANDLE handle = Adapter->MiniportAdapterHandle;
  Adapter->MemoryLength = WLA_ATTRIBUTE_LENGTH;
  NDIS_STATUS status =
      NdisMMapIoSpace(&Adapter->MemoryVirtual, handle, Adapter->MemoryBase, Adapter->MemoryLength);
  if (status != NDIS_STATUS_SUCCESS) return status;
  DbgPrint("WLA-->NdisMMapIOSpace, Memory mapped at %x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(Adapter->MemoryVirtual)));

  PUCHAR window = static_cast<PUCHAR>(Adapter->MemoryVirtual);
  bool matches = true;
  bool empty = true;
  for (uint32_t i = 0; i < WLA_ATTRIBUTE_CIS_BYTES; ++i) {
    uint8_t byte = READ_REGISTER_UCHAR(window + 2 * i);  // data at even offsets only
    if (byte != kCardInformation[i]) matches = false;
    if (byte != WLA_ATTRIBUTE_EMPTY) empty = false;
  }

  if (matches) {
    WRITE_REGISTER_UCHAR(window + WLA_ATTRIBUTE_OPTION_REGISTER, WLA_OPTION_CONFIGURATION_1);
    if (READ_REGISTER_UCHAR(window + WLA_ATTRIBUTE_OPTION_REGISTER) == WLA_OPTION_CONFIGURATION_1) {
      status = NDIS_STATUS_SUCCESS;
    } else {
      NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1,
                             WLA_ERR_SITE_OPTION_REGISTER);
      status = static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
    }
  } else if (empty) {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1,
                           WLA_ERR_SITE_ATTRIBUTE_EMPTY);
    status = static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION);
  } else {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_INVALID_VALUE_FROM_ADAPTER, 1,
                           WLA_ERR_SITE_ATTRIBUTE_OTHER);
    status = static_cast<NDIS_STATUS>(NDIS_ERROR_CODE_INVALID_VALUE_FROM_ADAPTER);
  }

  // Nothing uses the window after the check.
  NdisMUnmapIoSpace(handle, Adapter->MemoryVirtual, Adapter->MemoryLength);
  Adapter->MemoryVirtual = nullptr;
  return status;
}

void FlashCommand(PWLA_ADAPTER Adapter, uint8_t Command) {
  const uint8_t unlock1 = WLA_FLASH_UNLOCK_1;
  const uint8_t unlock2 = WLA_FLASH_UNLOCK_2;
  CardWindowWrite(Adapter, WLA_FLASH_COMMAND_CELL_1, &unlock1, 1, true);
  CardWindowWrite(Adapter, WLA_FLASH_COMMAND_CELL_2, &unlock2, 1, true);
  CardWindowWrite(Adapter, WLA_FLASH_COMMAND_CELL_1, &Command, 1, true);
}

uint16_t FlashReadWord(PWLA_ADAPTER Adapter, uint16_t FlashAddress) {
  uint8_t bytes[2] = {0, 0};
  CardWindowRead(Adapter, FlashAddress, bytes, 2, true);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void ReleasePortRange(PWLA_ADAPTER Adapter) {
  NdisMDeregisterIoPortRange(Adapter->MiniportAdapterHandle, Adapter->IoBaseAddress,
                             WLA_PORT_RANGE_LENGTH,
                             reinterpret_cast<PVOID>(static_cast<uintptr_t>(Adapter->IoPort)));
}

}  // namespace

NDIS_STATUS WLARegisterAdapter(PWLA_ADAPTER Adapter, NDIS_HANDLE WrapperConfigurationContext,
                               BOOLEAN ConfigError, uint32_t ConfigErrorCode) {
  (void)WrapperConfigurationContext;
  NDIS_HANDLE handle = Adapter->MiniportAdapterHandle;
  DbgPrint("WLAregisterAdapter\n");

  if (ConfigError) {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION, 1, ConfigErrorCode);
    return NDIS_STATUS_FAILURE;
  }

  // Serialized miniport: handlers are called one at a time (the interrupt
  // service routine excepted); the driver takes no lock of its own.
  NdisMSetAttributes(handle, Adapter, FALSE, static_cast<NDIS_INTERFACE_TYPE>(Adapter->BusType));

  if (Adapter->BusType == NdisInterfacePci) {
    NDIS_STATUS status = CheckAttributeMemory(Adapter);
    if (status != NDIS_STATUS_SUCCESS) return status;
  }

  PVOID portOffset = nullptr;
  NDIS_STATUS status =
      NdisMRegisterIoPortRange(&portOffset, handle, Adapter->IoBaseAddress, WLA_PORT_RANGE_LENGTH);
  if (status != NDIS_STATUS_SUCCESS) {
    DbgPrint("WLAregister IOPORT %x Error\n", static_cast<unsigned>(Adapter->IoBaseAddress));
    return status;
  }
  // The platform's mapped port base is a port number: it fits 32 bits.
  Adapter->IoPort = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(portOffset));

  status = NdisMRegisterInterrupt(
      &Adapter->Interrupt, handle, Adapter->InterruptNumber, Adapter->InterruptNumber, TRUE, TRUE,
      Adapter->BusType == NdisInterfacePci ? NdisInterruptLevelSensitive : NdisInterruptLatched);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_INTERRUPT_CONNECT, 0);
    ReleasePortRange(Adapter);
    return status;
  }

  // Hold the processor (interrupt disabled) while the flash is read.
  CardWriteControl(Adapter, WLA_CONTROL_HOLD_RESET);
  Adapter->InterruptArmed = 1;
  Adapter->UtilityRequest = 0;
  Adapter->ScanAttempts = 0;
  Adapter->SendQueueHead = nullptr;
  Adapter->SendQueueTail = nullptr;

  FlashCommand(Adapter, WLA_FLASH_IDENTIFY);
  KeStallExecutionProcessor(WLA_FLASH_MODE_WAIT_US);
  Adapter->FlashId = FlashReadWord(Adapter, WLA_FLASH_ID_ADDRESS);
  FlashCommand(Adapter, WLA_FLASH_RESET);
  KeStallExecutionProcessor(WLA_FLASH_MODE_WAIT_US);
  Adapter->FirmwareRevision = FlashReadWord(Adapter, WLA_FLASH_REVISION_ADDRESS);

  if (!CardInitialize(Adapter)) {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 0);
    CardWriteControl(Adapter, WLA_CONTROL_HOLD_RESET);
    Adapter->InterruptArmed = 0;
    NdisMDeregisterInterrupt(&Adapter->Interrupt);
    ReleasePortRange(Adapter);
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  }

  Adapter->ResetInProgress = 0;
  Adapter->Disconnected = 1;  // the answer to the first request arrives by interrupt
  Adapter->NextAdapter = WLAMiniportBlock.AdapterList;
  WLAMiniportBlock.AdapterList = Adapter;
  return NDIS_STATUS_SUCCESS;
}
