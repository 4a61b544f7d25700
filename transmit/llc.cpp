// The LLC conversion rule shared by the receive path, the copy-down and the
// relay: whether frames travel converted (SNAP or 802.3 length form) or as
// whole Ethernet frames.
#include <cstdint>
#include <cstring>

#include "transmit/frame_layout.h"
#include "transmit/transmit.h"

bool WLAFramesConverted(PWLA_ADAPTER Adapter) {
  if (Adapter->LLCType == WLA_LLC_TYPE_RAW) return false;
  if (Adapter->LLCType != WLA_LLC_TYPE_PEER_ONLY) return true;
  return std::memcmp(Adapter->CurrentBssid, WLA_PEER_PREFIX_1, sizeof(WLA_PEER_PREFIX_1)) == 0 ||
         std::memcmp(Adapter->CurrentBssid, WLA_PEER_PREFIX_2, sizeof(WLA_PEER_PREFIX_2)) == 0;
}
