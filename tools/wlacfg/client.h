// wlacfg's end of a control socket: one connection to a running network,
// requests answered in order, every wait bounded.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace orvanwl::wlacfg {

// The exit codes wlacfg documents.
enum ExitCode { kDone = 0, kRefused = 1, kUsage = 2, kNoNetwork = 3, kBusy = 4 };

// A failure that ends the command, with the exit code it ends with.
class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string& what, std::string errorCode = "failed")
      : std::runtime_error(what), code_(code), errorCode_(std::move(errorCode)) {}
  ExitCode code() const { return code_; }
  const std::string& errorCode() const { return errorCode_; }

 private:
  ExitCode code_;
  std::string errorCode_;
};

class Client {
 public:
  // Connects; throws Failure (exit 3) with what is wrong at `path`: nothing
  // there, a socket nobody listens at (left by a run that ended), one of
  // another user, something that is not a socket.
  Client(std::string path, double timeoutSeconds);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `request` (its "v" and "id" are filled in) and returns the answer.
  // Progress messages on the way go to `onProgress`. A refusal by the server
  // throws Failure; so does an answer that does not come within the timeout
  // (counted afresh from each message), or a connection that ends. A network
  // that serves as many clients as it takes refuses the connection: it is
  // made again until the timeout, since idle clients are let go.
  nlohmann::json call(nlohmann::json request,
                      const std::function<void(const nlohmann::json&)>& onProgress = {});

  const std::string& path() const { return path_; }

 private:
  void open();
  bool sendLine(const std::string& line);
  nlohmann::json readMessage();

  std::string path_;
  double timeout_;
  int fd_ = -1;
  long nextId_ = 1;
  std::string buffer_;
};

}  // namespace orvanwl::wlacfg
