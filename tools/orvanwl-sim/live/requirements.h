// What a live run needs of the machine, checked before anything is made:
// the TUN/TAP device, the capabilities to make interfaces and network
// namespaces (root, or CAP_NET_ADMIN with CAP_SYS_ADMIN), and iproute2's ip.
#pragma once

#include <optional>
#include <string>

namespace orvanwl::sim::live {

// What is missing, in words saying what to do; none: a live run can start.
std::optional<std::string> liveUnavailable();

// The same for removing what earlier runs left (--live --cleanup): the
// capability to remove network namespaces (CAP_SYS_ADMIN) and ip.
std::optional<std::string> cleanupUnavailable();

}  // namespace orvanwl::sim::live
