// Network namespaces of a live run: one the run makes (ip netns add, removed
// again with the object) or an existing one it was given (left as it is),
// and entering one for the calls that make things in it.
#pragma once

#include <memory>
#include <string>

namespace orvanwl::sim::live {

class NetworkNamespace {
 public:
  // Makes the namespace `name`; throws std::runtime_error when it cannot
  // (one of that name exists already, say).
  static std::unique_ptr<NetworkNamespace> make(const std::string& name);
  // The existing namespace `name` (/run/netns/name); throws when there is none.
  static std::unique_ptr<NetworkNamespace> existing(const std::string& name);
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }
  int fd() const { return fd_; }
  bool made() const { return made_; }

 private:
  NetworkNamespace(std::string name, int fd, bool made)
      : name_(std::move(name)), fd_(fd), made_(made) {}

  std::string name_;
  int fd_;
  bool made_;
};

// While it lives, the calling thread is in `ns`: sockets and devices opened
// meanwhile belong to it. The thread goes back to its own namespace after.
class InNamespace {
 public:
  explicit InNamespace(const NetworkNamespace& ns);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int home_;
};

// Whether a namespace of that name exists.
bool namespaceExists(const std::string& name);

}  // namespace orvanwl::sim::live
