// The send queue: packets the card has no room for wait, first in first out,
// linked through their own miniport-reserved area, and are fed to the card
// from the head by the copy-down. A packet is completed as soon as its bytes
// are in card memory.
#include <cstdint>
#include <cstring>

#include "ndis.h"
#include "transmit/transmit.h"

namespace {

// QueueLink: the first pointer-sized word of the packet's MiniportReserved.
PNDIS_PACKET QueueLink(PNDIS_PACKET Packet) {
  PNDIS_PACKET link = nullptr;
  std::memcpy(&link, Packet->MiniportReserved, sizeof(link));
  return link;
}

void SetQueueLink(PNDIS_PACKET Packet, PNDIS_PACKET Link) {
  std::memcpy(Packet->MiniportReserved, &Link, sizeof(Link));
}

// Takes the head packet off the queue. The packet is unlinked before it is
// completed: after completion it is no longer the driver's to read.
PNDIS_PACKET RemoveHead(PWLA_ADAPTER Adapter) {
  PNDIS_PACKET packet = Adapter->SendQueueHead;
  Adapter->SendQueueHead = QueueLink(packet);
  if (packet == Adapter->SendQueueTail) Adapter->SendQueueTail = nullptr;
  return packet;
}

}  // namespace

NDIS_STATUS WLASend(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet, UINT Flags) {
  (void)Flags;
  PWLA_ADAPTER adapter = static_cast<PWLA_ADAPTER>(MiniportAdapterContext);
  // Not joined, or no interrupt yet: accepted and dropped.
  if (adapter->Disconnected != 0 || adapter->InterruptArmed == 0) return NDIS_STATUS_SUCCESS;

  SetQueueLink(Packet, nullptr);
  if (adapter->SendQueueHead == nullptr) {
    adapter->SendQueueHead = Packet;
  } else {
    SetQueueLink(adapter->SendQueueTail, Packet);
  }
  adapter->SendQueueTail = Packet;

  WLADoNextSend(adapter);
  // Pending even when the packet has been completed already.
  return NDIS_STATUS_PENDING;
}

bool WLADoNextSend(PWLA_ADAPTER Adapter) {
  while (Adapter->SendQueueHead != nullptr) {
    PNDIS_PACKET packet = Adapter->SendQueueHead;
    bool done = CardCopyDownPacket(Adapter, packet);
    // No room on the card: the packet waits at the head, unless the adapter
    // is disconnected, in which case it is dropped so the queue never blocks.
    if (!done && Adapter->Disconnected == 0) break;
    RemoveHead(Adapter);
    NdisMSendComplete(Adapter->MiniportAdapterHandle, packet, NDIS_STATUS_SUCCESS);
  }
  return true;
}

void WLAFlushSendQueue(PWLA_ADAPTER Adapter, NDIS_STATUS Status) {
  while (Adapter->SendQueueHead != nullptr) {
    PNDIS_PACKET packet = RemoveHead(Adapter);
    NdisMSendComplete(Adapter->MiniportAdapterHandle, packet, Status);
  }
  Adapter->SendQueueTail = nullptr;
}
