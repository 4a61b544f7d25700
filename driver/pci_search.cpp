// The self-enumerating configuration's search of PCI configuration space for
// the card's bridge.
#include <cstdint>
#include <cstring>

#include "card/byte_order.h"
#include "driver/driver.h"
#include "driver/lifecycle.h"
#include "ndis.h"

#if !WLA_RESOURCE_LIST_CONFIGURATION

// Probes function 0 of each device number, bus by bus, until vendor and device id both match, then
// has GetPciConfigurationData read that slot's header and takes the two bases and the interrupt
// line from it. The outputs are written only on success, so a caller must test the status first.
// The bases are raw register values, with their low flag bits still in place.
NTSTATUS FindPciDevice(uint16_t VendorId, uint16_t DeviceId, uint32_t* MemoryBase, uint32_t* IoBase,
                       uint8_t* InterruptLine) {
  bool found = false;
  uint32_t bus = 0;
  uint32_t slot = 0;
  for (bus = 0; bus < WLA_PCI_BUSES; ++bus) {
    for (uint32_t device = 0; device < WLA_PCI_DEVICES; ++device) {
      uint8_t ids[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      slot = device;                                                                 // function 0
      // An empty slot on an existing bus is not the end of that bus: it reads as vendor 0xFFFF,
      // fails the match and the loop goes on.
      if (HalGetBusData(PCIConfiguration, bus, slot, ids, sizeof(ids)) == 0) break;  // no bus
      if (WlaGetLe16(ids) == VendorId && WlaGetLe16(ids + 2) == DeviceId) {
        found = true;
        break;
      }
    }
    // The inner break leaves only the device loop; stopping here keeps bus and slot at the match.
    if (found) break;
  }
  if (!found) return STATUS_DEVICE_DOES_NOT_EXIST;

  uint8_t header[WLA_PCI_CONFIG_BUFFER];
  NTSTATUS status = GetPciConfigurationData(bus, slot, header);
  if (status < 0) {
    DbgPrint("PCI: Error geting PCI configuration data. \n");
    return status;
  }
  *MemoryBase = WlaGetLe32(header + WLA_PCI_BAR2);
  *IoBase = WlaGetLe32(header + WLA_PCI_BAR3);
  *InterruptLine = header[WLA_PCI_INTERRUPT_LINE];
  return STATUS_SUCCESS;
}

// Works in a zeroed local buffer and copies it out last, so a failure leaves Buffer256 untouched.
// On success the whole 256 bytes are written, with zeros after the 64 header bytes.
NTSTATUS GetPciConfigurationData(uint32_t BusNumber, uint32_t SlotNumber, uint8_t* Buffer256) {
  uint8_t work[WLA_PCI_CONFIG_BUFFER];
  std::memset(work, 0, sizeof(work));

  // The slot number carries the device in bits 0..4 and the function in bits
  // 5..7; any higher bit names a device or function that cannot exist.
  uint32_t device = SlotNumber & (WLA_PCI_DEVICES - 1);
  // Slot 0x23 gives device 3, function 1; slot 0x100 gives function 8 and is refused below.
  uint32_t function = SlotNumber >> WLA_PCI_FUNCTION_SHIFT;
  if (BusNumber >= WLA_PCI_BUSES || device >= WLA_PCI_DEVICES || function >= WLA_PCI_FUNCTIONS) {
    DbgPrint("PCI: Invalid bus, device number, or function number \n");
    return STATUS_INVALID_PARAMETER;
  }

  uint8_t ids[4] = {0, 0, 0, 0};
  if (HalGetBusData(PCIConfiguration, BusNumber, SlotNumber, ids, sizeof(ids)) == 0) {
    DbgPrint("PCI: Unable to read VendorId and DeviceId \n");
    return STATUS_DEVICE_NOT_READABLE;
  }
  if (HalSetBusData(PCIConfiguration, BusNumber, SlotNumber, ids, sizeof(ids)) != sizeof(ids)) {
    DbgPrint("PCI: HalSetBusData caused nonfatal error \n");
  }
  if (HalGetBusData(PCIConfiguration, BusNumber, SlotNumber, work, WLA_PCI_HEADER_LENGTH) == 0) {
    DbgPrint("\nPCI: Unable to get PCI Configuration Data \n");
    return STATUS_DEVICE_NOT_READABLE;
  }
  std::memcpy(Buffer256, work, sizeof(work));
  return STATUS_SUCCESS;
}

#endif  // !WLA_RESOURCE_LIST_CONFIGURATION
