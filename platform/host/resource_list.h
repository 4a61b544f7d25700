// The hardware resources NDIS describes to an adapter: a partial resource
// list (version, revision, count, then 16-byte descriptors) as
// NdisMQueryAdapterResources copies it out.
#pragma once

#include <cstdint>
#include <vector>

#include "ndis.h"

namespace orvanwl {

namespace resource_share {
constexpr UCHAR kDeviceExclusive = 1;
constexpr UCHAR kShared = 3;
}  // namespace resource_share

namespace resource_flags {
constexpr USHORT kPortIo = 0x0001;
constexpr USHORT kInterruptLevelSensitive = 0x0000;
constexpr USHORT kInterruptLatched = 0x0001;
constexpr USHORT kMemoryReadWrite = 0x0000;
}  // namespace resource_flags

class ResourceList {
 public:
  static constexpr size_t kHeaderSize = 8;  // version, revision, count
  static constexpr size_t kDescriptorSize = sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR);

  ResourceList& port(uint64_t start, uint32_t length,
                     UCHAR share = resource_share::kDeviceExclusive,
                     USHORT flags = resource_flags::kPortIo);
  ResourceList& interrupt(uint32_t level, uint32_t vector, uint32_t affinity = 1,
                          UCHAR share = resource_share::kShared,
                          USHORT flags = resource_flags::kInterruptLatched);
  ResourceList& memory(uint64_t start, uint32_t length,
                       UCHAR share = resource_share::kDeviceExclusive,
                       USHORT flags = resource_flags::kMemoryReadWrite);
  // Any descriptor as it stands (a DMA channel, a null entry, ...).
  ResourceList& descriptor(const CM_PARTIAL_RESOURCE_DESCRIPTOR& d);

  const std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR>& descriptors() const { return descriptors_; }
  // The list as it is copied out: kHeaderSize + kDescriptorSize * count bytes.
  std::vector<uint8_t> bytes() const;

  USHORT version = 1;
  USHORT revision = 1;

 private:
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> descriptors_;
};

}  // namespace orvanwl
