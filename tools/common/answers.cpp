/*
 * Turns the raw bytes an OID query returned into a one-line summary and, for the larger answers,
 * lines of text. decodeAnswer picks a decoder by OID; the table and record decoders read
 * little-endian fields at fixed offsets and mostly lay them out through TextTable, while short
 * answers are put into words in the switch itself. A single value of unexpected length falls back
 * to a plain number or hexadecimal bytes. Nothing is kept between calls, and siteEntries also
 * serves callers that want the site records as values.
 */
#include "tools/common/answers.h"

#include <algorithm>

#include "oid/wla_oids.h"
#include "sim/card/flash_chips.h"
#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/reg_domains.h"
#include "tools/common/format.h"
#include "tools/common/oid_names.h"
#include "tools/common/text_table.h"

namespace orvanwl::sim {

namespace {

namespace site = fw::airmac::site;

// Offsets in a site table record: the BSS description sits at 22.
constexpr size_t kRecordBeaconPeriod = 22;
constexpr size_t kRecordCapability = 26;
constexpr size_t kRecordBssid = 29;
constexpr size_t kRecordSsidLength = 36;
constexpr size_t kRecordSsid = 37;
constexpr size_t kRecordChannel = 71;
constexpr size_t kRecordSignal = 94;

// A view of the six bytes at `at`, not a copy. Nothing is checked here: the caller must already
// know that at + 6 bytes are there, as siteReport does by its length check and decodeAnswer by
// asking for exactly 6.
std::span<const uint8_t, 6> mac6(std::span<const uint8_t> bytes, size_t at) {
  return std::span<const uint8_t, 6>(bytes.data() + at, 6);
}

DecodedAnswer siteTable(std::span<const uint8_t> bytes) {
  std::vector<SiteEntry> sites = siteEntries(bytes);
  size_t count = sites.size();
  DecodedAnswer out{std::to_string(count) + (count == 1 ? " site" : " sites"), {}};
  if (count == 0) return out;
  TextTable table({"#", "BSSID", "SSID", "channel", "capability", "beacon", "signal"});
  for (size_t i = 0; i < count; ++i) {
    const SiteEntry& e = sites[i];
    table.row({std::to_string(i + 1), macText(e.bssid), ssidText(e.ssid), std::to_string(e.channel),
               capabilityText(e.capability), std::to_string(e.beaconPeriod) + " TU",
               std::to_string(e.signalDbm) + " dBm"});
  }
  out.lines = table.lines();
  return out;
}

DecodedAnswer siteReport(std::span<const uint8_t> r) {
  if (r.size() < site::kLength) return {"short answer: " + bytesText(r), {}};
  static const char* kRoles[] = {"none", "station", "independent", "access point"};
  uint8_t role = r[site::kRole];
  // Each flag adds its word with a space in front, and substr(1) below drops the first space:
  // synchronised and associated give "synchronised associated", no flag gives "-".
  std::string state;
  if (r[site::kState] & site::kStateSynchronised) state += " synchronised";
  if (r[site::kState] & site::kStateAuthenticated) state += " authenticated";
  if (r[site::kState] & site::kStateAssociated) state += " associated";
  if (r[site::kState] & site::kStateScanning) state += " scanning";
  // The SSID is held as an element: an id byte, its length, then the text. The length comes from
  // the answer, so it is capped at 32, the longest SSID 802.11 allows, before it sizes the
  // subspan.
  size_t ssidLength = std::min<size_t>(r[site::kSsidElement + 1], 32);
  DecodedAnswer out;
  out.summary = "BSSID " + macText(mac6(r, site::kBssid)) + ", channel " +
                std::to_string(r[site::kChannel]) + ", " +
                (role < 4 ? kRoles[role] : "role " + std::to_string(role));
  TextTable t({"field", "value"}, false);
  t.row({"SSID", ssidText(r.subspan(site::kSsidElement + 2, ssidLength))});
  t.row({"state", state.empty() ? "-" : state.substr(1)});
  t.row({"signal / noise", std::to_string(int8_t(r[site::kSignal])) + " / " +
                               std::to_string(int8_t(r[site::kNoise])) + " dBm"});
  t.row({"rate", std::to_string(r[site::kRate] / 2.0).substr(0, 3) + " Mbit/s"});
  t.row({"beacon period", std::to_string(le16(r, site::kBeaconPeriod)) + " TU"});
  t.row({"association id", std::to_string(le16(r, site::kAssociationId))});
  t.row({"beacons heard / missed", std::to_string(le32(r, site::kBeaconsHeard)) + " / " +
                                       std::to_string(le32(r, site::kBeaconsMissed))});
  t.row({"data frames sent / retries / failed", std::to_string(le32(r, site::kTxFrames)) + " / " +
                                                    std::to_string(le32(r, site::kTxRetries)) +
                                                    " / " +
                                                    std::to_string(le32(r, site::kTxFailures))});
  t.row({"data frames received / duplicates", std::to_string(le32(r, site::kRxFrames)) + " / " +
                                                  std::to_string(le32(r, site::kDuplicates))});
  t.row({"damaged frames / ACKs missed", std::to_string(le32(r, site::kFcsErrors)) + " / " +
                                             std::to_string(le32(r, site::kAckFailures))});
  if (role == site::kRoleAccessPoint)
    t.row({"stations associated", std::to_string(le16(r, site::kStations))});
  out.lines = t.lines();
  return out;
}

DecodedAnswer configuration(std::span<const uint8_t> r) {
  if (r.size() < WLA_CONFIG_RECORD_SIZE) return {"short answer: " + bytesText(r), {}};
  size_t ssidLength = std::min<size_t>(r[WLA_CONFIG_SSID_LENGTH], 32);
  DecodedAnswer out;
  out.summary = "network type " + std::to_string(r[WLA_CONFIG_NETWORK_TYPE]) + ", SSID " +
                ssidText(r.subspan(WLA_CONFIG_SSID, ssidLength)) + ", channel " +
                std::to_string(r[WLA_CONFIG_DEFAULT_CHANNEL]);
  TextTable t({"field", "value"}, false);
  t.row({"default channel", std::to_string(r[WLA_CONFIG_DEFAULT_CHANNEL])});
  t.row({"network type", std::to_string(r[WLA_CONFIG_NETWORK_TYPE])});
  t.row({"LLC type", std::to_string(r[WLA_CONFIG_LLC_TYPE])});
  t.row({"SSID", ssidText(r.subspan(WLA_CONFIG_SSID, ssidLength))});
  t.row({"firmware revision", hexText(le16(r, WLA_CONFIG_FIRMWARE_REVISION), 4)});
  t.row({"RTS threshold", std::to_string(le16(r, WLA_CONFIG_RTS_THRESHOLD))});
  out.lines = t.lines();
  return out;
}

DecodedAnswer bssTable(std::span<const uint8_t> r) {
  if (r.size() < WLA_BSS_ANSWER_HEAD_SIZE) return {"short answer: " + bytesText(r), {}};
  size_t count = le16(r, 0);
  // count is what the answer's head claims, present is how many whole entries its bytes hold. The
  // summary gives the first and the rows stop at the smaller of the two: a head of 5 with room for
  // 3 entries gives "5 stations" over three rows.
  size_t present = (r.size() - WLA_BSS_ANSWER_HEAD_SIZE) / WLA_BSS_ANSWER_ENTRY_SIZE;
  DecodedAnswer out{std::to_string(count) + (count == 1 ? " station" : " stations"), {}};
  if (count == 0) return out;
  TextTable t({"#", "station", "age"});
  for (size_t i = 0; i < count && i < present; ++i) {
    auto e = r.subspan(WLA_BSS_ANSWER_HEAD_SIZE + i * WLA_BSS_ANSWER_ENTRY_SIZE);
    t.row({std::to_string(i + 1), macText(mac6(e, 0)), std::to_string(le32(e, 8)) + " ms"});
  }
  out.lines = t.lines();
  return out;
}

DecodedAnswer supportedList(std::span<const uint8_t> r) {
  DecodedAnswer out{std::to_string(r.size() / 4) + " OIDs", {}};
  std::string line;
  // A tail of fewer than four bytes is left out, in line with the division in the summary: 10
  // bytes give "2 OIDs" and the names at offsets 0 and 4.
  for (size_t i = 0; i + 4 <= r.size(); i += 4) {
    std::string name = oidName(le32(r, i));
    // The joining space is not counted, so a line of 80 still takes a name of 10 and becomes 91
    // characters long; a name of 11 starts a new line.
    if (line.size() + name.size() > 90) {
      out.lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + name;
  }
  if (!line.empty()) out.lines.push_back(line);
  return out;
}

}  // namespace

std::string capabilityText(uint16_t capability) {
  std::string out = hexText(capability, 4);
  if (capability & 0x0001) out += " ESS";
  if (capability & 0x0002) out += " IBSS";
  return out;
}

// Cuts the answer into records of WLA_SITE_RECORD_SIZE and ignores a partial one at the end. The
// furthest byte read is kRecordSignal at 94, so the indexing relies on records of at least 95
// bytes.
std::vector<SiteEntry> siteEntries(std::span<const uint8_t> bytes) {
  std::vector<SiteEntry> out;
  for (size_t i = 0; i + WLA_SITE_RECORD_SIZE <= bytes.size(); i += WLA_SITE_RECORD_SIZE) {
    auto r = bytes.subspan(i, WLA_SITE_RECORD_SIZE);
    SiteEntry e;
    std::copy_n(r.begin() + kRecordBssid, 6, e.bssid.begin());
    // With the cap at 32 the SSID ends at offset 68 at the latest, short of the channel at 71,
    // whatever length byte the record carries.
    size_t ssidLength = std::min<size_t>(r[kRecordSsidLength], 32);
    e.ssid.assign(r.begin() + kRecordSsid, r.begin() + kRecordSsid + long(ssidLength));
    e.channel = r[kRecordChannel];
    e.capability = le16(r, kRecordCapability);
    e.beaconPeriod = le16(r, kRecordBeaconPeriod);
    // The byte is a signed level: 0xC4 is 196 unsigned and becomes -60 dBm.
    e.signalDbm = int8_t(r[kRecordSignal]);
    out.push_back(std::move(e));
  }
  return out;
}

std::string regDomainName(uint8_t code) {
  const fw::RegDomain* domain = fw::regDomain(code);
  return domain != nullptr ? std::string(domain->name) : "unknown";
}

std::string flashChipName(uint16_t id) {
  const FlashChipTraits* chip = flashChipTraits(id);
  return chip != nullptr ? std::string(chip->shown) : "unknown chip";
}

// Most cases for single values check the length and break when it is not the expected one, which
// leads to the generic forms after the switch: a four-byte OID_WLA_CHANNEL answer holding 6
// becomes "value 6". An OID without a case takes the same path. The table and record decoders
// return directly and deal with short input themselves.
DecodedAnswer decodeAnswer(uint32_t oid, std::span<const uint8_t> bytes) {
  switch (oid) {
    case OID_WLA_SCAN:
      return siteTable(bytes);
    case OID_WLA_SITE_REPORT:
      return siteReport(bytes);
    case OID_WLA_GET_CONFIGURATION:
      return configuration(bytes);
    case OID_WLA_BSS_TABLE:
      return bssTable(bytes);
    case OID_GEN_SUPPORTED_LIST:
      return supportedList(bytes);
    case OID_GEN_VENDOR_DESCRIPTION: {
      std::string text(bytes.begin(), bytes.end());
      return {"\"" + text.substr(0, text.find('\0')) + "\"", {}};
    }
    case OID_GEN_DRIVER_VERSION:
      // The version is a little-endian word with the major number in the high byte: the bytes 00
      // 05 read as "NDIS 5.0".
      if (bytes.size() == 2)
        return {"NDIS " + std::to_string(bytes[1]) + "." + std::to_string(bytes[0]), {}};
      break;
    case OID_WLA_FLASH_ID:
      if (bytes.size() == 2)
        return {hexText(le16(bytes, 0), 4) + " (" + flashChipName(le16(bytes, 0)) + ")", {}};
      break;
    case OID_WLA_CHANNEL:
      if (bytes.size() == 1) return {"channel " + std::to_string(bytes[0]), {}};
      break;
    case OID_WLA_REG_DOMAIN:
      if (bytes.size() == 1)
        return {hexText(bytes[0], 2) + " (" + regDomainName(bytes[0]) + ")", {}};
      break;
    case OID_WLA_SSID: {
      // The last byte of the answer is not taken as part of the name, so five bytes give a
      // four-byte SSID. Testing for empty first keeps size() - 1 from wrapping round to a huge
      // count.
      size_t n = bytes.empty() ? 0 : bytes.size() - 1;
      return {n == 0 ? "no network joined" : ssidText(bytes.first(n)), {}};
    }
    case OID_WLA_BSSID:
    case OID_802_3_PERMANENT_ADDRESS:
    case OID_802_3_CURRENT_ADDRESS:
      if (bytes.size() == 6) return {macText(mac6(bytes, 0)), {}};
      break;
    default:
      break;
  }
  if (bytes.size() == 4) return {"value " + std::to_string(le32(bytes, 0)), {}};
  if (bytes.empty()) return {"no data", {}};
  return {bytesText(bytes), {}};
}

}  // namespace orvanwl::sim
