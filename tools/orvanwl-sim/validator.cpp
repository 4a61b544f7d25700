#include "tools/orvanwl-sim/validator.h"

#include <algorithm>
#include <map>
#include <set>

#include "tools/orvanwl-sim/time_text.h"

namespace orvanwl::sim {

namespace {

constexpr unsigned kSmallestFrame = 64;  // shorter frames are padded on the way
constexpr unsigned kLargestFrame = 1514;
constexpr uint32_t kPortRange = 0x40;

// Both the test for a known counter and the list in the error message come from this table, so a
// name added here is accepted and advertised at once.
constexpr const char* kCounters[] = {"sent",      "completed", "xmitOk",
                                     "xmitError", "received",  "indicated",
                                     "relayed",   "resets",    "errorLogEntries"};

class Checker {
 public:
  explicit Checker(const Scenario& s) : s_(s) {}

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

  // The result lets a caller hold back checks that make sense only for adapters that exist.
  bool adapterName(const std::string& name, const std::string& pointer) {
    if (s_.adapter(name)) return true;
    fail(pointer, "no adapter is named '" + name + "'");
    return false;
  }

  // The end of the run itself is allowed: with a duration of 5 s, a time of exactly 5 s passes.
  void within(Micros t, const std::string& pointer) {
    if (t > s_.duration)
      fail(pointer, formatDuration(t) + " is after the end of the run (" +
                        formatDuration(s_.duration) + ")");
  }

  void adapters() {
    std::map<std::string, const AdapterSpec*> names;
    std::map<std::string, const AdapterSpec*> hosts;
    std::map<Mac, const AdapterSpec*> macs;
    const AdapterSpec* first = s_.adapters.empty() ? nullptr : &s_.adapters.front();
    for (const AdapterSpec& a : s_.adapters) {
      if (!names.emplace(a.name, &a).second)
        fail(a.pointer + "/name", "another adapter is named '" + a.name + "' already");
      auto [host, fresh] = hosts.emplace(a.host, &a);
      if (!fresh && host->second->processors != a.processors)
        fail(a.pointer + "/processors",
             "shares the host '" + a.host + "' with " + host->second->name + ", which has " +
                 std::to_string(host->second->processors) + " processors");
      if (first && a.build != first->build)
        fail(a.pointer + "/build", "needs the " + buildName(a.build) + " build, but " +
                                       first->name + " needs the " + buildName(first->build) +
                                       " build: one run loads one driver build");
      if (a.card.mac && !macs.emplace(*a.card.mac, &a).second)
        fail(a.card.pointer + "/mac", "has the MAC address of " + macs[*a.card.mac]->name);
      within(a.start, a.pointer + "/start");
      if (a.card.flashImage.size() > 0x10000)
        fail(a.card.pointer + "/firmware", "a flash image has at most 65536 bytes");
    }
    // Cards on one host must not claim the same ports, slot or memory.
    for (size_t i = 0; i < s_.adapters.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const AdapterSpec& a = s_.adapters[i];
        const AdapterSpec& b = s_.adapters[j];
        if (a.host != b.host) continue;
        const CardSpec& x = a.card;
        const CardSpec& y = b.card;
        if (x.ioBase < y.ioBase + kPortRange && y.ioBase < x.ioBase + kPortRange)
          fail(x.pointer + "/ioBase", "overlaps the ports of " + b.name + " on host " + a.host);
        if (x.bus == CardBus::Pci && y.bus == CardBus::Pci && x.pciBus == y.pciBus &&
            x.pciDevice == y.pciDevice)
          fail(x.pointer + "/pciDevice", "is the PCI slot of " + b.name + " on host " + a.host);
        if (x.bus == CardBus::Pci && y.bus == CardBus::Pci &&
            x.memoryBase < y.memoryBase + 0x1000 && y.memoryBase < x.memoryBase + 0x1000)
          fail(x.pointer + "/memoryBase", "overlaps the memory window of " + b.name);
      }
    }
  }

  // Either end may be "*" in place of a name; it is accepted without a lookup.
  void link(const LinkSpec& l) {
    if (l.from != "*") adapterName(l.from, l.pointer + "/from");
    if (l.to != "*") adapterName(l.to, l.pointer + "/to");
  }

  void air() {
    for (const LinkSpec& l : s_.air.links) link(l);
    for (const AirChange& c : s_.air.changes) {
      link(c.link);
      within(c.at, c.link.pointer + "/at");
    }
  }

  void traffic() {
    std::set<std::string> names;
    for (const TrafficSpec& t : s_.traffic) {
      if (!names.insert(t.name).second)
        fail(t.pointer,
             "another traffic item is named '" + t.name + "' already: give this one a 'name'");
      adapterName(t.from, t.pointer + "/from");
      if (t.kind != TrafficKind::Broadcast) {
        adapterName(t.to, t.pointer + "/to");
        if (t.to == t.from) fail(t.pointer + "/to", "an adapter does not send to itself here");
      }
      within(t.start, t.pointer + "/start");
      if (t.size < kSmallestFrame || t.size > kLargestFrame)
        fail(t.pointer + "/size", "frames here are " + std::to_string(kSmallestFrame) + " to " +
                                      std::to_string(kLargestFrame) + " bytes long");
      if (t.interval == 0 && t.count > 1) fail(t.pointer + "/interval", "must be more than 0");
    }
  }

  void expectations() {
    const Expectations& e = s_.expect;
    for (const ConnectedExpectation& c : e.connected) {
      adapterName(c.adapter, c.pointer + "/adapter");
      within(c.by, c.pointer + "/by");
      if (c.after > c.by) fail(c.pointer + "/after", "is later than 'by'");
      if (c.to && !s_.adapter(*c.to) && c.to->size() != 17)
        fail(c.pointer + "/to", "must be an adapter name or a BSSID");
    }
    for (const DeliveredExpectation& d : e.delivered) {
      const TrafficSpec* t = s_.trafficNamed(d.traffic);
      if (!t) fail(d.pointer + "/traffic", "no traffic item is named '" + d.traffic + "'");
      if (d.unchanged && t && t->kind != TrafficKind::Frame)
        fail(d.pointer + "/unchanged", "only frames are compared byte for byte");
    }
    for (const CounterExpectation& c : e.counters) {
      adapterName(c.adapter, c.pointer + "/adapter");
      if (!knownCounter(c.counter)) {
        std::string names;
        for (const char* n : kCounters) names += std::string(names.empty() ? "" : ", ") + n;
        fail(c.pointer + "/counter",
             "'" + c.counter + "' is no counter; the counters are " + names);
      }
      if (!c.atLeast && !c.atMost) fail(c.pointer, "needs 'atLeast' or 'atMost'");
    }
    for (const ErrorLogExpectation& l : e.errorLog) adapterName(l.adapter, l.pointer + "/adapter");
    for (const RevisionExpectation& r : e.firmwareRevision)
      adapterName(r.adapter, r.pointer + "/adapter");
  }

  const Scenario& s_;
  Problems problems_;
};

}  // namespace

// An exact comparison, upper and lower case included: "xmitOk" is known, "xmitok" is not.
bool knownCounter(const std::string& name) {
  return std::find(std::begin(kCounters), std::end(kCounters), name) != std::end(kCounters);
}

// An empty result means that no check failed.
Problems validate(const Scenario& scenario) { return Checker(scenario).run(); }

}  // namespace orvanwl::sim
