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
  for (size_t length : lengths) {
    if (length > frame.size() - at) throw std::invalid_argument("buffer lengths exceed the frame");
    out.buffers.push_back(BufferSpec{{frame.begin() + static_cast<ptrdiff_t>(at),
                                      frame.begin() + static_cast<ptrdiff_t>(at + length)}});
    at += length;
  }
  if (at < frame.size())
    out.buffers.push_back(BufferSpec{{frame.begin() + static_cast<ptrdiff_t>(at), frame.end()}});
  return out;
}

PacketStorage::PacketStorage(const PacketSpec& layout) : packet_(std::make_unique<NDIS_PACKET>()) {
  NDIS_PACKET& p = *packet_;
  std::memset(&p, 0, sizeof p);
  std::memset(p.MiniportReserved, kReservedFill, sizeof p.MiniportReserved);
  std::memset(p.WrapperReserved, kReservedFill, sizeof p.WrapperReserved);
  std::memset(p.ProtocolReserved, kReservedFill, sizeof p.ProtocolReserved);

  uint32_t pages = 0;
  for (const BufferSpec& b : layout.buffers) {
    Buffer buffer;
    buffer.placed = b.pageOffset != kAnyPageOffset;
    if (buffer.placed && b.pageOffset >= kPageSize)
      throw std::invalid_argument("page offset beyond a page");
    buffer.pageOffset = buffer.placed ? b.pageOffset : 0;
    buffer.length = static_cast<uint32_t>(b.bytes.size());
    size_t blockSize = size_t(buffer.pageOffset) + buffer.length;
    buffer.block = buffer.placed
                       ? static_cast<uint8_t*>(::operator new(blockSize, kPageAlignment))
                       : static_cast<uint8_t*>(::operator new(blockSize == 0 ? 1 : blockSize));
    std::memset(buffer.block, kReservedFill, buffer.pageOffset);
    if (!b.bytes.empty())
      std::memcpy(buffer.block + buffer.pageOffset, b.bytes.data(), buffer.length);
    buffer.descriptor = std::make_unique<NDIS_BUFFER>();
    buffer.descriptor->Next = nullptr;
    buffer.descriptor->VirtualAddress = buffer.block + buffer.pageOffset;
    buffer.descriptor->ByteCount = buffer.length;
    buffer.descriptor->Reserved = 0;
    if (!buffers_.empty()) buffers_.back().descriptor->Next = buffer.descriptor.get();
    uintptr_t inPage = reinterpret_cast<uintptr_t>(buffer.block + buffer.pageOffset) % kPageSize;
    pages += buffer.length == 0
                 ? 1
                 : static_cast<uint32_t>((inPage + buffer.length + kPageSize - 1) / kPageSize);
    buffers_.push_back(std::move(buffer));
  }
  p.Private.Head = buffers_.empty() ? nullptr : buffers_.front().descriptor.get();
  p.Private.Tail = buffers_.empty() ? nullptr : buffers_.back().descriptor.get();
  p.Private.Pool = this;
  if (layout.totalLength) {
    p.Private.TotalLength = *layout.totalLength;
    p.Private.PhysicalCount = pages;
    p.Private.Count = static_cast<UINT>(buffers_.size());
    p.Private.ValidCounts = TRUE;
  } else {
    p.Private.ValidCounts = FALSE;
  }
}

PacketStorage::~PacketStorage() {
  for (Buffer& b : buffers_) {
    if (b.placed)
      ::operator delete(b.block, kPageAlignment);
    else
      ::operator delete(b.block);
  }
}

std::vector<uint8_t> PacketStorage::bufferBytes(size_t i) const {
  const Buffer& b = buffers_.at(i);
  return {b.block + b.pageOffset, b.block + b.pageOffset + b.length};
}

std::vector<uint8_t> PacketStorage::bytes() const {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    std::vector<uint8_t> part = bufferBytes(i);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void PacketStorage::retire() {
  for (Buffer& b : buffers_) std::memset(b.block + b.pageOffset, kRetiredFill, b.length);
}

}  // namespace orvanwl
