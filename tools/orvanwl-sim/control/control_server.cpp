#include "tools/orvanwl-sim/control/control_server.h"

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "oid/wla_oids.h"
#include "sim/card/flash.h"
#include "sim/firmware/image.h"
#include "sim/firmware/mib.h"
#include "tools/common/answers.h"
#include "tools/common/format.h"
#include "tools/common/ndis_status.h"
#include "tools/common/oid_names.h"
#include "tools/common/version.h"
#include "tools/orvanwl-sim/network/driver_view.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/network/timeline.h"
#include "tools/orvanwl-sim/network/wall_loop.h"
#include "tools/orvanwl-sim/network/watch.h"

namespace orvanwl::sim {

namespace {

using nlohmann::json;
namespace err = tools::control_error;

constexpr size_t kReadChunk = 65536;

// A member that must be an unsigned number no larger than `max`.
std::optional<uint64_t> unsignedMember(const json& request, const char* name, uint64_t max) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_number_unsigned()) return std::nullopt;
  uint64_t value = it->get<uint64_t>();
  if (value > max) return std::nullopt;
  return value;
}

std::string statusName(uint32_t status) {
  const char* name = ndisStatusName(status);
  return name ? name : hexText(status, 8);
}

json withStatus(json message, uint32_t status) {
  message["status"] = status;
  message["status_name"] = statusName(status);
  message["status_text"] = ndisStatusText(status);
  return message;
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The adapter's state in the words of the runner's table: whether the
// driver holds it connected, or what keeps it from being so (the card held
// in reset after a firmware update, hung, taken out), or how far its life
// has come.
std::string stateOf(const Node& node) {
  if (node.halted) return "halted";
  if (node.halting) return "halting";
  if (!node.running()) {
    if (node.initializeFailed) return "initialize failed";
    if (node.hostAdapter) return "initializing";
    if (!node.card || !node.card->inserted()) return "no card";
    return "not started";
  }
  if (!node.card->inserted()) return "no card";
  switch (node.firmware->state()) {
    case Firmware::State::Off:
      return "held in reset";
    case Firmware::State::Rejected:
      return "image rejected";
    case Firmware::State::Booting:
    case Firmware::State::Ready:
      return "starting";
    case Firmware::State::Hung:
      return "hung";
    case Firmware::State::Running:
      break;
  }
  return DriverView(node).connected() ? "connected" : "disconnected";
}

const char* firmwareStateName(Firmware::State state) {
  switch (state) {
    case Firmware::State::Off:
      return "held in reset";
    case Firmware::State::Rejected:
      return "image rejected";
    case Firmware::State::Booting:
      return "booting";
    case Firmware::State::Ready:
      return "ready";
    case Firmware::State::Running:
      return "running";
    case Firmware::State::Hung:
      return "hung";
  }
  return "unknown";
}

// What the card itself runs, as the model of the card knows it (the driver
// reads the revision only when it registers the adapter).
json cardOf(const Node& node) {
  json card{{"inserted", node.card && node.card->inserted()}};
  if (node.firmware) {
    const fw::image::Info& image = node.firmware->imageInfo();
    card["firmware_state"] = firmwareStateName(node.firmware->state());
    card["firmware_revision"] = hexText(image.revision, 4);
    card["image"] = std::string(fw::image::describe(image.verdict));
    card["image_accepted"] = image.accepted();
    card["boots"] = node.firmware->boots();
  }
  return card;
}

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string secondsText(int64_t ns) { return std::to_string(ns / 1'000'000'000) + " s"; }

}  // namespace

ControlServer::ControlServer(std::string path, std::string scenarioName, WallClock clock)
    : listener_(std::move(path)),
      scenario_(std::move(scenarioName)),
      clock_(clock ? std::move(clock) : WallClock(steadyNs)) {}

ControlServer::~ControlServer() { finished(); }

void ControlServer::started(Network& network, WallLoop& loop, Timeline& timeline) {
  network_ = &network;
  loop_ = &loop;
  timeline_ = &timeline;
  running_ = true;
  loop.watch(listener_.fd(), [this] { acceptClients(); });
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_ >= 0) {
    itimerspec every{};
    every.it_interval.tv_sec = kSweepIntervalNs / 1'000'000'000;
    every.it_value = every.it_interval;
    timerfd_settime(timer_, 0, &every, nullptr);
    loop.watch(timer_, [this] {
      uint64_t expirations;
      [[maybe_unused]] ssize_t n = read(timer_, &expirations, sizeof expirations);
      sweep();
    });
  }
  timeline.add("control", "listening at " + listener_.path());
}

void ControlServer::finished() {
  if (!loop_) return;
  running_ = false;
  std::vector<ClientId> ids;
  for (auto& [id, client] : clients_) ids.push_back(id);
  for (ClientId id : ids) {
    Client& client = clients_.at(id);
    // Requests still in progress will not be answered by the network.
    if (client.pending > 0) {
      json message{{"v", tools::kControlProtocolVersion},
                   {"ok", false},
                   {"error",
                    {{"code", err::kRunEnded},
                     {"message", "the network stopped before the request was answered"}}}};
      client.out += message.dump() + "\n";
      flush(id);
    }
    dropClient(id);
  }
  if (listener_.fd() >= 0) loop_->unwatch(listener_.fd());
  listener_.close();
  if (timer_ >= 0) {
    loop_->unwatch(timer_);
    ::close(timer_);
    timer_ = -1;
  }
  loop_ = nullptr;
}

void ControlServer::sweep() {
  int64_t now = clock_();
  std::vector<ClientId> idle, stalled;
  for (auto& [id, client] : clients_) {
    if (client.lineBegunNs && now - *client.lineBegunNs >= kLineTimeoutNs)
      stalled.push_back(id);
    else if (!client.lineBegunNs && client.pending == 0 && now - client.activeNs >= kIdleTimeoutNs)
      idle.push_back(id);
  }
  for (ClientId id : stalled) {
    refuse(id, nullptr, err::kLineTimeout,
           "a request line was begun and not ended within " + secondsText(kLineTimeoutNs) +
               " of wall time; the connection is closed");
    dropClient(id);
  }
  for (ClientId id : idle) {
    refuse(id, nullptr, err::kIdle,
           "nothing was asked for " + secondsText(kIdleTimeoutNs) +
               " of wall time; the connection is closed (connect again when there is)");
    dropClient(id);
  }
}

void ControlServer::acceptClients() {
  // Clients past their idle limits make room for the new ones first.
  sweep();
  for (;;) {
    int fd = listener_.accept();
    if (fd < 0) return;  // EAGAIN, or a connection that went away before it was taken
    ClientId id = nextId_++;
    Client& client = clients_[id];
    client.fd = fd;
    client.activeNs = clock_();
    if (!peerPermitted(fd)) {
      refuse(id, nullptr, err::kNotPermitted,
             "this network's control socket serves its own user and root only");
      dropClient(id);
      continue;
    }
    if (clients_.size() > kMaxClients) {
      refuse(id, nullptr, err::kTooManyClients,
             "already " + std::to_string(kMaxClients) + " clients are connected; try again later");
      dropClient(id);
      continue;
    }
    loop_->watch(fd, [this, id] { readClient(id); });
  }
}

void ControlServer::readClient(ClientId id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  char buffer[kReadChunk];
  ssize_t n = recv(it->second.fd, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // The client went away (or broke the connection): its requests in
    // progress run to their end, unanswered.
    dropClient(id);
    return;
  }
  if (!it->second.in.take(std::string_view(buffer, size_t(n)))) {
    refuse(id, nullptr, err::kLineTooLong,
           "a request line is longer than " + std::to_string(tools::kMaxLineBytes) +
               " bytes; the connection is closed");
    dropClient(id);
    return;
  }
  int64_t now = clock_();
  bool ended = false;
  while (clients_.count(id)) {
    std::optional<std::string> line = clients_.at(id).in.next();
    if (!line) break;
    ended = true;
    clients_.at(id).activeNs = now;
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    handleLine(id, *line);
  }
  it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = it->second;
  // The line in progress: the bytes past the last newline.
  if (client.in.held() == 0)
    client.lineBegunNs.reset();
  else if (ended || !client.lineBegunNs)
    client.lineBegunNs = now;
  sweep();
}

void ControlServer::handleLine(ClientId id, const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    refuse(id, nullptr, err::kBadRequest, "a request is one JSON object on one line");
    return;
  }
  json requestId = request.contains("id") ? request["id"] : json(nullptr);
  if (!requestId.is_null() && !requestId.is_number_integer() && !requestId.is_string()) {
    refuse(id, nullptr, err::kBadRequest, "\"id\" is a number or a string");
    return;
  }
  auto version = request.find("v");
  if (version == request.end() || !version->is_number_integer() ||
      version->get<int64_t>() != tools::kControlProtocolVersion) {
    refuse(id, requestId, err::kVersion,
           "this server speaks protocol version " + std::to_string(tools::kControlProtocolVersion) +
               " (\"v\": 1)");
    return;
  }
  auto op = request.find("op");
  if (op == request.end() || !op->is_string()) {
    refuse(id, requestId, err::kBadRequest, "\"op\" names the operation");
    return;
  }
  Client& client = clients_.at(id);
  if (client.pending >= kMaxPending) {
    refuse(id, requestId, err::kBusy,
           std::to_string(kMaxPending) + " requests are in progress; wait for their answers");
    return;
  }
  const std::string name = op->get<std::string>();
  if (name == "hello") return hello(id, request);
  if (name == "adapters") return adapters(id, request);
  if (name == "wait") return wait(id, request);
  if (name != "query" && name != "set" && name != "flash" && name != "counters") {
    refuse(id, requestId, err::kBadRequest,
           "unknown operation '" + name + "' (hello, adapters, query, set, wait, flash, counters)");
    return;
  }
  auto adapter = request.find("adapter");
  if (adapter == request.end() || !adapter->is_string()) {
    refuse(id, requestId, err::kBadRequest, "\"adapter\" names the adapter");
    return;
  }
  Node* node = nullptr;
  for (auto& n : network_->nodes())
    if (n->name == adapter->get<std::string>()) node = n.get();
  if (!node) {
    refuse(id, requestId, err::kNoSuchAdapter,
           "the network has no adapter named '" + adapter->get<std::string>() + "'");
    return;
  }
  if (!node->running()) {
    refuse(id, requestId, err::kNotRunning,
           "the adapter " + node->name + " is not running (" + stateOf(*node) + ")");
    return;
  }
  if (std::optional<std::string> busy = flashing(*node)) {
    refuse(id, requestId, err::kFirmwareUpdate,
           "busy: " + *busy + "; ask again when it is done (wlacfg list shows how far it is)");
    return;
  }
  if (name == "query") return query(id, request, *node);
  if (name == "set") return set(id, request, *node);
  if (name == "counters") return counters(id, request, *node);
  flash(id, request, *node);
}

void ControlServer::hello(ClientId id, const json& request) {
  ++clients_.at(id).pending;
  answer(id, {{"id", request.value("id", json(nullptr))},
              {"ok", true},
              {"server", std::string("orvanwl-sim ") + tools::kProjectVersion},
              {"protocol", tools::kControlProtocolVersion},
              {"scenario", scenario_},
              {"realtime", network_->world().realtime()},
              {"world_us", network_->world().now()}});
}

void ControlServer::adapters(ClientId id, const json& request) {
  json list = json::array();
  for (auto& n : network_->nodes()) {
    std::optional<std::string> busy = flashing(*n);
    list.push_back({{"name", n->name},
                    {"state", busy ? *busy : stateOf(*n)},
                    {"running", n->running()},
                    {"busy", busy.has_value()},
                    {"address", macText(n->address)},
                    {"card", cardOf(*n)}});
  }
  ++clients_.at(id).pending;
  answer(id, {{"id", request.value("id", json(nullptr))}, {"ok", true}, {"adapters", list}});
}

void ControlServer::counters(ClientId id, const json& request, Node& node) {
  // The card's own counters, read now: the driver's copies (its MIB OIDs)
  // are what the card's last MIB confirm for each brought.
  json list = json::array();
  const fw::mib::Table& mib = node.firmware->mib();
  for (uint16_t counter = fw::mib::kFirstCounter; counter <= fw::mib::kLastCounter; ++counter)
    list.push_back({{"mib", counter}, {"value", mib.counter(counter)}});
  ++clients_.at(id).pending;
  answer(id, {{"id", request.value("id", json(nullptr))},
              {"ok", true},
              {"world_us", network_->world().now()},
              {"firmware_state", firmwareStateName(node.firmware->state())},
              {"boots", node.firmware->boots()},
              {"counters", list}});
}

void ControlServer::wait(ClientId id, const json& request) {
  json requestId = request.value("id", json(nullptr));
  auto us = unsignedMember(request, "us", tools::kMaxWaitMicros);
  if (!us) {
    refuse(id, requestId, err::kBadRequest,
           "\"us\" is the world time to wait in microseconds, at most " +
               std::to_string(tools::kMaxWaitMicros));
    return;
  }
  ++clients_.at(id).pending;
  World& world = network_->world();
  world.at(world.now() + Micros(*us), [this, id, requestId, &world] {
    if (running_) answer(id, {{"id", requestId}, {"ok", true}, {"world_us", world.now()}});
  });
}

void ControlServer::query(ClientId id, const json& request, Node& node) {
  json requestId = request.value("id", json(nullptr));
  auto oid = unsignedMember(request, "oid", UINT32_MAX);
  auto length = request.contains("length")
                    ? unsignedMember(request, "length", tools::kMaxQueryLength)
                    : std::optional<uint64_t>(4096);
  if (!oid || !length) {
    refuse(id, requestId, err::kBadRequest,
           "a query takes \"oid\" (a 32-bit number) and \"length\" (0 to " +
               std::to_string(tools::kMaxQueryLength) + ")");
    return;
  }
  ++clients_.at(id).pending;
  Node* n = &node;
  node.host->post([this, id, requestId, n, oid = uint32_t(*oid), length = ULONG(*length)] {
    if (!running_) return;
    if (!n->running()) {
      answerStopped(id, requestId, *n);
      return;
    }
    RequestResult r = n->host->query(*n->id, oid, length);
    size_t written =
        r.status == NDIS_STATUS_SUCCESS ? std::min<size_t>(r.bytesDone, r.buffer.size()) : 0;
    std::span<const uint8_t> bytes(r.buffer.data(), written);
    json message{{"id", requestId},
                 {"ok", true},
                 {"oid", oid},
                 {"oid_name", oidName(oid)},
                 {"bytes_written", r.bytesDone},
                 {"bytes_needed", r.bytesNeeded},
                 {"bytes", tools::hexEncode(bytes)},
                 {"world_us", n->host->world().now()}};
    if (r.status == NDIS_STATUS_SUCCESS) {
      DecodedAnswer decoded = decodeAnswer(oid, bytes);
      message["decoded"] = {{"summary", decoded.summary}, {"lines", decoded.lines}};
    }
    // The driver keeps the last site report the card made, however old:
    // when the card made it (none: no site confirm of this run carried it).
    if (oid == OID_WLA_SITE_REPORT && r.status == NDIS_STATUS_SUCCESS && watch_) {
      std::optional<Micros> made = watch_->siteReportTime(*n, bytes);
      message["report_us"] = made ? json(*made) : json(nullptr);
    }
    answer(id, withStatus(std::move(message), r.status));
  });
}

void ControlServer::set(ClientId id, const json& request, Node& node) {
  json requestId = request.value("id", json(nullptr));
  auto oid = unsignedMember(request, "oid", UINT32_MAX);
  std::optional<std::vector<uint8_t>> bytes = std::vector<uint8_t>{};
  if (auto it = request.find("bytes"); it != request.end())
    bytes = it->is_string() ? tools::hexDecode(it->get<std::string>()) : std::nullopt;
  if (!oid || !bytes) {
    refuse(id, requestId, err::kBadRequest,
           "a set takes \"oid\" (a 32-bit number) and \"bytes\" (hexadecimal)");
    return;
  }
  ++clients_.at(id).pending;
  Node* n = &node;
  node.host->post([this, id, requestId, n, oid = uint32_t(*oid), bytes = std::move(*bytes)] {
    if (!running_) return;
    if (!n->running()) {
      answerStopped(id, requestId, *n);
      return;
    }
    World& world = n->host->world();
    Micros began = world.now();
    size_t length = bytes.size();
    RequestResult r = n->host->set(*n->id, oid, bytes);
    Micros took = world.now() - began;
    timeline_->add(n->name, "control: set " + oidName(oid) + " (" + std::to_string(length) +
                                " bytes): " + ndisStatusText(r.status));
    answer(id, withStatus(json{{"id", requestId},
                               {"ok", true},
                               {"oid", oid},
                               {"oid_name", oidName(oid)},
                               {"bytes_read", r.bytesDone},
                               {"bytes_needed", r.bytesNeeded},
                               {"took_us", took},
                               {"world_us", world.now()}},
                          r.status));
  });
}

void ControlServer::flash(ClientId id, const json& request, Node& node) {
  json requestId = request.value("id", json(nullptr));
  auto address = request.contains("address")
                     ? unsignedMember(request, "address", FlashChip::kSize - 1)
                     : std::optional<uint64_t>(0x4000);
  std::optional<std::vector<uint8_t>> image;
  if (auto it = request.find("image"); it != request.end() && it->is_string())
    image = tools::hexDecode(it->get<std::string>());
  if (!address || !image || image->size() > FlashChip::kSize || *address >= image->size()) {
    refuse(id, requestId, err::kBadRequest,
           "a flash takes \"image\" (the flash contents from address 0 in hexadecimal, at most "
           "65536 bytes) and \"address\" (where writing begins, inside the image)");
    return;
  }
  ++clients_.at(id).pending;
  // The computer is taken from now on: requests that would queue behind the
  // write are refused from here.
  uint32_t sectors = 0;
  for (uint64_t at = *address; at < image->size();
       at = (at / FlashChip::kSectorSize + 1) * FlashChip::kSectorSize)
    ++sectors;
  flashJobs_[node.host] = FlashJob{&node, 1, sectors};
  Node* n = &node;
  node.host->post([this, id, requestId, n, image = std::move(*image), a = uint32_t(*address)] {
    runFlash(id, requestId, *n, image, a);
  });
}

void ControlServer::runFlash(ClientId id, json requestId, Node& node, std::vector<uint8_t> image,
                             uint32_t address) {
  // However the write ends, the computer is free again.
  struct Release {
    std::map<const Host*, FlashJob>& jobs;
    const Host* host;
    ~Release() { jobs.erase(host); }
  } release{flashJobs_, node.host};
  if (!running_) return;
  World& world = node.host->world();
  Micros began = world.now();
  uint32_t end = uint32_t(image.size());
  uint32_t sectors = 0;
  for (uint32_t a = address; a < end; a = (a / FlashChip::kSectorSize + 1) * FlashChip::kSectorSize)
    ++sectors;
  std::string range = hexText(address, 4) + "-" + hexText(end - 1, 4);
  std::string sectorsText = std::to_string(sectors) + (sectors == 1 ? " sector" : " sectors");
  timeline_->add(node.name, "control: flash write of " + range + " in " + sectorsText + " begins");
  uint32_t sector = 0;
  for (uint32_t a = address; a < end; ++sector) {
    flashJobs_[node.host] = FlashJob{&node, sector + 1, sectors};
    uint32_t sectorEnd = (a / FlashChip::kSectorSize + 1) * FlashChip::kSectorSize;
    uint32_t count = std::min(end, sectorEnd) - a;
    std::string where = hexText(a, 4) + "-" + hexText(a + count - 1, 4);
    auto fail = [&](const std::string& why, std::optional<uint32_t> status) {
      timeline_->add(node.name, "control: flash write failed at sector " +
                                    std::to_string(sector + 1) + " of " + std::to_string(sectors) +
                                    " (" + where + "): " + why);
      json message{{"id", requestId},     {"ok", true},
                   {"done", false},       {"sectors", sectors},
                   {"written", sector},   {"failed_sector", sector + 1},
                   {"failed_address", a}, {"failed_count", count},
                   {"reason", why},       {"took_us", world.now() - began}};
      answer(id, status ? withStatus(std::move(message), *status) : std::move(message));
    };
    // The run's end, or a halt, may come between two sectors: the write
    // stops there and says so.
    if (!running_ || !node.running()) {
      fail(running_ ? "the adapter stopped running" : "the network stopped", std::nullopt);
      return;
    }
    std::vector<uint8_t> bytes(WLA_FLASH_REQUEST_HEAD_SIZE + count);
    put32(bytes, WLA_FLASH_REQUEST_ADDRESS, a);
    put32(bytes, WLA_FLASH_REQUEST_COUNT, count);
    std::copy_n(image.begin() + a, count, bytes.begin() + WLA_FLASH_REQUEST_DATA);
    RequestResult r = node.host->set(*node.id, OID_WLA_FLASH_WRITE, std::move(bytes));
    if (r.status != NDIS_STATUS_SUCCESS) {
      fail(ndisStatusText(r.status), r.status);
      return;
    }
    send(id, {{"v", tools::kControlProtocolVersion},
              {"id", requestId},
              {"progress",
               {{"sector", sector + 1},
                {"sectors", sectors},
                {"address", a},
                {"count", count},
                {"world_us", world.now()}}}});
    a += count;
  }
  Micros took = world.now() - began;
  timeline_->add(node.name, "control: flash write of " + range + " done, " + sectorsText + " in " +
                                std::to_string(took / 1000) + " ms of world time");
  answer(id, withStatus(json{{"id", requestId},
                             {"ok", true},
                             {"done", true},
                             {"sectors", sectors},
                             {"written", sectors},
                             {"took_us", took}},
                        NDIS_STATUS_SUCCESS));
}

std::optional<std::string> ControlServer::flashing(const Node& node) const {
  auto it = flashJobs_.find(node.host);
  if (it == flashJobs_.end()) return std::nullopt;
  const FlashJob& job = it->second;
  std::string of = job.node == &node ? "" : " of " + job.node->name;
  return "firmware update" + of + ", sector " + std::to_string(job.sector) + " of " +
         std::to_string(job.sectors);
}

void ControlServer::answerStopped(ClientId id, const json& requestId, const Node& node) {
  answer(id, {{"id", requestId},
              {"ok", false},
              {"error",
               {{"code", err::kNotRunning},
                {"message", "the adapter " + node.name + " stopped running"}}}});
}

void ControlServer::answer(ClientId id, json message) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;  // the client went away meanwhile
  if (it->second.pending > 0) --it->second.pending;
  // Idle from its last answer on.
  if (it->second.pending == 0) it->second.activeNs = clock_();
  message["v"] = tools::kControlProtocolVersion;
  send(id, message);
}

void ControlServer::refuse(ClientId id, const json& requestId, const char* code,
                           const std::string& message) {
  send(id, {{"v", tools::kControlProtocolVersion},
            {"id", requestId},
            {"ok", false},
            {"error", {{"code", code}, {"message", message}}}});
}

void ControlServer::send(ClientId id, const json& message) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // Bytes that are not UTF-8 (an SSID) are replaced rather than refused.
  it->second.out += message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  flush(id);
}

void ControlServer::flush(ClientId id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& client = it->second;
  while (!client.out.empty()) {
    ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      client.out.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The peer is gone.
    client.out.clear();
    break;
  }
  // A client that reads none of its answers is not kept waiting for ever.
  if (client.out.size() > kMaxOutput) dropClient(id);
}

void ControlServer::dropClient(ClientId id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  if (loop_) loop_->unwatch(it->second.fd);
  ::close(it->second.fd);
  clients_.erase(it);
}

}  // namespace orvanwl::sim
