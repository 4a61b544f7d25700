/*
 * Picks the default socket path; an empty or relative XDG_RUNTIME_DIR counts as unset, and nothing
 * is created here.
 */
#include "tools/common/control_path.h"

#include <unistd.h>

#include <cstdlib>

namespace orvanwl::tools {

std::string defaultControlPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/orvanwl/control.sock";
  return "/tmp/orvanwl-" + std::to_string(getuid()) + "/control.sock";
}

}  // namespace orvanwl::tools
