// The control socket's protocol: JSON lines over a Unix stream socket, shared
// by the server in orvanwl-sim and by wlacfg.
//
// Every message is one JSON object on one line (at most kMaxLineBytes,
// newline included). A request names the protocol version, an id the answer
// repeats, and an operation:
//
//   {"v": 1, "id": 7, "op": "query", "adapter": "sta1", "oid": 131334, "length": 4096}
//
// Operations and their members:
//   hello                                the server, the scenario, the world time
//   adapters                             [{name, state, running, busy, address, card}] of
//                                        every adapter; state: connected, disconnected,
//                                        held in reset, image rejected, starting, hung,
//                                        no card, firmware update (sector k of n),
//                                        initializing, initialize failed, not started,
//                                        halting, halted; running: requests may be made;
//                                        busy: its computer writes a firmware image;
//                                        card: what the card runs (firmware state and
//                                        revision, as the card's model knows them)
//   query    adapter, oid, length        the query handler with a buffer of `length`
//                                        bytes (default 4096, at most 65536)
//   set      adapter, oid, bytes         the set handler with `bytes` (hexadecimal)
//   wait     us                          answered once `us` of world time has passed
//                                        (at most 60 s)
//   counters adapter                     the card's own MIB counters (0x1D to 0x28) now,
//                                        as the card's model keeps them since it last
//                                        started: [{mib, value}], with the world time
//                                        (the driver's copies, its MIB OIDs, are what
//                                        the card's last MIB confirm for each brought)
//   flash    adapter, image, address     OID_WLA_FLASH_WRITE for each 16 KiB sector of
//                                        `image` (hexadecimal, the flash contents from
//                                        address 0) from `address` (default 0x4000) on
//
// A query, set or flash for an adapter whose computer is writing a firmware
// image (a flash in progress, which runs to its last sector) is refused at
// once with the code "firmware-update" and "busy: firmware update, sector k
// of n"; `adapters` shows the same in the adapter's state.
//
// An answer carries the request's id and "ok". A driver call answers its
// NDIS status ("status", "status_name"), its byte counts and, for a query,
// the bytes written ("bytes", hexadecimal) and their decoding ("decoded":
// {"summary", "lines"}); for OID_WLA_SITE_REPORT also "report_us", the world
// time at which the card made the report the driver keeps (null: no site
// confirm of this run carried it). A flash sends a progress message for each sector
// before its answer: {"v": 1, "id": 7, "progress": {"sector": 1, "sectors": 3, ...}}.
// A refusal is {"v": 1, "id": 7, "ok": false, "error": {"code": "...", "message": "..."}},
// codes as in ControlError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::tools {

constexpr int kControlProtocolVersion = 1;
constexpr size_t kMaxLineBytes = 1 << 20;  // a 64 KiB image in hexadecimal fits well
constexpr uint32_t kMaxQueryLength = 65536;
constexpr uint64_t kMaxWaitMicros = 60'000'000;

// The codes of a refusal.
namespace control_error {
constexpr const char* kBadRequest = "bad-request";           // not JSON, a member missing or wrong
constexpr const char* kVersion = "unsupported-version";      // "v" is not 1
constexpr const char* kNoSuchAdapter = "no-such-adapter";    // no adapter has that name
constexpr const char* kNotRunning = "not-running";           // the adapter is not running
constexpr const char* kBusy = "busy";                        // too many requests in progress
constexpr const char* kLineTooLong = "line-too-long";        // the connection is then closed
constexpr const char* kNotPermitted = "not-permitted";       // a peer of another user
constexpr const char* kTooManyClients = "too-many-clients";  // the connection is then closed
constexpr const char* kRunEnded = "run-ended";               // the network stopped first
constexpr const char* kFirmwareUpdate = "firmware-update";   // the adapter's computer is
                                                             // writing a firmware image
constexpr const char* kIdle = "idle";                        // let go: nothing asked for a while
constexpr const char* kLineTimeout = "line-timeout";         // let go: a line begun, never ended
}  // namespace control_error

// Splits a byte stream into lines of at most `limit` bytes each (without
// the newline).
class LineBuffer {
 public:
  explicit LineBuffer(size_t limit = kMaxLineBytes) : limit_(limit) {}
  // Takes `bytes`; false once a line, whole or in progress, has grown past
  // the limit (the stream cannot be framed any more: everything after is
  // dropped).
  bool take(std::string_view bytes);
  // The next whole line, without its newline.
  std::optional<std::string> next();
  bool overflowed() const { return overflowed_; }
  size_t held() const { return data_.size() - start_; }

 private:
  size_t limit_;
  std::string data_;
  size_t start_ = 0;    // the first byte not yet handed out
  size_t scanned_ = 0;  // bytes from start_ known to hold no newline
  size_t open_ = 0;     // bytes of the line in progress taken so far
  bool overflowed_ = false;
};

std::string hexEncode(std::span<const uint8_t> bytes);
// Hexadecimal digits in pairs, in either case; spaces, ':' and '-' between
// pairs are allowed. None when it is anything else.
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text);

}  // namespace orvanwl::tools
