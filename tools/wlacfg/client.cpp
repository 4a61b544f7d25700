#include "tools/wlacfg/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/common/control_protocol.h"

namespace orvanwl::wlacfg {

namespace {

using nlohmann::json;
namespace err = tools::control_error;

// %g drops trailing zeros, so 5.0 reads "5" and 0.5 stays "0.5" in the messages.
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

Client::Client(std::string path, double timeoutSeconds)
    : path_(std::move(path)), timeout_(timeoutSeconds) {
  open();
}

void Client::open() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path)
    throw Failure(kUsage, "--socket: '" + path_ + "' is not a usable socket path (1 to " +
                              std::to_string(sizeof address.sun_path - 1) + " bytes)");
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
    throw Failure(kNoNetwork, path_ + " is not a socket: no network is running there",
                  "no-network");
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Failure(kNoNetwork, std::string("socket: ") + std::strerror(errno));
  // A connection waits while the server's queue of connections is full:
  // for the timeout at most, as every other wait.
  timeval bound{};
  bound.tv_sec = time_t(timeout_);
  bound.tv_usec = long((timeout_ - double(bound.tv_sec)) * 1e6);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd_);
    fd_ = -1;
    std::string why;
    switch (error) {
      case ENOENT:
        why = "no network is running at " + path_ +
              " (no such socket); start one with orvanwl-sim --control " + path_ +
              ", or name its socket with --socket or ORVANWL_CONTROL";
        break;
      case ECONNREFUSED:
        why = "no network is running at " + path_ +
              ": the socket is stale (left by a run that ended); start the network again";
        break;
      case EACCES:
      case EPERM:
        why = "permission denied at " + path_ +
              ": the socket (or its directory) belongs to another user; a network's control "
              "socket serves the user that runs it";
        break;
      case EAGAIN:
      case EINPROGRESS:
        why = "the network at " + path_ + " did not take the connection within " +
              secondsText(timeout_) + " s of wall time; it may be stopped or stuck";
        break;
      default:
        why = "cannot connect to " + path_ + ": " + std::strerror(error);
    }
    throw Failure(kNoNetwork, why, "no-network");
  }
}

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

json Client::readMessage() {
  using Clock = std::chrono::steady_clock;
  // Set once per message, so data that trickles in without completing a line does not extend the
  // wait.
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_));
  for (;;) {
    size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      // With exceptions turned off, bad JSON comes back as a discarded value and is refused below
      // together with arrays, numbers and the like.
      json message = json::parse(line, nullptr, false);
      if (message.is_discarded() || !message.is_object())
        throw Failure(kNoNetwork, "the network at " + path_ +
                                      " answered something that is not "
                                      "a message of the control protocol");
      return message;
    }
    // Reached just when no full line is buffered, so this limits how much an endless line can pile
    // up.
    if (buffer_.size() > tools::kMaxLineBytes)
      throw Failure(kNoNetwork, "the network at " + path_ + " sent a line that is too long");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      throw Failure(kNoNetwork,
                    "no answer from the network at " + path_ + " within " + secondsText(timeout_) +
                        " s of wall time; it may be stopped or stuck",
                    "timeout");
    pollfd p{fd_, POLLIN, 0};
    // The count was rounded down to whole milliseconds; adding one keeps poll() from waking just
    // before the deadline. Waits are cut into slices of at most a second, and the loop then checks
    // the time again.
    int ready = poll(&p, 1, int(std::min<long>(left.count() + 1, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed; an unfinished line in the buffer is dropped with it.
    if (n <= 0)
      throw Failure(kNoNetwork,
                    "the network at " + path_ +
                        " closed the connection before it answered "
                        "(the run ended?)",
                    "disconnected");
    buffer_.append(chunk, size_t(n));
  }
}

// False when the network has closed the connection (what it said before is
// still there to be read).
bool Client::sendLine(const std::string& line) {
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

json Client::call(json request, const std::function<void(const json&)>& onProgress) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_));
  long id = nextId_++;
  request["v"] = tools::kControlProtocolVersion;
  request["id"] = id;
  std::string line = request.dump() + "\n";
  bool sent = sendLine(line);
  for (;;) {
    json message;
    try {
      message = readMessage();
    } catch (const Failure& failure) {
      if (sent || failure.errorCode() != "disconnected") throw;
      throw Failure(
          kNoNetwork,
          "the network at " + path_ + " closed the connection (" + std::strerror(EPIPE) + ")",
          "disconnected");
    }
    // A refusal of the connection itself carries no id.
    json messageId = message.value("id", json(nullptr));
    if (!messageId.is_null() && messageId != json(id)) continue;  // not this request's
    if (message.contains("progress")) {
      if (onProgress) onProgress(message["progress"]);
      continue;
    }
    if (message.value("ok", false)) return message;
    json error = message.value("error", json::object());
    std::string code = error.value("code", std::string("unknown"));
    std::string text = error.value("message", std::string("the request was refused"));
    // Refused at the door: the clients the network serves may be let go
    // soon (idle ones are), so knock again until the timeout.
    if (code == err::kTooManyClients && id == 1 && Clock::now() < deadline) {
      close(fd_);
      fd_ = -1;
      buffer_.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      open();
      sent = sendLine(line);
      continue;
    }
    ExitCode exit = kNoNetwork;
    if (code == err::kNoSuchAdapter || code == err::kBadRequest) exit = kUsage;
    if (code == err::kNotRunning) exit = kRefused;
    if (code == err::kFirmwareUpdate) exit = kBusy;
    throw Failure(exit, text, code);
  }
}

}  // namespace orvanwl::wlacfg
