// Shared pieces of the adapter-core and lifecycle tests: a card whose
// processor is held (so that card RAM belongs to the test) under a record
// laid out by the test, and readers of the port trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "card/card.h"
#include "driver/driver.h"
#include "events/events.h"
#include "oid/oid.h"
#include "platform/host/current_host.h"
#include "tests/support/case_print.h"
#include "tests/support/testbed.h"
#include "transmit/transmit.h"

namespace orvanwl::test::core {

// An error-log entry as the tests compare it: its code and its values.
struct LogLine {
  NDIS_ERROR_CODE code;
  std::vector<ULONG> values;
  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& l, std::ostream* os) {
  CaseText(os).field("code", l.code).field("values", l.values);
}

inline std::vector<LogLine> LogLines(const Host& host) {
  std::vector<LogLine> lines;
  for (const ErrorLogEntry& e : host.errorLog().entries()) lines.push_back({e.code, e.values});
  return lines;
}

// A window write as the trace shows it.
struct PortWrite {
  uint8_t offset;
  uint8_t value;
  bool operator==(const PortWrite&) const = default;
};

inline std::vector<PortWrite> PortWrites(const std::vector<PortTraceEntry>& trace) {
  std::vector<PortWrite> writes;
  for (const PortTraceEntry& e : trace)
    if (e.write) writes.push_back({e.offset, e.value});
  return writes;
}

// Values written to the control register, in order.
inline std::vector<uint8_t> ControlWrites(const std::vector<PortTraceEntry>& trace) {
  std::vector<uint8_t> values;
  for (const PortTraceEntry& e : trace)
    if (e.write && e.offset == 0) values.push_back(e.value);
  return values;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// An adapter brought up normally, whose card processor is then held in
// reset: the firmware does nothing more, and the test lays out the request
// queue, the event queue and the buffer pool in card RAM itself. Driver
// functions are called directly, with the host current.
class HeldCardTest : public ::testing::Test {
 public:
  static constexpr uint16_t kRequestQueue = 0x0500;
  static constexpr uint16_t kRequestEntries = 4;
  static constexpr uint16_t kEventQueue = 0x0600;
  static constexpr uint16_t kEventEntries = 4;
  static constexpr uint16_t kPool = 0x7F00;  // the pool crosses address bit 15
  static constexpr uint16_t kPoolBlocks = 8;

 protected:
  explicit HeldCardTest(TestbedOptions options = {}) : tb(options) {}

  void SetUp() override {
    AddAdapterResult r = tb.initialize();
    ASSERT_TRUE(r.ok()) << std::hex << r.status << "\n" << tb.host().errorLog().describe();
    tb.run(20'000);
    a = tb.adapter();
    scope.emplace(tb.host());
    a->InterruptArmed = 0;
    CardWriteControl(a, 0x40);
    Layout(kPoolBlocks);
  }

  void TearDown() override { scope.reset(); }

  // Request entries free (flags 0x80), event entries empty, a fresh pool.
  void Layout(uint16_t poolBlocks) {
    for (uint16_t i = 0; i < kRequestEntries; ++i)
      tb.card().writeRam(kRequestQueue + 4 * i, Bytes({0, 0, 0, 0x80}));
    for (uint16_t i = 0; i < kEventEntries; ++i)
      tb.card().writeRam(kEventQueue + 4 * i, Bytes({0, 0, 0, 0}));
    a->RequestQueueBase = kRequestQueue;
    a->RequestQueueEnd = kRequestQueue + 4 * kRequestEntries;
    a->RequestQueuePut = kRequestQueue;
    a->RequestQueueReclaim = kRequestQueue;
    a->EventQueueBase = kEventQueue;
    a->EventQueueEnd = kEventQueue + 4 * kEventEntries;
    a->EventQueueGet = kEventQueue;
    a->FreeBufferHead = kPool;
    a->BufferAreaLength = static_cast<uint16_t>(poolBlocks << 8);
    CardBuildFreeList(a);
  }

  std::vector<uint8_t> Ram(uint16_t at, size_t n) { return tb.card().readRam(at, n); }

  // The block of the request posted in entry `entry` (the posted length).
  std::vector<uint8_t> PostedBlock(uint16_t entry, size_t length) {
    return tb.card().readRam(tb.card().ramWord(entry), length);
  }

  Testbed tb;
  WLA_ADAPTER* a = nullptr;
  std::optional<CurrentHost::Scope> scope;
};

}  // namespace orvanwl::test::core
