/*
 * Builds management frame bodies from BSS parameters and reads heard beacons back into them,
 * holding no state between calls. On the way out, each builder appends fields in the order they go
 * on the air. On the way in, readBeacon() fills a HeardBss, describe() packs it into the
 * fixed-size description, and fromDescription() unpacks that again for a join. Rate lists are cut
 * to the same limit in both directions, so what is sent, kept and described fits the description's
 * room.
 */
#include "sim/firmware/air_frames.h"

#include <algorithm>

namespace orvanwl::fw::air {
namespace {

constexpr size_t kMaxRates = 8;  // room in a description's rates element
constexpr uint8_t kRatesElement = dot11::element::kSupportedRates;

// The minimum is needed because first() must not be asked for more than the span holds: 12 rates
// become the first 8, while 4 stay 4. Rates past the limit are dropped, not carried in another
// element.
std::span<const uint8_t> ratesToSend(std::span<const uint8_t> rates) {
  return rates.first(std::min(rates.size(), kMaxRates));
}

dot11::BodyWriter& withSsid(dot11::BodyWriter& w, const SsidElement& ssid) {
  return w.element(dot11::element::kSsid, ssid.ssid());
}

}  // namespace

std::vector<uint8_t> beaconBody(const BssParameters& bss, uint64_t timestamp) {
  dot11::BodyWriter w;
  w.le64(timestamp).le16(bss.beaconPeriod).le16(bss.capability);
  withSsid(w, bss.ssid);
  w.rates(ratesToSend(bss.rates)).dsChannel(bss.channel);
  if (bss.independent()) {
    // Low byte first, matching how readBeacon() puts the window together.
    const uint8_t atim[] = {uint8_t(bss.atimWindow), uint8_t(bss.atimWindow >> 8)};
    w.element(dot11::element::kIbssParameterSet, atim);
  } else {
    // DTIM count 0, DTIM period, bitmap control 0, no station has frames buffered.
    const uint8_t tim[] = {0, bss.dtimPeriod, 0, 0};
    w.element(dot11::element::kTim, tim);
  }
  return w.take();
}

std::vector<uint8_t> probeRequestBody(const SsidElement& ssid, std::span<const uint8_t> rates) {
  dot11::BodyWriter w;
  withSsid(w, ssid);
  return w.rates(ratesToSend(rates)).take();
}

std::vector<uint8_t> authenticationBody(uint16_t algorithm, uint16_t sequence, uint16_t status) {
  return dot11::BodyWriter().le16(algorithm).le16(sequence).le16(status).take();
}

std::vector<uint8_t> associationRequestBody(uint16_t capability, uint16_t listenInterval,
                                            const SsidElement& ssid,
                                            std::span<const uint8_t> rates) {
  dot11::BodyWriter w;
  w.le16(capability).le16(listenInterval);
  withSsid(w, ssid);
  return w.rates(ratesToSend(rates)).take();
}

std::vector<uint8_t> associationResponseBody(uint16_t capability, uint16_t status,
                                             uint16_t associationId,
                                             std::span<const uint8_t> rates) {
  return dot11::BodyWriter()
      .le16(capability)
      .le16(status)
      .le16(associationId)
      .rates(ratesToSend(rates))
      .take();
}

std::vector<uint8_t> reasonBody(uint16_t reason) { return dot11::BodyWriter().le16(reason).take(); }

// Elements may come in any order, and unknown ones are skipped. A missing element leaves the
// default of BssParameters, or the channel the frame was heard on.
std::optional<HeardBss> readBeacon(const dot11::Frame& frame, uint8_t channelHeard) {
  std::span<const uint8_t> body(frame.body);
  auto timestamp = dot11::readLe64(body, dot11::body::kTimestamp);
  auto interval = dot11::readLe16(body, dot11::body::kBeaconInterval);
  auto capability = dot11::readLe16(body, dot11::body::kBeaconCapability);
  // This test must come before the subspan() below, whose offset may not lie beyond the end of the
  // body. A body long enough for the capability field reaches the start of the elements.
  if (!timestamp || !interval || !capability) return std::nullopt;
  auto elements = dot11::parseElements(body.subspan(dot11::body::kBeaconElements));
  if (!elements) return std::nullopt;

  HeardBss heard;
  heard.timestamp = *timestamp;
  BssParameters& bss = heard.bss;
  bss.bssid = frame.addr3;
  bss.beaconPeriod = *interval;
  bss.capability = *capability;
  bss.channel = channelHeard;
  bool ssidSeen = false;
  for (const dot11::Element& e : *elements) {
    switch (e.id) {
      case dot11::element::kSsid:
        // The first SSID element counts, even an empty one; a second cannot rename the BSS. This
        // break leaves the switch, not the loop.
        if (ssidSeen) break;
        ssidSeen = true;
        bss.ssid.length = uint8_t(std::min(e.value.size(), bss.ssid.bytes.size()));
        std::copy_n(e.value.begin(), bss.ssid.length, bss.ssid.bytes.begin());
        break;
      // Unlike the SSID, a repeated rates element replaces the earlier one.
      case dot11::element::kSupportedRates:
        bss.rates.assign(e.value.begin(),
                         e.value.begin() + long(std::min(e.value.size(), kMaxRates)));
        break;
      case dot11::element::kDsParameterSet:
        // The channel the BSS announces outweighs the one it was heard on, since a receiver can
        // pick up a neighbouring channel's frames.
        if (!e.value.empty()) bss.channel = e.value[0];
        break;
      case dot11::element::kTim:
        // Byte 0 is the DTIM count, which changes from beacon to beacon; byte 1 is the period.
        if (e.value.size() >= 2) bss.dtimPeriod = e.value[1];
        break;
      case dot11::element::kIbssParameterSet:
        // Bytes 0x0A, 0x01 give 0x010A, a window of 266 TU.
        if (e.value.size() >= 2) bss.atimWindow = uint16_t(e.value[0] | e.value[1] << 8);
        break;
      default:
        break;
    }
  }
  return heard;
}

BssDescription describe(const HeardBss& heard, int signalDbm) {
  const BssParameters& bss = heard.bss;
  BssDescription d;
  d.beaconPeriod = bss.beaconPeriod;
  d.dtimPeriod = bss.dtimPeriod;
  d.capability = bss.capability;
  d.bssType = bss.independent() ? 1 : 0;
  d.bssid = bss.bssid;
  d.ssid = bss.ssid;
  d.channel = bss.channel;
  d.timestamp = heard.timestamp;
  d.atimWindow = bss.atimWindow;
  // Zeroed first so that the bytes behind a short list are defined: four rates fill the id, the
  // length 4 and four values, and the rest stays 0.
  d.rates.fill(0);
  d.rates[0] = kRatesElement;
  d.rates[1] = uint8_t(std::min(bss.rates.size(), kMaxRates));
  std::copy_n(bss.rates.begin(), d.rates[1], d.rates.begin() + 2);
  // Clamped before narrowing: -130 becomes -128, where the cast alone would wrap to 126.
  d.signal = int8_t(std::clamp(signalDbm, -128, 127));
  return d;
}

// The timestamp, signal and bssType are not carried over. Whether the BSS is independent follows
// from the capability bits alone.
BssParameters fromDescription(const BssDescription& d) {
  BssParameters bss;
  bss.bssid = d.bssid;
  bss.ssid = d.ssid;
  bss.channel = d.channel;
  bss.beaconPeriod = d.beaconPeriod;
  bss.capability = d.capability;
  bss.dtimPeriod = d.dtimPeriod;
  bss.atimWindow = d.atimWindow;
  bss.rates = ratesOf(d.rates);
  return bss;
}

// Takes the elements only, so the caller must first skip the request's fixed fields.
std::optional<SsidElement> requestedSsid(std::span<const uint8_t> elements) {
  auto value = dot11::findElement(elements, dot11::element::kSsid);
  if (!value) return std::nullopt;
  SsidElement e;
  e.length = uint8_t(std::min(value->size(), e.bytes.size()));
  std::copy_n(value->begin(), e.length, e.bytes.begin());
  return e;
}

bool sameSsid(const SsidElement& a, const SsidElement& b) {
  return std::ranges::equal(a.ssid(), b.ssid());
}

std::vector<uint8_t> ratesOf(std::span<const uint8_t> element) {
  // The size test also keeps size() - 2 below from wrapping. An element with another id gives an
  // empty list, which beginStart() replaces with default rates.
  if (element.size() < 2 || element[0] != kRatesElement) return {};
  // The length byte is not relied on alone: a length of 8 in a 6-byte element gives 4 values, and
  // a length of 12 in a 10-byte one gives 8.
  size_t n = std::min({size_t(element[1]), element.size() - 2, kMaxRates});
  return std::vector<uint8_t>(element.begin() + 2, element.begin() + 2 + long(n));
}

}  // namespace orvanwl::fw::air
