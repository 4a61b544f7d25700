// wlacfg's commands, one function each. Each prints what it found (as text
// or, with `json`, one JSON object) and returns the exit code; failures are
// thrown as Failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/wlacfg/client.h"

namespace orvanwl::wlacfg {

struct Context {
  std::string socket;   // --socket; empty: found (networks.h)
  std::string network;  // --network
  double timeout = 30;
  bool json = false;
  std::string adapter;
};

struct ScanOptions {
  uint16_t time = 100;  // TU per channel
  bool restart = true;
};
struct SetOptions {
  std::optional<std::string> ssid;
  std::optional<unsigned> channel;
  std::optional<unsigned> type;
  std::optional<unsigned> rts;
  bool restart = true;
};
struct FlashOptions {
  std::string image;
  std::optional<std::string> address;  // default 0x4000
};
struct SetOidOptions {
  std::string oid;
  std::optional<std::string> value;
  std::optional<std::string> bytes;
  std::optional<std::string> addresses;
};

int listCommand(const Context& c);
int showCommand(const Context& c);
int scanCommand(const Context& c, const ScanOptions& o);
int siteReportCommand(const Context& c, bool restart);
int bssCommand(const Context& c);
int setCommand(const Context& c, const SetOptions& o);
int resetCommand(const Context& c, bool relay);
int flashCommand(const Context& c, const FlashOptions& o);
int statsCommand(const Context& c);
int queryCommand(const Context& c, const std::string& oid, uint32_t length);
int setOidCommand(const Context& c, const SetOidOptions& o);

}  // namespace orvanwl::wlacfg
