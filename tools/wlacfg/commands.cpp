/*
 * Carries out the wlacfg commands against a running orvanwl network. A command opens a Client on
 * the socket that Context selects, usually wraps one named adapter in an Adapter, sends OID
 * queries and sets through it, and prints the bytes that come back as text or as JSON. Arguments
 * that can be judged locally are checked before the Client is made, so a usage error needs no
 * network. Nothing is kept between commands; what one changes lives in the driver and the card.
 * Scan and site report follow a strict order: set, wait in world time, query, then restart to
 * connect again. Refusals reach the caller either as a thrown Failure or as the returned exit
 * code.
 */
#include "tools/wlacfg/commands.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <sstream>

#include "oid/wla_oids.h"
#include "sim/firmware/image.h"
#include "tools/common/answers.h"
#include "tools/common/control_protocol.h"
#include "tools/common/format.h"
#include "tools/common/input_file.h"
#include "tools/common/ndis_status.h"
#include "tools/common/oid_names.h"
#include "tools/common/text_table.h"
#include "tools/wlacfg/networks.h"
#include "tools/wlacfg/requests.h"

namespace orvanwl::wlacfg {

namespace {

using nlohmann::json;
using sim::hexText;
using sim::le16;
using sim::le32;
using sim::macText;
using sim::ssidText;

// World time a scan is given per channel beyond its channel time (the probe
// request, the switch), and at the end (the last confirmations).
constexpr uint64_t kScanChannelMargin = 5'000;
constexpr uint64_t kScanEndMargin = 300'000;
// The scan wait assumes this many channels whatever the domain has, so it is an upper bound. With
// the default 100 TU it comes to 14 * (100 * 1024 + 5000) + 300000 = 1803600 us, about 1.8 s of
// world time.
constexpr unsigned kMostChannels = 14;
// A site request: a resynchronisation (two beacon periods), then the site confirm.
constexpr uint64_t kSiteReportWait = 600'000;

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cout << line << "\n";
}

// SSIDs are put into the JSON as raw bytes, and the default error handler of dump() throws on a
// string that is not valid UTF-8. The replace handler substitutes such bytes instead, so one odd
// network name cannot abort the whole output.
void printJson(const json& value) {
  std::cout << value.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

// Formats the six bytes starting at `at`. A shorter buffer gives "-" instead of a read past its
// end, so callers may pass a driver answer without checking its length first; longer buffers, such
// as a whole BSS table entry, are fine too.
std::string mac(std::span<const uint8_t> bytes, size_t at = 0) {
  if (bytes.size() < at + 6) return "-";
  return macText(std::span<const uint8_t, 6>(bytes.data() + at, 6));
}

// The SSID as bytes kept in a JSON string (Latin-1 read as code points would
// garble; bytes that are not UTF-8 are replaced when printed).
std::string ssidString(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The type is a raw byte of the configuration record and setCommand accepts 0 to 255, so values
// without a name here must still print: 7 becomes "type 7".
std::string networkTypeName(unsigned type) {
  switch (type) {
    case 0:
      return "infrastructure station";
    case 1:
      return "ad hoc (joins or starts an independent network)";
    case 2:
      return "any network";
    case 10:
      return "access point (relays between stations)";
  }
  return "type " + std::to_string(type);
}

// The configuration record as raw bytes with decoding accessors. The accessors index without a
// check and rely on readConfig having refused a short record. Keeping the bytes, not decoded
// fields, lets setCommand change a few of them and send the rest back untouched. The span from
// ssid() points into `record`, so it must not outlive the Config or a resize of the vector.
struct Config {
  std::vector<uint8_t> record;
  unsigned channel() const { return record[WLA_CONFIG_DEFAULT_CHANNEL]; }
  unsigned type() const { return record[WLA_CONFIG_NETWORK_TYPE]; }
  std::span<const uint8_t> ssid() const {
    // The length byte comes from the record and may exceed the field. Clamping it keeps the span
    // inside the SSID field: a length byte of 200 yields WLA_CONFIG_SSID_SIZE bytes.
    size_t n = std::min<size_t>(record[WLA_CONFIG_SSID_LENGTH], WLA_CONFIG_SSID_SIZE);
    return std::span<const uint8_t>(record.data() + WLA_CONFIG_SSID, n);
  }
  uint16_t revision() const { return le16(record, WLA_CONFIG_FIRMWARE_REVISION); }
  uint16_t rts() const { return le16(record, WLA_CONFIG_RTS_THRESHOLD); }
};

Config readConfig(Adapter& a) {
  std::vector<uint8_t> bytes = a.query(OID_WLA_GET_CONFIGURATION, WLA_CONFIG_RECORD_SIZE);
  // This check is what the Config accessors depend on. A longer answer passes and is kept whole; a
  // shorter one ends the command before any field is read.
  if (bytes.size() < WLA_CONFIG_RECORD_SIZE)
    throw Failure(kRefused, a.name() + ": the configuration record is " +
                                std::to_string(bytes.size()) + " bytes, not " +
                                std::to_string(WLA_CONFIG_RECORD_SIZE));
  return Config{bytes};
}

// The restart a utility request needs before the adapter connects again.
json restart(Adapter& a, uint32_t oid = OID_WLA_RESET) {
  // An empty buffer goes with the set, since the OID alone says what to do. The answer is returned
  // for its took_us and status_name, which setCommand and resetCommand print.
  json answer = a.set(oid, {});
  return answer;
}

std::string worldMs(const json& answer, const char* member = "took_us") {
  // value() returns the type of its default, so uint64_t(0) keeps the full 64-bit range. An answer
  // without the member reads as 0 and prints "0.0 ms"; 1234567 us prints "1234.6 ms".
  uint64_t us = answer.value(member, uint64_t(0));
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", double(us) / 1000.0);
  return text;
}

// "12.345678 s" of world time.
std::string secondsText(uint64_t us) {
  // The largest 64-bit count of microseconds prints as 14 digits, a point, 6 decimals and " s", 23
  // characters in all, so 32 bytes hold any value.
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", double(us) / 1e6);
  return text;
}

// Reads an unsigned number, decimal or with a 0x prefix, and insists that the whole text is used.
// "0x4000" gives 16384. Empty text, a sign, blanks, trailing characters ("12k") and values beyond
// 64 bits give nullopt. Narrower limits are the caller's business: flashCommand compares with the
// image size, setOidCommand with 32 bits.
std::optional<uint64_t> parseNumber(std::string_view text) {
  int base = 10;
  // from_chars does not accept a 0x prefix itself, so it is cut off here. A bare "0x" is too short
  // for this branch; it is read as decimal, stops at the x and is rejected below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops quietly at the first character that is not a digit, so comparing `end` with
  // the end of the text is what rejects "64 00" or "10x".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Turns the user's word into an OID or throws a usage Failure. queryCommand and setOidCommand call
// it before they connect, so a misspelt name is reported even when no network is running.
uint32_t oidOf(const std::string& text) {
  std::optional<uint32_t> oid = sim::oidByName(text);
  if (!oid)
    throw Failure(kUsage,
                  "'" + text +
                      "' is neither an OID name (OID_WLA_SCAN, OID_GEN_XMIT_OK, ...) "
                      "nor a number (0x00020106, 131334)",
                  "usage");
  return *oid;
}

// What the card itself runs (the driver's record keeps the revision it read
// when it registered the adapter).
json entryOf(Client& client, const std::string& name) {
  // The list is requested anew on each call and not cached. flashCommand relies on that: it asks
  // after the restart and must see what the card runs then.
  json answer = client.call({{"op", "adapters"}});
  for (const json& entry : answer["adapters"])
    if (entry.value("name", std::string()) == name) return entry;
  throw Failure(kUsage, "the network has no adapter named '" + name + "'", "no-such-adapter");
}

// An entry without a "card" member gives an empty object, which cardText then reports as "no
// card".
json cardOf(Client& client, const std::string& name) {
  return entryOf(client, name).value("card", json::object());
}

std::string cardText(const json& card) {
  if (!card.value("inserted", false)) return "no card";
  return card.value("firmware_revision", std::string("?")) + ", " +
         card.value("firmware_state", std::string("?"));
}

}  // namespace

int listCommand(const Context& c) {
  Client client(socketOf(c), c.timeout);
  json answer = client.call({{"op", "adapters"}});
  json out = json::array();
  sim::TextTable table({"adapter", "state", "address", "BSSID", "SSID", "channel"}, false);
  for (const json& entry : answer["adapters"]) {
    std::string name = entry.value("name", std::string());
    std::string state = entry.value("state", std::string());
    json row{{"adapter", name}, {"state", state}, {"address", entry.value("address", "")}};
    std::string bssid = "-", ssid = "-", channel = "-";
    // The driver is asked only when the adapter runs and is not busy. Otherwise the three columns
    // keep "-" and the JSON row simply lacks those members, so readers of the JSON must treat
    // bssid, ssid and channel as optional.
    if (entry.value("running", false) && !entry.value("busy", false)) {
      Adapter a(client, name);
      // Declared outside the try so that answers received before a busy Failure survive it: if the
      // BSSID query succeeds and the SSID query fails, the BSSID is still shown.
      std::vector<uint8_t> b, s, ch;
      try {
        b = a.query(OID_WLA_BSSID, 6);
        s = a.query(OID_WLA_SSID, 33);
        ch = a.query(OID_WLA_CHANNEL, 1);
      } catch (const Failure& failure) {
        // A firmware update that began since the list was made.
        if (failure.code() != kBusy) throw;
        // Both places need the new text: `state` feeds the table, while `row` was filled with the
        // old state before the queries began.
        state = "firmware update";
        row["state"] = state;
      }
      if (b.size() == 6 && b[0] != 0) {
        bssid = mac(b);
        row["bssid"] = bssid;
        if (ch.size() == 1) {
          channel = std::to_string(ch[0]);
          row["channel"] = ch[0];
        }
      }
      // The last byte of the answer is not part of the name and is dropped: 4 bytes hold a 3-byte
      // SSID, and the 33 asked for leave room for 32. An answer of one byte means an empty SSID,
      // and the column stays "-".
      if (s.size() > 1) {
        std::span<const uint8_t> text(s.data(), s.size() - 1);
        ssid = ssidText(text);
        row["ssid"] = ssidString(text);
      }
    }
    table.row({name, state, entry.value("address", "-"), bssid, ssid, channel});
    out.push_back(row);
  }
  if (c.json)
    printJson({{"adapters", out}});
  else
    print(table.lines());
  return kDone;
}

// Combines two sources: the driver's record, address and flash identification come from OID
// queries, the state and the card's own firmware from the network's adapter list. The two
// revisions shown can differ, because the driver's was read when it registered the adapter.
int showCommand(const Context& c) {
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  std::vector<uint8_t> address = a.query(OID_802_3_CURRENT_ADDRESS, 6);
  std::vector<uint8_t> flash = a.query(OID_WLA_FLASH_ID, 2);
  Config config = readConfig(a);
  // An answer that is not exactly two bytes counts as identification 0, which is still passed to
  // flashChipName and printed; the command does not fail over it.
  uint16_t flashId = flash.size() == 2 ? le16(flash, 0) : 0;
  json entry = entryOf(client, a.name());
  json card = entry.value("card", json::object());
  std::string state = entry.value("state", std::string("?"));
  if (c.json) {
    printJson({{"adapter", a.name()},
               {"state", state},
               {"station_address", mac(address)},
               {"firmware_revision", hexText(config.revision(), 4)},
               {"flash_id", hexText(flashId, 4)},
               {"flash_chip", sim::flashChipName(flashId)},
               {"network_type", config.type()},
               {"channel", config.channel()},
               {"ssid", ssidString(config.ssid())},
               {"rts_threshold", config.rts()},
               {"card", card}});
    return kDone;
  }
  sim::TextTable t({"field", "value"}, false);
  t.row({"state", state});
  t.row({"station address", mac(address)});
  t.row({"firmware revision", hexText(config.revision(), 4) + " (as the driver read it at load)"});
  t.row({"card runs", cardText(card)});
  t.row({"flash identification", hexText(flashId, 4) + " (" + sim::flashChipName(flashId) + ")"});
  t.row({"network type", std::to_string(config.type()) + ": " + networkTypeName(config.type())});
  t.row({"channel", std::to_string(config.channel())});
  t.row({"SSID", ssidText(config.ssid())});
  t.row({"RTS threshold", std::to_string(config.rts()) + " bytes"});
  std::cout << a.name() << ": configuration\n";
  print(t.lines());
  return kDone;
}

// One OID serves both directions: setting OID_WLA_SCAN starts the scan, querying it reads the
// sites heard. The wait in between gives every channel its time; without it the query would come
// while the scan is still under way.
int scanCommand(const Context& c, const ScanOptions& o) {
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  // The channel time goes out as two bytes, low byte first: 1000 TU is 0x03E8 and is sent as E8
  // 03.
  std::vector<uint8_t> time{uint8_t(o.time), uint8_t(o.time >> 8)};
  a.set(OID_WLA_SCAN, time);
  // The scan runs on every channel of the domain, each for its channel time.
  a.wait(kMostChannels * (uint64_t(o.time) * 1024 + kScanChannelMargin) + kScanEndMargin);
  std::vector<uint8_t> table = a.query(OID_WLA_SCAN, 20 * WLA_SITE_RECORD_SIZE);
  std::vector<sim::SiteEntry> sites = sim::siteEntries(table);
  // The restart comes after the table has been read and before anything is printed, so if it
  // throws, standard output carries no half-finished result.
  if (o.restart) restart(a);
  if (c.json) {
    json list = json::array();
    for (const sim::SiteEntry& e : sites)
      list.push_back({{"bssid", macText(e.bssid)},
                      {"ssid", ssidString(e.ssid)},
                      {"channel", e.channel},
                      {"capability", hexText(e.capability, 4)},
                      {"beacon_period_tu", e.beaconPeriod},
                      {"signal_dbm", e.signalDbm}});
    printJson({{"adapter", a.name()},
               {"scan_time_tu", o.time},
               {"restarted", o.restart},
               {"sites", list}});
    return kDone;
  }
  std::cout << a.name() << ": " << sites.size() << (sites.size() == 1 ? " site" : " sites")
            << " heard (" << o.time << " TU per channel)\n";
  sim::TextTable t({"BSSID", "SSID", "channel", "capability", "beacon period", "signal"});
  for (const sim::SiteEntry& e : sites)
    t.row({macText(e.bssid), ssidText(e.ssid), std::to_string(e.channel),
           sim::capabilityText(e.capability), std::to_string(e.beaconPeriod) + " TU",
           std::to_string(e.signalDbm) + " dBm"});
  // With no sites the headline already says "0 sites", and a table of headings alone would add
  // nothing.
  if (!sites.empty()) print(t.lines());
  if (o.restart) std::cout << a.name() << ": restarted to connect again\n";
  return kDone;
}

// Asks for a report, waits, and reads whatever report the driver holds. Since that may be an old
// one, the world time of the request is compared with the time the report was made, and the output
// tells three cases apart: no report in this run, an older report, and one made for this request.
int siteReportCommand(const Context& c, bool restartAfter) {
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  json asked = a.set(OID_WLA_SITE_REPORT, {});
  // This is the network's own clock, the same one report_us is read from, so the two can be
  // compared. Wall time on this side would not do.
  uint64_t askedUs = asked.value("world_us", uint64_t(0));
  a.wait(kSiteReportWait);
  // tryQuery hands back the status along with the message, so the refusal can be worded here
  // before the command throws.
  QueryAnswer answer = a.tryQuery(OID_WLA_SITE_REPORT, 101);
  if (answer.status != 0)
    throw Failure(kRefused,
                  a.name() + ": query OID_WLA_SITE_REPORT: " + refusalText(answer.message),
                  "refused");
  std::vector<uint8_t>& report = answer.bytes;
  // The driver answers the last report the card made, however old it is.
  json made = answer.message.value("report_us", json(nullptr));
  // The type test must come first: report_us is null when the card has made no report, and
  // get<uint64_t>() on null would throw. Asked at 5000000 us, a report from 4200000 us is not
  // fresh and one from 5100000 us is.
  bool fresh = made.is_number_unsigned() && made.get<uint64_t>() >= askedUs;
  if (restartAfter) restart(a);
  sim::DecodedAnswer decoded = sim::decodeAnswer(OID_WLA_SITE_REPORT, report);
  if (c.json) {
    printJson({{"adapter", a.name()},
               {"bytes", tools::hexEncode(report)},
               {"summary", decoded.summary},
               {"lines", decoded.lines},
               {"asked_us", askedUs},
               {"report_us", made},
               {"fresh", fresh},
               {"restarted", restartAfter}});
    return kDone;
  }
  std::cout << a.name() << ": site report: " << decoded.summary << "\n";
  print(decoded.lines);
  if (!made.is_number_unsigned()) {
    std::cout << a.name()
              << ": the card has made no site report in this run: these are the driver's bytes "
                 "from before any (a report needs a network the adapter has joined)\n";
  } else if (!fresh) {
    // The subtraction below cannot wrap: this branch is reached only with a numeric time that is
    // smaller than askedUs. A request at 5000000 us and a report at 4200000 us print as "0.800000
    // s before it".
    uint64_t at = made.get<uint64_t>();
    std::cout << a.name() << ": the card made no new report for this request: this one is from "
              << "world time " << secondsText(at) << ", " << secondsText(askedUs - at)
              << " before it (a report needs a network the adapter has joined)\n";
  } else {
    std::cout << a.name() << ": made by the card at world time "
              << secondsText(made.get<uint64_t>()) << "\n";
  }
  if (restartAfter) std::cout << a.name() << ": restarted to connect again\n";
  return kDone;
}

int bssCommand(const Context& c) {
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  std::vector<uint8_t> r =
      a.query(OID_WLA_BSS_TABLE, WLA_BSS_ANSWER_HEAD_SIZE + 64 * WLA_BSS_ANSWER_ENTRY_SIZE);
  // An answer shorter than its head counts as an empty table. The same test guards the next
  // statement, where subtracting the head size from a smaller unsigned size would wrap to a huge
  // entry count.
  size_t count = r.size() >= WLA_BSS_ANSWER_HEAD_SIZE ? le16(r, 0) : 0;
  size_t present = r.size() >= WLA_BSS_ANSWER_HEAD_SIZE
                       ? (r.size() - WLA_BSS_ANSWER_HEAD_SIZE) / WLA_BSS_ANSWER_ENTRY_SIZE
                       : 0;
  // The count in the head is trusted no further than the bytes received. A head that says 5 with 3
  // whole entries behind it lists 3; the division above has already dropped a partial last entry.
  count = std::min(count, present);
  json list = json::array();
  sim::TextTable t({"station", "age"});
  for (size_t i = 0; i < count; ++i) {
    // Within an entry the station address starts at offset 0, which mac() reads by default, and
    // the age in milliseconds is a little-endian 32-bit value at offset 8.
    std::span<const uint8_t> e(r.data() + WLA_BSS_ANSWER_HEAD_SIZE + i * WLA_BSS_ANSWER_ENTRY_SIZE,
                               WLA_BSS_ANSWER_ENTRY_SIZE);
    list.push_back({{"station", mac(e)}, {"age_ms", le32(e, 8)}});
    t.row({mac(e), std::to_string(le32(e, 8)) + " ms"});
  }
  if (c.json) {
    printJson({{"adapter", a.name()}, {"stations", list}});
    return kDone;
  }
  std::cout << a.name() << ": " << count << (count == 1 ? " station" : " stations")
            << " in the BSS table\n";
  if (count > 0) print(t.lines());
  return kDone;
}

// Reads the whole record, changes the fields that were given and writes it all back, so the fields
// not named keep their values. The limits are checked before connecting, because the record stores
// channel and type in one byte and the RTS threshold in two: a larger number would be cut off by
// the casts below without notice.
int setCommand(const Context& c, const SetOptions& o) {
  if (!o.ssid && !o.channel && !o.type && !o.rts)
    throw Failure(kUsage, "set: nothing to set; give --ssid, --channel, --type or --rts", "usage");
  if (o.ssid && o.ssid->size() > WLA_CONFIG_SSID_SIZE)
    throw Failure(kUsage,
                  "--ssid: '" + *o.ssid + "' is " + std::to_string(o.ssid->size()) +
                      " bytes; an SSID has at most 32",
                  "usage");
  if (o.channel && (*o.channel < 1 || *o.channel > 14))
    throw Failure(kUsage,
                  "--channel: " + std::to_string(*o.channel) + " is not a channel (1 to 14)",
                  "usage");
  if (o.type && *o.type > 255)
    throw Failure(kUsage,
                  "--type: " + std::to_string(*o.type) +
                      " is not a network type (0 station, 1 ad hoc, 2 any, 10 access point)",
                  "usage");
  if (o.rts && *o.rts > 65535)
    throw Failure(kUsage, "--rts: " + std::to_string(*o.rts) + " is more than 65535", "usage");
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  Config config = readConfig(a);
  // A reference, so the edits below change the record inside `config`, which is then sent as it
  // stands.
  std::vector<uint8_t>& r = config.record;
  if (o.channel) r[WLA_CONFIG_DEFAULT_CHANNEL] = uint8_t(*o.channel);
  if (o.type) r[WLA_CONFIG_NETWORK_TYPE] = uint8_t(*o.type);
  if (o.ssid) {
    // The SSID is stored in the form of an 802.11 information element, identifier 0, length, then
    // the bytes, so the length must be updated along with the name.
    r[WLA_CONFIG_SSID_ELEMENT_ID] = 0;
    r[WLA_CONFIG_SSID_LENGTH] = uint8_t(o.ssid->size());
    // The field is cleared first because the new name may be shorter than the old one: "lab"
    // copied over "office-net" would otherwise leave "ice-net" behind it.
    std::fill_n(r.begin() + WLA_CONFIG_SSID, WLA_CONFIG_SSID_SIZE, 0);
    std::copy(o.ssid->begin(), o.ssid->end(), r.begin() + WLA_CONFIG_SSID);
  }
  if (o.rts) {
    // Little-endian, to match le16 in Config::rts(): 2347 is 0x092B and is stored as 2B 09.
    r[WLA_CONFIG_RTS_THRESHOLD] = uint8_t(*o.rts);
    r[WLA_CONFIG_RTS_THRESHOLD + 1] = uint8_t(*o.rts >> 8);
  }
  a.set(OID_WLA_SET_CONFIGURATION, r);
  json restarted;
  if (o.restart) restarted = restart(a);
  // The record is read again so that the output shows what the driver now holds, not what was
  // asked for.
  Config now = readConfig(a);
  if (c.json) {
    printJson({{"adapter", a.name()},
               {"network_type", now.type()},
               {"channel", now.channel()},
               {"ssid", ssidString(now.ssid())},
               {"rts_threshold", now.rts()},
               {"restarted", o.restart}});
    return kDone;
  }
  std::cout << a.name() << ": set network type " << now.type() << ", channel " << now.channel()
            << ", SSID " << ssidText(now.ssid()) << ", RTS threshold " << now.rts() << "\n";
  if (o.restart)
    std::cout << a.name() << ": restarted with them (" << worldMs(restarted) << " of world time)\n";
  else
    std::cout << a.name() << ": not restarted; the settings take effect at the next restart\n";
  return kDone;
}

// Serves both reset and relay, which differ only in the OID sent: OID_WLA_RELAY_MODE restarts the
// card as an access point, OID_WLA_RESET with the settings it has.
int resetCommand(const Context& c, bool relay) {
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  uint32_t oid = relay ? OID_WLA_RELAY_MODE : OID_WLA_RESET;
  json answer = restart(a, oid);
  if (c.json) {
    printJson({{"adapter", a.name()},
               {"oid", sim::oidName(oid)},
               {"status", answer["status_name"]},
               {"took_us", answer.value("took_us", 0)}});
    return kDone;
  }
  std::cout << a.name() << ": "
            << (relay ? "restarted as an access point (network type 10)" : "restarted") << " ("
            << worldMs(answer) << " of world time)\n";
  return kDone;
}

// Checks the image file and address first, then has the network write the flash, restarts the card
// and compares the revision it runs with the image's. A failure while writing throws before the
// restart. Success needs more than a finished write: the card must also report the image's
// revision and the state "running".
int flashCommand(const Context& c, const FlashOptions& o) {
  tools::InputFile file = tools::readInputFile(o.image, fw::image::kMaxImageSize);
  if (!file) throw Failure(kUsage, o.image + ": " + file.error, "usage");
  // A reference into `file`, which must therefore stay alive until the image has been sent.
  std::vector<uint8_t>& image = *file.bytes;
  fw::image::Info info = fw::image::validate(image);
  if (!info.accepted())
    throw Failure(kUsage,
                  o.image + ": rejected: " + std::string(fw::image::describe(info.verdict)) +
                      " (the card would not boot it; mkfirmware --check says the same); "
                      "nothing was written",
                  "bad-image");
  // The image file holds the flash contents from address 0, so this is an offset into the image as
  // well as a flash address; by default what lies below it is not written. That is also why a
  // given --address must be smaller than the image size.
  uint32_t address = 0x4000;
  if (o.address) {
    auto n = parseNumber(*o.address);
    if (!n || *n >= image.size())
      throw Failure(kUsage,
                    "--address: '" + *o.address + "' is not an address inside the image (0 to " +
                        hexText(image.size() - 1, 4) + ")",
                    "usage");
    address = uint32_t(*n);
  }
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  // The bar goes to standard error and only to a terminal, so redirected output and JSON runs are
  // free of carriage returns and partial lines.
  bool bar = !c.json && isatty(STDERR_FILENO);
  auto progress = [&](const json& p) {
    if (!bar) return;
    // A progress message without "sectors", or with 0, counts as one sector, which keeps the
    // division below from dividing by zero.
    unsigned sector = p.value("sector", 0u), sectors = std::max(1u, p.value("sectors", 1u));
    // Multiplying before dividing keeps the integer result useful: sector 2 of 3 fills 30 * 2 / 3
    // = 20 of 30 places, while 2 / 3 on its own would be 0.
    unsigned width = 30, filled = width * sector / sectors;
    std::cerr << "\r" << a.name() << ": flash [" << std::string(filled, '#')
              << std::string(width - filled, ' ') << "] sector " << sector << "/" << sectors
              << std::flush;
  };
  if (bar)
    std::cerr << a.name() << ": flash [" << std::string(30, ' ') << "] writing..." << std::flush;
  json answer = client.call({{"op", "flash"},
                             {"adapter", a.name()},
                             {"address", address},
                             {"image", tools::hexEncode(image)}},
                            progress);
  if (bar) std::cerr << "\n";
  // A missing "done" counts as a failure. The message then names the address range: 0x4080 with a
  // count of 128 ends at 0x40FF, and a count of 0 is shown as the single address, since
  // subtracting 1 would give an end below the start.
  if (!answer.value("done", false)) {
    uint32_t at = answer.value("failed_address", 0u), count = answer.value("failed_count", 0u);
    std::string where = "sector " + std::to_string(answer.value("failed_sector", 0u)) + " of " +
                        std::to_string(answer.value("sectors", 0u)) + " (" + hexText(at, 4) + "-" +
                        hexText(at + (count ? count - 1 : 0), 4) + ")";
    // An answer with a status is a refusal by the driver and is worded like any other refusal;
    // without one the reason text of the answer is used.
    std::string why = answer.contains("status") ? refusalText(answer)
                                                : answer.value("reason", std::string("failed"));
    throw Failure(kRefused,
                  a.name() + ": the flash write failed at " + where + ": " + why +
                      "; the card is held in reset as the driver leaves it: a good image written "
                      "again (to a chip the driver can program) recovers it",
                  "flash-failed");
  }
  // The card has to start again before its revision says anything about the new image, so the
  // restart must precede cardOf.
  restart(a);
  json card = cardOf(client, a.name());
  std::string runs = card.value("firmware_revision", std::string("?"));
  // The list gives the revision as text, so the image's number is formatted the same way and the
  // strings are compared.
  bool matches =
      runs == hexText(info.revision, 4) && card.value("firmware_state", std::string()) == "running";
  if (c.json) {
    printJson({{"adapter", a.name()},
               {"image", o.image},
               {"image_revision", hexText(info.revision, 4)},
               {"sectors", answer.value("sectors", 0u)},
               {"took_us", answer.value("took_us", 0)},
               {"card", card},
               {"runs_image", matches}});
  } else {
    std::cout << a.name() << ": wrote " << o.image << " (" << hexText(address, 4) << "-"
              << hexText(image.size() - 1, 4) << ", " << answer.value("sectors", 0u)
              << (answer.value("sectors", 0u) == 1 ? " sector" : " sectors") << ") in "
              << worldMs(answer) << " of world time\n";
    std::cout << a.name() << ": restarted; the card now runs firmware revision " << cardText(card)
              << "\n";
  }
  // Thrown only after the result has been printed, so the user sees what was written and what the
  // card runs even though the exit status says the image is not running.
  if (!matches)
    throw Failure(kRefused,
                  a.name() + ": the card runs " + cardText(card) + ", not the image's revision " +
                      hexText(info.revision, 4),
                  "not-running-image");
  return kDone;
}

int statsCommand(const Context& c) {
  struct Counter {
    uint32_t oid;
    const char* name;
    uint16_t mib;  // the card's MIB counter the driver's value is a copy of; 0: none
  };
  // Static storage matters here: the `driver` list below keeps pointers to these rows until the
  // table is printed. A new counter needs only a row, with its MIB number if the card counts it
  // too.
  static constexpr Counter kCounters[] = {
      {OID_GEN_XMIT_OK, "frames sent", 0},
      {OID_GEN_XMIT_ERROR, "frames not sent", 0},
      {OID_GEN_RCV_OK, "frames received", 0},
      {OID_GEN_RCV_ERROR, "frames received with errors", 0},
      {OID_GEN_RCV_NO_BUFFER, "frames missed for want of a buffer", 0},
      {OID_802_3_RCV_ERROR_ALIGNMENT, "alignment errors", 0},
      {OID_802_3_XMIT_ONE_COLLISION, "frames sent after one collision", 0},
      {OID_802_3_XMIT_MORE_COLLISIONS, "frames sent after more collisions", 0},
      {OID_WLA_MIB_1D, "firmware: data frames sent", 0x1D},
      {OID_WLA_MIB_1E, "firmware: data frames not sent", 0x1E},
      {OID_WLA_MIB_1F, "firmware: data frames received", 0x1F},
      {OID_WLA_MIB_20, "firmware: data frames dropped (card full)", 0x20},
      {OID_WLA_MIB_21, "firmware: retransmissions", 0x21},
      {OID_WLA_MIB_22, "firmware: requests served", 0x22},
      {OID_WLA_MIB_23, "firmware: events posted", 0x23},
      {OID_WLA_MIB_24, "firmware: ACKs missed", 0x24},
      {OID_WLA_MIB_25, "firmware: RTS successes", 0x25},
      {OID_WLA_MIB_26, "firmware: RTS failures", 0x26},
      {OID_WLA_MIB_27, "firmware: duplicates dropped", 0x27},
      {OID_WLA_MIB_28, "firmware: damaged frames", 0x28},
  };
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  json out = json::object();
  std::vector<std::pair<const Counter*, uint32_t>> driver;
  for (const Counter& counter : kCounters) {
    // One query per counter, so the values are not a snapshot of one instant. An answer that is
    // not exactly 4 bytes is shown as 0.
    std::vector<uint8_t> bytes = a.query(counter.oid, 4);
    driver.emplace_back(&counter, bytes.size() == 4 ? le32(bytes, 0) : 0);
  }
  // The card's own counters, read after the driver's copies.
  json card = client.call({{"op", "counters"}, {"adapter", a.name()}});
  std::map<unsigned, uint32_t> cardValues;
  for (const json& entry : card.value("counters", json::array()))
    cardValues[entry.value("mib", 0u)] = entry.value("value", 0u);
  uint64_t readUs = card.value("world_us", uint64_t(0));
  sim::TextTable t({"counter", "OID", "driver", "card"});
  for (auto [counter, value] : driver) {
    json item{{"name", counter->name}, {"value", value}};
    // Hides the function cardText inside this loop; here it is the text of the "card" column. It
    // stays "-" for counters with mib 0, such as OID_GEN_XMIT_OK, and for those the card did not
    // report, while OID_WLA_MIB_24 gets both values when the card answers for 0x24.
    std::string cardText = "-";
    if (counter->mib != 0 && cardValues.count(counter->mib)) {
      item["card"] = cardValues[counter->mib];
      cardText = std::to_string(cardValues[counter->mib]);
    }
    // The JSON object is keyed by OID name, so two rows of kCounters with the same OID would
    // overwrite one another here.
    out[sim::oidName(counter->oid)] = item;
    t.row({counter->name, sim::oidName(counter->oid), std::to_string(value), cardText});
  }
  if (c.json) {
    printJson({{"adapter", a.name()},
               {"card_read_us", readUs},
               {"card_firmware_state", card.value("firmware_state", std::string())},
               {"counters", out}});
    return kDone;
  }
  std::cout << a.name() << ": counters; card: the card's own MIB counters, read at world time "
            << secondsText(readUs) << " (since the card last started; it is "
            << card.value("firmware_state", std::string("?")) << ")\n";
  print(t.lines());
  std::cout << a.name()
            << ": the driver's firmware values are what the card's last MIB confirm for each "
               "brought, 0 until one comes: the driver asks the card for none of them\n";
  return kDone;
}

// Sends any OID and prints the answer. A refusal is a normal result of this command: it is printed
// like an answer and shows in the exit code, without a Failure being thrown.
int queryCommand(const Context& c, const std::string& oidText, uint32_t length) {
  uint32_t oid = oidOf(oidText);
  if (length > tools::kMaxQueryLength)
    throw Failure(kUsage, "--length: at most " + std::to_string(tools::kMaxQueryLength), "usage");
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  QueryAnswer answer = a.tryQuery(oid, length);
  if (c.json) {
    json out = answer.message;
    // These members belong to the control protocol's message, not to the answer, so they are
    // removed; what is left is passed on as received.
    out.erase("v");
    out.erase("id");
    out.erase("ok");
    out["adapter"] = a.name();
    printJson(out);
  } else if (answer.status != 0) {
    std::cout << a.name() << ": query " << sim::oidName(oid) << ": " << refusalText(answer.message)
              << "\n";
  } else {
    // The decoding arrives with the answer, unlike in siteReportCommand, which decodes on this
    // side. Without a "decoded" member only the byte count is printed.
    json decoded = answer.message.value("decoded", json::object());
    std::cout << a.name() << ": query " << sim::oidName(oid) << ": " << answer.bytes.size()
              << " bytes: " << decoded.value("summary", std::string()) << "\n";
    for (const json& line : decoded.value("lines", json::array()))
      std::cout << line.get<std::string>() << "\n";
  }
  return answer.status == 0 ? kDone : kRefused;
}

// Builds the buffer from at most one of the three forms and sends it as a set. With none of them
// the buffer stays empty, which is a valid request: restart() sends its OIDs that way.
int setOidCommand(const Context& c, const SetOidOptions& o) {
  uint32_t oid = oidOf(o.oid);
  int given = int(o.value.has_value()) + int(o.bytes.has_value()) + int(o.addresses.has_value());
  if (given > 1)
    throw Failure(kUsage, "set-oid: give one of --value, --bytes and --addresses", "usage");
  std::vector<uint8_t> bytes;
  if (o.value) {
    auto n = parseNumber(*o.value);
    if (!n || *n > UINT32_MAX)
      throw Failure(kUsage,
                    "--value: '" + *o.value + "' is not a 32-bit number (decimal or 0x hex)",
                    "usage");
    // Least significant byte first, in four bytes whatever the value: 128 becomes 80 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(*n >> (8 * i)));
  } else if (o.bytes) {
    auto decoded = tools::hexDecode(*o.bytes);
    if (!decoded)
      throw Failure(kUsage,
                    "--bytes: '" + *o.bytes + "' is not hexadecimal bytes (\"64 00\", \"6400\")",
                    "usage");
    bytes = *decoded;
  } else if (o.addresses) {
    std::stringstream list(*o.addresses);
    std::string item;
    while (std::getline(list, item, ',')) {
      // Empty items are skipped, so a trailing or doubled comma does no harm. Each address adds
      // six bytes, and two of them make a 12-byte buffer with no count in front.
      if (item.empty()) continue;
      auto m = sim::parseMac(item);
      if (!m) throw Failure(kUsage, "--addresses: '" + item + "' is not a MAC address", "usage");
      bytes.insert(bytes.end(), m->begin(), m->end());
    }
  }
  if (bytes.size() > 2 * tools::kMaxQueryLength)
    throw Failure(kUsage,
                  "--bytes: at most " + std::to_string(2 * tools::kMaxQueryLength) + " bytes",
                  "usage");
  Client client(socketOf(c), c.timeout);
  Adapter a(client, c.adapter);
  json answer = a.trySet(oid, bytes);
  // An answer without a status counts as success. As in queryCommand, a refusal is printed and
  // returned as kRefused, not thrown.
  uint32_t status = answer.value("status", 0u);
  if (c.json) {
    json out = answer;
    out.erase("v");
    out.erase("id");
    out.erase("ok");
    out["adapter"] = a.name();
    printJson(out);
  } else {
    std::cout << a.name() << ": set " << sim::oidName(oid) << " (" << bytes.size()
              << " bytes): " << refusalText(answer);
    if (status == 0) std::cout << ", " << worldMs(answer) << " of world time";
    std::cout << "\n";
  }
  return status == 0 ? kDone : kRefused;
}

}  // namespace orvanwl::wlacfg
