/*
 * Builds NDIS packets over separately allocated blocks and copies their bytes back out. Both
 * constructors clear the packet, reserve the buffer list, call add() for each buffer and end with
 * finish(), which needs the complete list. The reservation must come first: the packet and the
 * Next pointers hold addresses of descriptors inside buffers_, and a reallocation would leave them
 * dangling.
 */
#include "platform/host/packet_factory.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace orvanwl {

namespace {
constexpr std::align_val_t kPageAlignment{kPageSize};
}  // namespace

PacketSpec PacketSpec::single(std::vector<uint8_t> frame) {
  PacketSpec out;
  out.buffers.push_back(BufferSpec{std::move(frame)});
  return out;
}

PacketSpec PacketSpec::split(const std::vector<uint8_t>& frame,
                             std::initializer_list<size_t> lengths) {
  return split(frame, std::vector<size_t>(lengths));
}

PacketSpec PacketSpec::split(const std::vector<uint8_t>& frame,
                             const std::vector<size_t>& lengths) {
  PacketSpec out;
  size_t at = 0;
  // A 60-byte frame with lengths 14 and 20 moves `at` to 14 and then 34; the remaining 26 bytes
  // become a third buffer.
  for (size_t length : lengths) {
    // `at` never passes the frame's size, so the subtraction cannot wrap, whereas at + length
    // could for a huge length.
    if (length > frame.size() - at) throw std::invalid_argument("buffer lengths exceed the frame");
    out.buffers.push_back(BufferSpec{{frame.begin() + static_cast<ptrdiff_t>(at),
                                      frame.begin() + static_cast<ptrdiff_t>(at + length)}});
    at += length;
  }
  // Lengths that use up the frame add no empty buffer at the end.
  if (at < frame.size())
    out.buffers.push_back(BufferSpec{{frame.begin() + static_cast<ptrdiff_t>(at), frame.end()}});
  return out;
}

namespace {

void clearPacket(NDIS_PACKET& p) {
  // The zeroing covers the whole structure, so it has to precede the reserved fills.
  std::memset(&p, 0, sizeof p);
  std::memset(p.MiniportReserved, PacketStorage::kReservedFill, sizeof p.MiniportReserved);
  std::memset(p.WrapperReserved, PacketStorage::kReservedFill, sizeof p.WrapperReserved);
  std::memset(p.ProtocolReserved, PacketStorage::kReservedFill, sizeof p.ProtocolReserved);
}

}  // namespace

PacketStorage::PacketStorage(const PacketSpec& layout) {
  // Checked before anything is allocated: a constructor that throws runs no
  // destructor.
  for (const BufferSpec& b : layout.buffers)
    if (b.pageOffset != kAnyPageOffset && b.pageOffset >= kPageSize)
      throw std::invalid_argument("page offset beyond a page");
  clearPacket(packet_);
  buffers_.reserve(layout.buffers.size());
  for (const BufferSpec& b : layout.buffers) {
    bool placed = b.pageOffset != kAnyPageOffset;
    add(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), placed ? b.pageOffset : 0, placed);
  }
  finish(layout.totalLength);
}

PacketStorage::PacketStorage(std::span<const UINT> lengths) {
  clearPacket(packet_);
  buffers_.reserve(lengths.size());
  for (UINT length : lengths) add(nullptr, length, 0, false);
  finish(std::nullopt);
}

void PacketStorage::add(const uint8_t* bytes, uint32_t length, uint32_t pageOffset, bool placed) {
  Buffer& buffer = buffers_.emplace_back();
  buffer.placed = placed;
  buffer.pageOffset = pageOffset;
  buffer.length = length;
  // A placed block starts on a page boundary and includes the gap before the data: offset 4000 and
  // length 200 take 4200 bytes. An unplaced buffer has offset 0 and no gap.
  size_t blockSize = size_t(pageOffset) + length;
  buffer.block = placed ? static_cast<uint8_t*>(::operator new(blockSize, kPageAlignment))
                        : static_cast<uint8_t*>(::operator new(blockSize == 0 ? 1 : blockSize));
  std::memset(buffer.block, kReservedFill, pageOffset);
  if (bytes != nullptr)
    std::memcpy(buffer.block + pageOffset, bytes, length);
  else
    std::memset(buffer.block + pageOffset, kReservedFill, length);
  buffer.descriptor.Next = nullptr;
  buffer.descriptor.VirtualAddress = buffer.block + pageOffset;
  buffer.descriptor.ByteCount = length;
  buffer.descriptor.Reserved = 0;
  // The previous descriptor is linked once its successor has an address.
  if (buffers_.size() > 1) buffers_[buffers_.size() - 2].descriptor.Next = &buffer.descriptor;
  uintptr_t inPage = reinterpret_cast<uintptr_t>(buffer.block + pageOffset) % kPageSize;
  // Rounds up to the pages touched: 200 bytes at offset 4000 give (4000 + 200 + 4095) / 4096 = 2.
  // An empty buffer counts as one page.
  pages_ += length == 0 ? 1 : static_cast<uint32_t>((inPage + length + kPageSize - 1) / kPageSize);
}

void PacketStorage::finish(std::optional<uint32_t> totalLength) {
  NDIS_PACKET& p = packet_;
  p.Private.Head = buffers_.empty() ? nullptr : &buffers_.front().descriptor;
  p.Private.Tail = buffers_.empty() ? nullptr : &buffers_.back().descriptor;
  p.Private.Pool = this;
  if (totalLength) {
    p.Private.TotalLength = *totalLength;
    p.Private.PhysicalCount = pages_;
    p.Private.Count = static_cast<UINT>(buffers_.size());
    p.Private.ValidCounts = TRUE;
  } else {
    // The count fields keep the zeros from clearPacket() and mean nothing while this is FALSE.
    p.Private.ValidCounts = FALSE;
  }
}

PacketStorage::~PacketStorage() {
  for (Buffer& b : buffers_) {
    // Memory from the aligned operator new must go back through the aligned delete, and plain
    // memory through the plain one; `placed` records which was used.
    if (b.placed)
      ::operator delete(b.block, kPageAlignment);
    else
      ::operator delete(b.block);
  }
}

std::vector<uint8_t> PacketStorage::bufferBytes(size_t i) const {
  // at() throws for an index beyond the last buffer.
  const Buffer& b = buffers_.at(i);
  return {b.block + b.pageOffset, b.block + b.pageOffset + b.length};
}

std::vector<uint8_t> PacketStorage::bytes() const {
  size_t total = 0;
  for (const Buffer& b : buffers_) total += b.length;
  std::vector<uint8_t> out;
  out.reserve(total);
  for (const Buffer& b : buffers_)
    out.insert(out.end(), b.block + b.pageOffset, b.block + b.pageOffset + b.length);
  return out;
}

void PacketStorage::retire() {
  // Only the contents change. The blocks stay allocated until the destructor, so a late read
  // through a kept descriptor finds kRetiredFill.
  for (Buffer& b : buffers_) std::memset(b.block + b.pageOffset, kRetiredFill, b.length);
}

}  // namespace orvanwl
