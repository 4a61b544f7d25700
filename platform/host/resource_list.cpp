/*
 * Collects hardware resource descriptors in call order and flattens them into the byte image of a
 * partial resource list. The port, interrupt and memory builders start from a zeroed descriptor,
 * fill their own union member and pass it to descriptor(), which returns the list so calls can be
 * chained. bytes() takes a snapshot, so changes made afterwards need another call.
 */
#include "platform/host/resource_list.h"

#include <cstring>

namespace orvanwl {

namespace {

CM_PARTIAL_RESOURCE_DESCRIPTOR blank(UCHAR type, UCHAR share, USHORT flags) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d;
  // Clears the union too, so bytes a builder leaves unset are copied out as 0.
  std::memset(&d, 0, sizeof d);
  d.Type = type;
  d.ShareDisposition = share;
  d.Flags = flags;
  return d;
}

PHYSICAL_ADDRESS physical(uint64_t address) {
  // 0x1FFFFF000 splits into LowPart 0xFFFFF000 and HighPart 1.
  return PHYSICAL_ADDRESS{static_cast<ULONG>(address), static_cast<LONG>(address >> 32)};
}

}  // namespace

ResourceList& ResourceList::port(uint64_t start, uint32_t length, UCHAR share, USHORT flags) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d = blank(CmResourceTypePort, share, flags);
  d.u.Port.Start = physical(start);
  d.u.Port.Length = length;
  return descriptor(d);
}

ResourceList& ResourceList::interrupt(uint32_t level, uint32_t vector, uint32_t affinity,
                                      UCHAR share, USHORT flags) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d = blank(CmResourceTypeInterrupt, share, flags);
  d.u.Interrupt.Level = level;
  d.u.Interrupt.Vector = vector;
  d.u.Interrupt.Affinity = affinity;
  return descriptor(d);
}

ResourceList& ResourceList::memory(uint64_t start, uint32_t length, UCHAR share, USHORT flags) {
  CM_PARTIAL_RESOURCE_DESCRIPTOR d = blank(CmResourceTypeMemory, share, flags);
  d.u.Memory.Start = physical(start);
  d.u.Memory.Length = length;
  return descriptor(d);
}

ResourceList& ResourceList::descriptor(const CM_PARTIAL_RESOURCE_DESCRIPTOR& d) {
  descriptors_.push_back(d);
  return *this;
}

std::vector<uint8_t> ResourceList::bytes() const {
  // Two descriptors give 8 + 2 * 16 = 40 bytes; an empty list still gives the 8-byte header.
  std::vector<uint8_t> out(kHeaderSize + kDescriptorSize * descriptors_.size());
  ULONG count = static_cast<ULONG>(descriptors_.size());
  std::memcpy(out.data() + 0, &version, 2);
  std::memcpy(out.data() + 2, &revision, 2);
  std::memcpy(out.data() + 4, &count, 4);
  for (size_t i = 0; i < descriptors_.size(); ++i)
    std::memcpy(out.data() + kHeaderSize + i * kDescriptorSize, &descriptors_[i], kDescriptorSize);
  return out;
}

}  // namespace orvanwl
