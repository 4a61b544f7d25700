// NDIS packets built from bytes: the packets the host sends to the driver
// and the ones it hands to the transfer-data handler.
//
// A packet is a chain of buffer descriptors, each over its own heap block of
// exactly its length (so the sanitizers catch a read past a buffer), placed,
// when the test chooses one, at an offset into a 4 KiB page so that page
// spans can be tested. The
// packet's reserved areas start filled with kReservedFill: the driver may
// use MiniportReserved while it owns the packet, but must not expect zeros.
//
// The packet's counts are left for NdisQueryPacket to compute from the
// buffers (ValidCounts false), unless PacketSpec::totalLength is given: then
// the counts are stored as valid with that total, which lets a test make the
// buffers hold more bytes than the packet.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ndis.h"

namespace orvanwl {

constexpr uint32_t kPageSize = 4096;

// Where a buffer starts in its page does not matter to the packet.
constexpr uint32_t kAnyPageOffset = 0xFFFFFFFF;

struct BufferSpec {
  std::vector<uint8_t> bytes;
  // Where the buffer starts in its page (0 .. 4095): the buffer then gets a
  // page-aligned block of its own. kAnyPageOffset: a block of just its length,
  // wherever the heap puts it (what packets of real traffic get).
  uint32_t pageOffset = kAnyPageOffset;
};

struct PacketSpec {
  std::vector<BufferSpec> buffers;
  // The packet's total length; none: the sum of the buffer lengths.
  std::optional<uint32_t> totalLength;
  UINT sendFlags = 0;  // the Flags argument of the send handler

  // One buffer holding the whole frame.
  static PacketSpec single(std::vector<uint8_t> frame);
  // The frame cut into buffers of the given lengths (0 allowed); bytes left
  // over after the last length form one more buffer. Throws
  // std::invalid_argument when the lengths add up to more than the frame.
  static PacketSpec split(const std::vector<uint8_t>& frame, std::initializer_list<size_t> lengths);
  static PacketSpec split(const std::vector<uint8_t>& frame, const std::vector<size_t>& lengths);
};

class PacketStorage {
 public:
  static constexpr uint8_t kReservedFill = 0xCC;
  static constexpr uint8_t kRetiredFill = 0xDB;

  explicit PacketStorage(const PacketSpec& layout);
  // A packet of buffers of the given lengths, filled with kReservedFill (a
  // packet for the driver to write into), anywhere in their pages.
  explicit PacketStorage(std::span<const UINT> lengths);
  ~PacketStorage();
  PacketStorage(const PacketStorage&) = delete;
  PacketStorage& operator=(const PacketStorage&) = delete;

  NDIS_PACKET* packet() { return &packet_; }
  const NDIS_PACKET* packet() const { return &packet_; }
  size_t bufferCount() const { return buffers_.size(); }
  NDIS_BUFFER* buffer(size_t i) { return &buffers_[i].descriptor; }
  // The bytes of buffer i as they are now.
  std::vector<uint8_t> bufferBytes(size_t i) const;
  // All buffers' bytes, concatenated.
  std::vector<uint8_t> bytes() const;
  // Overwrites the buffers' bytes (a packet given back must not be read).
  void retire();

 private:
  // The packet and its buffer descriptors live here, at addresses that stay
  // put (the buffers are reserved in one go): the driver holds on to them.
  void add(const uint8_t* bytes, uint32_t length, uint32_t pageOffset, bool placed);
  void finish(std::optional<uint32_t> totalLength);

  struct Buffer {
    NDIS_BUFFER descriptor;
    uint8_t* block = nullptr;  // pageOffset + length bytes (page-aligned when placed)
    uint32_t pageOffset = 0;
    bool placed = false;
    uint32_t length = 0;
  };
  NDIS_PACKET packet_;
  uint32_t pages_ = 0;
  boost::container::small_vector<Buffer, 2> buffers_;
};

}  // namespace orvanwl
