// The host the platform's C-style calls (platform/src) talk to.
//
// The NDIS, HAL and kernel calls the driver makes carry no host argument, so
// the platform keeps one "current host" pointer: the only global of the
// platform. A Host makes itself current for the duration of everything it
// does (loading the driver, calling a handler, delivering an interrupt,
// running world time) and restores the previous one afterwards, so several
// hosts can share one world. Test code that calls a platform function
// directly opens a CurrentHost::Scope first. A platform call made while no
// host is current throws NoCurrentHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace orvanwl {

class Host;

// The driver's own global data, kept per host. One process holds one copy of
// the driver, so hosts that share it (several computers in one world) each
// keep their own image of its globals: whenever a host becomes current, its
// image is swapped into the driver's globals (and the previous owner's saved),
// and back when the scope ends. A host that keeps nothing swaps nothing.
class DriverData {
 public:
  DriverData() = default;
  ~DriverData();
  DriverData(const DriverData&) = delete;
  DriverData& operator=(const DriverData&) = delete;

  // The globals at `data`, `size` bytes; this host's image starts all zero,
  // as the driver's globals are before it is loaded.
  void keep(void* data, size_t size);
  bool kept() const { return data_ != nullptr; }

 private:
  friend class CurrentHost;
  void activate();

  void* data_ = nullptr;
  std::vector<uint8_t> image_;
};

class NoCurrentHost : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class CurrentHost {
 public:
  static Host* get() { return current_; }
  // The current host; throws NoCurrentHost naming `call` when there is none.
  static Host& require(const char* call) {
    if (current_ == nullptr) noHost(call);
    return *current_;
  }

  // Makes `host` (or none) current and returns the host that was: a
  // computer's process swaps its own current host in and out with it
  // whenever it starts or stops running.
  static Host* exchange(Host* host);

  // Makes `host` current until the scope ends.
  class Scope {
   public:
    explicit Scope(Host& host);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Host* previous_;
  };

 private:
  [[noreturn]] static void noHost(const char* call);
  // The one current-host pointer of the platform.
  static inline Host* current_ = nullptr;
};

}  // namespace orvanwl
