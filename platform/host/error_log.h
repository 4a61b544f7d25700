// The system error log: every NdisWriteErrorLogEntry the driver wrote, with
// the adapter it named, the error code, the values and the world time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ndis.h"
#include "sim/core/world.h"

namespace orvanwl {

using AdapterId = size_t;

struct ErrorLogEntry {
  std::optional<AdapterId> adapter;  // none: the handle named no adapter of the host
  NDIS_HANDLE handle;
  NDIS_ERROR_CODE code;
  std::vector<ULONG> values;
  Micros time;
};

class ErrorLog {
 public:
  void add(ErrorLogEntry entry) { entries_.push_back(std::move(entry)); }
  const std::vector<ErrorLogEntry>& entries() const { return entries_; }
  std::vector<ErrorLogEntry> forAdapter(AdapterId adapter) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  // One line per entry, for failure messages: "t=12us adapter 0 code 0xC0001391 values 0x10".
  std::string describe() const;

 private:
  std::vector<ErrorLogEntry> entries_;
};

}  // namespace orvanwl
