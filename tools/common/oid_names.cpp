#include "tools/common/oid_names.h"

#include <charconv>
#include <cstdio>

#include "oid/wla_oids.h"

namespace orvanwl::sim {

namespace {

struct OidName {
  std::string_view name;
  uint32_t oid;
};

#define ORVANWL_OID(name) \
  { #name, name }
constexpr OidName kOids[] = {
    ORVANWL_OID(OID_GEN_SUPPORTED_LIST),
    ORVANWL_OID(OID_GEN_HARDWARE_STATUS),
    ORVANWL_OID(OID_GEN_MEDIA_SUPPORTED),
    ORVANWL_OID(OID_GEN_MEDIA_IN_USE),
    ORVANWL_OID(OID_GEN_MAXIMUM_LOOKAHEAD),
    ORVANWL_OID(OID_GEN_MAXIMUM_FRAME_SIZE),
    ORVANWL_OID(OID_GEN_LINK_SPEED),
    ORVANWL_OID(OID_GEN_TRANSMIT_BUFFER_SPACE),
    ORVANWL_OID(OID_GEN_RECEIVE_BUFFER_SPACE),
    ORVANWL_OID(OID_GEN_TRANSMIT_BLOCK_SIZE),
    ORVANWL_OID(OID_GEN_RECEIVE_BLOCK_SIZE),
    ORVANWL_OID(OID_GEN_VENDOR_ID),
    ORVANWL_OID(OID_GEN_VENDOR_DESCRIPTION),
    ORVANWL_OID(OID_GEN_CURRENT_PACKET_FILTER),
    ORVANWL_OID(OID_GEN_CURRENT_LOOKAHEAD),
    ORVANWL_OID(OID_GEN_DRIVER_VERSION),
    ORVANWL_OID(OID_GEN_MAXIMUM_TOTAL_SIZE),
    ORVANWL_OID(OID_GEN_PROTOCOL_OPTIONS),
    ORVANWL_OID(OID_GEN_MAC_OPTIONS),
    ORVANWL_OID(OID_GEN_XMIT_OK),
    ORVANWL_OID(OID_GEN_RCV_OK),
    ORVANWL_OID(OID_GEN_XMIT_ERROR),
    ORVANWL_OID(OID_GEN_RCV_ERROR),
    ORVANWL_OID(OID_GEN_RCV_NO_BUFFER),
    ORVANWL_OID(OID_WLA_SCAN),
    ORVANWL_OID(OID_WLA_SITE_REPORT),
    ORVANWL_OID(OID_WLA_RESET),
    ORVANWL_OID(OID_WLA_FLASH_ID),
    ORVANWL_OID(OID_WLA_FLASH_WRITE),
    ORVANWL_OID(OID_WLA_CHANNEL),
    ORVANWL_OID(OID_WLA_REG_DOMAIN),
    ORVANWL_OID(OID_WLA_RELAY_MODE),
    ORVANWL_OID(OID_WLA_BSSID),
    ORVANWL_OID(OID_WLA_SSID),
    ORVANWL_OID(OID_WLA_GET_CONFIGURATION),
    ORVANWL_OID(OID_WLA_SET_CONFIGURATION),
    ORVANWL_OID(OID_WLA_BSS_TABLE),
    ORVANWL_OID(OID_WLA_MIB_1D),
    ORVANWL_OID(OID_WLA_MIB_1E),
    ORVANWL_OID(OID_WLA_MIB_1F),
    ORVANWL_OID(OID_WLA_MIB_20),
    ORVANWL_OID(OID_WLA_MIB_21),
    ORVANWL_OID(OID_WLA_MIB_22),
    ORVANWL_OID(OID_WLA_MIB_23),
    ORVANWL_OID(OID_WLA_MIB_24),
    ORVANWL_OID(OID_WLA_MIB_25),
    ORVANWL_OID(OID_WLA_MIB_26),
    ORVANWL_OID(OID_WLA_MIB_27),
    ORVANWL_OID(OID_WLA_MIB_28),
    ORVANWL_OID(OID_802_3_PERMANENT_ADDRESS),
    ORVANWL_OID(OID_802_3_CURRENT_ADDRESS),
    ORVANWL_OID(OID_802_3_MULTICAST_LIST),
    ORVANWL_OID(OID_802_3_MAXIMUM_LIST_SIZE),
    ORVANWL_OID(OID_802_3_RCV_ERROR_ALIGNMENT),
    ORVANWL_OID(OID_802_3_XMIT_ONE_COLLISION),
    ORVANWL_OID(OID_802_3_XMIT_MORE_COLLISIONS),
};
#undef ORVANWL_OID

}  // namespace

std::string oidName(uint32_t oid) {
  for (const OidName& entry : kOids)
    if (entry.oid == oid) return std::string(entry.name);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", oid);
  return text;
}

std::vector<std::string_view> oidNames() {
  std::vector<std::string_view> out;
  for (const OidName& entry : kOids) out.push_back(entry.name);
  return out;
}

std::optional<uint32_t> oidByName(std::string_view text) {
  for (const OidName& entry : kOids)
    if (entry.name == text) return entry.oid;
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace orvanwl::sim
