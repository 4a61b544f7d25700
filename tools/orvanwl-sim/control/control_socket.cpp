#include "tools/orvanwl-sim/control/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/common/control_path.h"

namespace orvanwl::sim {

namespace {

// Connections that may wait to be taken (a burst of clients).
constexpr int kBacklog = 64;

std::string errorText(int error) { return std::strerror(error); }

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    throw ControlSocketError("--control: the path '" + path + "' is longer than the " +
                             std::to_string(sizeof address.sun_path - 1) +
                             " bytes a Unix socket path may have; give a shorter one");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Makes the socket's directory (mode 0700) if it is missing.
void makeDirectory(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) return;
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw ControlSocketError("--control: '" + dir.string() + "' is not a directory");
    // The default directory may sit in /tmp, where anybody could have made it
    // first: it must be this user's own, closed to everybody else.
    if (dir == tools::defaultControlDirectory() &&
        (st.st_uid != geteuid() || (st.st_mode & 077) != 0))
      throw ControlSocketError("--control: the directory '" + dir.string() +
                               "' is not this user's own with mode 0700; remove it, or give "
                               "another path");
    return;
  }
  std::error_code error;
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw ControlSocketError("--control: cannot make the directory '" + dir.string() +
                             "': " + errorText(errno));
}

// A socket file at `path` that nobody accepts on is removed; one that
// answers belongs to a running network.
void clearStale(const std::string& path, const sockaddr_un& address) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode))
    throw ControlSocketError("--control: '" + path +
                             "' exists and is not a socket; remove it or give another path");
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) throw ControlSocketError("--control: socket: " + errorText(errno));
  int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int error = errno;
  ::close(probe);
  if (result == 0)
    throw ControlSocketError("--control: a running network already listens at '" + path +
                             "'; stop it or give another path");
  if (error != ECONNREFUSED)
    throw ControlSocketError("--control: cannot use '" + path + "': " + errorText(error));
  if (unlink(path.c_str()) != 0)
    throw ControlSocketError("--control: cannot remove the stale socket '" + path +
                             "': " + errorText(errno));
}

}  // namespace

ControlListener::ControlListener(std::string path) : path_(std::move(path)) {
  sockaddr_un address = addressOf(path_);
  makeDirectory(path_);
  clearStale(path_, address);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ControlSocketError("--control: socket: " + errorText(errno));
  // Nobody but the owner may connect, from the moment the file exists.
  mode_t old = umask(0177);
  int bound = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int error = errno;
  umask(old);
  if (bound != 0) {
    ::close(fd_);
    fd_ = -1;
    throw ControlSocketError("--control: cannot listen at '" + path_ + "': " + errorText(error));
  }
  struct stat st {};
  if (chmod(path_.c_str(), 0600) != 0 || stat(path_.c_str(), &st) != 0 ||
      listen(fd_, kBacklog) != 0) {
    error = errno;
    close();
    throw ControlSocketError("--control: cannot listen at '" + path_ + "': " + errorText(error));
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

ControlListener::~ControlListener() { close(); }

int ControlListener::accept() {
  if (fd_ < 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

void ControlListener::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  struct stat st {};
  // Only the file this listener made: another run may have taken the path since.
  if (inode_ != 0 && lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
    unlink(path_.c_str());
}

long peerUid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return long(credentials.uid);
}

bool peerPermitted(int fd) {
  long uid = peerUid(fd);
  return uid >= 0 && (uid == 0 || uid_t(uid) == geteuid());
}

}  // namespace orvanwl::sim
