/*
 * Makes a TAP interface inside a namespace, passes single frames through its descriptor, and
 * reports the interface's flags and multicast addresses. The constructor enters the namespace just
 * long enough to open three descriptors, which stay tied to it, so read(), write() and groups()
 * work after the thread has gone back. The namespace object is held by reference and must outlive
 * the device.
 */
#include "tools/orvanwl-sim/live/tap_device.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tools/orvanwl-sim/live/command.h"

namespace orvanwl::sim::live {

namespace {

constexpr const char* kTunDevice = "/dev/net/tun";
constexpr const char* kMtu = "1500";
// The kernel's queue in front of the interface, short as a radio card's
// transmit ring is: at 2 Mbit/s a long one holds seconds of traffic.
constexpr const char* kQueueLength = "10";

std::string macString(const MacBytes& mac) {
  // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// The -1 marks the descriptor as closed, so this can be called on one that was never opened or is
// closed already.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

TapDevice::TapDevice(const NetworkNamespace& ns, const std::string& ifname)
    : ns_(ns), name_(ifname) {
  // The socket, the TUN device and the /proc file each take the namespace the thread is in when
  // they are opened, so all three opens must happen while this guard lives.
  InNamespace inside(ns);
  // A constructor that throws gets no destructor call, so whatever is open by then is closed here.
  // errno is read first because close() may change it.
  auto fail = [&](const std::string& what) {
    std::string why = std::strerror(errno);
    closeFd(multicast_);
    closeFd(socket_);
    closeFd(fd_);
    throw std::runtime_error(what + ": " + why);
  };
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) fail("cannot open a socket in the network namespace " + ns.name());
  // An interface of that name may be there already; a TAP device of the name
  // would even be attached to rather than made.
  if (if_nametoindex(ifname.c_str()) != 0) {
    closeFd(socket_);
    throw std::runtime_error("the network namespace " + ns.name() + " has an interface " + ifname +
                             " already: give the adapter another \"ifname\"");
  }
  fd_ = open(kTunDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) fail(std::string("cannot open ") + kTunDevice);
  struct ifreq request {};
  // Without IFF_NO_PI each frame would carry a four-byte header in front of its Ethernet header.
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(request.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd_, TUNSETIFF, &request) != 0)
    fail("cannot make the TAP interface " + ifname + " in " + ns.name());
  multicast_ = open("/proc/thread-self/net/dev_mcast", O_RDONLY | O_CLOEXEC);
  if (multicast_ < 0) fail("cannot read the multicast addresses of " + ns.name());
}

TapDevice::~TapDevice() {
  closeFd(multicast_);
  closeFd(socket_);
  closeFd(fd_);
}

ssize_t TapDevice::read(uint8_t* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return n;
    // A signal only repeats the read, and an empty queue becomes 0, so a caller can read until it
    // gets 0.
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    return -1;
  }
}

bool TapDevice::write(const uint8_t* frame, size_t length) {
  // One write is one whole frame; a short write and an error both give false.
  ssize_t n = ::write(fd_, frame, length);
  return n == ssize_t(length);
}

// The link comes up last, so the interface already has its station address, MTU and addresses when
// the kernel starts using it. A failing command throws and leaves the earlier settings in place;
// they vanish with the interface.
void TapDevice::configure(const MacBytes& address, const std::vector<std::string>& addresses) {
  const std::string& n = ns_.name();
  runOrThrow({"ip", "-n", n, "link", "set", "dev", name_, "address", macString(address), "mtu",
              kMtu, "txqueuelen", kQueueLength});
  for (const std::string& a : addresses)
    runOrThrow({"ip", "-n", n, "address", "add", a, "dev", name_});
  runOrThrow({"ip", "-n", n, "link", "set", "dev", name_, "up"});
}

InterfaceGroups TapDevice::groups() {
  InterfaceGroups g;
  struct ifreq request {};
  std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
  // If the flags cannot be read, both stay false and the multicast list is still collected.
  if (ioctl(socket_, SIOCGIFFLAGS, &request) == 0) {
    g.promiscuous = request.ifr_flags & IFF_PROMISC;
    g.allMulticast = request.ifr_flags & IFF_ALLMULTI;
  }
  // Lines of "index name users global address", the address as 12 hex digits.
  std::string text;
  char buffer[4096];
  // Rewinding makes the kernel produce the list afresh, so one open descriptor serves every call.
  // The list can exceed the buffer, hence reading until nothing is left.
  if (lseek(multicast_, 0, SEEK_SET) == 0) {
    ssize_t n;
    while ((n = ::read(multicast_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string index, name, users, global, hex;
    // The file lists all interfaces of the namespace, so other names are skipped, as are addresses
    // that are not six bytes long.
    if (!(in >> index >> name >> users >> global >> hex) || name != name_ || hex.size() != 12)
      continue;
    MacBytes mac{};
    // Two digits per byte: in "01005e000001", i = 2 takes the characters at 4 and 5, "5e".
    for (size_t i = 0; i < 6; ++i) mac[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    g.multicast.push_back(mac);
  }
  return g;
}

}  // namespace orvanwl::sim::live
