/*
 * Tests what a live run or a cleanup needs and returns the message for the first thing missing, or
 * nothing when all is there. The checks go from capabilities to the TUN device to ip, and change
 * nothing on the machine.
 */
#include "tools/orvanwl-sim/live/requirements.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "tools/orvanwl-sim/live/command.h"

namespace orvanwl::sim::live {

namespace {

constexpr const char* kTunDevice = "/dev/net/tun";
// Bit numbers in the kernel's capability mask, as linux/capability.h defines them.
constexpr int kCapNetAdmin = 12;
constexpr int kCapSysAdmin = 21;

// The process's effective capabilities, from /proc/self/status.
uint64_t effectiveCapabilities() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    // Skips the seven characters of "CapEff:"; the stream passes over the whitespace before the
    // hex digits.
    std::istringstream in(line.substr(7));
    uint64_t caps = 0;
    in >> std::hex >> caps;
    return caps;
  }
  // Without a readable CapEff line the process counts as having no capabilities, so both checks
  // below refuse.
  return 0;
}

}  // namespace

std::optional<std::string> liveUnavailable() {
  uint64_t caps = effectiveCapabilities();
  // A mask of 0x201000 has bits 12 and 21 set and passes; 0x1000 has only bit 12, and the message
  // then names CAP_SYS_ADMIN.
  bool netAdmin = (caps >> kCapNetAdmin) & 1;
  bool sysAdmin = (caps >> kCapSysAdmin) & 1;
  if (!netAdmin || !sysAdmin)
    return std::string(
               "--live makes TAP interfaces and network namespaces, which needs root "
               "(or the capabilities CAP_NET_ADMIN and CAP_SYS_ADMIN); this process "
               "lacks ") +
           (!netAdmin && !sysAdmin ? "both"
            : !netAdmin            ? "CAP_NET_ADMIN"
                                   : "CAP_SYS_ADMIN") +
           ": run it with sudo";
  struct stat st {};
  // An ordinary file at this path does not count: it has to be a character device.
  if (stat(kTunDevice, &st) != 0 || !S_ISCHR(st.st_mode))
    return std::string("--live needs the TUN/TAP device ") + kTunDevice +
           ", which this machine does not have: load the tun module (modprobe tun) or, in a "
           "container, pass the device in (--device /dev/net/tun)";
  // Printing its version is a harmless way to learn whether ip can be run.
  if (!runCommand({"ip", "-V"}).ok())
    return "--live sets up its interfaces with ip from iproute2, which is not installed: "
           "apt-get install iproute2";
  return std::nullopt;
}

std::optional<std::string> cleanupUnavailable() {
  // CAP_NET_ADMIN and the TUN device are not asked for, as cleanup makes no interfaces.
  if (((effectiveCapabilities() >> kCapSysAdmin) & 1) == 0)
    return "--live --cleanup removes network namespaces, which needs root (or the capability "
           "CAP_SYS_ADMIN): run it with sudo";
  if (!runCommand({"ip", "-V"}).ok())
    return "--live --cleanup removes network namespaces with ip from iproute2, which is not "
           "installed: apt-get install iproute2";
  return std::nullopt;
}

}  // namespace orvanwl::sim::live
