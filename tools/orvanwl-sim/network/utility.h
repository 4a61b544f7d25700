// The utility requests of a scenario: any OID as a query or a set, made as a
// configuration utility makes them, with the answer decoded in the timeline.
// Named fields become the driver's own request layouts: the scan time, the
// configuration record (read first, so that the fields not named keep their
// values), and the firmware image for the flash write (one request per
// 16 KiB sector, from the address given to the end of the image).
#pragma once

#include <functional>

#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/scenario/scenario.h"

namespace orvanwl::sim {

class Utility {
 public:
  // `settle` brings the timeline up to date (what the request caused) before
  // the request's own line.
  Utility(Network& network, Timeline& timeline, std::function<void()> settle)
      : network_(network), timeline_(timeline), settle_(std::move(settle)) {}

  // Makes the request now (the adapter's computer runs no handler).
  void run(const RequestSpec& request);

 private:
  void query(Node& node, const RequestSpec& request);
  void set(Node& node, const RequestSpec& request, std::vector<uint8_t> bytes, std::string what);
  void setConfiguration(Node& node, const RequestSpec& request, const ConfigFields& fields);
  void flash(Node& node, const RequestSpec& request, const FlashImage& image);

  Network& network_;
  Timeline& timeline_;
  std::function<void()> settle_;
};

}  // namespace orvanwl::sim
