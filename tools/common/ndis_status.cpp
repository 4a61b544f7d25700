/*
 * Looks NDIS status codes up in one constant table and gives them as a name, as words, or as
 * either with the number. The two functions that return a string fall back to eight hexadecimal
 * digits when the table has nothing to offer.
 */
#include "tools/common/ndis_status.h"

#include "ndis.h"
#include "tools/common/format.h"

namespace orvanwl::sim {

namespace {

struct StatusName {
  uint32_t status;
  const char* name;
  const char* words;  // on the runner's timeline; none: the number
};

// #name takes the argument's spelling before macro expansion, so the string is the constant's name
// even if ndis.h defines it as a macro.
#define ORVANWL_STATUS(name, words) \
  { name, #name, words }
constexpr StatusName kStatuses[] = {
    ORVANWL_STATUS(NDIS_STATUS_SUCCESS, "success"),
    ORVANWL_STATUS(NDIS_STATUS_PENDING, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_FAILURE, "failure"),
    ORVANWL_STATUS(NDIS_STATUS_RESOURCES, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_NOT_SUPPORTED, "not supported"),
    ORVANWL_STATUS(NDIS_STATUS_BAD_VERSION, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_BAD_CHARACTERISTICS, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_ADAPTER_NOT_FOUND, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_MULTICAST_FULL, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_INVALID_LENGTH, "invalid length"),
    ORVANWL_STATUS(NDIS_STATUS_INVALID_DATA, nullptr),
    ORVANWL_STATUS(NDIS_STATUS_INVALID_OID, "invalid OID"),
    ORVANWL_STATUS(NDIS_STATUS_UNSUPPORTED_MEDIA, nullptr),
};
#undef ORVANWL_STATUS

}  // namespace

const char* ndisStatusName(uint32_t status) {
  for (const StatusName& s : kStatuses)
    if (s.status == status) return s.name;
  return nullptr;
}

std::string ndisStatusWords(uint32_t status) {
  for (const StatusName& s : kStatuses) {
    // A row without words counts as no match, so NDIS_STATUS_PENDING ends up as "0x00000103".
    if (s.status != status || s.words == nullptr) continue;
    if (status == 0) return s.words;
    return std::string(s.words) + " (" + hexText(status, 8) + ")";
  }
  return hexText(status, 8);
}

std::string ndisStatusText(uint32_t status) {
  const char* name = ndisStatusName(status);
  // Relies on the NDIS_STATUS_SUCCESS row staying in the table: without it name would be null
  // here, and a std::string cannot be built from null.
  if (status == 0) return name;
  if (!name) return hexText(status, 8);
  return std::string(name) + " (" + hexText(status, 8) + ")";
}

}  // namespace orvanwl::sim
