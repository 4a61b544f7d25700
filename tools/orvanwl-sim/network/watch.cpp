/*
 * Turns what the network does into timeline lines and a list of connection changes. Input comes
 * three ways: each CardWatch hears its card's management requests and events and writes them at
 * once; look() runs when a handler returns and compares the driver's state with what was last
 * seen; collect() runs when the timeline asks and copies records that carry their own time.
 * HostState and CardWatch remember how far each log or count was read, so repeated calls add just
 * what is new. The constructor hooks these callbacks up and the destructors take them off, so the
 * network and the timeline must outlive the Watch.
 */
#include "tools/orvanwl-sim/network/watch.h"

#include <algorithm>
#include <deque>

#include "oid/wla_oids.h"
#include "sim/firmware/air_mac_layout.h"
#include "sim/firmware/events.h"
#include "sim/firmware/image.h"
#include "tools/common/format.h"
#include "tools/orvanwl-sim/network/driver_view.h"
#include "tools/orvanwl-sim/network/error_meanings.h"

namespace orvanwl::sim {

namespace {

namespace evt = fw::evt;

// Taken from the Mac type itself, so that the query's buffer, the length check and the copy in
// askNetwork() agree.
constexpr ULONG kBssidLength = std::tuple_size_v<Mac>;

const char* resultText(uint16_t result) {
  switch (result) {
    case evt::kResultSuccess:
      return "done";
    case evt::kResultFailure:
      return "failed";
    case evt::kResultTimeout:
      return "timed out";
    case evt::kResultRefused:
      return "refused";
  }
  return "unknown result";
}

std::string ssidOf(const fw::SsidElement& e) { return ssidText(e.ssid()); }

// Offsets 0 to 4 index the table; from 5 on the access is still shown, as "undecoded", instead of
// reading past the array.
const char* portName(uint8_t offset) {
  static const char* kNames[] = {"control", "bank", "address-low", "address-high", "data"};
  return offset < 5 ? kNames[offset] : "undecoded";
}

// The network the driver says it is on, as it answers a utility: BSSID, SSID
// and channel. None when it cannot be asked now (see
// Host::queryBetweenHandlers); a refused answer leaves its part empty.
std::optional<ConnectionChange> askNetwork(Node& node) {
  Host& host = *node.host;
  auto bssid = host.queryBetweenHandlers(*node.id, OID_WLA_BSSID, kBssidLength);
  // One byte more than the longest SSID, for the 0 byte that ends the answer.
  auto ssid = host.queryBetweenHandlers(*node.id, OID_WLA_SSID, WLA_CONFIG_SSID_SIZE + 1);
  auto channel = host.queryBetweenHandlers(*node.id, OID_WLA_CHANNEL, 1);
  // One query that could not be put discards all three, so that networkOf() takes the whole
  // network from the driver's record and does not mix two sources.
  if (!bssid || !ssid || !channel) return std::nullopt;
  auto answered = [](const RequestResult& r) {
    // A failed request counts as zero bytes. For a successful one the length is capped at the
    // buffer's size, so the span cannot reach past the bytes held.
    size_t n = r.status == NDIS_STATUS_SUCCESS ? std::min<size_t>(r.bytesDone, r.buffer.size()) : 0;
    return std::span<const uint8_t>(r.buffer.data(), n);
  };
  ConnectionChange network;
  auto b = answered(*bssid);
  // An answer of another length is not copied in part: the BSSID then stays all zero.
  if (b.size() == kBssidLength) std::copy(b.begin(), b.end(), network.bssid.begin());
  // The SSID's bytes, then a 0 byte.
  auto s = answered(*ssid);
  // An answer of 5 bytes hands the first 4 to ssidText(). The check for empty matters because
  // size() - 1 would wrap round on an answer of no bytes.
  if (!s.empty()) network.ssid = ssidText(s.first(s.size() - 1));
  auto c = answered(*channel);
  if (!c.empty()) network.channel = c[0];
  return network;
}

// The network of a connection change: asked of the driver when the handler
// that made it has returned; as the driver's record holds it where it cannot
// be asked (the runner looking between stretches of world time, perhaps in
// the middle of a long handler).
ConnectionChange networkOf(Node& node) {
  // Fills in the BSSID, SSID and channel only; look() adds the time, the adapter's name and the
  // direction of the change.
  if (std::optional<ConnectionChange> asked = askNetwork(node)) return std::move(*asked);
  DriverView::Network held = DriverView(node).network();
  ConnectionChange network;
  network.bssid = held.bssid;
  network.ssid = ssidText(held.ssid);
  network.channel = held.channel;
  return network;
}

}  // namespace

// What one card's firmware is asked and answers.
class Watch::CardWatch final : public MacListener {
 public:
  // The card's WatchedMac keeps the plain address of this object, and just one listener at a time.
  // The object must therefore stay where it is, which is why Watch holds it through a unique_ptr.
  CardWatch(Node& node, Timeline& timeline) : node_(node), timeline_(timeline) {
    node.mac->setListener(this);
  }
  // Clears the pointer so that the engine's later events do not reach a destroyed listener.
  ~CardWatch() { node_.mac->setListener(nullptr); }

  Node& node() { return node_; }
  bool connected = false;
  uint64_t indications = 0;
  // How many of the adapter record's resets are on the timeline already; collect() counts it up to
  // the record's own figure.
  uint64_t resetsSeen = 0;
  bool refusalShown = false;  // the firmware's refusal of its image is on the timeline
  // The site reports of the last successful site confirms, newest last.
  struct SiteReport {
    Micros time = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr size_t kSiteReportsKept = 4;
  std::deque<SiteReport> siteReports;

  void macStarted() override {
    // The first start is not worth a line. From the second on the firmware has been started again,
    // and the revision is shown because the image may differ from the one before.
    if (++starts_ > 1) {
      timeline_.add(node_.name, "card firmware running again (revision " +
                                    hexText(node_.firmware->imageInfo().revision, 4) + ")");
    }
  }

  // WatchedMac calls this before it hands the request to the engine, so the line for a request
  // precedes those for the events the engine posts in answer. A body that matches none of the
  // branches writes nothing.
  void requestTaken(const fw::ManagementRequest& request) override {
    const fw::ManagementBody& body = request.body;
    if (auto* s = std::get_if<fw::ScanRequest>(&body)) {
      auto range = fw::airmac::channelsOf(node_.desc->card.regDomain);
      // Starts the count for this scan; eventPosted() raises it for each BSS and reads it when the
      // scan completes.
      heard_ = 0;
      // The driver's record is looked at only while the adapter runs; the order of the two
      // operands keeps DriverView from being built otherwise.
      bool utility = node_.running() && DriverView(node_).utilityScan();
      say(std::string(utility ? "utility scan" : "scanning") + ": channels " +
          std::to_string(range.first) + "-" + std::to_string(range.last) + ", " +
          std::to_string(s->minChannelTime) + "-" + std::to_string(s->maxChannelTime) +
          " TU each, SSID " + (s->ssid.length == 0 ? "any" : ssidOf(s->ssid)));
    } else if (auto* j = std::get_if<fw::JoinRequest>(&body)) {
      std::string which;
      if (node_.running()) {
        DriverView driver(node_);
        // The driver's index counts from 0: index 0 of 3 candidates reads "candidate 1 of 3".
        which = " candidate " + std::to_string(driver.candidateIndex() + 1) + " of " +
                std::to_string(driver.candidateCount()) + ":";
      }
      say("joining" + which + " BSSID " + macText(j->description.bssid) + " " +
          ssidOf(j->description.ssid) + " on channel " + std::to_string(j->description.channel));
    } else if (auto* a = std::get_if<fw::AuthenticateRequest>(&body)) {
      say("authenticating with " + macText(a->peer) +
          (a->algorithm == 0 ? " (open system)"
                             : " (algorithm " + std::to_string(a->algorithm) + ")"));
    } else if (auto* as = std::get_if<fw::AssociateRequest>(&body)) {
      say("associating with " + macText(as->peer));
    } else if (auto* d = std::get_if<fw::DeauthenticateRequest>(&body)) {
      say("deauthenticating from " + macText(d->peer) + " (reason " + std::to_string(d->reason) +
          ")");
    } else if (auto* st = std::get_if<fw::StartRequest>(&body)) {
      say(std::string("starting ") +
          (st->bssType == 0 ? "an infrastructure BSS " : "an independent BSS ") + ssidOf(st->ssid) +
          " on channel " + std::to_string(st->channel));
    } else if (std::holds_alternative<fw::ResyncRequest>(body)) {
      say("resynchronising with the BSS");
    } else if (std::holds_alternative<fw::SiteRequest>(body)) {
      say("asking the card for its site report");
    }
  }

  void eventPosted(const fw::EventBlock& block) override {
    // The type byte is read by index below, so a block too short to hold it is dropped here.
    if (block.size() <= evt::kType) return;
    std::span<const uint8_t> b(block);
    uint16_t result = le16(b, evt::kResult);
    switch (block[evt::kType]) {
      case evt::kScanConfirm:
        // A scan answers with several confirms: one with the success result for each BSS, then one
        // with the scan-complete result. The length is checked before decoding, because the
        // description is read from a fixed place in the block.
        if (result == evt::kResultSuccess &&
            block.size() >= evt::kScanDescription + fw::desc::kLength) {
          auto d = fw::BssDescription::decode(b.subspan(evt::kScanDescription));
          // Counts confirms, not distinct BSSIDs: a BSS reported twice in one scan counts twice.
          ++heard_;
          say("heard BSS " + macText(d.bssid) + " " + ssidOf(d.ssid) + " on channel " +
              std::to_string(d.channel) +
              ((d.capability & fw::desc::kCapabilityEss) ? ", ESS" : "") +
              ((d.capability & fw::desc::kCapabilityIbss) ? ", IBSS" : "") + ", " +
              std::to_string(d.signal) + " dBm");
        } else if (result == evt::kResultScanComplete) {
          say("scan complete: " + std::to_string(heard_) + (heard_ == 1 ? " BSS" : " BSSs") +
              " heard");
        }
        break;
      case evt::kJoinConfirm:
        say(result == evt::kResultSuccess ? "joined: synchronised with the BSS"
                                          : std::string("join ") + resultText(result));
        break;
      case evt::kAuthenticateConfirm: {
        // Authentication has a result field of its own; the general result read above is not used
        // for this event.
        uint16_t auth = le16(b, evt::kAuthResult);
        say(auth == evt::kResultSuccess ? "authenticated"
                                        : std::string("authentication ") + resultText(auth));
        break;
      }
      case evt::kAssociateConfirm:
        // 802.11 sends the association id with its two top bits set, and the mask removes them:
        // 0xC001 is shown as 1.
        say(result == evt::kResultSuccess
                ? "associated (association id " +
                      std::to_string(le16(b, evt::kAssociationId) & 0x3FFF) + ")"
                : std::string("association ") + resultText(result));
        break;
      case evt::kStartConfirm:
        say(result == evt::kResultSuccess ? "BSS started"
                                          : std::string("start ") + resultText(result));
        break;
      case evt::kDisconnect:
        say("lost the BSS: its beacons stopped");
        break;
      case evt::kDeauthenticated:
        say("deauthenticated by the access point");
        break;
      case evt::kDisassociated:
        say("disassociated by the access point");
        break;
      case evt::kResyncConfirm:
        say("resynchronised");
        break;
      case evt::kSiteConfirm:
        say(result == evt::kResultSuccess ? "site report ready"
                                          : std::string("site report ") + resultText(result));
        // Only a successful confirm that holds the whole report is kept, so every stored entry has
        // the full length that siteReportTime() compares.
        if (result == evt::kResultSuccess &&
            block.size() >= evt::kSiteReport + evt::kSiteReportLength) {
          // Making room before adding keeps at most four reports; a fifth pushes out the oldest.
          if (siteReports.size() == kSiteReportsKept) siteReports.pop_front();
          auto report = b.subspan(evt::kSiteReport, evt::kSiteReportLength);
          // The time is that of the confirm's posting in world time, and it is what
          // siteReportTime() later returns.
          siteReports.push_back({node_.firmware->world().now(), {report.begin(), report.end()}});
        }
        break;
      default:
        break;
    }
  }

  // Frames are not put on the timeline; the listener interface merely requires the method.
  void frameSent(const fw::TxFrame&, bool) override {}

 private:
  void say(std::string text) { timeline_.add(node_.name, std::move(text)); }

  Node& node_;
  Timeline& timeline_;
  unsigned starts_ = 0;
  unsigned heard_ = 0;
};

Watch::Watch(Network& network, Timeline& timeline, WatchOptions options)
    : network_(network), timeline_(timeline), options_(std::move(options)) {
  // Tracing is switched on only for the adapters named in the options, the same set that collect()
  // reads and clears.
  for (auto& node : network_.nodes()) {
    cards_.push_back(std::make_unique<CardWatch>(*node, timeline_));
    if (options_.traced.count(node->name)) node->card->setTrace(true);
  }
  // Each host gets its state before its observer is set, since look() finds the state with at(),
  // which throws for a host that is not in the map.
  for (Host* host : network_.hosts()) {
    hosts_[host] = HostState{};
    // What the driver shows changes only in its handlers: look when one returns.
    host->setHandlerObserver([this, host] { look(*host); });
  }
  // These pointers are borrowed: cards_ owns the objects, and the vector may grow without moving
  // them.
  for (auto& card : cards_) hosts_[card->node().host].cards.push_back(card.get());
  timeline_.setSource([this] { collect(); });
}

Watch::~Watch() {
  // The callbacks capture this, so they are removed before the members go. The cards then take
  // themselves off their MACs as cards_ is destroyed.
  timeline_.setSource({});
  for (auto& [host, state] : hosts_) host->setHandlerObserver({});
}

void Watch::look() {
  for (auto& [host, state] : hosts_) look(*host);
}

void Watch::look(Host& host) {
  HostState& state = hosts_.at(&host);
  // networkOf() below puts queries to the driver, and a handler that returns meanwhile would lead
  // back here through the observer. The flag makes such a nested call do nothing, so a change is
  // not recorded twice.
  if (state.looking) return;
  state.looking = true;
  countIndications(host, state);
  for (CardWatch* card : state.cards) {
    Node& node = card->node();
    // The firmware refusing its image.
    Firmware::State fwState = node.firmware->state();
    // Running again clears the mark, so a later refusal gets a new line, while one that lasts over
    // many calls is written once.
    if (fwState == Firmware::State::Running) card->refusalShown = false;
    if (fwState == Firmware::State::Rejected && !card->refusalShown) {
      card->refusalShown = true;
      timeline_.add(node.name,
                    "card firmware refused its flash image: " +
                        std::string(fw::image::describe(node.firmware->imageInfo().verdict)));
    }
    // A driver that is not running has no state to read here. card->connected keeps its last value
    // meanwhile, and the comparison resumes when the adapter runs.
    if (!node.running()) continue;
    // The connection as the driver holds it.
    bool connected = DriverView(node).connected();
    if (connected != card->connected) {
      card->connected = connected;
      // Asked for disconnections too; the network in such a change is whatever the driver answers
      // or holds at that moment.
      ConnectionChange change = networkOf(node);
      change.time = network_.world().now();
      change.adapter = node.name;
      change.connected = connected;
      connections_.push_back(change);
      if (connected)
        timeline_.add(node.name, "connected: BSSID " + macText(change.bssid) + " " + change.ssid +
                                     " on channel " + std::to_string(change.channel));
      else
        timeline_.add(node.name, "disconnected: sends are dropped until the adapter connects");
    }
  }
  state.looking = false;
}

void Watch::collect() {
  for (auto& [host, state] : hosts_) collect(*host, state);
}

void Watch::collect(Host& host, HostState& state) {
  // Resets the host made after its hang check, at their start (the reset
  // handler may run on for a long while, waiting for its card), before what
  // the handler logs or prints at that time.
  for (CardWatch* card : state.cards) {
    Node& node = card->node();
    // Without an adapter id the host has no record to look up.
    if (!node.id) continue;
    const AdapterRecord& record = node.host->adapter(*node.id);
    // One line for each reset not yet shown. With 1 seen and 3 on record, resets 2 and 3 are
    // written, both stamped with the time of the last one, the only time read from the record.
    for (; card->resetsSeen < record.resets; ++card->resetsSeen) {
      timeline_.add(node.name,
                    "the host's hang check found the card hung: adapter reset (reset " +
                        std::to_string(card->resetsSeen + 1) + ")",
                    {}, record.lastResetTime);
    }
  }
  const auto& errors = host.errorLog().entries();
  // errorsSeen is an index into the whole log, so this relies on entries being appended and not
  // removed.
  for (; state.errorsSeen < errors.size(); ++state.errorsSeen) {
    const ErrorLogEntry& e = errors[state.errorsSeen];
    // An entry that names no adapter, or one the network does not know, goes under the computer's
    // label.
    Node* node = e.adapter ? network_.nodeOf(host, *e.adapter) : nullptr;
    std::string who = node ? node->name : hostLabel(host);
    std::vector<uint32_t> values(e.values.begin(), e.values.end());
    timeline_.add(who, "error log: " + describeErrorLogEntry(e.code, values), {}, e.time);
  }
  const auto& debug = host.debugLog().entries();
  for (; state.debugSeen < debug.size(); ++state.debugSeen) {
    // The position moves on even when debug prints are not wanted, so the loop does not walk the
    // same entries at the next call.
    if (!options_.debug) continue;
    std::string text = debug[state.debugSeen].text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && text.front() == '\n') text.erase(text.begin());
    timeline_.note(hostLabel(host), "debug: " + text, debug[state.debugSeen].time);
  }
  // The cards' port accesses.
  for (CardWatch* card : state.cards) {
    Node& node = card->node();
    if (!options_.traced.count(node.name) || node.card->trace().empty()) continue;
    for (const PortTraceEntry& e : node.card->trace()) {
      timeline_.note(node.name,
                     std::string("port ") + (e.write ? "write " : "read  ") + portName(e.offset) +
                         (e.write ? " <- " : " -> ") + hexText(e.value, 2),
                     e.time);
    }
    // Emptying the trace is what keeps an access from being written twice; unlike the logs, it has
    // no position to remember.
    node.card->clearTrace();
  }
}

void Watch::countIndications(Host& host, HostState& state) {
  uint64_t count = host.indicationCount();
  if (count > state.indicationsSeen) {
    const auto& kept = host.indications();
    // The host's count is a running total, while the list may hold fewer entries. With a count of
    // 120, 100 seen and 64 kept, fresh is 20 and the loop covers indices 44 to 63. The minimum
    // keeps the start index from wrapping below zero.
    size_t fresh = size_t(std::min<uint64_t>(count - state.indicationsSeen, kept.size()));
    for (size_t i = kept.size() - fresh; i < kept.size(); ++i) {
      if (Node* node = network_.nodeOf(host, kept[i].adapter)) {
        for (auto& card : cards_)
          if (&card->node() == node) ++card->indications;
      }
    }
    state.indicationsSeen = count;
  }
}

// A computer with a single adapter goes by that adapter's name; with several, by the host name in
// the first one's description.
std::string Watch::hostLabel(Host& host) {
  std::vector<Node*> nodes = network_.nodesOn(host);
  if (nodes.size() == 1) return nodes.front()->name;
  return nodes.empty() ? "host" : nodes.front()->desc->host;
}

uint64_t Watch::indications(const Node& node) const {
  for (auto& card : cards_)
    if (&card->node() == &node) return card->indications;
  return 0;
}

std::optional<Micros> Watch::siteReportTime(const Node& node,
                                            std::span<const uint8_t> report) const {
  for (auto& card : cards_) {
    if (&card->node() != &node) continue;
    // Walks from the newest report back, so when two carried the same bytes the later time is
    // returned. The four-iterator std::equal also compares lengths, so a shorter report does not
    // match.
    for (auto it = card->siteReports.rbegin(); it != card->siteReports.rend(); ++it)
      if (std::equal(it->bytes.begin(), it->bytes.end(), report.begin(), report.end()))
        return it->time;
  }
  return std::nullopt;
}

bool Watch::connected(const Node& node) const {
  for (auto& card : cards_)
    if (&card->node() == &node) return card->connected;
  return false;
}

}  // namespace orvanwl::sim
