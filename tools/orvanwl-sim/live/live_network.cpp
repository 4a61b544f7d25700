/*
 * Builds one link (namespace, TAP interface, protocol) for each adapter with a linux member when
 * the run starts, binds a link when its adapter comes up, and at the end turns the links' counters
 * into timeline lines and a summary. started() has to come first: it stores the loop and timeline
 * that later calls use and fills links_, which adapterUp() searches. One timer on the same loop
 * polls the groups of all links. finished(), a failed start and the destructor all end in
 * tearDown().
 */
#include "tools/orvanwl-sim/live/live_network.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/common/format.h"
#include "tools/orvanwl-sim/live/command.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/network/wall_loop.h"

namespace orvanwl::sim::live {

namespace {

// How often the interfaces' multicast groups and flags are looked at.
constexpr long kGroupLookNs = 200'000'000;

std::string withoutPrefix(const std::string& address) {
  return address.substr(0, address.find('/'));
}

// No value, as when there is nothing to take a percentile of, shows as a dash; a value equal to
// kLongestMicros is still printed as a number.
std::string delayText(const std::optional<uint64_t>& micros) {
  if (!micros) return "-";
  if (*micros > DelayHistogram::kLongestMicros)
    return "over " + std::to_string(DelayHistogram::kLongestMicros / 1000) + " ms";
  return std::to_string(*micros) + " µs";
}

}  // namespace

LiveNetwork::LiveNetwork(std::string runName) : runName_(std::move(runName)) {}

LiveNetwork::~LiveNetwork() { tearDown(); }

// A run name "orvanwl-1234" and an adapter "sta1" give "orvanwl-1234-sta1". Cleanup depends on
// this form: runOfNamespace() takes the first dash after the prefix as the end of the process
// number.
std::string LiveNetwork::namespaceFor(const AdapterSpec& adapter) const {
  if (adapter.linuxLink && adapter.linuxLink->netns) return *adapter.linuxLink->netns;
  return runName_ + "-" + adapter.name;
}

void LiveNetwork::started(Network& network, WallLoop& loop, Timeline& timeline) {
  // Set before start(), because tearDown() in the handler below needs loop_ to unwatch the timer.
  loop_ = &loop;
  timeline_ = &timeline;
  try {
    start(network, loop, timeline);
  } catch (...) {
    // What was made so far goes at once: the run is over before it began.
    tearDown();
    throw;
  }
}

void LiveNetwork::start(Network& network, WallLoop& loop, Timeline& timeline) {
  // Gathered before any link is made, so that the ping hint below can name adapters whose own
  // links do not exist yet.
  std::vector<Node*> live;
  for (auto& node : network.nodes())
    if (node->desc->linuxLink) live.push_back(node.get());
  for (size_t i = 0; i < live.size(); ++i) {
    Node& node = *live[i];
    const LinuxSpec& wanted = *node.desc->linuxLink;
    Link link;
    std::string name = namespaceFor(*node.desc);
    // make() throws when the name is taken, existing() when it is not there.
    link.ns = wanted.netns ? NetworkNamespace::existing(name) : NetworkNamespace::make(name);
    // Loopback is down in a new namespace; a given one is left as its owner set it up.
    if (link.ns->made()) runOrThrow({"ip", "-n", name, "link", "set", "dev", "lo", "up"});
    // The device keeps a reference to the namespace object. Both are on the heap, so their
    // addresses hold when the Link is moved into links_.
    link.tap = std::make_unique<TapDevice>(*link.ns, wanted.ifname);
    link.tap->configure(node.address, wanted.addresses);
    link.link = std::make_unique<LiveLink>(node, *link.tap, loop, timeline);
    std::string text = "live: interface " + wanted.ifname + " (" + macText(node.address) +
                       ") in network namespace " + name + (link.ns->made() ? "" : " (given)");
    for (const std::string& a : wanted.addresses) text += ", " + a;
    std::vector<std::string> detail;
    // Something to try: a ping to the next live adapter that has an address.
    for (size_t k = 1; k < live.size(); ++k) {
      // Counts on from the adapter after this one and wraps: with three live adapters and i = 2,
      // it tries 0, then 1, and never itself.
      const LinuxSpec& other = *live[(i + k) % live.size()]->desc->linuxLink;
      if (other.addresses.empty()) continue;
      detail.push_back("ip netns exec " + name + " ping " + withoutPrefix(other.addresses[0]));
      break;
    }
    detail.push_back("ip netns exec " + name + " tshark -i " + wanted.ifname);
    timeline.add(node.name, text, detail);
    // Until this line the local Link cleans up after an exception: its members are destroyed in
    // reverse order of declaration (link, tap, ns), the same order tearDown() keeps.
    links_.push_back(std::move(link));
  }
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_ < 0) throw std::runtime_error(std::string("timerfd_create: ") + std::strerror(errno));
  // First expiry and interval are both 200 ms; a first expiry of zero would leave the timer
  // disarmed.
  itimerspec every{{0, kGroupLookNs}, {0, kGroupLookNs}};
  timerfd_settime(timer_, 0, &every, nullptr);
  loop.watch(timer_, [this] {
    uint64_t expirations;
    // Reading resets the expiration count, without which the descriptor would stay readable.
    // Several missed expiries lead to a single look.
    [[maybe_unused]] ssize_t n = read(timer_, &expirations, sizeof expirations);
    for (Link& link : links_) link.link->lookAtGroups();
  });
}

// Matches by the Node's address; an adapter without a live link matches nothing and is passed
// over.
void LiveNetwork::adapterUp(Node& node) {
  for (Link& link : links_)
    if (&link.link->node() == &node) link.link->bind();
}

void LiveNetwork::finished() {
  // Must come before tearDown(), since the counters and histograms live in the LiveLink objects.
  // summary_ stays valid afterwards.
  summarize();
  for (const LiveLinkReport& c : summary_.links) {
    // The dropped part appears only if one of its four counters is nonzero, and then shows all
    // four: 2 too long and nothing else still prints three zeros.
    timeline_->add(c.adapter,
                   "live: " + std::to_string(c.toDriver) +
                       " frames from the kernel to the driver (" + delayText(c.kernelToDriverP99) +
                       " at the 99th percentile), " + std::to_string(c.toKernel) +
                       " from the driver to the kernel (" + delayText(c.driverToKernelP99) + ")" +
                       (c.tooLong + c.tooShort + c.notRunning + c.kernelRefused == 0
                            ? std::string()
                            : "; dropped: " + std::to_string(c.tooLong) + " too long, " +
                                  std::to_string(c.tooShort) + " too short, " +
                                  std::to_string(c.notRunning) + " while the adapter was down, " +
                                  std::to_string(c.kernelRefused) + " refused by the kernel"));
  }
  if (!summary_.links.empty())
    timeline_->add("run",
                   "live: the process's own delay per frame, 99th percentile: kernel to "
                   "driver " +
                       delayText(summary_.kernelToDriverP99) + " (" +
                       std::to_string(summary_.kernelToDriverFrames) +
                       " frames), driver to kernel " + delayText(summary_.driverToKernelP99) +
                       " (" + std::to_string(summary_.driverToKernelFrames) + " frames)");
  tearDown();
}

void LiveNetwork::summarize() {
  summary_ = {};
  // The run's percentiles come from the merged histograms, since percentiles of single links
  // cannot be combined: a link with 1000 frames has to weigh more than one with 10.
  DelayHistogram in, out;
  for (Link& link : links_) {
    LiveLinkReport a;
    a.adapter = link.link->node().name;
    a.netns = link.ns->name();
    a.ifname = link.tap->name();
    const LinkCounts& c = link.link->counts();
    a.fromKernel = c.fromKernel;
    a.toDriver = c.toDriver;
    a.tooShort = c.tooShort;
    a.tooLong = c.tooLong;
    a.notRunning = c.notRunning;
    a.fromDriver = c.fromDriver;
    a.toKernel = c.toKernel;
    a.kernelRefused = c.kernelRefused;
    a.kernelToDriverP99 = link.link->kernelToDriver().percentile(0.99);
    a.driverToKernelP99 = link.link->driverToKernel().percentile(0.99);
    in.add(link.link->kernelToDriver());
    out.add(link.link->driverToKernel());
    summary_.links.push_back(a);
  }
  summary_.kernelToDriverP99 = in.percentile(0.99);
  summary_.driverToKernelP99 = out.percentile(0.99);
  summary_.kernelToDriverFrames = in.count();
  summary_.driverToKernelFrames = out.count();
}

// Can be called again: timer_ goes back to -1 and links_ is emptied, so the destructor finds
// nothing left after finished().
void LiveNetwork::tearDown() noexcept {
  if (timer_ >= 0) {
    // Unwatched before it is closed, so the loop never holds a descriptor number the system may
    // hand out again.
    if (loop_) loop_->unwatch(timer_);
    close(timer_);
    timer_ = -1;
  }
  // Links first (they stop reading), then the interfaces, then the namespaces.
  for (Link& link : links_) link.link.reset();
  for (Link& link : links_) link.tap.reset();
  for (Link& link : links_) link.ns.reset();
  links_.clear();
}

}  // namespace orvanwl::sim::live
