// The tables of scenario files. A member is one row: its name, type (with
// its range), default and meaning as SCENARIOS.md shows them, and where its
// value goes. Adding a member, a fault or another name is adding its row;
// `rule` functions hold only what depends on several members.
#include "tools/orvanwl-sim/scenario/scenario_schema.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "oid/wla_oids.h"
#include "sim/card/flash_chips.h"
#include "sim/firmware/image.h"
#include "sim/firmware/reg_domains.h"
#include "tools/common/format.h"
#include "tools/orvanwl-sim/scenario/payload.h"
#include "tools/orvanwl-sim/scenario/request_schema.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

using namespace schema;

// ---- names -------------------------------------------------------------------------------------

constexpr Choice kBuildNames[] = {
    {"self-enumerating", uint64_t(DriverBuild::SelfEnumerating),
     "bus types 1, 5 with its own PCI search, and 8"},
    {"resource-list", uint64_t(DriverBuild::ResourceList),
     "bus types 5 and 8, resources from NDIS"},
};
constexpr Choices kBuilds{.what = "build", .names = kBuildNames, .quoted = true};

constexpr Choice kBusNames[] = {
    {"pccard", uint64_t(CardBus::PcCard), "a PC Card in a socket"},
    {"isa", uint64_t(CardBus::Isa), "an ISA card"},
    {"pci", uint64_t(CardBus::Pci), "behind a PCI bridge: vendor 1638, device 0200"},
};
constexpr Choices kBuses{.what = "bus", .names = kBusNames, .quoted = true};

// The names of a list written elsewhere (the card model's chips, the
// firmware's regulatory domains), as choices.
template <const auto& rows, typename Row = std::remove_cvref_t<decltype(rows[0])>>
constexpr auto choicesOf(std::string_view Row::*name, auto value) {
  // The array takes its size from the list itself, so a chip or domain added there becomes an
  // accepted name here with no change to this file. The meaning stays empty because those lists
  // are read for a name and a value alone.
  std::array<Choice, std::size(rows)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = {rows[i].*name, uint64_t(rows[i].*value), ""};
  return out;
}

constexpr auto kFlashChipNames =
    choicesOf<kFlashChips>(&FlashChipTraits::name, &FlashChipTraits::type);
constexpr Choices kFlashChips{.what = "flash chip", .names = kFlashChipNames};

constexpr auto kDomainNames =
    choicesOf<fw::kRegDomains>(&fw::RegDomain::name, &fw::RegDomain::code);
// With anyCase a scenario may write a domain's name in any case, as the regDomain row of
// kCardMembers promises.
constexpr Choices kDomains{.what = "regulatory domain", .names = kDomainNames, .anyCase = true};

// The traffic kinds, with the defaults each gives its item.
constexpr Choice kTrafficKindNames[] = {
    {"echo", uint64_t(TrafficKind::Echo),
     "ICMP echo requests over IPv4; the receiving adapter's protocol answers each",
     "replies back at the sender (times are round trips)"},
    {"stream", uint64_t(TrafficKind::Stream),
     "UDP datagrams over IPv4 at `rate` frames per second (or every `interval`)",
     "datagrams at the receiver (times one way; throughput in world time)"},
    {"saturate", uint64_t(TrafficKind::Saturate),
     "UDP datagrams as fast as the air takes them, as iperf's UDP mode at line rate: the sender "
     "keeps its transmit queue full and sends again as each frame completes, until the run ends "
     "(or `count` frames)",
     "datagrams at the receiver (times one way; throughput in world time)"},
    {"broadcast", uint64_t(TrafficKind::Broadcast), "UDP datagrams to ff:ff:ff:ff:ff:ff (no `to`)",
     "datagrams at every adapter that got one"},
    {"frame", uint64_t(TrafficKind::Frame),
     "one Ethernet form (`form`): `ethernet-ii` (type 0x88B5), `802.3-llc` (LLC E0 E0 03), "
     "`802.3-snap` (LLC with an RFC 1042 SNAP header), `novell-raw` (FF FF)",
     "frames at the receiver, and how many arrived byte for byte as sent"},
};
constexpr Choices kTrafficKinds{.what = "traffic kind",
                                .names = kTrafficKindNames,
                                .head = "kind",
                                .meaningHead = "what goes",
                                .moreHead = "delivered counts"};
// What an item of each kind starts from when the scenario gives no count, interval or size;
// readTrafficKind copies the matching row. A stream with nothing else said is 100 frames, one each
// 20'000 microseconds, so its frames fall due over about 2 seconds.
struct TrafficDefaults {
  TrafficKind kind;
  unsigned count;
  Micros interval;
  unsigned size;
};
// Not constexpr: the echo row reads its size from a default TrafficSpec, whose
// strings some standard libraries cannot build at compile time.
const TrafficDefaults kTrafficDefaults[] = {
    {TrafficKind::Echo, 5, 200'000, TrafficSpec{}.size},
    {TrafficKind::Stream, 100, 20'000, 1000},
    {TrafficKind::Saturate, kUnlimited, 0, 1514},
    {TrafficKind::Broadcast, 5, 200'000, 100},
    {TrafficKind::Frame, 1, 100'000, 100},
};

// The meanings are empty here because the "frame" row of kTrafficKindNames already explains each
// form.
constexpr Choice kFormNames[] = {
    {"ethernet-ii", uint64_t(FrameForm::EthernetII), ""},
    {"802.3-llc", uint64_t(FrameForm::Llc), ""},
    {"802.3-snap", uint64_t(FrameForm::Snap), ""},
    {"novell-raw", uint64_t(FrameForm::NovellRaw), ""},
};
constexpr Choices kForms{.what = "Ethernet form", .names = kFormNames};

// A new fault that takes members besides at, adapter and fault needs a row in kFaultTakes as well:
// without one, faultRule refuses those members as not belonging to it.
constexpr Choice kFaultNames[] = {
    {"firmware-hang", uint64_t(FaultKind::FirmwareHang),
     "the card's firmware stops: its hang-check word changes and it answers nothing more, until "
     "the card is restarted"},
    {"card-remove", uint64_t(FaultKind::CardRemove),
     "the card leaves its computer (its processor held in reset, as without power); with "
     "`portAccess`, just before the n-th port access of its computer from `at` on, also inside a "
     "string transfer, so that access and the ones after it find no card"},
    {"card-insert", uint64_t(FaultKind::CardInsert), "the card goes back in"},
    {"ap-off", uint64_t(FaultKind::RadioOff),
     "the adapter's radio leaves the air (every frame to and from it is lost); any adapter, "
     "usually an access point"},
    {"ap-on", uint64_t(FaultKind::RadioOn), "the adapter's radio comes back"},
    {"firmware-silent", uint64_t(FaultKind::FirmwareSilent),
     "the card's firmware stops as with `firmware-hang`, but its hang-check word stays as it was: "
     "the host's hang check does not see it; a reset (a utility `OID_WLA_RESET`) starts it again"},
    {"allocation-failures", uint64_t(FaultKind::AllocationFailures),
     "on the adapter's computer, the `nth` allocation from now fails, or `every` allocation "
     "fails for `for` (default: to the end), or each allocation fails with `probability` (0 to 1) "
     "for `for`, which allocations drawn from `seed` (default: from the scenario's seed and the "
     "adapter)"},
    {"interrupt-stuck", uint64_t(FaultKind::InterruptStuck),
     "the adapter's interrupt line stays asserted whatever the card and the driver do, for `for` "
     "(default: to the end); the host delivers a request once when it begins, and the card's own "
     "requests still come as they start"},
    {"double-fetch", uint64_t(FaultKind::DoubleFetch),
     "a byte of card memory the driver reads a second time since the card last raised its "
     "interrupt answers with some of its bits flipped (chosen from `seed`, default from the "
     "scenario's seed and the adapter), for `for` (default: to the end)"},
    {"flash-cell-stuck", uint64_t(FaultKind::FlashCellStuck),
     "the flash cell at `address` (0 to 0xFFFF) keeps its value whatever is programmed or erased, "
     "for `for` (default: to the end)"},
};
constexpr Choices kFaults{
    .what = "fault", .names = kFaultNames, .head = "fault", .meaningHead = "what happens"};

// The spelling counts, case included: readConfig accepts an exact match, and compares without case
// just to suggest the right spelling. driverKeys() hands out this same array.
constexpr std::string_view kDriverKeys[] = {"BusType",        "IoBaseAddress",  "InterruptNumber",
                                            "NetworkTypeWLU", "DefaultChannel", "LLCType",
                                            "RTSThreshold",   "NetworkName"};

// All 64 bits set, the top of the range for seeds and counts that have no smaller limit.
constexpr uint64_t kAny64 = ~0ull;

// ---- readers of members that are more than one value -----------------------------------------

// A name the kernel takes for an interface (`longest` 15) or a network
// namespace: letters, digits, '-', '_' and '.', not "." or "..".
bool kernelName(Reader& r, const std::string& text, const std::string& pointer, size_t longest,
                std::string_view what) {
  // The empty text has to be refused here, since all_of is true for an empty range and would let
  // it pass.
  bool plain =
      !text.empty() && text != "." && text != ".." &&
      std::all_of(text.begin(), text.end(), [](char c) {
        // isalnum is undefined for a negative value other than EOF, and a plain char of a UTF-8
        // text can be negative, hence the cast.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      });
  if (!plain || text.size() > longest) {
    r.fail(pointer, "'" + escapedText(text) + "' is no " + std::string(what) + " name: 1 to " +
                        std::to_string(longest) +
                        " letters, digits, '-', '_' or '.' (not \".\" or \"..\")");
    return false;
  }
  return true;
}

// An interface address with its prefix length: "192.0.2.2/24", "2001:db8::2/64".
bool interfaceAddress(Reader& r, const std::string& text, const std::string& pointer) {
  // Without a slash, substr(0, npos) gives the whole text as the host. The test of slash below
  // then refuses it before slash + 1 is used, which would wrap to 0 and take the whole text as the
  // prefix.
  size_t slash = text.find('/');
  std::string host = text.substr(0, slash);
  // Room for the longer of the two results: inet_pton writes 16 bytes for IPv6 and 4 for IPv4. The
  // bytes are not used further; the call serves as the check of the address.
  unsigned char bytes[16];
  int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  unsigned longest = family == AF_INET6 ? 128 : 32;
  bool ok = slash != std::string::npos && inet_pton(family, host.c_str(), bytes) == 1;
  if (ok) {
    std::string prefix = text.substr(slash + 1);
    // The order of these tests matters, as stoul throws on text that has no number and on one too
    // large: by the time it runs, the prefix is one to three digits. The test of the first digit
    // refuses "/0" and also forms such as "/024".
    ok = !prefix.empty() && prefix.size() <= 3 && prefix[0] != '0' &&
         std::all_of(prefix.begin(), prefix.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
         std::stoul(prefix) <= longest;
  }
  // Covers each way to fail, a missing slash, a bad address or a bad prefix, with one message that
  // shows both accepted forms.
  if (!ok)
    r.fail(pointer, "'" + escapedText(text) +
                        "' is no interface address with a prefix length, such as "
                        "\"192.0.2.2/24\" or \"2001:db8::2/64\"");
  return ok;
}

bool readNetns(Reader& r, const Type&, const json& value, const std::string& at, LinuxSpec& out) {
  auto text = r.string(value, at);
  if (!text || !kernelName(r, *text, at, 64, "network namespace")) return false;
  // The run hands the name to ip (ip -n NAME ...), which would take it for an option.
  if ((*text)[0] == '-') {
    // The text can go into the message as it is, without escapedText, because kernelName has let
    // through nothing but letters, digits and '-', '_', '.'.
    r.fail(at, "'" + *text + "' is no network namespace name the run can use: it begins with '-'");
    return false;
  }
  // Set after both checks, so a refused name leaves netns empty, which on its own would mean a
  // namespace the run makes.
  out.netns = *text;
  return true;
}

bool readIfname(Reader& r, const Type&, const json& value, const std::string& at, LinuxSpec& out) {
  auto text = r.string(value, at);
  // Linux holds an interface name in 16 bytes with its closing zero, which leaves 15 characters.
  if (!text || !kernelName(r, *text, at, 15, "interface")) return false;
  out.ifname = *text;
  return true;
}

bool readAddresses(Reader& r, const Type&, const json& value, const std::string& at,
                   LinuxSpec& out) {
  // Reads one address and appends it if it is good. A bad one is left out and reported at its own
  // pointer, so the addresses after it are still checked in the same pass.
  auto one = [&](const json& item, const std::string& p) {
    if (auto text = r.string(item, p); text && interfaceAddress(r, *text, p))
      out.addresses.push_back(*text);
  };
  if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) one(value[i], Reader::element(at, i));
  } else {
    one(value, at);
  }
  return true;
}

bool readConfig(Reader& r, const Type&, const json& value, const std::string& pointer,
                AdapterSpec& adapter) {
  if (!value.is_object()) {
    r.fail(pointer, "must be an object of configuration keys");
    return false;
  }
  // Each key is judged by itself: a wrong one is reported and passed over with continue, so that
  // one pass shows the problems of all the keys.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    std::string at = Reader::member(pointer, key);
    auto known = std::find(std::begin(kDriverKeys), std::end(kDriverKeys), key);
    if (known == std::end(kDriverKeys)) {
      // A second search that ignores case, for the message alone. "rtsthreshold" is still refused,
      // but the user is told that the driver spells it 'RTSThreshold'; a key that matches in no
      // case gets the whole list instead.
      auto close = std::find_if(std::begin(kDriverKeys), std::end(kDriverKeys),
                                [&](std::string_view k) { return sameIgnoringCase(k, key); });
      std::string message = "'" + escapedText(key) + "' is not a key the driver reads";
      if (close != std::end(kDriverKeys)) {
        message += " (the driver spells it '" + std::string(*close) + "')";
      } else {
        // Joins the keys as a sentence would: nothing before the first, " and " before the last,
        // ", " before the others.
        std::string keys;
        for (size_t i = 0; i < std::size(kDriverKeys); ++i)
          keys += std::string(i == 0                            ? ""
                              : i + 1 == std::size(kDriverKeys) ? " and "
                                                                : ", ") +
                  std::string(kDriverKeys[i]);
        message += "; the keys are " + keys;
      }
      r.fail(at, message, true);
      continue;
    }
    // Starts without a value, which is what null means: the entry is still added to the config
    // below, so that a key written as null can be told from one the scenario does not mention.
    ConfigKey entry{key, std::nullopt};
    const json& v = it.value();
    if (v.is_null()) {
      // absent
    } else if (v.is_string()) {
      entry.value = v.get<std::string>();
    } else if (auto n = r.unsignedValue(v, at, 0, 0xFFFFFFFF)) {
      // The cast loses nothing, as unsignedValue was given 0xFFFFFFFF as its upper limit.
      entry.value = uint32_t(*n);
    } else {
      // A value that is neither null, a string nor a number in range adds no entry.
      continue;
    }
    adapter.config.push_back(std::move(entry));
  }
  return true;
}

// ---- card --------------------------------------------------------------------------------------

constexpr Member<ImageSpec> kFirmwareMembers[] = {
    {"revision", kRevision, "0x0102", "the firmware revision the image carries",
     into<&ImageSpec::revision>},
    {"corrupt", kBoolean, "false", kCorruptMeaning, into<&ImageSpec::corrupt>},
    {"size", kImageSize, "32768", kSizeMeaning, into<&ImageSpec::size>},
};
constexpr Section<ImageSpec> kFirmware{"firmware", "a firmware image built for a revision",
                                       kFirmwareMembers};

bool readFirmware(Reader& r, const Type&, const json& value, const std::string& pointer,
                  CardSpec& card) {
  // The type of the value decides the source: a string names an image file, anything else is read
  // as the object that describes a built image.
  if (value.is_string()) {
    if (auto bytes = r.file(value, pointer)) {
      // Once file is set, ImageSpec::length() answers with the file's size, and the built-image
      // members keep their defaults unused. The name is kept as the scenario writes it.
      card.firmware.file = std::move(*bytes);
      card.firmware.fileName = value.get<std::string>();
    }
    return true;
  }
  // Read into an image of its own, so that a section that fails leaves the card's default firmware
  // as it was instead of half changed.
  ImageSpec built;
  if (!readSection(r, kFirmware, value, pointer, built)) return false;
  card.firmware = built;
  return true;
}

// The third column is text for the reader of the documentation; the value a missing member takes
// is the initializer in CardSpec (for mac, the one readAdapters fills in). A changed default must
// be changed in both places. The top of ioBase leaves 0x40 ports below the end of the port space:
// 0xFFC0 + 0x40 = 0x10000.
constexpr Member<CardSpec> kCardMembers[] = {
    {"bus", oneOf(kBuses), "`\"pccard\"`", "where the card sits", into<&CardSpec::bus>},
    {"ioBase", hexIn(0, 0xFFC0), "0x300", "its port window", into<&CardSpec::ioBase>},
    {"irq", unsignedIn(0, 255), "10", "its interrupt line", into<&CardSpec::irq>},
    {"pciBus", unsignedIn(0, 255), "0", "its PCI bus", into<&CardSpec::pciBus>},
    {"pciDevice", unsignedIn(0, 31), "3", "its PCI device number", into<&CardSpec::pciDevice>},
    {"memoryBase", hexIn(0, 0xFFFFF000), "0xD0000", "its attribute-memory window",
     into<&CardSpec::memoryBase>},
    {"mac", kMacType, "02:4f:57:00:00:N (N = position)", "the station address in its firmware",
     into<&CardSpec::mac>},
    {"regDomain", oneOfOrUnsigned(kDomains, 0xFF), "`\"FCC\"`",
     "its regulatory domain, by name (in any case) or code; sets the channels it scans",
     into<&CardSpec::regDomain>},
    {"flashChip", oneOf(kFlashChips), "`\"sector-erase-2001\"`", "its program flash",
     into<&CardSpec::flashChip>},
    {"firmware",
     custom("file name or object",
            R"({"anyOf": [{"type": "string"}, {"$ref": "#/definitions/firmware"}]})"),
     "revision 0x0102",
     "the flash contents: an image file name (relative to the scenario file; `tools/mkfirmware` "
     "writes them), or a built image (firmware, below)",
     readFirmware},
    {"inserted", kBoolean, "true", "false: the card is not in the computer at the start",
     into<&CardSpec::inserted>},
};
constexpr Section<CardSpec> kCard{"card", "the card", kCardMembers};

// ---- adapters ----------------------------------------------------------------------------------

struct ResourceDraft {
  // The part that is kept: readResources copies it to the adapter once the rule has accepted the
  // draft. The two fields after it serve the check and are then dropped.
  ResourceSpec descriptor;
  int kinds = 0;  // port, interrupt, memory: how many are named
  // Set at the end of resourceRule, so a draft the rule turned away stays false and is not added
  // to the list.
  bool valid = false;
};

// One reader for the three kinds, told apart by the template argument. If an object names two
// kinds, the later one overwrites the earlier, which does no harm because the count is then 2 and
// resourceRule refuses the object.
template <ResourceSpec::Kind kind>
bool resourceStart(Reader& r, const Type& type, const json& value, const std::string& at,
                   ResourceDraft& d) {
  d.descriptor.kind = kind;
  // A refused number becomes 0 and the kind is still counted below. The user then sees the problem
  // of the number itself, and not also a message that no kind was named.
  d.descriptor.start = r.unsignedValue(value, at, type.min, type.max).value_or(0);
  ++d.kinds;
  return true;
}

// Works on what the member readers left in the draft, so it has to run after them: the count of
// kinds and the kind itself come from resourceStart.
void resourceRule(Reader& r, const json& object, const std::string& pointer, ResourceDraft& d) {
  if (d.kinds != 1) {
    r.fail(pointer, "must name exactly one of port, interrupt, memory");
    return;
  }
  // The default length depends on the kind, so it cannot be a plain initializer. A port range
  // without "length" gets 0x40, and a "length" in the object then replaces it.
  d.descriptor.length = d.descriptor.kind == ResourceSpec::Kind::Port ? 0x40 : 0x1000;
  if (const json* v = find(object, "length"))
    if (auto n = r.unsignedValue(*v, Reader::member(pointer, "length"), 0, 0xFFFFFFFF))
      d.descriptor.length = uint32_t(*n);
  d.valid = true;
}

// The row for "length" has no reader. It makes the name and its type known to the schema, while
// the value is read in resourceRule, where the kind and so the default are known.
constexpr Member<ResourceDraft> kResourceMembers[] = {
    {"port", hexIn(0, 0xFFFFFFFF), "", "a port range from this start",
     resourceStart<ResourceSpec::Kind::Port>},
    {"interrupt", unsignedIn(0, 255), "", "an interrupt vector",
     resourceStart<ResourceSpec::Kind::Interrupt>},
    {"memory", hexIn(0, 0xFFFFFFFF), "", "a memory range from this start",
     resourceStart<ResourceSpec::Kind::Memory>},
    {"length", hexIn(0, 0xFFFFFFFF), "0x40 (port), 0x1000 (memory)", "the range's length", nullptr},
};
constexpr Section<ResourceDraft> kResource{
    "resource", "a descriptor of the resource list: one of port, interrupt, memory",
    kResourceMembers, resourceRule};

bool readResources(Reader& r, const Type&, const json& value, const std::string& pointer,
                   AdapterSpec& adapter) {
  // Set before the value is looked at, so null and an empty list both count as given and neither
  // is the same as leaving "resources" out. With null noResources is true as well; with [] it
  // stays false and the list is empty.
  adapter.resourcesGiven = true;
  if (value.is_null()) {
    adapter.noResources = true;
    return true;
  }
  if (!r.array(value, pointer)) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    ResourceDraft d;
    // Both tests are needed: the section must read without failure and the rule must have reached
    // its end. A refused descriptor is left out and the loop goes on to the next.
    if (readSection(r, kResource, value[i], Reader::element(pointer, i), d) && d.valid)
      adapter.resources.push_back(d.descriptor);
  }
  return true;
}

constexpr Member<LinuxSpec> kLinuxMembers[] = {
    {"netns", kText, "one the run makes",
     "an existing network namespace (`ip netns add NAME`; 1 to 64 letters, digits, `-`, `_`, "
     "`.`, not beginning with `-`) to put the interface in, left in place after the run; without "
     "it the run makes `orvanwl-PID-ADAPTER` and removes it at the end",
     readNetns},
    {"ifname", kText, "`wla0`",
     "the interface's name (1 to 15 letters, digits, `-`, `_`, `.`); two adapters in one given "
     "namespace need different ones",
     readIfname},
    {"address",
     custom("address or list",
            R"({"anyOf": [{"type": "string"}, {"type": "array", "items": {"type": "string"}}]})"),
     "none",
     "an interface address with its prefix length, or a list of them: `\"192.0.2.2/24\"`, "
     "`[\"192.0.2.2/24\", \"2001:db8::2/64\"]` (the kernel adds the IPv6 link-local address "
     "itself)",
     readAddresses},
};
constexpr Section<LinuxSpec> kLinux{"linux", "the adapter's Linux interface in a live run",
                                    kLinuxMembers};

// The "name" and "build" defaults do not come from AdapterSpec's initializers: readAdapters sets
// them before this table is read, and a member in the file overwrites them. The default of "host"
// has to wait for the name and is set in adapterRule.
constexpr Member<AdapterSpec> kAdapterMembers[] = {
    {"name", kWord, "`adapterN`", "the name the timeline, the traffic and the expectations use",
     into<&AdapterSpec::name>},
    {"host", kWord, "the adapter's name",
     "the computer it sits in; adapters naming the same host share one computer (one bus, one "
     "NDIS, one driver load)",
     into<&AdapterSpec::host>},
    {"processors", unsignedIn(1, 64), "1",
     "the computer's processor count (adapters on one host must agree). The driver takes only "
     "one adapter on a multiprocessor computer",
     into<&AdapterSpec::processors>},
    {"start", kTime, "0", "when the computer runs the driver's initialize handler for it",
     into<&AdapterSpec::start>},
    {"build", oneOf(kBuilds), "the top-level `build`",
     "which driver build the adapter needs; all adapters of a scenario need the same one",
     into<&AdapterSpec::build>},
    {"config", custom("object", R"({"$ref": "#/definitions/config"})"), "see below",
     "the configuration keys, exactly as the driver reads them", readConfig},
    {"resources",
     custom(
         "list or null",
         R"({"anyOf": [{"type": "null"}, {"type": "array", "items": {"$ref": "#/definitions/resource"}}]})"),
     "from the card", "the resource list NDIS gives the driver; `null`: the resource query fails",
     readResources},
    {"card", objectOf("card"), "see below", "the card", objectInto<kCard, &AdapterSpec::card>},
    {"linux", objectOf("linux"), "none",
     "in a live run (`--live`): the adapter's Linux interface, see below; ignored otherwise",
     objectInto<kLinux, &AdapterSpec::linuxLink>},
};

// Runs after the members, when the name is final. With neither member written, the second adapter
// is named "adapter2" and gets the host "adapter2", so it sits in a computer of its own.
void adapterRule(Reader&, const json& object, const std::string&, AdapterSpec& adapter) {
  if (!find(object, "host")) adapter.host = adapter.name;
}
constexpr Section<AdapterSpec> kAdapter{"adapter", "a card in a computer", kAdapterMembers,
                                        adapterRule};

// ---- air ---------------------------------------------------------------------------------------

// The members of a link, in a record that holds it at `Path`.
template <typename R, auto... Path>
constexpr std::array<Member<R>, 5> linkMembers() {
  // Path is the way from the record to its LinkSpec, put in front of each field. It is empty for
  // LinkSpec itself, giving into<&LinkSpec::from>; for a change it is &AirChange::link, giving
  // into<&AirChange::link, &LinkSpec::from>. Both records thus share one set of names, ranges and
  // messages.
  return {{
      {"from", kText, "", "the sending adapter's name, or `\"*\"` for every adapter",
       into<Path..., &LinkSpec::from>, "needs 'from' (an adapter name or \"*\")"},
      {"to", kText, "", "the receiving adapter's name, or `\"*\"`", into<Path..., &LinkSpec::to>,
       "needs 'to' (an adapter name or \"*\")"},
      {"loss", numberIn(0.0, 1.0), "as before", "the probability that a frame is lost",
       into<Path..., &LinkSpec::loss>},
      {"signal", signedIn(-120, 0), "as before", "the level in dBm the receiver reports",
       into<Path..., &LinkSpec::signalDbm>},
      {"both", kBoolean, "true", "the way back too", into<Path..., &LinkSpec::both>},
  }};
}

// Looks for the members and not for their values: "loss": 0 is a real setting and satisfies the
// rule. A member that is left out stays an empty optional, which is how "as before" is kept apart
// from a value.
void linkRule(Reader& r, const json& object, const std::string& pointer, LinkSpec&) {
  if (!find(object, "loss") && !find(object, "signal"))
    r.fail(pointer, "a link needs 'loss' or 'signal'");
}

constexpr auto kLinkMembers = linkMembers<LinkSpec>();
constexpr Section<LinkSpec> kLink{"link", "a directed link: one of loss and signal at least",
                                  kLinkMembers, linkRule};

// Puts "at" in front of the five link members at compile time. The size 6 is 1 + 5 and must grow
// with linkMembers; if it does not, the copy runs past the end, which a constant expression turns
// into a compile error.
constexpr auto kChangeMembers = [] {
  std::array<Member<AirChange>, 6> out{};
  out[0] = {"at", kTime, "", "when the link changes", into<&AirChange::at>, "a change needs 'at'"};
  auto link = linkMembers<AirChange, &AirChange::link>();
  std::copy(link.begin(), link.end(), out.begin() + 1);
  return out;
}();
void changeRule(Reader& r, const json& object, const std::string& pointer, AirChange& change) {
  // AirChange has no pointer field of its own, so the place of the change is kept in the link it
  // holds.
  change.link.pointer = pointer;
  linkRule(r, object, pointer, change.link);
}
constexpr Section<AirChange> kChange{"change", "a link changed at a time", kChangeMembers,
                                     changeRule};

// These members go straight into AirSpec and not into a record of their own, which is why the
// "default" row of kAirMembers names no field for its section.
constexpr Member<AirSpec> kAirDefaultMembers[] = {
    {"loss", numberIn(0.0, 1.0), "0", "the probability that a frame is lost",
     into<&AirSpec::defaultLoss>},
    {"signal", signedIn(-120, 0), "-40", "the level in dBm receivers report",
     into<&AirSpec::defaultSignalDbm>},
};
constexpr Section<AirSpec> kAirDefault{"air default", "every link the scenario does not name",
                                       kAirDefaultMembers};

bool readHidden(Reader& r, const Type&, const json& value, const std::string& pointer,
                AirSpec& air) {
  if (!r.array(value, pointer)) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const json& v = value[i];
    std::string at = Reader::element(pointer, i);
    if (!r.array(v, at)) continue;
    // Must come before v[0] and v[1]: indexing a constant JSON array past its end is undefined, so
    // a shorter list may not get that far. A longer one is refused too, rather than cut to two
    // names.
    if (v.size() != 2) {
      r.fail(at, "a hidden pair names two adapters");
      continue;
    }
    HiddenPair pair;
    pair.pointer = at;
    auto a = r.string(v[0], Reader::element(at, 0));
    auto b = r.string(v[1], Reader::element(at, 1));
    // Tested after both names have been read, so that two bad names in one pair are both reported.
    if (!a || !b) continue;
    pair.a = *a;
    pair.b = *b;
    // After a failure, pairs are no longer collected, but the loop goes on to check the rest.
    // Nothing is lost by that, because parseScenario hands out no scenario when there are
    // problems.
    if (!r.failed()) air.hidden.push_back(std::move(pair));
  }
  return true;
}

constexpr Member<AirSpec> kAirMembers[] = {
    {"default", objectOf("air default"), "lossless, -40 dBm", "every link not named",
     objectInto<kAirDefault>},
    {"links", listOf("link"), "none", "links between adapters", listInto<kLink, &AirSpec::links>},
    {"changes", listOf("change"), "none", "links changed at their times",
     listInto<kChange, &AirSpec::changes>},
    {"hidden",
     custom(
         "list of pairs",
         R"({"type": "array", "items": {"type": "array", "items": {"type": "string"}, "minItems": 2, "maxItems": 2}})"),
     "none", "pairs of adapters that do not hear each other at all, both ways", readHidden},
};
constexpr Section<AirSpec> kAir{"air", "the links between the cards", kAirMembers};

// ---- traffic -----------------------------------------------------------------------------------

bool readTrafficKind(Reader& r, const Type& type, const json& value, const std::string& at,
                     TrafficSpec& t) {
  // The kind has to be read before the other members: the defaults copied here would overwrite a
  // count, interval or size already read, and readTo and readForm look at t.kind. Its row
  // therefore stands first in kTrafficMembers.
  auto kind = readChoice(r, *type.choices, value, at);
  if (!kind) return false;
  t.kind = TrafficKind(*kind);
  // Copies the defaults of the one matching row. {"kind": "echo"} alone becomes 5 frames 200'000
  // microseconds apart, of the size TrafficSpec starts with; a "count" in the object then replaces
  // just the 5. A new kind needs a row here, or it keeps TrafficSpec's own initializers.
  for (const TrafficDefaults& d : kTrafficDefaults) {
    if (d.kind != t.kind) continue;
    t.count = d.count;
    t.interval = d.interval;
    t.size = d.size;
  }
  return true;
}

bool readTo(Reader& r, const Type&, const json& value, const std::string& at, TrafficSpec& t) {
  // An empty `to` is how the model marks a broadcast, so a receiver given for one is refused
  // instead of ignored.
  if (t.kind == TrafficKind::Broadcast) {
    r.fail(at, "a broadcast goes to every adapter: leave 'to' out");
    return false;
  }
  auto n = r.string(value, at);
  if (n) t.to = *n;
  return n.has_value();
}

bool readForm(Reader& r, const Type& type, const json& value, const std::string& at,
              TrafficSpec& t) {
  // The other kinds would carry the member without effect, so it is reported as a mistake. This
  // relies on the kind having been read already.
  if (t.kind != TrafficKind::Frame) {
    r.fail(at, "only frames have a form");
    return false;
  }
  // With the kind settled, the general reader does the rest: it checks the name against kForms and
  // stores it.
  return into<&TrafficSpec::form>(r, type, value, at, t);
}

// Holds the checks that need more than one member, and fills in what is derived from several: the
// interval from a rate, and the name from the kind and both ends.
void trafficRule(Reader& r, const json& object, const std::string& pointer, TrafficSpec& t) {
  // "to" cannot carry a "needs" message in its row as "from" does, since whether it is required
  // depends on the kind.
  if (!find(object, "to") && t.kind != TrafficKind::Broadcast)
    r.fail(pointer, "needs 'to' (the receiving adapter)");
  // The defaults have already set the interval of a saturating flow to 0. Each pace member that is
  // present gets a message at its own place, so giving both yields two.
  if (t.kind == TrafficKind::Saturate) {
    for (const char* pace : {"interval", "rate"})
      if (find(object, pace))
        r.fail(Reader::member(pointer, pace),
               "a saturating flow sends as fast as its queue drains: leave it out");
  }
  if (const json* v = find(object, "rate")) {
    // The rate is turned into an interval in microseconds, rounded to the nearest by adding 0.5
    // before the cast: 50 per second gives 20000.5, so 20000, and 60000 per second gives 17.17, so
    // 17 and not 16. The lower limit of 0.001 keeps the division away from zero, and the upper one
    // of 100000 keeps the interval at 10 or more.
    std::string at = Reader::member(pointer, "rate");
    if (find(object, "interval"))
      r.fail(at, "give 'rate' or 'interval', not both");
    else if (auto rate = r.number(*v, at, 0.001, 100000.0))
      t.interval = Micros(1e6 / *rate + 0.5);
  }
  // Goes by the member's absence, after `from` and `to` are known. An echo from a to b is named
  // "echo a>b"; a broadcast has no receiver, so it is just "broadcast a". Expectations refer to
  // items by this name.
  if (!find(object, "name"))
    t.name = std::string(kindName(t.kind)) + " " + t.from + (t.to.empty() ? "" : ">" + t.to);
}

// "count" is let through up to 0xFFFFFFFF because a saturating flow may have that many; the lower
// limit of the other kinds is in kTrafficKindRanges. "rate" has no reader because it has no field
// in TrafficSpec: trafficRule turns it into the interval.
constexpr Member<TrafficSpec> kTrafficMembers[] = {
    {"kind", oneOf(kTrafficKinds), "", "what goes (below)", readTrafficKind, "needs 'kind':", true},
    {"name", kName, "`\"<kind> <from>><to>\"`", "the name the results and expectations use",
     into<&TrafficSpec::name>},
    {"from", kText, "", "the sending adapter", into<&TrafficSpec::from>,
     "needs 'from' (the sending adapter)"},
    {"to", kText, "(required but for broadcasts)", "the receiving adapter", readTo},
    {"start", kTime, "0", "when the first frame is due", into<&TrafficSpec::start>},
    {"count", unsignedIn(1, 0xFFFFFFFF),
     "5 (echo, broadcast), 100 (stream), 1 (frame), no limit "
     "(saturate)",
     "how many frames; at most 100000 but for `saturate`", into<&TrafficSpec::count>},
    {"interval", kTime, "200ms (echo, broadcast), 20ms (stream), 100ms (frame)",
     "the time between frames; not for `saturate`", into<&TrafficSpec::interval>},
    {"rate", numberIn(0.001, 100000.0), "", "frames per second, instead of `interval`", nullptr},
    {"size", unsignedIn(64, 1514), "98 (echo), 1000 (stream), 1514 (saturate), 100",
     "the Ethernet frame length with its header, Ethernet's shortest to its longest",
     into<&TrafficSpec::size>},
    {"form", oneOf(kForms), "`ethernet-ii`", "frames only: the Ethernet form", readForm},
    {"queue", unsignedIn(1, 100000), "1000",
     "the sender's transmit queue for the item: frames its driver took and has not completed; "
     "all the items' together at most 100000",
     into<&TrafficSpec::queue>},
};
// Every frame a traffic item sends is held until the air has carried it; a
// bound on what one item asks for bounds that memory.
constexpr std::string_view kCountedKinds[] = {"echo", "stream", "broadcast", "frame"};
// Narrows the range of "count" when "kind" is one of kCountedKinds, which must be spelled as in
// kTrafficKindNames. A stream with a count of 200000 passes the row's own range but is refused
// here; the same count on a saturating flow is accepted.
constexpr KindRange kTrafficKindRanges[] = {
    {"count", "kind", kCountedKinds, 1, 100'000,
     "a traffic item sends at most 100000 frames (a saturating flow sends until the run ends)"},
};
constexpr Section<TrafficSpec> kTraffic{"traffic", "a traffic item", kTrafficMembers, trafficRule,
                                        kTrafficKindRanges};

// ---- faults ------------------------------------------------------------------------------------

struct FaultDraft : FaultSpec {
  // Needed while the item is read: faultRule counts it against nth and probability. FaultSpec,
  // which the scenario stores, has no such field.
  bool every = false;
};

// The members every fault has (at, adapter, fault), then those of some
// faults only, which kFaultTakes hands out.
constexpr size_t kFaultCommonMembers = 3;
// The first three rows must stay at, adapter and fault, because faultRule skips
// kFaultCommonMembers rows by position. A row put among them would push a common member into the
// part that is checked against kFaultTakes.
constexpr Member<FaultDraft> kFaultMembers[] = {
    {"at", kTime, "", "when the fault happens", into<&FaultSpec::at>, "needs 'at'"},
    {"adapter", kText, "", "the adapter it happens to", into<&FaultSpec::adapter>,
     "needs 'adapter'"},
    {"fault", oneOf(kFaults), "", "what happens (below)", into<&FaultSpec::kind>, "needs 'fault'",
     true},
    {"nth", unsignedIn(1, 1'000'000'000), "", "allocation failures: the n-th allocation fails",
     into<&FaultSpec::nth>},
    {"every", kBoolean, "false", "allocation failures: every allocation fails",
     into<&FaultDraft::every>},
    {"probability", numberIn(0.0, 1.0), "",
     "allocation failures: each allocation fails with this probability",
     into<&FaultSpec::probability>},
    {"seed", hexIn(0, kAny64), "from the scenario's seed and the adapter",
     "allocation failures with a probability, double fetch: the seed of their choices",
     into<&FaultSpec::seed>},
    {"for", kTime, "to the end",
     "allocation failures with `every` or a `probability`, interrupt-stuck, double-fetch, "
     "flash-cell-stuck: for how long",
     into<&FaultSpec::lasting>},
    {"portAccess", unsignedIn(1, 1'000'000'000), "at once",
     "card-remove: just before the n-th port access from `at` on", into<&FaultSpec::portAccess>},
    {"address", hexIn(0, 0xFFFF), "", "flash-cell-stuck: the flash cell that keeps its value",
     into<&FaultSpec::address>},
};

// The members each fault takes besides at, fault and adapter.
struct FaultTakes {
  FaultKind kind;
  // An initializer_list does not own its elements. The names here last as long as kFaultTakes
  // itself, which is at namespace scope, so the copy that faultRule takes stays valid.
  std::initializer_list<std::string_view> members;
};
// The names must be spelled as in kFaultMembers. A fault with no row here, such as firmware-hang
// or card-insert, takes no members beyond the common three. Listing "for" has a second effect:
// faultRule then gives the fault a duration when the scenario does not.
const FaultTakes kFaultTakes[] = {
    {FaultKind::CardRemove, {"portAccess"}},
    {FaultKind::AllocationFailures, {"nth", "every", "probability", "seed", "for"}},
    {FaultKind::InterruptStuck, {"for"}},
    {FaultKind::DoubleFetch, {"seed", "for"}},
    {FaultKind::FlashCellStuck, {"address", "for"}},
};

void faultRule(Reader& r, const json& value, const std::string& pointer, FaultDraft& f) {
  // Stays empty for a fault without a row in kFaultTakes, and the loop below then refuses each
  // extra member it finds.
  std::initializer_list<std::string_view> takes;
  for (const FaultTakes& t : kFaultTakes)
    if (t.kind == f.kind) takes = t.members;
  // Goes from the kind back to the name the file uses, for the message. The kinds a draft can hold
  // are all in kFaultNames, the default firmware-hang among them, so the empty string is not
  // reached.
  auto faultName = [&] {
    for (const Choice& c : kFaultNames)
      if (c.value == uint64_t(f.kind)) return std::string(c.name);
    return std::string();
  };
  // Goes through the table and not the object, so a member the schema does not know is not this
  // loop's concern. With "card-insert" and a "seed", the message is "'seed' does not belong to
  // card-insert", at the seed's own place.
  for (const Member<FaultDraft>& m : std::span(kFaultMembers).subspan(kFaultCommonMembers))
    if (find(value, m.name) && std::find(takes.begin(), takes.end(), m.name) == takes.end())
      r.fail(Reader::member(pointer, m.name),
             "'" + std::string(m.name) + "' does not belong to " + faultName());
  if (f.kind == FaultKind::AllocationFailures) {
    // Asks whether the member is there, since "probability": 0 is a choice too and looks the same
    // in the draft as none given.
    bool probable = find(value, "probability") != nullptr;
    // Exactly one of the three ways has to be chosen. nth can serve as its own mark because its
    // range begins at 1, so 0 means not given. "nth": 3 with "every": true adds up to 2 and is
    // refused, and so is "every": false alone, which adds up to 0.
    if (int(f.nth != 0) + int(f.every) + int(probable) != 1)
      r.fail(pointer,
             "allocation failures need 'nth' (the n-th allocation from now fails), 'every': true "
             "or a 'probability', one of them");
    // The n-th allocation is a single event, so a duration makes no sense for it, although
    // kFaultTakes lists "for" for this fault because of the other two ways.
    if (f.nth != 0 && f.lasting) r.fail(Reader::member(pointer, "for"), "'nth' does not last");
    if (find(value, "seed") && !probable)
      r.fail(Reader::member(pointer, "seed"), "only a 'probability' takes a seed");
  }
  // Address 0 is a valid cell and also the field's initial value, so the object has to be asked
  // whether the member was written.
  if (f.kind == FaultKind::FlashCellStuck && !find(value, "address"))
    r.fail(pointer, "needs 'address' (the flash cell that keeps its value)");
  bool lasts = std::find(takes.begin(), takes.end(), "for") != takes.end();
  // Gives a lasting fault without "for" the largest signed 64-bit number of microseconds, far
  // beyond the longest run of 24 hours. A fault by `nth` is left without a duration, as it strikes
  // once.
  if (lasts && f.nth == 0 && !f.lasting) f.lasting = Micros(~0ull >> 1);  // to the end of the run
}

constexpr Section<FaultDraft> kFault{"fault", "a fault tried at a time", kFaultMembers, faultRule};

// ---- expectations ------------------------------------------------------------------------------

constexpr std::string_view kAtLeast = "the least count that holds";
constexpr std::string_view kAtMost = "the greatest count that holds";

// "to" is read as plain text because either an adapter's name or a BSSID may stand there; left
// out, it stays an empty optional, which means any.
constexpr Member<ConnectedExpectation> kConnectedMembers[] = {
    {"adapter", kText, "", "the adapter", into<&ConnectedExpectation::adapter>, "needs 'adapter'"},
    {"after", kTime, "0", "a connection made at or after this time",
     into<&ConnectedExpectation::after>},
    {"by", kTime, "", "... and by this time", into<&ConnectedExpectation::by>,
     "needs 'by' (a time)"},
    {"to", kText, "any", "to the BSSID of this adapter, or a BSSID written out",
     into<&ConnectedExpectation::to>},
};
constexpr Section<ConnectedExpectation> kConnected{"connected", "the driver connected the adapter",
                                                   kConnectedMembers};

// Neither bound is required by its row, and a missing one stays an empty optional, so that a bound
// of 0 ("atMost": 0, nothing may arrive) differs from no bound.
constexpr Member<DeliveredExpectation> kDeliveredMembers[] = {
    {"traffic", kText, "", "the traffic item's name", into<&DeliveredExpectation::traffic>,
     "needs 'traffic'"},
    {"atLeast", unsignedIn(0, kAny64), "", kAtLeast, into<&DeliveredExpectation::atLeast>},
    {"atMost", unsignedIn(0, kAny64), "", kAtMost, into<&DeliveredExpectation::atMost>},
    {"unchanged", kBoolean, "false", "frames: every delivered frame arrived byte for byte",
     into<&DeliveredExpectation::unchanged>},
};
constexpr Section<DeliveredExpectation> kDelivered{"delivered", "a traffic item's delivered count",
                                                   kDeliveredMembers};

constexpr Member<CounterExpectation> kCounterMembers[] = {
    {"adapter", kText, "", "the adapter", into<&CounterExpectation::adapter>, "needs 'adapter'"},
    {"counter", kText, "", "a counter of its final table", into<&CounterExpectation::counter>,
     "needs 'counter'"},
    {"atLeast", unsignedIn(0, kAny64), "", kAtLeast, into<&CounterExpectation::atLeast>},
    {"atMost", unsignedIn(0, kAny64), "", kAtMost, into<&CounterExpectation::atMost>},
};
constexpr Section<CounterExpectation> kCounter{"counter", "a counter of an adapter",
                                               kCounterMembers};

// The type the schema shows for an element of "values". readLogValues checks with limits of its
// own, so a change of range has to be made in both.
constexpr Type kLogValue = hexIn(0, 0xFFFFFFFF);

bool readLogValues(Reader& r, const Type&, const json& value, const std::string& pointer,
                   ErrorLogExpectation& l) {
  if (!r.array(value, pointer)) return false;
  // Collected apart and stored once at the end. An element that is refused goes in as 0, which
  // keeps the positions of the others.
  std::vector<uint32_t> values;
  for (size_t i = 0; i < value.size(); ++i)
    values.push_back(uint32_t(
        r.unsignedValue(value[i], Reader::element(pointer, i), 0, 0xFFFFFFFF).value_or(0)));
  // Assigning even an empty list makes the optional hold a value, so "values": [] is not the same
  // as leaving "values" out, which accepts any.
  l.values = values;
  return true;
}

// "atLeast" begins at 1 because an expectation of at least 0 entries would hold whatever the log
// contains.
constexpr Member<ErrorLogExpectation> kErrorLogMembers[] = {
    {"adapter", kText, "", "the adapter", into<&ErrorLogExpectation::adapter>, "needs 'adapter'"},
    {"code", hexIn(0, 0xFFFFFFFF), "", "the entry's error code", into<&ErrorLogExpectation::code>,
     "needs 'code'"},
    {"values", listOf(kLogValue), "any", "the entry's values", readLogValues},
    {"atLeast", unsignedIn(1, kAny64), "1", "how many such entries at least",
     into<&ErrorLogExpectation::atLeast>},
};
constexpr Section<ErrorLogExpectation> kErrorLog{"error log", "entries of an adapter's error log",
                                                 kErrorLogMembers};

constexpr Member<RevisionExpectation> kRevisionMembers[] = {
    {"adapter", kText, "", "the adapter", into<&RevisionExpectation::adapter>, "needs 'adapter'"},
    {"equals", kRevision, "", "the firmware revision the card last booted",
     into<&RevisionExpectation::revision>, "needs 'equals'"},
};
constexpr Section<RevisionExpectation> kRevisionSection{
    "firmware revision", "the firmware an adapter's card runs", kRevisionMembers};

// The defaults ask for nothing: each list left out stays empty and noLeaks stays false, so a
// scenario without "expect" sets no conditions of its own.
constexpr Member<Expectations> kExpectMembers[] = {
    {"connected", listOf("connected"), "none",
     "the driver connected the adapter (to the BSSID of adapter `to`, or a BSSID written out) at "
     "a time from `after` (default 0) to `by`",
     listInto<kConnected, &Expectations::connected>},
    {"delivered", listOf("delivered"), "none",
     "the traffic item's delivered count is within `atLeast` / `atMost`; with `unchanged`, "
     "every delivered frame arrived byte for byte",
     listInto<kDelivered, &Expectations::delivered>},
    {"counters", listOf("counter"), "none",
     "a counter of the adapter's final table is within `atLeast` / `atMost`: `sent`, "
     "`completed`, `xmitOk`, `xmitError`, `received`, `indicated`, `relayed`, `resets`, "
     "`errorLogEntries`",
     listInto<kCounter, &Expectations::counters>},
    {"errorLog", listOf("error log"), "none",
     "the adapter's error log holds an entry with that code (and those values) at least "
     "`atLeast` (default 1) times",
     listInto<kErrorLog, &Expectations::errorLog>},
    {"firmwareRevision", listOf("firmware revision"), "none",
     "the card last booted that firmware revision",
     listInto<kRevisionSection, &Expectations::firmwareRevision>},
    {"noLeaks", kBoolean, "false",
     "at halt every adapter gave back everything: memory, port ranges, interrupt, packets",
     into<&Expectations::noLeaks>},
};
constexpr Section<Expectations> kExpect{"expect", "what the run must show", kExpectMembers};

// ---- the scenario ------------------------------------------------------------------------------

struct ScenarioDraft : Scenario {
  // Kept in the draft because the model has no place for it: readAdapters copies it into each
  // adapter, and Scenario::build() later answers from the adapters themselves.
  DriverBuild defaultBuild = DriverBuild::SelfEnumerating;  // of adapters that name none
};

bool readAdapters(Reader& r, const Type&, const json& value, const std::string& pointer,
                  ScenarioDraft& s) {
  if (!r.array(value, pointer)) return false;
  // The adapters past the last one a scenario can have are not read: the
  // file is refused for their number already.
  if (value.size() > kMostAdapters)
    r.fail(pointer, "has " + std::to_string(value.size()) + " adapters; at most " +
                        std::to_string(kMostAdapters) +
                        ": each adapter's IPv4 address is 192.0.2.N and its default MAC address "
                        "02:4f:57:00:00:N, N from 1 to 254");
  // The limit also protects the addresses made below: i + 1 is at most 254, so it fits the last
  // byte of the MAC address without wrapping.
  for (size_t i = 0; i < std::min(value.size(), kMostAdapters); ++i) {
    std::string at = Reader::element(pointer, i);
    AdapterSpec adapter;
    // These defaults go in before the section is read, so that a member in the file replaces them.
    // The build is the scenario's own, which must be known by now; its row stands above "adapters"
    // in kScenarioMembers.
    adapter.build = s.defaultBuild;
    adapter.name = "adapter" + std::to_string(i + 1);
    // Set here and not left to the reading of the card, so that a message about the card has a
    // place to name even if the adapter has no "card" member.
    adapter.card.pointer = Reader::member(at, "card");
    readSection(r, kAdapter, value[i], at, adapter);
    // Filled in after the section, when it is known that the file gave no address. The third
    // adapter gets 02:4F:57:00:00:03, by its position and not by its name.
    if (!adapter.card.mac) adapter.card.mac = Mac{0x02, 0x4F, 0x57, 0x00, 0x00, uint8_t(i + 1)};
    // Once there is a failure the remaining adapters are still read for their problems but no
    // longer kept, as no scenario comes out of the parse.
    if (!r.failed()) s.adapters.push_back(std::move(adapter));
  }
  return true;
}

void scenarioRule(Reader&, const json&, const std::string&, ScenarioDraft& s) {
  // Done when the members are read, so both hold the file's value, or the default 20 seconds. A
  // later --duration changes `duration` alone, and the expectations can still be held against the
  // time the file meant.
  s.fileDuration = s.duration;
}

// The row of "build" must stay above that of "adapters", whose reader copies the default build
// into each adapter; read the other way round, the file's choice would come too late.
constexpr Member<ScenarioDraft> kScenarioMembers[] = {
    {"name", kName, "the file name", "shown at the start of the run", into<&Scenario::name>},
    {"description", kText, "none", "shown at the start of the run", into<&Scenario::description>},
    {"duration", timeIn(1, kLongestRun), "`\"20s\"`",
     "world time to run, more than 0 and at most 24 hours; `--duration` overrides it (the same "
     "forms, a bare number being seconds, and the same limit); expectations due after a shorter "
     "`--duration` are \"not reached\", with a warning, not failed",
     into<&Scenario::duration>},
    {"seed", unsignedIn(0, kAny64), "1",
     "seed of the world's random generator (back-offs, losses); `--seed` overrides it",
     into<&Scenario::seed>},
    {"build", oneOf(kBuilds), "`\"self-enumerating\"`",
     "the driver build of every adapter that does not say", into<&ScenarioDraft::defaultBuild>},
    {"adapters", listOf("adapter", 1, kMostAdapters), "",
     "the cards, below; at most 254 (each adapter's IPv4 address is 192.0.2.N and its default "
     "MAC address 02:4f:57:00:00:N)",
     readAdapters, "needs 'adapters': the cards of the network"},
    {"air", objectOf("air"), "lossless, -40 dBm", "links between the cards",
     objectInto<kAir, &Scenario::air>},
    {"traffic", listOf("traffic"), "none", "what the protocols send",
     listInto<kTraffic, &Scenario::traffic>},
    {"requests", listOf("request"), "none", "what a configuration utility asks",
     listInto<kRequestSection, &Scenario::requests>},
    {"faults", listOf("fault"), "none", "what goes wrong", listInto<kFault, &Scenario::faults>},
    {"expect", objectOf("expect"), "none", "what the run must show for the exit status to be 0",
     objectInto<kExpect, &Scenario::expect>},
};
constexpr Section<ScenarioDraft> kScenario{"scenario", "an orvanwl-sim scenario", kScenarioMembers,
                                           scenarioRule};

}  // namespace

// Fills a draft, which has the extra field the tables need, and moves the Scenario part of it
// back. The caller has set `file` and `directory` beforehand, and both survive the round trip.
void readScenario(Reader& r, const json& document, Scenario& scenario) {
  ScenarioDraft draft;
  static_cast<Scenario&>(draft) = std::move(scenario);
  // The name falls back to the file's name and is replaced if the document has one. This has to
  // follow the move above, which overwrites the whole Scenario part, name included.
  draft.name = draft.file;
  readSection(r, kScenario, document, "", draft);
  // Moves back just the base part, so defaultBuild is dropped here. This happens after a failure
  // too, when the scenario may be incomplete; the caller has to look at the problems before using
  // it, as parseScenario does.
  scenario = std::move(static_cast<Scenario&>(draft));
}

// Collects the description of each section by hand, so a new Section has to be added here as well
// to be among them. The request sections come from request_schema.h and are put between the
// traffic and the faults.
std::vector<SectionInfo> scenarioSections() {
  std::vector<SectionInfo> out = {describe(kScenario), describe(kAdapter),    describe(kResource),
                                  describe(kCard),     describe(kFirmware),   describe(kLinux),
                                  describe(kAir),      describe(kAirDefault), describe(kLink),
                                  describe(kChange),   describe(kTraffic)};
  // The loop keeps the temporary vector alive until it ends, so its elements can be moved out.
  for (SectionInfo& s : requestSections()) out.push_back(std::move(s));
  // Taken by value, unlike the loop above: the elements of an initializer list are constant and
  // cannot be moved from, so each is copied once and the copy is moved.
  for (SectionInfo s :
       {describe(kFault), describe(kExpect), describe(kConnected), describe(kDelivered),
        describe(kCounter), describe(kErrorLog), describe(kRevisionSection)})
    out.push_back(std::move(s));
  return out;
}

// The two lists that set column headings of their own (head, meaningHead). The pointers are to
// constants at namespace scope and stay valid for the whole program.
std::vector<const Choices*> scenarioNameLists() { return {&kTrafficKinds, &kFaults}; }

// A view of the static table, so the caller need not keep or free anything.
std::span<const std::string_view> driverKeys() { return kDriverKeys; }

}  // namespace orvanwl::sim
