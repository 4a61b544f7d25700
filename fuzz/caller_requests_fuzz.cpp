// Fuzzes what the host's callers hand the driver: queries and sets of any OID
// (the supported ones, their neighbours, any number) with buffers of exactly
// the length the input says, interleaved with sends, received frames, scan
// results and world time, on a freshly brought-up adapter per input.
//
// After every request:
//  - the status is one its handler may give;
//  - a query that succeeded wrote at most its buffer; one refused for length
//    names a BytesNeeded larger than the buffer, and a query with exactly
//    BytesNeeded bytes then succeeds and writes exactly that;
//  - a set read nothing or its whole buffer; one refused as too short needs
//    more than it was given.
// After each input: no host violation, every pended send completed once, halt
// gives everything back.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/reach.h"
#include "oid/wla_oids.h"
#include "sim/firmware/event_blocks.h"

namespace {

using orvanwl::AdapterId;
using orvanwl::Host;
using orvanwl::RequestResult;
namespace fz = orvanwl::fuzz;

constexpr size_t kMaxActions = 40;

bool oneOf(NDIS_STATUS status, std::initializer_list<NDIS_STATUS> allowed) {
  return std::find(allowed.begin(), allowed.end(), status) != allowed.end();
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

NDIS_OID pickOid(FuzzedDataProvider& in) {
  NDIS_OID oid =
      WLASupportedOids[in.ConsumeIntegralInRange<size_t>(0, WLA_SUPPORTED_OID_COUNT - 1)];
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return oid + 1;
    case 1:
      return oid - 1;
    case 2:
      return in.ConsumeIntegral<uint32_t>();
    default:
      return oid;
  }
}

ULONG pickLength(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<ULONG>(0, 8);
    case 1:
      return in.ConsumeIntegralInRange<ULONG>(0, 300);
    case 2:
      return in.ConsumeIntegralInRange<ULONG>(0, 5000);
    default:
      return in.ConsumeIntegralInRange<ULONG>(0, 70000);
  }
}

void checkQuery(Host& host, AdapterId id, NDIS_OID oid, ULONG length, const RequestResult& r) {
  std::string what = "query " + hex(oid) + " of " + std::to_string(length) + " bytes: ";
  if (!oneOf(r.status, {NDIS_STATUS_SUCCESS, NDIS_STATUS_INVALID_LENGTH, NDIS_STATUS_INVALID_OID,
                        NDIS_STATUS_NOT_SUPPORTED}))
    fz::fail(what + "status " + hex(r.status));
  if (r.buffer.size() != length) fz::fail(what + "the caller's buffer changed size");
  if (r.status == NDIS_STATUS_SUCCESS && r.bytesDone > length)
    fz::fail(what + "wrote " + std::to_string(r.bytesDone));
  if (r.status != NDIS_STATUS_SUCCESS && r.bytesDone != 0)
    fz::fail(what + "refused but wrote " + std::to_string(r.bytesDone));
  if (r.status != NDIS_STATUS_INVALID_LENGTH) return;
  if (r.bytesNeeded <= length)
    fz::fail(what + "too short, yet needs " + std::to_string(r.bytesNeeded));
  RequestResult again = host.query(id, oid, r.bytesNeeded);
  if (again.status != NDIS_STATUS_SUCCESS)
    fz::fail(what + "again with the " + std::to_string(r.bytesNeeded) +
             " bytes needed: " + hex(again.status));
  // The BSS table answer is taken from the card afresh on every query.
  if (oid != OID_WLA_BSS_TABLE && again.bytesDone != r.bytesNeeded)
    fz::fail(what + "again with the bytes needed wrote " + std::to_string(again.bytesDone));
  fz::noteReached("requery");
}

void checkSet(NDIS_OID oid, ULONG length, const RequestResult& r) {
  std::string what = "set " + hex(oid) + " of " + std::to_string(length) + " bytes: ";
  if (!oneOf(r.status, {NDIS_STATUS_SUCCESS, NDIS_STATUS_INVALID_LENGTH, NDIS_STATUS_INVALID_OID,
                        NDIS_STATUS_INVALID_DATA, NDIS_STATUS_MULTICAST_FULL, NDIS_STATUS_FAILURE,
                        NDIS_STATUS_NOT_SUPPORTED}))
    fz::fail(what + "status " + hex(r.status));
  if (r.bytesDone != 0 && r.bytesDone != length)
    fz::fail(what + "read " + std::to_string(r.bytesDone));
  if (r.status == NDIS_STATUS_SUCCESS && r.bytesDone != length)
    fz::fail(what + "succeeded, read " + std::to_string(r.bytesDone));
  if (r.status == NDIS_STATUS_INVALID_LENGTH && r.bytesNeeded != 0 && r.bytesNeeded <= length)
    fz::fail(what + "too short, yet needs " + std::to_string(r.bytesNeeded));
  if (r.status == NDIS_STATUS_SUCCESS) fz::noteReached("set");
}

std::vector<uint8_t> setBytes(FuzzedDataProvider& in, NDIS_OID oid) {
  ULONG length = pickLength(in);
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(length);
  bytes.resize(length, 0);
  // A flash write names a count that fits its buffer now and then, so that
  // it gets past the length check.
  if (oid == OID_WLA_FLASH_WRITE && bytes.size() >= 8 && in.ConsumeBool()) {
    uint32_t count = uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(count >> (8 * i));
  }
  return bytes;
}

void runInput(FuzzedDataProvider& in) {
  orvanwl::test::Testbed bed(fz::bedOptions());
  orvanwl::AdapterSetup setup = bed.setup();
  setup.config.setInteger("NetworkTypeWLU", in.ConsumeBool() ? 0 : 10);
  // The hang check runs as the host runs it (every 2 s of world time).
  if (!bed.initialize(std::move(setup)).ok()) fz::fail("initialize failed");
  AdapterId id = bed.id();
  Host& host = bed.host();
  uint64_t pended = 0;

  for (size_t n = 0; n < kMaxActions && in.remaining_bytes() > 0; ++n) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
      case 1: {
        NDIS_OID oid = pickOid(in);
        ULONG length = pickLength(in);
        orvanwl::RequestOptions options;
        options.fill = in.ConsumeIntegral<uint8_t>();
        checkQuery(host, id, oid, length, host.query(id, oid, length, options));
        break;
      }
      case 2:
      case 3: {
        NDIS_OID oid = pickOid(in);
        std::vector<uint8_t> bytes = setBytes(in, oid);
        ULONG length = ULONG(bytes.size());
        checkSet(oid, length, host.set(id, oid, std::move(bytes)));
        break;
      }
      case 4: {
        std::vector<uint8_t> frame = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 1600));
        orvanwl::PacketSpec packet =
            frame.size() > 20 && in.ConsumeBool()
                ? orvanwl::PacketSpec::split(frame, {size_t(in.ConsumeIntegralInRange(0, 20))})
                : orvanwl::PacketSpec::single(frame);
        if (host.send(id, packet).status == NDIS_STATUS_PENDING) ++pended;
        break;
      }
      case 5: {
        // What the card may say meanwhile: a frame, a scan result, a scan's end.
        switch (in.ConsumeIntegralInRange(0, 2)) {
          case 0: {
            std::vector<uint8_t> body = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 600));
            bed.firmware().injectReceive({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                         {0x02, 0, 0, 0, 0, 0x0A}, body);
            break;
          }
          case 1: {
            orvanwl::fw::BssDescription d;
            d.bssid = {0x02, 0, 0, 0, 0, in.ConsumeIntegral<uint8_t>()};
            bed.firmware().injectEvent(orvanwl::fw::event::scanConfirm(d));
            break;
          }
          default:
            bed.firmware().injectEvent(orvanwl::fw::event::scanComplete());
            break;
        }
        break;
      }
      default:
        bed.run(in.ConsumeIntegralInRange<orvanwl::Micros>(0, 20'000));
        break;
    }
    bed.run(300);
    fz::checkHost(host);
  }
  bed.run(5'000);
  fz::haltAndCheck(bed, id, pended);
}

}  // namespace

void orvanwl::fuzz::runTarget(FuzzedDataProvider& in) { runInput(in); }
