// The control socket of a running network (orvanwl-sim --control PATH): the
// configuration utility's requests (tools/wlacfg) from outside the world.
//
// Each request that calls the driver becomes the query or set handler call a
// utility makes, posted to the adapter's computer (Host::post): it runs there
// once no handler runs, serialized with the computer's other handler calls,
// and is answered when the call returns. The protocol is described in
// tools/common/control_protocol.h.
//
// Clients cannot hold the network up: every socket is non-blocking, a line is
// at most kMaxLineBytes, a client has at most kMaxPending requests in
// progress and at most kMaxOutput bytes of answers waiting to be read (more:
// it is disconnected), and at most kMaxClients are connected at a time. So
// that idle connections cannot keep the others out, a client is let go when a
// line it began has not ended within kLineTimeout of wall time, or when it
// has had nothing in progress and sent no whole line for kIdleTimeout. The
// wall clock is the server's own (a steady clock unless one is given), looked
// at when a client connects or sends, and every kSweepInterval. A
// flash write is one job on the adapter's computer from its first sector to
// its last: a client that goes away in the middle does not stop it, and its
// end (whole, or the sector that failed) is written to the timeline. Nothing
// else runs on that computer meanwhile (a sector takes seconds of world
// time), so a request for one of its adapters is refused at once, with the
// sector the write has reached, rather than left waiting behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tools/common/control_protocol.h"
#include "tools/orvanwl-sim/control/control_socket.h"
#include "tools/orvanwl-sim/run/runner.h"

namespace orvanwl::sim {

struct Node;

class ControlServer final : public RunExtension {
 public:
  static constexpr size_t kMaxClients = 32;
  static constexpr size_t kMaxPending = 32;
  static constexpr size_t kMaxOutput = 4 << 20;
  static constexpr int64_t kLineTimeoutNs = 5'000'000'000;
  static constexpr int64_t kIdleTimeoutNs = 5'000'000'000;
  static constexpr int64_t kSweepIntervalNs = 1'000'000'000;

  // Nanoseconds of a steady wall clock.
  using WallClock = std::function<int64_t()>;

  // Listens at `path` from now on (so that the path can be told before the
  // run starts). Throws ControlSocketError. `clock` (default: the steady
  // clock) is what the idle limits are counted in.
  explicit ControlServer(std::string path, std::string scenarioName = {}, WallClock clock = {});
  ~ControlServer() override;

  const std::string& path() const { return listener_.path(); }

  void watching(const Watch& watch) override { watch_ = &watch; }
  void started(Network& network, WallLoop& loop, Timeline& timeline) override;
  void finished() override;

 private:
  struct Client {
    int fd = -1;
    tools::LineBuffer in;
    std::string out;
    size_t pending = 0;
    int64_t activeNs = 0;                // connected, or last sent a whole line or was answered
    std::optional<int64_t> lineBegunNs;  // the line in progress began then
  };
  using ClientId = uint64_t;

  void acceptClients();
  // Lets go the clients past an idle limit.
  void sweep();
  void readClient(ClientId id);
  void handleLine(ClientId id, const std::string& line);
  void dropClient(ClientId id);
  void send(ClientId id, const nlohmann::json& message);
  void flush(ClientId id);
  void refuse(ClientId id, const nlohmann::json& requestId, const char* code,
              const std::string& message);
  // Counts the request as in progress until answer() (or finishRequest()).
  void answer(ClientId id, nlohmann::json message);
  // The answer to a request whose adapter stopped running before it came up.
  void answerStopped(ClientId id, const nlohmann::json& requestId, const Node& node);

  // Operations.
  void hello(ClientId id, const nlohmann::json& request);
  void adapters(ClientId id, const nlohmann::json& request);
  void query(ClientId id, const nlohmann::json& request, Node& node);
  void set(ClientId id, const nlohmann::json& request, Node& node);
  void wait(ClientId id, const nlohmann::json& request);
  void counters(ClientId id, const nlohmann::json& request, Node& node);
  void flash(ClientId id, const nlohmann::json& request, Node& node);
  void runFlash(ClientId id, nlohmann::json requestId, Node& node, std::vector<uint8_t> image,
                uint32_t address);

  // A flash write on a computer: the adapter, and the sector it is at.
  struct FlashJob {
    const Node* node = nullptr;
    uint32_t sector = 1;
    uint32_t sectors = 1;
  };
  // "firmware update, sector 2 of 3" (of sta2, for another adapter of its
  // computer); none when the adapter's computer writes no image.
  std::optional<std::string> flashing(const Node& node) const;

  ControlListener listener_;
  std::string scenario_;
  WallClock clock_;
  int timer_ = -1;  // a timerfd: a sweep every kSweepIntervalNs
  Network* network_ = nullptr;
  WallLoop* loop_ = nullptr;
  Timeline* timeline_ = nullptr;
  const Watch* watch_ = nullptr;
  bool running_ = false;
  ClientId nextId_ = 1;
  std::map<ClientId, Client> clients_;
  std::map<const Host*, FlashJob> flashJobs_;
};

}  // namespace orvanwl::sim
