// The card's port trace read back as window transfers: the bank and address
// writes that select a card address, then the data bytes read or written
// there, as the driver's window transfers make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/card/card.h"
#include "sim/core/clock.h"

namespace orvanwl::test {

struct WindowTransfer {
  uint8_t bank = 0;
  uint16_t address = 0;
  bool write = false;
  std::vector<uint8_t> bytes;
  Micros time = 0;  // of the bank write; not compared
  bool flash() const { return (bank & card_bank::kFlashSpace) != 0; }
};

// Equal when they move the same bytes the same way at the same place.
inline bool operator==(const WindowTransfer& a, const WindowTransfer& b) {
  return a.bank == b.bank && a.address == b.address && a.write == b.write && a.bytes == b.bytes;
}

inline void PrintTo(const WindowTransfer& t, std::ostream* os) {
  *os << (t.write ? "write" : "read") << " bank 0x" << std::hex << int(t.bank) << " at 0x"
      << t.address << std::dec << " " << t.bytes.size() << " bytes";
  if (t.bytes.size() == 1) *os << " 0x" << std::hex << int(t.bytes[0]) << std::dec;
  *os << " at " << t.time << " us";
}

// Every transfer in the trace, in order; accesses to the control register
// between them are left out.
inline std::vector<WindowTransfer> WindowTransfers(const std::vector<PortTraceEntry>& trace) {
  std::vector<WindowTransfer> out;
  for (size_t i = 0; i < trace.size(); ++i) {
    const PortTraceEntry& e = trace[i];
    if (e.offset == card_port::kBank && e.write && i + 2 < trace.size()) {
      WindowTransfer t;
      t.time = e.time;
      t.bank = e.value;
      t.address = uint16_t(trace[i + 1].value | (trace[i + 2].value & 0x7F) << 8 |
                           (e.value & card_bank::kAddressBit15) << 12);
      i += 2;
      while (i + 1 < trace.size() && trace[i + 1].offset == card_port::kData) {
        ++i;
        t.write = trace[i].write;
        t.bytes.push_back(trace[i].value);
      }
      out.push_back(t);
    }
  }
  return out;
}

}  // namespace orvanwl::test
