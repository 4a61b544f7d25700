// Memory, the error log and the debug log.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "ndis.h"
#include "platform/host/host_violation.h"
#include "platform/src/calls.h"

using orvanwl::CallsOf;

namespace {
// More values than any error-log entry carries: a count above it is taken
// as a wrong count rather than read off the stack.
constexpr ULONG kMaxErrorValues = 32;
}  // namespace

// A failed allocation comes back as the returned status, while a missing host is an exception.
// Keep Length and MemoryFlags with the block, because NdisFreeMemory passes both to the host
// again.
NDIS_STATUS NdisAllocateMemory(PVOID* VirtualAddress, UINT Length, UINT MemoryFlags,
                               NDIS_PHYSICAL_ADDRESS HighestAcceptableAddress) {
  (void)HighestAcceptableAddress;  // every host address is acceptable
  return CallsOf("NdisAllocateMemory").allocateMemory(VirtualAddress, Length, MemoryFlags);
}

VOID NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags) {
  CallsOf("NdisFreeMemory").freeMemory(VirtualAddress, Length, MemoryFlags);
}

VOID NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode,
                            ULONG NumberOfErrorValues, ...) {
  orvanwl::PlatformCalls calls = CallsOf("NdisWriteErrorLogEntry");
  // A count of 32 still passes and 33 throws. The check must come before the loop below, which
  // trusts the count and would read past the arguments really passed.
  if (NumberOfErrorValues > kMaxErrorValues) {
    throw orvanwl::HostViolation("NdisWriteErrorLogEntry with " +
                                 std::to_string(NumberOfErrorValues) + " values");
  }
  std::vector<ULONG> values;
  va_list args;
  va_start(args, NumberOfErrorValues);
  // Each value is read as a ULONG, so callers must pass arguments of that type. A count of 0
  // leaves the list empty, and the entry is still written.
  for (ULONG i = 0; i < NumberOfErrorValues; ++i) values.push_back(va_arg(args, ULONG));
  va_end(args);
  // The values were copied into a vector because the argument list ends with this function; va_end
  // has already run, so an exception from the host cannot skip it.
  calls.writeErrorLogEntry(NdisAdapterHandle, ErrorCode, std::move(values));
}

ULONG DbgPrint(const char* Format, ...) {
  orvanwl::PlatformCalls calls = CallsOf("DbgPrint");
  va_list args;
  va_start(args, Format);
  va_list measure;
  // Measuring uses up an argument list, so it works on a copy and leaves args fresh for the second
  // pass.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, Format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    // The extra byte is for the terminator vsnprintf writes. For "%d" with 42, length is 2, the
    // text grows to 3 and is then cut back to "42". A length of 0 or a negative error result
    // leaves the text empty.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), Format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  calls.debugPrint(std::move(text));
  return 0;
}
