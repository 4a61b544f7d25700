/*
 * Turns NDIS status codes into text for people by a linear search of a fixed table. The name
 * lookup answers null for a code outside the table, and the text form then falls back to the
 * number alone.
 */
#include "tools/orvanwl-sim/ndis_status.h"

#include "ndis.h"
#include "tools/orvanwl-sim/format.h"

namespace orvanwl::sim {

namespace {

struct StatusName {
  uint32_t status;
  const char* name;
};

// The # operator takes the argument before macro expansion, so the string is the constant's
// identifier and not its value.
#define ORVANWL_STATUS(name) \
  { name, #name }
constexpr StatusName kStatuses[] = {
    ORVANWL_STATUS(NDIS_STATUS_SUCCESS),
    ORVANWL_STATUS(NDIS_STATUS_PENDING),
    ORVANWL_STATUS(NDIS_STATUS_FAILURE),
    ORVANWL_STATUS(NDIS_STATUS_RESOURCES),
    ORVANWL_STATUS(NDIS_STATUS_NOT_SUPPORTED),
    ORVANWL_STATUS(NDIS_STATUS_BAD_VERSION),
    ORVANWL_STATUS(NDIS_STATUS_BAD_CHARACTERISTICS),
    ORVANWL_STATUS(NDIS_STATUS_ADAPTER_NOT_FOUND),
    ORVANWL_STATUS(NDIS_STATUS_MULTICAST_FULL),
    ORVANWL_STATUS(NDIS_STATUS_INVALID_LENGTH),
    ORVANWL_STATUS(NDIS_STATUS_INVALID_DATA),
    ORVANWL_STATUS(NDIS_STATUS_INVALID_OID),
    ORVANWL_STATUS(NDIS_STATUS_UNSUPPORTED_MEDIA),
};
#undef ORVANWL_STATUS

}  // namespace

const char* ndisStatusName(uint32_t status) {
  for (const StatusName& s : kStatuses)
    if (s.status == status) return s.name;
  return nullptr;
}

std::string ndisStatusText(uint32_t status) {
  const char* name = ndisStatusName(status);
  // Relies on the table's entry for success, which is 0: a null name could not become a
  // std::string.
  if (status == 0) return name;
  if (!name) return hexText(status, 8);
  return std::string(name) + " (" + hexText(status, 8) + ")";
}

}  // namespace orvanwl::sim
