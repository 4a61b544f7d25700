#include "tools/wlacfg/networks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/control_path.h"
#include "tools/common/text_table.h"
#include "tools/wlacfg/client.h"
#include "tools/wlacfg/commands.h"

namespace orvanwl::wlacfg {

namespace {

enum class Probe { Listening, Stale, Unusable };

// Whether a network takes connections at `path` (the connection is closed
// at once: the network lets it go).
Probe probe(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Probe::Unusable;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Probe::Unusable;
  int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int error = errno;
  close(fd);
  // A full queue of connections (EAGAIN) is a network too.
  if (result == 0 || error == EAGAIN) return Probe::Listening;
  return error == ECONNREFUSED ? Probe::Stale : Probe::Unusable;
}

std::string staleText(const NetworksFound& found) {
  if (found.stale.empty()) return "";
  std::string text = "; " + std::to_string(found.stale.size()) +
                     (found.stale.size() == 1 ? " socket there is" : " sockets there are") +
                     " stale, left by runs that ended (rm removes them):";
  for (const std::string& path : found.stale) text += " " + path;
  return text;
}

std::string listText(const NetworksFound& found) {
  sim::TextTable table({"network", "socket"}, false);
  for (const RunningNetwork& n : found.running) table.row({n.name, n.path});
  std::string text;
  for (const std::string& line : table.lines()) text += "\n  " + line;
  return text;
}

}  // namespace

NetworksFound findNetworks(const std::string& directory) {
  NetworksFound found;
  for (const std::string& path : tools::controlSocketsIn(directory)) {
    switch (probe(path)) {
      case Probe::Listening:
        found.running.push_back({tools::socketName(path), path});
        break;
      case Probe::Stale:
        found.stale.push_back(path);
        break;
      case Probe::Unusable:
        break;
    }
  }
  return found;
}

std::string socketOf(const Context& c) {
  if (!c.socket.empty()) return c.socket;
  std::string directory = tools::defaultControlDirectory();
  if (!c.network.empty()) {
    if (c.network.find('/') != std::string::npos || c.network.starts_with("."))
      throw Failure(kUsage,
                    "--network: '" + c.network +
                        "' is not a network's name (wlacfg list, with no network named, shows "
                        "them); a socket path is given with --socket",
                    "usage");
    std::string path = directory + "/" + c.network + ".sock";
    if (probe(path) == Probe::Listening) return path;
    NetworksFound found = findNetworks(directory);
    std::string others = found.running.empty() ? "none is running there"
                                               : "the ones running there:" + listText(found);
    throw Failure(kNoNetwork,
                  "no network named '" + c.network + "' is running in " + directory + " (no " +
                      path + " that a network listens at); " + others,
                  "no-network");
  }
  const char* env = std::getenv(tools::kControlEnvironment);
  if (env && *env) return env;
  NetworksFound found = findNetworks(directory);
  if (found.running.size() == 1) return found.running.front().path;
  if (found.running.empty())
    throw Failure(kNoNetwork,
                  "no network is running in " + directory +
                      " (where live runs make their sockets)" + staleText(found) +
                      "; start one with orvanwl-sim --live, or name another's socket with "
                      "--socket PATH or ORVANWL_CONTROL",
                  "no-network");
  throw Failure(kUsage,
                std::to_string(found.running.size()) + " networks are running in " + directory +
                    "; name one with --network NAME (or --socket PATH):" + listText(found),
                "several-networks");
}

}  // namespace orvanwl::wlacfg
