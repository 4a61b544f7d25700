// The MAC engine of a card with no air around it: management requests are
// taken and never answered; data frames go out one after another, each
// reported sent after its air time.
#pragma once

#include <memory>
#include <vector>

#include "sim/firmware/mac.h"
#include "sim/firmware/timers.h"

namespace orvanwl::fw {

class NoAirMac : public Mac {
 public:
  void start(MacHost& host) override;
  void stop() override;
  void management(const ManagementRequest& request) override;
  void transmit(TxFrame frame, TxConfirmed done) override;

  const std::vector<ManagementRequest>& managementRequests() const { return management_; }

 private:
  MacHost* host_ = nullptr;
  std::unique_ptr<Timers> timers_;
  Micros busyUntil_ = 0;
  std::vector<ManagementRequest> management_;
};

}  // namespace orvanwl::fw
