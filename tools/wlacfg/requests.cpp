#include "tools/wlacfg/requests.h"

#include "tools/common/control_protocol.h"
#include "tools/common/ndis_status.h"
#include "tools/common/oid_names.h"

namespace orvanwl::wlacfg {

using nlohmann::json;

std::string refusalText(const json& answer) {
  uint32_t status = answer.value("status", 0u);
  std::string text = sim::ndisStatusText(status);
  uint32_t needed = answer.value("bytes_needed", 0u);
  // Other statuses, or a zero count, leave the status text alone.
  if (status == 0xC0010014 && needed > 0) text += ", " + std::to_string(needed) + " bytes needed";
  return text;
}

QueryAnswer Adapter::tryQuery(uint32_t oid, uint32_t length) {
  json answer =
      client_.call({{"op", "query"}, {"adapter", name_}, {"oid", oid}, {"length", length}});
  QueryAnswer out;
  // An answer without a status reads as 0, which query() takes as success.
  out.status = answer.value("status", 0u);
  // Hex that fails to decode gives empty bytes and leaves the status unchanged.
  out.bytes =
      tools::hexDecode(answer.value("bytes", std::string())).value_or(std::vector<uint8_t>{});
  // Moved last, because the reads above still need the answer.
  out.message = std::move(answer);
  return out;
}

json Adapter::trySet(uint32_t oid, const std::vector<uint8_t>& bytes) {
  return client_.call(
      {{"op", "set"}, {"adapter", name_}, {"oid", oid}, {"bytes", tools::hexEncode(bytes)}});
}

std::vector<uint8_t> Adapter::query(uint32_t oid, uint32_t length) {
  QueryAnswer a = tryQuery(oid, length);
  if (a.status != 0)
    throw Failure(kRefused, name_ + ": query " + sim::oidName(oid) + ": " + refusalText(a.message),
                  "refused");
  return a.bytes;
}

json Adapter::set(uint32_t oid, const std::vector<uint8_t>& bytes) {
  json answer = trySet(oid, bytes);
  if (answer.value("status", 0u) != 0)
    throw Failure(kRefused, name_ + ": set " + sim::oidName(oid) + ": " + refusalText(answer),
                  "refused");
  return answer;
}

void Adapter::wait(uint64_t us) { client_.call({{"op", "wait"}, {"us", us}}); }

}  // namespace orvanwl::wlacfg
