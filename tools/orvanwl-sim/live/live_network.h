// The live links of a run (--live): for every adapter the scenario gives a
// "linux" member, a network namespace (made for the run, or the one named)
// with a TAP interface carrying the card's station address, its addresses
// set and its link up; the kernel is the protocol bound to the adapter once
// it is up (live_link.h). Everything the run made is removed when the run
// ends, however it ends (finished(), or the destructor after an error).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/orvanwl-sim/live/delay_histogram.h"
#include "tools/orvanwl-sim/live/live_link.h"
#include "tools/orvanwl-sim/live/netns.h"
#include "tools/orvanwl-sim/live/tap_device.h"
#include "tools/orvanwl-sim/report/report.h"
#include "tools/orvanwl-sim/run/runner.h"

namespace orvanwl::sim::live {

class LiveNetwork final : public RunExtension {
 public:
  // `runName` names the namespaces the run makes: "<runName>-<adapter>".
  explicit LiveNetwork(std::string runName);
  ~LiveNetwork() override;

  void started(Network& network, WallLoop& loop, Timeline& timeline) override;
  void adapterUp(Node& node) override;
  void finished() override;

  const LiveReport& summary() const { return summary_; }
  // "orvanwl-1234-sta1", as the namespace of `adapter` is named in this run.
  std::string namespaceFor(const AdapterSpec& adapter) const;

 private:
  struct Link {
    std::unique_ptr<NetworkNamespace> ns;
    std::unique_ptr<TapDevice> tap;
    std::unique_ptr<LiveLink> link;
  };
  void start(Network& network, WallLoop& loop, Timeline& timeline);
  void tearDown() noexcept;
  void summarize();

  std::string runName_;
  WallLoop* loop_ = nullptr;
  Timeline* timeline_ = nullptr;
  std::vector<Link> links_;
  int timer_ = -1;  // looks at the interfaces' groups
  LiveReport summary_;
};

}  // namespace orvanwl::sim::live
