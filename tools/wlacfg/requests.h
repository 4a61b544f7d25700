// The driver requests wlacfg's commands are made of: a query or a set of
// one adapter through the control socket, refused statuses as failures.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/wlacfg/client.h"

namespace orvanwl::wlacfg {

struct QueryAnswer {
  uint32_t status = 0;
  std::vector<uint8_t> bytes;
  nlohmann::json message;  // as the network answered
};

class Adapter {
 public:
  Adapter(Client& client, std::string name) : client_(client), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  Client& client() { return client_; }

  // Any status (the caller looks at it).
  QueryAnswer tryQuery(uint32_t oid, uint32_t length);
  nlohmann::json trySet(uint32_t oid, const std::vector<uint8_t>& bytes);
  // Success or a Failure (exit 1) that says what the driver answered:
  // "OID_WLA_GET_CONFIGURATION: NDIS_STATUS_INVALID_LENGTH (0xC0010014), 48 bytes needed".
  std::vector<uint8_t> query(uint32_t oid, uint32_t length);
  nlohmann::json set(uint32_t oid, const std::vector<uint8_t>& bytes);
  // Lets `us` of world time pass.
  void wait(uint64_t us);

 private:
  Client& client_;
  std::string name_;
};

// "NDIS_STATUS_INVALID_LENGTH (0xC0010014), 48 bytes needed" for a refused query.
std::string refusalText(const nlohmann::json& answer);

}  // namespace orvanwl::wlacfg
