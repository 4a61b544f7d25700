/*
 * Makes, opens, enters and removes named network namespaces. A NetworkNamespace owns an open
 * descriptor of the name under /run/netns and remembers whether it was made here, which decides if
 * its destructor deletes the name. InNamespace moves the calling thread in through that descriptor
 * and back out when it ends.
 */
#include "tools/orvanwl-sim/live/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/orvanwl-sim/live/command.h"

namespace orvanwl::sim::live {

namespace {

std::string pathOf(const std::string& name) { return "/run/netns/" + name; }

int openNamespace(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

}  // namespace

bool namespaceExists(const std::string& name) {
  struct stat st {};
  // A stat() failure of whatever kind counts as "does not exist".
  return stat(pathOf(name).c_str(), &st) == 0;
}

std::unique_ptr<NetworkNamespace> NetworkNamespace::make(const std::string& name) {
  if (namespaceExists(name))
    throw std::runtime_error("a network namespace named " + name +
                             " exists already (left by a run that was killed?): remove it with "
                             "orvanwl-sim --live --cleanup (or ip netns delete " +
                             name + ")");
  runOrThrow({"ip", "netns", "add", name});
  int fd = openNamespace(pathOf(name));
  if (fd < 0) {
    // The error text is taken before the next command can change errno. The delete is needed here
    // because no object exists yet whose destructor would do it.
    std::string why = std::strerror(errno);
    runCommand({"ip", "netns", "delete", name});
    throw std::runtime_error("cannot open the new network namespace " + name + ": " + why);
  }
  return std::unique_ptr<NetworkNamespace>(new NetworkNamespace(name, fd, true));
}

std::unique_ptr<NetworkNamespace> NetworkNamespace::existing(const std::string& name) {
  int fd = openNamespace(pathOf(name));
  if (fd < 0)
    throw std::runtime_error("there is no network namespace named " + name + " (" +
                             std::strerror(errno) + "); make it with ip netns add " + name +
                             ", or leave \"netns\" out and the run makes one");
  return std::unique_ptr<NetworkNamespace>(new NetworkNamespace(name, fd, false));
}

NetworkNamespace::~NetworkNamespace() {
  close(fd_);
  if (made_) runCommand({"ip", "netns", "delete", name_});
}

InNamespace::InNamespace(const NetworkNamespace& ns) {
  // setns() moves only the calling thread, so the thread's own entry is noted; /proc/self would
  // give the main thread's.
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0)
    throw std::runtime_error(std::string("cannot note this thread's network namespace: ") +
                             std::strerror(errno));
  if (setns(ns.fd(), CLONE_NEWNET) != 0) {
    std::string why = std::strerror(errno);
    // The destructor does not run when the constructor throws, so home_ is closed here.
    close(home_);
    throw std::runtime_error("cannot enter the network namespace " + ns.name() + ": " + why);
  }
}

// Has to run on the thread that ran the constructor, as it is the current thread that is moved.
InNamespace::~InNamespace() {
  // Going back to where the thread was cannot fail for a process allowed to leave it.
  (void)setns(home_, CLONE_NEWNET);
  close(home_);
}

}  // namespace orvanwl::sim::live
