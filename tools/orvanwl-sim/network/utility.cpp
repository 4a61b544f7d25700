/*
 * Turns a scenario's requests into query and set calls on a node's host and reports the outcome in
 * the timeline. run chooses the path by the set flag and the payload's type. Configuration fields
 * and flash images are first laid out as bytes and then go through the same set method as raw
 * payloads, which settles the timeline before it adds its own line.
 */
#include "tools/orvanwl-sim/network/utility.h"

#include <algorithm>

#include "ndis.h"
#include "oid/wla_oids.h"
#include "sim/card/flash.h"
#include "tools/common/answers.h"
#include "tools/common/format.h"
#include "tools/common/ndis_status.h"
#include "tools/common/oid_names.h"
#include "tools/orvanwl-sim/scenario/payload.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {

namespace {

// Writes the low byte first: 0x00012000 becomes 00 20 01 00. The buffer must already hold four
// bytes from the given offset.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

void Utility::run(const RequestSpec& request) {
  Node& node = network_.node(request.adapter);
  std::string verb = request.set ? "set " : "query ";
  if (!node.running()) {
    timeline_.add(node.name,
                  verb + oidName(request.oid) + ": not made, the adapter is not running");
    return;
  }
  if (!request.set) return query(node, request);
  if (auto* fields = std::get_if<ConfigFields>(&request.payload))
    return setConfiguration(node, request, *fields);
  if (auto* image = std::get_if<FlashImage>(&request.payload)) return flash(node, request, *image);
  // The two other payload types have returned above; std::get throws if the payload is not a byte
  // vector.
  const auto& bytes = std::get<std::vector<uint8_t>>(request.payload);
  std::string what;
  if (request.oid == OID_WLA_SCAN && bytes.size() == WLA_SCAN_REQUEST_LENGTH)
    what = " (scan time " + std::to_string(le16(bytes, 0)) + ")";
  else if (!bytes.empty())
    what = " (" + bytesText(bytes, 8) + ")";
  set(node, request, bytes, what);
}

void Utility::query(Node& node, const RequestSpec& request) {
  RequestResult r = node.host->query(*node.id, request.oid, request.queryLength);
  std::string head = "query " + oidName(request.oid) + ": ";
  if (r.status == NDIS_STATUS_INVALID_LENGTH) {
    timeline_.add(node.name, head + ndisStatusWords(r.status) + ", needs " +
                                 std::to_string(r.bytesNeeded) + " bytes");
    return;
  }
  if (r.status != NDIS_STATUS_SUCCESS) {
    timeline_.add(node.name, head + ndisStatusWords(r.status));
    return;
  }
  // Decoding is held to the bytes the buffer really has, even if the reported count is larger.
  size_t n = std::min<size_t>(r.bytesDone, r.buffer.size());
  DecodedAnswer answer = decodeAnswer(request.oid, std::span<const uint8_t>(r.buffer.data(), n));
  timeline_.add(node.name, head + answer.summary, answer.lines);
}

void Utility::set(Node& node, const RequestSpec& request, std::vector<uint8_t> bytes,
                  std::string what) {
  // World time can move on while the set runs. The difference is in microseconds and is mentioned
  // from 1000 up, so 999 adds nothing to the line.
  Micros began = network_.world().now();
  RequestResult r = node.host->set(*node.id, request.oid, std::move(bytes));
  Micros took = network_.world().now() - began;
  settle_();
  std::string text = "set " + oidName(request.oid) + what + ": " + ndisStatusWords(r.status);
  if (took >= 1000) text += ", took " + formatDuration(took) + " of world time";
  timeline_.add(node.name, text);
}

void Utility::setConfiguration(Node& node, const RequestSpec& request, const ConfigFields& fields) {
  RequestResult current =
      node.host->query(*node.id, OID_WLA_GET_CONFIGURATION, WLA_CONFIG_RECORD_SIZE);
  std::vector<uint8_t> record(WLA_CONFIG_RECORD_SIZE, 0);
  if (current.status == NDIS_STATUS_SUCCESS) record = current.buffer;
  // Brings the answer to the record's exact size, cutting extra bytes or adding zeros, so that the
  // fixed offsets below stay inside it.
  record.resize(WLA_CONFIG_RECORD_SIZE);
  std::string what;
  if (fields.defaultChannel) {
    record[WLA_CONFIG_DEFAULT_CHANNEL] = *fields.defaultChannel;
    what += " channel " + std::to_string(*fields.defaultChannel);
  }
  if (fields.networkType) {
    record[WLA_CONFIG_NETWORK_TYPE] = *fields.networkType;
    what += " network type " + std::to_string(*fields.networkType);
  }
  if (fields.ssid) {
    record[WLA_CONFIG_SSID_ELEMENT_ID] = 0;
    record[WLA_CONFIG_SSID_LENGTH] = uint8_t(fields.ssid->size());
    // The whole field is cleared first, or a shorter name would keep the old one's tail: "lab"
    // over "network" would leave "labwork". The name must fit in WLA_CONFIG_SSID_SIZE.
    std::fill_n(record.begin() + WLA_CONFIG_SSID, WLA_CONFIG_SSID_SIZE, 0);
    std::copy(fields.ssid->begin(), fields.ssid->end(), record.begin() + WLA_CONFIG_SSID);
    what += " SSID " + ssidText(std::span<const uint8_t>(record.data() + WLA_CONFIG_SSID,
                                                         fields.ssid->size()));
  }
  if (fields.rtsThreshold) {
    // Low byte first: 2347 is 0x092B and is stored as 2B 09.
    record[WLA_CONFIG_RTS_THRESHOLD] = uint8_t(*fields.rtsThreshold);
    record[WLA_CONFIG_RTS_THRESHOLD + 1] = uint8_t(*fields.rtsThreshold >> 8);
    what += " RTS threshold " + std::to_string(*fields.rtsThreshold);
  }
  set(node, request, record,
      " (" + (what.empty() ? std::string("unchanged") : what.substr(1)) + ")");
}

void Utility::flash(Node& node, const RequestSpec& request, const FlashImage& image) {
  std::vector<uint8_t> flash = imageBytes(image.image);
  std::string origin = imageOrigin(image.image);
  uint32_t address = image.address;
  // The image is indexed by flash address, so a start address also skips that many bytes of the
  // image. Nothing past the chip's size is written, and an address at or beyond the end makes no
  // request.
  uint32_t end = uint32_t(std::min<size_t>(flash.size(), FlashChip::kSize));
  while (address < end) {
    // Each request stops at a sector boundary. With 16 KiB sectors, address 0x5000 and end 0x9000,
    // the first request covers 0x3000 bytes up to 0x8000 and the second the remaining 0x1000.
    uint32_t sectorEnd = (address / FlashChip::kSectorSize + 1) * FlashChip::kSectorSize;
    uint32_t count = std::min(end, sectorEnd) - address;
    std::vector<uint8_t> bytes(WLA_FLASH_REQUEST_HEAD_SIZE + count);
    put32(bytes, WLA_FLASH_REQUEST_ADDRESS, address);
    put32(bytes, WLA_FLASH_REQUEST_COUNT, count);
    std::copy_n(flash.begin() + address, count, bytes.begin() + WLA_FLASH_REQUEST_DATA);
    set(node, request, std::move(bytes),
        " (" + hexText(address, 4) + "-" + hexText(address + count - 1, 4) + ", " +
            std::to_string(count) + " bytes of " + escapedText(origin) + ")");
    address += count;
  }
}

}  // namespace orvanwl::sim
