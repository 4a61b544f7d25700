// Send completion, receive indications, and the packet and buffer queries.
//
// The queries work on the packet and buffer records alone and need no host.
#include "ndis.h"
#include "platform/src/calls.h"

using orvanwl::CallsOf;

namespace {

// Must stay a power of two, since the masks with kPageSize - 1 depend on it.
constexpr uintptr_t kPageSize = 4096;

// Counts the pages a buffer touches, not just its size in pages: 2 bytes at offset 4095 give (4095
// + 2 + 4095) / 4096 = 2, while 4096 bytes at offset 0 give 8191 / 4096 = 1.
UINT SpanPages(const NDIS_BUFFER* buffer) {
  // An empty buffer counts as one page; at a page start the formula below would give 0.
  if (buffer->ByteCount == 0) return 1;
  uintptr_t offset = reinterpret_cast<uintptr_t>(buffer->VirtualAddress) & (kPageSize - 1);
  return static_cast<UINT>((offset + buffer->ByteCount + kPageSize - 1) / kPageSize);
}

}  // namespace

VOID NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status) {
  CallsOf("NdisMSendComplete").sendComplete(MiniportAdapterHandle, Packet, Status);
}

// The header and the lookahead are separate buffers with their own sizes; PacketSize is passed
// separately because the lookahead may hold only the beginning of the packet.
VOID EthFilterDprIndicateReceive(PETH_FILTER Filter, NDIS_HANDLE MacReceiveContext, PCHAR Address,
                                 PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                                 UINT LookaheadBufferSize, UINT PacketSize) {
  CallsOf("EthFilterDprIndicateReceive")
      .indicateReceive(Filter, MacReceiveContext, Address, HeaderBuffer, HeaderBufferSize,
                       LookaheadBuffer, LookaheadBufferSize, PacketSize);
}

VOID EthFilterDprIndicateReceiveComplete(PETH_FILTER Filter) {
  CallsOf("EthFilterDprIndicateReceiveComplete").indicateReceiveComplete(Filter);
}

VOID NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                     PNDIS_BUFFER* FirstBuffer, PUINT TotalPacketLength) {
  NDIS_PACKET_PRIVATE& p = Packet->Private;
  // The totals are cached in the packet, so whoever changes the buffer chain must clear
  // ValidCounts or later queries return the old numbers.
  if (!p.ValidCounts) {
    UINT pages = 0;
    UINT count = 0;
    UINT total = 0;
    for (const NDIS_BUFFER* b = p.Head; b != nullptr; b = b->Next) {
      // Pages are added up per buffer, even if two share one: 14 bytes at offset 0 and 100 bytes
      // at offset 4090 make 1 + 2 = 3 pages, 2 buffers and 114 bytes.
      pages += SpanPages(b);
      ++count;
      total += b->ByteCount;
    }
    p.PhysicalCount = pages;
    p.Count = count;
    p.TotalLength = total;
    // Set only once all three totals are stored. An empty chain is cached too, with zeros.
    p.ValidCounts = TRUE;
  }
  if (PhysicalBufferCount != nullptr) *PhysicalBufferCount = p.PhysicalCount;
  if (BufferCount != nullptr) *BufferCount = p.Count;
  // The head is read from the packet itself and is not part of the cached totals.
  if (FirstBuffer != nullptr) *FirstBuffer = p.Head;
  if (TotalPacketLength != nullptr) *TotalPacketLength = p.TotalLength;
}

VOID NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length) {
  if (VirtualAddress != nullptr) *VirtualAddress = Buffer->VirtualAddress;
  if (Length != nullptr) *Length = Buffer->ByteCount;
}

VOID NdisQueryBufferOffset(PNDIS_BUFFER Buffer, PUINT Offset, PUINT Length) {
  if (Offset != nullptr)
    *Offset =
        static_cast<UINT>(reinterpret_cast<uintptr_t>(Buffer->VirtualAddress) & (kPageSize - 1));
  if (Length != nullptr) *Length = Buffer->ByteCount;
}

ULONG NDIS_BUFFER_TO_SPAN_PAGES(PNDIS_BUFFER Buffer) { return SpanPages(Buffer); }

// The last buffer gives null, which is where a walk begun with NdisQueryPacket's FirstBuffer ends.
VOID NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer) {
  *NextBuffer = CurrentBuffer->Next;
}
