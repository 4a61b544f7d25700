// The listening end of a control socket: a Unix stream socket at a path,
// mode 0600, in a directory the server makes mode 0700 when it is missing.
//
// A socket file left by a run that ended (nobody accepts on it) is replaced;
// one a running network still listens at is refused, as is a path that is
// something other than a socket. The file is removed when the listener goes,
// if it is still the one this listener made.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace orvanwl::sim {

// Why a control socket could not be made (what, where, what to do).
class ControlSocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ControlListener {
 public:
  // Throws ControlSocketError.
  explicit ControlListener(std::string path);
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A connection waiting, non-blocking and close-on-exec; -1 when none.
  int accept();
  // Closes the socket and removes its file.
  void close();

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// The user id of the process at the other end of a connected socket; -1 when
// it cannot be told.
long peerUid(int fd);
// Whether that peer may use the socket: the same user as this process, or root.
bool peerPermitted(int fd);

}  // namespace orvanwl::sim
