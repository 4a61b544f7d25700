#include "tools/orvanwl-sim/live/live_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "oid/wla_oids.h"
#include "platform/host/host.h"

namespace orvanwl::sim::live {

namespace {

// Room for whatever the kernel sends: frames past kLongestFrame are read
// whole and dropped, not cut.
constexpr size_t kReadBuffer = 65536;

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<uint8_t> le32Bytes(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  for (size_t i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return bytes;
}

}  // namespace

LiveLink::LiveLink(Node& node, TapDevice& tap, WallLoop& loop, Timeline& timeline)
    : node_(node), tap_(tap), loop_(loop), timeline_(timeline), buffer_(kReadBuffer) {
  // The interface is read from the start: what the kernel sends before the
  // adapter is up is dropped, as a card that is not there would.
  watchTap(true);
}

LiveLink::~LiveLink() { unbind(); }

void LiveLink::watchTap(bool on) {
  if (on == watching_ || (on && ended_)) return;
  watching_ = on;
  if (on)
    loop_.watch(tap_.fd(), [this] { readable(); });
  else
    loop_.unwatch(tap_.fd());
}

void LiveLink::bind() {
  if (bound_ || ended_ || !node_.running()) return;
  node_.host->bindProtocol(*node_.id, *this);
  bound_ = true;
  RequestResult max = node_.host->query(*node_.id, OID_802_3_MAXIMUM_LIST_SIZE, 4);
  listMax_ = max.status == NDIS_STATUS_SUCCESS
                 ? uint32_t(max.buffer[0] | max.buffer[1] << 8 | max.buffer[2] << 16 |
                            uint32_t(max.buffer[3]) << 24)
                 : 0;
  groups_.reset();
  setGroups(tap_.groups());
}

void LiveLink::unbind() {
  watchTap(false);
  ended_ = true;
  if (bound_ && node_.id) node_.host->unbindProtocol(*node_.id, *this);
  bound_ = false;
}

void LiveLink::lookAtGroups() {
  if (!bound_) return;
  InterfaceGroups now = tap_.groups();
  if (groups_ && now == *groups_) return;
  node_.host->post([this, now] {
    if (bound_ && node_.running()) setGroups(now);
  });
}

void LiveLink::setGroups(const InterfaceGroups& groups) {
  if (groups_ && groups == *groups_) return;
  uint32_t filter =
      NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
  if (groups.allMulticast) filter |= NDIS_PACKET_TYPE_ALL_MULTICAST;
  if (groups.promiscuous) filter |= NDIS_PACKET_TYPE_PROMISCUOUS;
  size_t count = std::min<size_t>(groups.multicast.size(), listMax_);
  if (count < groups.multicast.size() && !toldListFull_) {
    toldListFull_ = true;
    timeline_.add(node_.name, "live: " + tap_.name() + " has joined " +
                                  std::to_string(groups.multicast.size()) +
                                  " multicast groups; the driver's list holds " +
                                  std::to_string(listMax_) + ": the first " +
                                  std::to_string(count) + " are set, the others not received");
  }
  std::vector<uint8_t> list;
  for (size_t i = 0; i < count; ++i)
    list.insert(list.end(), groups.multicast[i].begin(), groups.multicast[i].end());
  // The list first, so that a multicast filter never meets an old list.
  RequestResult listSet = node_.host->set(*node_.id, OID_802_3_MULTICAST_LIST, list);
  RequestResult filterSet =
      node_.host->set(*node_.id, OID_GEN_CURRENT_PACKET_FILTER, le32Bytes(filter));
  for (const auto& [what, result] :
       {std::pair{"multicast list", &listSet}, std::pair{"packet filter", &filterSet}}) {
    if (result->status == NDIS_STATUS_SUCCESS || toldRefused_) continue;
    toldRefused_ = true;
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", unsigned(result->status));
    timeline_.add(node_.name, std::string("live: the driver refused the ") + what + " (" + status +
                                  "); the interface carries on with what it took");
  }
  groups_ = groups;
}

void LiveLink::readable() {
  while (inDriver_ < kQueue) {
    ssize_t n = tap_.read(buffer_.data(), buffer_.size());
    if (n <= 0) return;  // nothing more waits (an error: the loop tries again)
    int64_t readNs = steadyNowNs();
    Micros arrival = node_.host->world().now();  // the world's clock stands at the arrival
    ++counts_.fromKernel;
    auto length = size_t(n);
    if (length < kHeader) {
      ++counts_.tooShort;
      if (!toldTooShort_)
        timeline_.add(node_.name, "live: a frame of " + std::to_string(length) + " bytes from " +
                                      tap_.name() +
                                      " is shorter than an Ethernet header: dropped (and any "
                                      "more such)");
      toldTooShort_ = true;
      continue;
    }
    if (length > kLongestFrame) {
      ++counts_.tooLong;
      if (!toldTooLong_)
        timeline_.add(node_.name,
                      "live: a frame of " + std::to_string(length) + " bytes from " + tap_.name() +
                          " is longer than " + std::to_string(kLongestFrame) +
                          " bytes (is its MTU above 1500?): dropped (and any more such)");
      toldTooLong_ = true;
      continue;
    }
    if (!bound_ || !node_.running()) {
      ++counts_.notRunning;
      continue;
    }
    ++inDriver_;
    std::vector<uint8_t> frame(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(length));
    node_.host->post([this, frame = std::move(frame), readNs, arrival]() mutable {
      send(std::move(frame), readNs, arrival);
    });
  }
  // The driver holds as many as it may: the kernel keeps the rest for now.
  watchTap(false);
}

void LiveLink::send(std::vector<uint8_t> frame, int64_t readNs, Micros arrival) {
  if (!bound_ || !node_.running()) {
    ++counts_.notRunning;
    oneFrameLess();
    return;
  }
  // The process's own delay: the wall time since the frame was read, less
  // the world time the computer took to get to it (a handler it was in, say),
  // which a real computer would take as well.
  Micros taken = node_.host->world().now() - std::min(arrival, node_.host->world().now());
  toDriver_.add(steadyNowNs() - readNs - int64_t(taken) * 1000);
  ++counts_.toDriver;
  SendResult result = node_.host->send(*node_.id, PacketSpec::single(std::move(frame)));
  // Taken and completed already inside the send handler, or not pending at all.
  if (result.status != NDIS_STATUS_PENDING ||
      node_.host->packetState(result.packet) == SendLedger::State::Completed) {
    oneFrameLess();
    return;
  }
  pending_.push_back(result.packet);
}

void LiveLink::sendComplete(AdapterId, uint64_t packet, NDIS_STATUS) {
  auto it = std::find(pending_.begin(), pending_.end(), packet);
  if (it == pending_.end()) return;  // another protocol's, or done inside the send
  pending_.erase(it);
  oneFrameLess();
}

void LiveLink::oneFrameLess() {
  if (inDriver_ > 0) --inDriver_;
  if (inDriver_ < kQueue) watchTap(true);
}

void LiveLink::receive(ReceiveIndication& indication) {
  if (ended_) return;
  ++counts_.fromDriver;
  if (indication.header().size() < kHeader) return;
  std::vector<uint8_t> frame = indication.header();
  const std::vector<uint8_t>& lookahead = indication.lookahead();
  size_t size = indication.packetSize();
  if (size > lookahead.size()) {
    TransferResult rest = indication.transferData(0, UINT(size));
    if (rest.status != NDIS_STATUS_SUCCESS) {
      ++counts_.transferFailed;
      return;
    }
    std::vector<uint8_t> data = rest.transferred();
    frame.insert(frame.end(), data.begin(), data.end());
  } else {
    frame.insert(frame.end(), lookahead.begin(), lookahead.begin() + std::ptrdiff_t(size));
  }
  if (frame.size() > kLongestFrame) frame.resize(kLongestFrame);
  if (!tap_.write(frame.data(), frame.size())) {
    ++counts_.kernelRefused;
    return;
  }
  ++counts_.toKernel;
  // Due once the protocol has the whole frame: after the transfer, which
  // takes the computer world time of its own (port accesses).
  toKernel_.add(steadyNowNs() - node_.host->world().wallDueNs(node_.host->world().now()));
}

}  // namespace orvanwl::sim::live
