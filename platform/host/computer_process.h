// A computer's process: the stack its driver code runs on. Whenever it starts
// or stops running it swaps the platform's current host, so the code on its
// stack always sees its own computer as current and the code that resumed it
// gets back whatever it had.
#pragma once

#include <functional>

#include "platform/host/current_host.h"
#include "platform/host/host.h"
#include "sim/core/process.h"

namespace orvanwl {

class Host::ComputerProcess final : public Process {
 public:
  explicit ComputerProcess(std::function<void()> body) : Process(std::move(body)) {}
  ~ComputerProcess() override {
    Host* outer = CurrentHost::get();
    abandon();
    CurrentHost::exchange(outer);
  }
  // Hands what a posted job threw to the event loop that resumed the process.
  void raise(std::exception_ptr error) { report(std::move(error)); }

 protected:
  void entered() override { outer_ = CurrentHost::exchange(inner_); }
  void leaving() override { inner_ = CurrentHost::exchange(outer_); }

 private:
  Host* inner_ = nullptr;
  Host* outer_ = nullptr;
};

}  // namespace orvanwl
