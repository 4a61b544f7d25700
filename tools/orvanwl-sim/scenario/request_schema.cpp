/*
 * Describes a utility request as tables of members and turns its JSON into a RequestSpec. The
 * tables serve both reading, through readSection(), and description, through requestSections().
 * What a table cannot say, because members depend on each other, is in the rules: requestRule()
 * settles query or set and the OID, then readSetPayload() chooses the payload's form by that OID,
 * and flashRule() checks a flash write's image. Problems go to the Reader, and reading goes on
 * where it can.
 */
#include "tools/orvanwl-sim/scenario/request_schema.h"

#include "oid/wla_oids.h"
#include "tools/orvanwl-sim/scenario/payload.h"

namespace orvanwl::sim {

using namespace schema;

namespace {

// The initial value is what a scan sends when the scenario gives no time; the table below states
// the same default as text, so the two must be changed together.
struct ScanFields {
  uint16_t scanTime = 100;
};
constexpr Member<ScanFields> kScanFieldMembers[] = {
    {"scanTime", unsignedIn(0, 0xFFFF), "100", "the time per channel the driver asks for",
     into<&ScanFields::scanTime>},
};
constexpr Section<ScanFields> kScanFields{"scan fields", "the fields of OID_WLA_SCAN",
                                          kScanFieldMembers};

bool readSsid(Reader& r, const Type&, const json& value, const std::string& at, ConfigFields& c) {
  auto s = r.string(value, at);
  if (!s) return false;
  // The limit is in bytes, so an SSID with multi-byte characters holds fewer than 32 of them.
  if (s->size() > 32) {
    r.fail(at, "an SSID has at most 32 bytes");
    return false;
  }
  c.ssid = *s;
  return true;
}

constexpr Member<ConfigFields> kConfigFieldMembers[] = {
    {"defaultChannel", unsignedIn(0, 255), "as answered", "the channel of a new network",
     into<&ConfigFields::defaultChannel>},
    {"networkType", unsignedIn(0, 255), "as answered", "the network type",
     into<&ConfigFields::networkType>},
    {"ssid", custom("string of up to 32 bytes", R"({"type": "string"})"), "as answered",
     "the network name", readSsid},
    {"rtsThreshold", unsignedIn(0, 0xFFFF), "as answered", "the RTS threshold",
     into<&ConfigFields::rtsThreshold>},
};
constexpr Section<ConfigFields> kConfigFields{
    "configuration fields",
    "the fields of OID_WLA_SET_CONFIGURATION; the others keep the values answered",
    kConfigFieldMembers};

// A flash write's image: its members depend on each other, so the rule reads
// all but `address`.
struct FlashDraft {
  FlashImage image;
  bool done = false;  // the image is the request's payload
};

// The address is compared with the image's length below but not read here, so it must already be
// in the draft when this rule runs.
void flashRule(Reader& r, const json& fields, const std::string& at, FlashDraft& d) {
  FlashImage& image = d.image;
  const json* file = find(fields, "image");
  const json* revision = find(fields, "revision");
  // The two tests are equal when both members are given and when neither is, so one comparison
  // refuses both cases.
  if ((file != nullptr) == (revision != nullptr)) {
    r.fail(at, "give 'image' (a file) or 'revision', one of them");
    return;
  }
  if (file != nullptr && find(fields, "size")) {
    r.fail(Reader::member(at, "size"), "an image file has its own size");
  } else if (file != nullptr) {
    if (auto bytes = r.file(*file, Reader::member(at, "image"))) {
      image.image.file = std::move(*bytes);
      image.image.fileName = file->get<std::string>();
    }
  } else {
    // After a bad revision, 0 stands in so that the other members are still checked; the problem
    // is already noted.
    auto rev = r.unsignedValue(*revision, Reader::member(at, "revision"), 0, 0xFFFF);
    image.image.revision = uint16_t(rev.value_or(0));
    if (const json* v = find(fields, "corrupt"))
      image.image.corrupt = r.boolean(*v, Reader::member(at, "corrupt")).value_or(false);
    if (const json* v = find(fields, "size"))
      image.image.size =
          r.unsignedValue(*v, Reader::member(at, "size"), kImageSize.min, kImageSize.max)
              .value_or(image.image.size);
  }
  // The address must lie inside the image: with a length of 32768, 0x7FFF is accepted and 0x8000
  // refused, since nothing would be left to write.
  if (image.image.length() > fw::image::kMaxImageSize)
    r.fail(Reader::member(at, "image"), "an image has at most 65536 bytes");
  else if (image.address >= image.image.length())
    r.fail(at, "the image ends before the address to write from");
  // Reached after the checks above even if one of them noted a problem; only a wrong choice
  // between file and revision leaves it false.
  d.done = true;
}

// The members with a null reader are left to flashRule(), which looks them up itself; only the
// address is stored through the table.
constexpr Member<FlashDraft> kFlashFieldMembers[] = {
    {"image", kFile, "", "an image file (relative to the scenario file), or:", nullptr},
    {"revision", kRevision, "", "the revision of an image to build", nullptr},
    {"corrupt", kBoolean, "false", kCorruptMeaning, nullptr},
    {"size", kImageSize, "32768", kSizeMeaning, nullptr},
    {"address", hexIn(0, 0xFFFF), "0x4000",
     "the image is written from this address to its end, one request per 16 KiB sector",
     into<&FlashDraft::image, &FlashImage::address>},
};
constexpr Section<FlashDraft> kFlashFields{
    "flash-write fields", "the fields of OID_WLA_FLASH_WRITE: 'image' or 'revision'",
    kFlashFieldMembers, flashRule};

// The payload ends up as plain bytes, as ConfigFields or as a FlashImage. The last two are stored
// as they are, not turned into bytes here.
void readSetPayload(Reader& r, const json& value, const std::string& pointer, RequestSpec& req) {
  const json* fields = find(value, "fields");
  const json* bytes = find(value, "bytes");
  const json* number = find(value, "value");
  const json* addresses = find(value, "addresses");
  // None of the four is allowed here, and the OID then decides below: a scan falls back to its
  // default, while a configuration or a flash write needs its fields.
  if (int(fields != nullptr) + int(bytes != nullptr) + int(number != nullptr) +
          int(addresses != nullptr) >
      1) {
    r.fail(pointer, "give one of 'fields', 'bytes', 'value', 'addresses'");
    return;
  }
  if (bytes != nullptr) {
    req.payload =
        r.hexBytes(*bytes, Reader::member(pointer, "bytes")).value_or(std::vector<uint8_t>{});
    return;
  }
  if (number != nullptr) {
    auto n = r.unsignedValue(*number, Reader::member(pointer, "value"), 0, 0xFFFFFFFF);
    // The range above keeps the number within these 4 bytes: 0x300 becomes 00 03 00 00.
    req.payload = littleEndian(n.value_or(0), 4);
    return;
  }
  if (addresses != nullptr) {
    std::vector<Mac> list;
    std::string at = Reader::member(pointer, "addresses");
    if (r.array(*addresses, at)) {
      // A bad address is left out of the list but reported at its own index, so one pass finds all
      // of them.
      for (size_t i = 0; i < addresses->size(); ++i)
        if (auto mac = r.mac((*addresses)[i], Reader::element(at, i))) list.push_back(*mac);
    }
    req.payload = addressList(list);
    return;
  }
  std::string at = Reader::member(pointer, "fields");
  switch (req.oid) {
    case OID_WLA_SCAN: {
      ScanFields scan;
      if (fields) readSection(r, kScanFields, *fields, at, scan);
      // The default time of 100 is sent as the bytes 64 00.
      req.payload = littleEndian(scan.scanTime, 2);
      return;
    }
    case OID_WLA_SET_CONFIGURATION: {
      ConfigFields c;
      if (fields == nullptr)
        r.fail(pointer, "needs 'fields': " + commaList(detail::names(kConfigFields)));
      else
        readSection(r, kConfigFields, *fields, at, c);
      req.payload = c;
      return;
    }
    case OID_WLA_FLASH_WRITE: {
      FlashDraft d;
      if (fields == nullptr) {
        r.fail(pointer, "needs 'fields' with 'image' (a file) or 'revision'");
        return;
      }
      // The payload is set only when the section was read and the rule got as far as an image.
      if (readSection(r, kFlashFields, *fields, at, d) && d.done) req.payload = d.image;
      return;
    }
    default:
      if (fields != nullptr)
        r.fail(at,
               "named fields are known for OID_WLA_SCAN, OID_WLA_SET_CONFIGURATION and "
               "OID_WLA_FLASH_WRITE; give 'bytes' or 'value' for this OID");
      // An OID without named fields and without data sends an empty set.
      req.payload = std::vector<uint8_t>{};
  }
}

// What a request sends depends on its OID and on whether it is a set.
void requestRule(Reader& r, const json& value, const std::string& pointer, RequestSpec& req) {
  const json* query = find(value, "query");
  const json* set = find(value, "set");
  // As with a flash image's source, equality refuses both members together as well as neither.
  if ((query != nullptr) == (set != nullptr)) {
    r.fail(pointer, "needs 'query' or 'set' (an OID), one of them");
    return;
  }
  req.set = set != nullptr;
  auto oid = readValue(r, kOid, req.set ? *set : *query,
                       Reader::member(pointer, req.set ? "set" : "query"));
  // Without an OID there is no telling which payload fits, so the data members are not looked at.
  if (!oid) return;
  // kOid has to yield the uint64_t alternative, or std::get throws.
  req.oid = uint32_t(std::get<uint64_t>(*oid));
  if (req.set) {
    if (find(value, "length"))
      r.fail(Reader::member(pointer, "length"), "only queries have a length");
    readSetPayload(r, value, pointer, req);
  } else {
    // Each data member found gets its own problem, so a query with both 'bytes' and 'value' is
    // told of both.
    for (const char* key : {"fields", "bytes", "value", "addresses"})
      if (find(value, key)) r.fail(Reader::member(pointer, key), "a query sends no data");
    if (const json* v = find(value, "length"))
      if (auto n = r.unsignedValue(*v, Reader::member(pointer, "length"), 0, 65536))
        req.queryLength = uint32_t(*n);
  }
}

// Only the time and the adapter are stored through the table; requestRule() reads the members with
// a null reader, as their meaning depends on the OID and on query or set.
constexpr Member<RequestSpec> kRequestMembers[] = {
    {"at", kTime, "", "when the utility makes the request", into<&RequestSpec::at>, "needs 'at'"},
    {"adapter", kText, "", "the adapter asked", into<&RequestSpec::adapter>, "needs 'adapter'"},
    {"query", kOid, "", "a query of this OID (or `set`)", nullptr},
    {"set", kOid, "", "a set of this OID (or `query`)", nullptr},
    {"length", unsignedIn(0, 65536), "4096", "a query's caller buffer in bytes", nullptr},
    {"fields",
     custom(
         "object",
         R"({"anyOf": [{"$ref": "#/definitions/scan fields"}, {"$ref": "#/definitions/configuration fields"}, {"$ref": "#/definitions/flash-write fields"}]})"),
     "", "a set: the fields of the driver's own layout for the OID (below)", nullptr},
    {"bytes", kHex, "", "a set: hexadecimal bytes as they are", nullptr},
    {"value", hexIn(0, 0xFFFFFFFF), "", "a set: a 32-bit little-endian number", nullptr},
    {"addresses", listOf(kMacType), "", "a set: MAC addresses, 6 bytes each", nullptr},
};

}  // namespace

constexpr Section<RequestSpec> kRequestSection{"request", "a utility request", kRequestMembers,
                                               requestRule};

// The request comes first, followed by the three field sections that its 'fields' member refers
// to.
std::vector<SectionInfo> requestSections() {
  return {describe(kRequestSection), describe(kScanFields), describe(kConfigFields),
          describe(kFlashFields)};
}

}  // namespace orvanwl::sim
