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

#include <stdexcept>

namespace orvanwl {

class Host;

class NoCurrentHost : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class CurrentHost {
 public:
  static Host* get();
  // The current host; throws NoCurrentHost naming `call` when there is none.
  static Host& require(const char* call);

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
};

}  // namespace orvanwl
