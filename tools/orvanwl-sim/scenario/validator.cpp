/*
 * Checks a parsed scenario for values that contradict each other and reports them as problems,
 * tied to JSON pointers. validate() makes one Checker and runs it once; a failed test adds to the
 * shared list and the walk goes on, so one call can report several mistakes. Traffic must be
 * walked before the expectations, because that walk fills the name table in which delivery
 * expectations are looked up. capacityWarnings() stands apart: it counts stations per access point
 * network from the adapters' configuration and returns lines of text, not problems.
 */
#include "tools/orvanwl-sim/scenario/validator.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include "tools/common/format.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

// The number of I/O ports a card takes from its ioBase in the overlap test: a card at 0x300 takes
// 0x300 to 0x33F.
constexpr uint32_t kPortRange = 0x40;

constexpr const char* kCounters[] = {"sent",      "completed", "xmitOk",
                                     "xmitError", "received",  "indicated",
                                     "relayed",   "resets",    "errorLogEntries"};

class Checker {
 public:
  explicit Checker(const Scenario& s) : s_(s) {}

  // Meant for a single call: the problem list is moved out at the end, and traffic_ still holds
  // the names of that run.
  Problems run() {
    if (auto problem = durationProblem(s_.duration)) fail("/duration", *problem);
    if (s_.adapters.empty()) fail("/adapters", "needs at least one adapter");
    adapters();
    air();
    traffic();
    for (const RequestSpec& r : s_.requests) {
      adapterName(r.adapter, r.pointer + "/adapter");
      within(r.at, r.pointer + "/at");
    }
    for (const FaultSpec& f : s_.faults) {
      adapterName(f.adapter, f.pointer + "/adapter");
      within(f.at, f.pointer + "/at");
    }
    expectations();
    return std::move(problems_);
  }

 private:
  void fail(std::string pointer, std::string message) {
    problems_.push_back(Problem{std::move(pointer), std::move(message)});
  }

  bool adapterName(const std::string& name, const std::string& pointer) {
    if (s_.adapter(name)) return true;
    fail(pointer, "no adapter is named '" + escapedText(name) + "'");
    return false;
  }

  void within(Micros t, const std::string& pointer) {
    // An event exactly at the end still passes: in a run of 10 s, a time of 10 s is accepted and
    // one microsecond more is reported.
    if (t > s_.duration)
      fail(pointer, formatDuration(t) + " is after the end of the run (" +
                        formatDuration(s_.duration) + ")");
  }

  void adapters() {
    std::map<std::string, const AdapterSpec*> names;
    std::map<std::string, const AdapterSpec*> hosts;
    std::map<Mac, const AdapterSpec*> macs;
    // The first adapter's build is the yardstick for the others, so a mismatch is reported at the
    // later adapter. Null for an empty list, where the loop does not run.
    const AdapterSpec* first = s_.adapters.empty() ? nullptr : &s_.adapters.front();
    for (const AdapterSpec& a : s_.adapters) {
      if (!names.emplace(a.name, &a).second)
        fail(a.pointer + "/name", "another adapter is named '" + a.name + "' already");
      // The first adapter seen on a host fixes the host's processor count. A later one on that
      // host must have the same count, so one that leaves 'processors' out is reported too if its
      // default differs.
      auto [host, fresh] = hosts.emplace(a.host, &a);
      if (!fresh && host->second->processors != a.processors)
        fail(a.pointer + "/processors",
             "shares the host '" + a.host + "' with " + host->second->name + ", which has " +
                 std::to_string(host->second->processors) + " processors");
      if (first && a.build != first->build)
        fail(a.pointer + "/build", "needs the " + buildName(a.build) + " build, but " +
                                       first->name + " needs the " + buildName(first->build) +
                                       " build: one run loads one driver build");
      // The tests form one chain so that a card gets at most one message about its address. Group
      // and zero addresses are caught before the emplace and so do not enter the table; two cards
      // with the zero address are each told about the zero, not about one another.
      if (a.card.mac && isGroupAddress(*a.card.mac))
        fail(a.card.pointer + "/mac",
             macText(*a.card.mac) +
                 " is a group (multicast) address; a station address has the lowest bit of its "
                 "first byte clear");
      else if (a.card.mac && *a.card.mac == Mac{})
        fail(a.card.pointer + "/mac", "the zero address is no station address");
      else if (a.card.mac && !macs.emplace(*a.card.mac, &a).second)
        fail(a.card.pointer + "/mac", "has the MAC address of " + macs[*a.card.mac]->name);
      within(a.start, a.pointer + "/start");
      if (a.card.firmware.length() > fw::image::kMaxImageSize)
        fail(a.card.pointer + "/firmware", "a flash image has at most 65536 bytes");
    }
    // Two interfaces of a live run in one namespace need names of their own.
    std::map<std::pair<std::string, std::string>, const AdapterSpec*> interfaces;
    for (const AdapterSpec& a : s_.adapters) {
      // Adapters without a namespace of their own are left out, so equal interface names among
      // them are not reported here.
      if (!a.linuxLink || !a.linuxLink->netns) continue;
      auto [it, fresh] =
          interfaces.emplace(std::pair{*a.linuxLink->netns, a.linuxLink->ifname}, &a);
      if (!fresh)
        fail(a.linuxLink->pointer + "/ifname", "the namespace '" + *a.linuxLink->netns +
                                                   "' has an interface '" + a.linuxLink->ifname +
                                                   "' of " + it->second->name + " already");
    }
    // Cards on one host must not claim the same ports, slot or memory.
    for (size_t i = 0; i < s_.adapters.size(); ++i) {
      // With j below i, each pair is compared once and the problem lands on the later adapter,
      // naming the earlier one. The work grows with the square of the adapter count.
      for (size_t j = 0; j < i; ++j) {
        const AdapterSpec& a = s_.adapters[i];
        const AdapterSpec& b = s_.adapters[j];
        if (a.host != b.host) continue;
        const CardSpec& x = a.card;
        const CardSpec& y = b.card;
        // Two half-open ranges overlap when each begins before the other ends. Bases 0x300 and
        // 0x320 clash, since 0x320 < 0x340 and 0x300 < 0x360; 0x300 and 0x340 merely touch and
        // pass.
        if (x.ioBase < y.ioBase + kPortRange && y.ioBase < x.ioBase + kPortRange)
          fail(x.pointer + "/ioBase", "overlaps the ports of " + b.name + " on host " + a.host);
        // A slot is the pair of bus and device number, so device 3 on bus 0 and device 3 on bus 1
        // are different slots.
        if (x.bus == CardBus::Pci && y.bus == CardBus::Pci && x.pciBus == y.pciBus &&
            x.pciDevice == y.pciDevice)
          fail(x.pointer + "/pciDevice", "is the PCI slot of " + b.name + " on host " + a.host);
        if (x.bus == CardBus::Pci && y.bus == CardBus::Pci &&
            x.memoryBase < y.memoryBase + 0x1000 && y.memoryBase < x.memoryBase + 0x1000)
          fail(x.pointer + "/memoryBase", "overlaps the memory window of " + b.name);
      }
    }
  }

  void link(const LinkSpec& l) {
    // "*" is a wildcard in links and not an adapter's name, so it skips the lookup.
    if (l.from != "*") adapterName(l.from, l.pointer + "/from");
    if (l.to != "*") adapterName(l.to, l.pointer + "/to");
  }

  void air() {
    for (const LinkSpec& l : s_.air.links) link(l);
    for (const AirChange& c : s_.air.changes) {
      link(c.link);
      within(c.at, c.link.pointer + "/at");
    }
    for (const HiddenPair& h : s_.air.hidden) {
      bool known = adapterName(h.a, h.pointer + "/0");
      // The lookup stands before "&& known" so that it runs even when the first name is unknown;
      // the other way round, a second bad name would go unreported.
      known = adapterName(h.b, h.pointer + "/1") && known;
      if (known && h.a == h.b) fail(h.pointer, "an adapter always hears itself");
    }
  }

  void traffic() {
    uint64_t queued = 0;  // what the queues can hold at once: a flow holds no more than it sends
    for (const TrafficSpec& t : s_.traffic) {
      // An item with a queue of 1000 and a count of 5 adds 5 here, since it cannot have more than
      // its 5 frames waiting.
      queued += std::min<uint64_t>(t.queue, t.count);
      // emplace leaves the first item of a name in place, so the later one is reported and
      // expectations refer to the first. The table points into the scenario's own list.
      if (!traffic_.emplace(t.name, &t).second)
        fail(t.pointer,
             "another traffic item is named '" + t.name + "' already: give this one a 'name'");
      adapterName(t.from, t.pointer + "/from");
      // A broadcast has no receiver to look up: the parser refuses 'to' for that kind.
      if (t.kind != TrafficKind::Broadcast) {
        adapterName(t.to, t.pointer + "/to");
        if (t.to == t.from) fail(t.pointer + "/to", "an adapter does not send to itself here");
      }
      within(t.start, t.pointer + "/start");
      // An interval of 0 is fine for a single send, which has no next one to wait for, and for a
      // saturating flow, which the parser gives 0.
      if (t.interval == 0 && t.count > 1 && t.kind != TrafficKind::Saturate)
        fail(t.pointer + "/interval", "must be more than 0");
    }
    if (queued > kMostQueued)
      fail("/traffic", "the items' transmit queues hold up to " + std::to_string(queued) +
                           " frames at once (each item's 'queue', or its 'count' if smaller); at "
                           "most " +
                           std::to_string(kMostQueued) +
                           " together, as each queued frame is held until its send completes: "
                           "give the items smaller queues");
  }

  void expectations() {
    const Expectations& e = s_.expect;
    for (const ConnectedExpectation& c : e.connected) {
      adapterName(c.adapter, c.pointer + "/adapter");
      within(c.by, c.pointer + "/by");
      if (c.after > c.by) fail(c.pointer + "/after", "is later than 'by'");
      // An adapter's name wins over a BSSID. The text is parsed as an address just when no adapter
      // has that name.
      if (c.to && !s_.adapter(*c.to)) {
        std::optional<Mac> bssid = parseMac(*c.to);
        if (!bssid)
          fail(c.pointer + "/to", "'" + escapedText(*c.to) +
                                      "' is neither an adapter's name nor a BSSID such as "
                                      "02:4f:57:00:00:01");
        else if (isGroupAddress(*bssid))
          fail(c.pointer + "/to", "a BSSID is never a group (multicast) address");
      }
    }
    for (const DeliveredExpectation& d : e.delivered) {
      auto named = traffic_.find(d.traffic);
      const TrafficSpec* t = named == traffic_.end() ? nullptr : named->second;
      if (!t)
        fail(d.pointer + "/traffic", "no traffic item is named '" + escapedText(d.traffic) + "'");
      if (d.unchanged && t && t->kind != TrafficKind::Frame)
        fail(d.pointer + "/unchanged", "only frames are compared byte for byte");
      // 'unchanged' is an expectation by itself, so it may stand without bounds. With it, bounds()
      // is reached just for a contradictory pair, such as atLeast 5 with atMost 3; otherwise its
      // "needs 'atLeast' or 'atMost'" would be reported wrongly.
      if (!d.unchanged)
        bounds(d.atLeast, d.atMost, d.pointer);
      else if (d.atLeast && d.atMost && *d.atLeast > *d.atMost)
        bounds(d.atLeast, d.atMost, d.pointer);
    }
    for (const CounterExpectation& c : e.counters) {
      adapterName(c.adapter, c.pointer + "/adapter");
      if (!knownCounter(c.counter)) {
        std::string names;
        for (const char* n : kCounters) names += std::string(names.empty() ? "" : ", ") + n;
        fail(c.pointer + "/counter",
             "'" + escapedText(c.counter) + "' is no counter; the counters are " + names);
      }
      bounds(c.atLeast, c.atMost, c.pointer);
    }
    for (const ErrorLogExpectation& l : e.errorLog) adapterName(l.adapter, l.pointer + "/adapter");
    for (const RevisionExpectation& r : e.firmwareRevision)
      adapterName(r.adapter, r.pointer + "/adapter");
  }

  // Bounds that can never hold, or always do, are no expectation.
  void bounds(std::optional<uint64_t> atLeast, std::optional<uint64_t> atMost,
              const std::string& pointer) {
    // The cases exclude one another, so a pair of bounds yields at most one problem. atLeast 0
    // with atMost 5 passes, as the upper bound can still fail; atLeast 0 alone is refused.
    if (!atLeast && !atMost)
      fail(pointer, "needs 'atLeast' or 'atMost': without a bound it always holds");
    else if (atLeast && atMost && *atLeast > *atMost)
      fail(pointer + "/atLeast", "is more than 'atMost' (" + std::to_string(*atLeast) + " > " +
                                     std::to_string(*atMost) + "): it can never hold");
    else if (atLeast && *atLeast == 0 && !atMost)
      fail(pointer + "/atLeast", "0 alone always holds: give a bound that says something");
  }

  // A reference, not a copy: the scenario must outlive the checker. validate() keeps to this by
  // building and running the checker in one expression.
  const Scenario& s_;
  // The traffic items by name (the first of a name): looked up for each
  // delivery expectation.
  std::map<std::string, const TrafficSpec*> traffic_;
  Problems problems_;
};

}  // namespace

bool knownCounter(const std::string& name) {
  // The comparison goes through std::string, so it compares characters, not pointers, and case
  // counts: "XmitOk" is not found.
  return std::find(std::begin(kCounters), std::end(kCounters), name) != std::end(kCounters);
}

Problems validate(const Scenario& scenario) { return Checker(scenario).run(); }

namespace {

// An access point's firmware keeps its associated stations in its station
// table in card RAM; the driver's station table (what the relay forwards to)
// holds fewer.
constexpr size_t kMostAssociations = 128;
constexpr size_t kMostRelayed = 64;
constexpr uint32_t kAccessPointType = 10;
constexpr uint32_t kStationType = 0;

// Gives the number of a key, or none when the key is missing, has no value or holds text. Callers
// fall back to the station type, so an adapter whose NetworkTypeWLU was given as a string counts
// as a station.
std::optional<uint32_t> numberKey(const AdapterSpec& a, const char* name) {
  for (const ConfigKey& k : a.config)
    if (k.name == name && k.value)
      if (const auto* n = std::get_if<uint32_t>(&*k.value)) return *n;
  return std::nullopt;
}

std::optional<std::string> textKey(const AdapterSpec& a, const char* name) {
  for (const ConfigKey& k : a.config)
    if (k.name == name && k.value)
      if (const auto* t = std::get_if<std::string>(&*k.value)) return *t;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> capacityWarnings(const Scenario& scenario) {
  // Stations name the network they join; one that names none joins any, and
  // counts for the access point when the scenario has only one.
  std::vector<const AdapterSpec*> points;
  // The access points are gathered first because the count below needs their total to place
  // stations that name no network.
  for (const AdapterSpec& a : scenario.adapters)
    if (numberKey(a, "NetworkTypeWLU").value_or(kStationType) == kAccessPointType)
      points.push_back(&a);
  std::vector<std::string> warnings;
  for (const AdapterSpec* ap : points) {
    std::string network = textKey(*ap, "NetworkName").value_or("");
    size_t sharing = 0;  // access points of the same network share its stations
    for (const AdapterSpec* other : points)
      if (textKey(*other, "NetworkName").value_or("") == network) ++sharing;
    size_t stations = 0;
    for (const AdapterSpec& a : scenario.adapters) {
      if (numberKey(a, "NetworkTypeWLU").value_or(kStationType) != kStationType) continue;
      auto name = textKey(a, "NetworkName");
      // A station without a network name counts when there is just one access point; with two or
      // more it is left out, as it could join either.
      if (name ? *name == network : points.size() == 1) ++stations;
    }
    auto say = [&](size_t most, const std::string& what) {
      // The limit scales with the access points that share the network. With 150 stations and one
      // access point both warnings appear; with two sharing, 150 is within 256 associations but
      // above 128 relayed stations, so the second alone appears, once for each of the two.
      if (stations <= most * sharing) return;
      warnings.push_back("warning: " + std::to_string(stations) + " stations join the network \"" +
                         network + "\" of access point " + ap->name +
                         (sharing > 1 ? " (one of " + std::to_string(sharing) + ")" : "") + ", " +
                         what);
    };
    say(kMostAssociations, "whose firmware takes at most " + std::to_string(kMostAssociations) +
                               " associations: it refuses the others (status 17)");
    say(kMostRelayed, "whose relay knows at most " + std::to_string(kMostRelayed) +
                          " stations (the driver's station table): frames to the others are "
                          "not relayed");
  }
  return warnings;
}

}  // namespace orvanwl::sim
