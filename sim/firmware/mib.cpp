/*
 * Keeps the card's MIB as byte strings looked up by id, plus an array of 32-bit counters that
 * become bytes only when get() builds an answer. reset() creates the stored items, and set()
 * overwrites them in place without changing their length or adding new ones. A refused write to a
 * known id still returns the current value.
 */
#include "sim/firmware/mib.h"

#include <algorithm>

namespace orvanwl::fw::mib {
namespace {

bool isCounter(uint16_t id) { return id >= kFirstCounter && id <= kLastCounter; }
bool isReadOnly(uint16_t id) { return id == kStationAddress || id == kRegDomain || isCounter(id); }

}  // namespace

Table::Table(const MacAddress& stationAddress, uint8_t regDomain)
    : stationAddress_(stationAddress), regDomain_(regDomain) {
  reset();
}

void Table::reset() {
  items_.clear();
  items_[kStationAddress] = std::vector<uint8_t>(stationAddress_.begin(), stationAddress_.end());
  items_[kRegDomain] = {regDomain_};
  // Low byte first, the same order get() uses for counters.
  items_[kRtsThreshold] = {uint8_t(kDefaultRtsThreshold), uint8_t(kDefaultRtsThreshold >> 8)};
  items_[kDefaultChannel] = {1};
  items_[kSsid] = std::vector<uint8_t>(34, 0);
  items_[kNetworkType] = {0};
  counters_.fill(0);
}

std::optional<size_t> Table::width(uint16_t id) {
  switch (id) {
    case kStationAddress:
      return 6;
    case kRtsThreshold:
      return 2;
    case kRegDomain:
      return 1;
    case kDefaultChannel:
      return 1;
    case kSsid:
      return 34;
    case kNetworkType:
      return 1;
    default:
      return isCounter(id) ? std::optional<size_t>(4) : std::nullopt;
  }
}

Answer Table::get(uint16_t id) const {
  if (isCounter(id)) {
    uint32_t v = counter(id);
    return Answer{kStatusSuccess,
                  {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}};
  }
  auto it = items_.find(id);
  if (it == items_.end()) return Answer{kStatusUnknownId, {}};
  return Answer{kStatusSuccess, it->second};
}

Answer Table::set(uint16_t id, std::span<const uint8_t> value) {
  // Counters have no entry in items_, so without this earlier test they would be answered as
  // unknown ids.
  if (isCounter(id)) return Answer{kStatusReadOnly, get(id).value};
  auto it = items_.find(id);
  if (it == items_.end()) return Answer{kStatusUnknownId, {}};
  if (isReadOnly(id)) return Answer{kStatusReadOnly, it->second};
  std::vector<uint8_t>& item = it->second;
  // Clearing first keeps an old tail from outliving a shorter value: 5 bytes written to the
  // 34-byte SSID item leave 29 zeros. Bytes beyond the item's length are dropped.
  std::fill(item.begin(), item.end(), 0);
  std::copy_n(value.begin(), std::min(value.size(), item.size()), item.begin());
  return Answer{kStatusSuccess, item};
}

// The sum wraps modulo 2^32; an id that is no counter changes nothing.
void Table::count(uint16_t id, uint32_t n) { setCounter(id, counter(id) + n); }

void Table::setCounter(uint16_t id, uint32_t value) {
  if (isCounter(id)) counters_[id - kFirstCounter] = value;
}

uint32_t Table::counter(uint16_t id) const {
  return isCounter(id) ? counters_[id - kFirstCounter] : 0;
}

std::vector<uint8_t> Table::value(uint16_t id) const { return get(id).value; }

// Counters give an empty span here, unlike in get(). The span views the stored bytes, so it must
// not be kept across reset(), which destroys them.
std::span<const uint8_t> Table::item(uint16_t id) const {
  auto it = items_.find(id);
  if (it == items_.end()) return {};
  return it->second;
}

}  // namespace orvanwl::fw::mib
