// A tiny miniport for the platform tests: every handler does what the test
// running it says (a std::function), or a plain default.
//
// Like a real driver it keeps its driver-wide data in one global record,
// FakeDriver::get(); the fixture resets it for every test. Its adapter
// record (FakeAdapter) is the miniport context of every handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ndis.h"

namespace orvanwl::testing {

struct FakeAdapter {
  NDIS_HANDLE handle = nullptr;
  NDIS_HANDLE configuration = nullptr;  // the WrapperConfigurationContext
  NDIS_MINIPORT_INTERRUPT interrupt{};
  PVOID portOffset = nullptr;
  uint8_t address[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
};

struct FakeDriver {
  // What the default initialize registers.
  UINT portBase = 0x300;
  UINT portCount = 0x40;
  UINT irq = 10;
  bool registerPorts = true;
  bool registerInterrupt = true;
  UCHAR major = 3;
  UCHAR minor = 0;
  UINT characteristicsLength = NDIS30_MINIPORT_CHARACTERISTICS_LENGTH;

  // Each runs instead of the default when set. `initialize` runs after the
  // default has set the attributes (and registered what it registers).
  std::function<NDIS_STATUS(FakeAdapter&)> initialize;
  std::function<void(FakeAdapter&)> halt;
  std::function<BOOLEAN(FakeAdapter&)> checkForHang;
  std::function<void(FakeAdapter&, PBOOLEAN recognized, PBOOLEAN queue)> isr;
  std::function<void(FakeAdapter&)> handleInterrupt;
  std::function<void(FakeAdapter&)> enableInterrupt;
  std::function<void(FakeAdapter&)> disableInterrupt;
  std::function<NDIS_STATUS(FakeAdapter&, NDIS_OID, PVOID, ULONG, PULONG, PULONG)> query;
  std::function<NDIS_STATUS(FakeAdapter&, NDIS_OID, PVOID, ULONG, PULONG, PULONG)> set;
  std::function<NDIS_STATUS(FakeAdapter&, PBOOLEAN addressingReset)> reset;
  std::function<NDIS_STATUS(FakeAdapter&, PNDIS_PACKET, UINT)> send;
  std::function<NDIS_STATUS(FakeAdapter&, PNDIS_PACKET, PUINT, NDIS_HANDLE, UINT, UINT)>
      transferData;

  std::vector<std::unique_ptr<FakeAdapter>> adapters;
  std::vector<std::string> calls;  // handler names, in call order

  static FakeDriver& get();
};

// The fake's DriverEntry (ndis.h's DriverEntry is the real driver's).
NTSTATUS FakeDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Releases what the default initialize registered (the default halt).
void ReleaseDefaults(FakeAdapter& adapter);

}  // namespace orvanwl::testing
