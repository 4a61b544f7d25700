#include "platform/host/current_host.h"

#include <string>

namespace orvanwl {

namespace {
// The one current-host pointer of the platform (see current_host.h).
Host* current = nullptr;
}  // namespace

Host* CurrentHost::get() { return current; }

Host& CurrentHost::require(const char* call) {
  if (current == nullptr) {
    throw NoCurrentHost(std::string(call) + " called with no current host");
  }
  return *current;
}

CurrentHost::Scope::Scope(Host& host) : previous_(current) { current = &host; }

CurrentHost::Scope::~Scope() { current = previous_; }

}  // namespace orvanwl
