/*
 * Reads the driver's adapter record through a pointer fetched once at construction, so each getter
 * shows the record as it stands at the call. The network snapshot is copied out and does not
 * follow later changes.
 */
#include "tools/orvanwl-sim/network/driver_view.h"

#include <algorithm>

#include "driver/adapter.h"
#include "events/event_layout.h"

namespace orvanwl::sim {

// The node's id must hold a value by now, since it is dereferenced unchecked.
DriverView::DriverView(const Node& node)
    : record_(static_cast<const WLA_ADAPTER*>(node.host->miniportContext(*node.id))) {}

bool DriverView::connected() const { return record_->Disconnected == 0; }

bool DriverView::utilityScan() const { return record_->UtilityRequest == WLA_UTILITY_SCAN; }

unsigned DriverView::candidateIndex() const { return record_->CandidateIndex; }

unsigned DriverView::candidateCount() const { return record_->CandidateCount; }

DriverView::Network DriverView::network() const {
  Network n;
  std::copy_n(record_->CurrentBssid, n.bssid.size(), n.bssid.begin());
  // The SSID element: id, length (at most WLA_SSID_SIZE bytes are the SSID's),
  // then the bytes.
  const uint8_t* element = record_->CurrentSsidElement;
  // The cap bounds the copy whatever the length byte says; a length of 4 copies element[2] to
  // element[5].
  n.ssid.assign(element + 2, element + 2 + std::min<uint32_t>(element[1], WLA_SSID_SIZE));
  n.channel = record_->CurrentChannel;
  return n;
}

uint32_t DriverView::xmitOk() const { return record_->XmitOkCount; }

uint32_t DriverView::xmitError() const { return record_->XmitErrorCount; }

}  // namespace orvanwl::sim
