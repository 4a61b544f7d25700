// Builders of the event blocks the firmware posts. Tests use them to inject
// confirms and indications through the firmware's back door; the MAC engine
// uses them to answer management requests.
#pragma once

#include <cstdint>
#include <span>

#include "sim/firmware/bss_description.h"
#include "sim/firmware/events.h"
#include "sim/firmware/types.h"

namespace orvanwl::fw::event {

EventBlock txConfirm(uint16_t chain, uint8_t status, uint8_t retries = 0);
EventBlock mibConfirm(uint16_t status, uint16_t id, std::span<const uint8_t> value);
EventBlock associateConfirm(uint16_t result, uint16_t associationId = 0);
EventBlock authenticateConfirm(uint16_t result, const MacAddress& peer = {},
                               uint16_t algorithm = 0);
EventBlock joinConfirm(uint16_t result);
EventBlock startConfirm(uint16_t result);
EventBlock scanConfirm(const BssDescription& description);
EventBlock scanComplete();
EventBlock resyncConfirm();
EventBlock siteConfirm(uint16_t result, std::span<const uint8_t> report);
// type: evt::kDisconnect, evt::kDeauthenticated or evt::kDisassociated.
EventBlock disconnect(uint8_t type = evt::kDisconnect);
// Any type with the given length; the fields are left 0.
EventBlock bare(uint8_t type, size_t length = evt::kHeadOnlyLength);

}  // namespace orvanwl::fw::event
