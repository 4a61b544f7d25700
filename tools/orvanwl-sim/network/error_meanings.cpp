/*
 * Turns one error-log entry of the driver, a code with its list of values, into a line of text.
 * The text starts with the code, by name where it has one, and lists the values in hexadecimal.
 * The code and the first value together then select a sentence from a fixed table. An entry that
 * matches no row keeps only its numbers, unless it has neither name nor values.
 */
#include "tools/orvanwl-sim/network/error_meanings.h"

#include <optional>

#include "tools/common/format.h"

namespace orvanwl::sim {

namespace {

constexpr uint32_t kOutOfResources = 0xC0001389;
constexpr uint32_t kAdapterNotFound = 0xC000138B;
constexpr uint32_t kInterruptConnect = 0xC000138C;
constexpr uint32_t kUnsupportedConfiguration = 0xC0001391;
constexpr uint32_t kInvalidValueFromAdapter = 0xC0001392;
constexpr uint32_t kBadIoBaseAddress = 0x40001395;

struct Meaning {
  uint32_t code;
  std::optional<uint32_t> value;  // none: an entry without values
  const char* text;
};

// The code alone does not settle the meaning, since one code is logged from several places, so a
// row is found by the pair of code and first value. No pair occurs twice, so the order of the rows
// does not matter; a new row has to keep that, because the search stops at the first match.
constexpr Meaning kMeanings[] = {
    {kOutOfResources, 0x10, "the adapter record could not be allocated"},
    {kUnsupportedConfiguration, 0x11, "the adapter's configuration could not be opened"},
    {kUnsupportedConfiguration, 0x15, "NDIS gave no resource list for the PC Card"},
    {kUnsupportedConfiguration, 0x16, "NDIS gave no resource list"},
    {kBadIoBaseAddress, 6, "the resource list has a port range that is neither 0x40 nor 0x80 long"},
    {kAdapterNotFound, 0x12, "no PCI adapter 1638:0200 was found"},
    {kUnsupportedConfiguration, 5, "the bus type is not one this build takes"},
    {kUnsupportedConfiguration, kUnsupportedConfiguration,
     "a second adapter on a multiprocessor computer is refused"},
    {kUnsupportedConfiguration, 9, "the card behind the PCI bridge did not take configuration 1"},
    {kUnsupportedConfiguration, 0x14, "no card answers behind the PCI bridge"},
    {kInvalidValueFromAdapter, 8, "the attribute memory behind the PCI bridge is not this card's"},
    {kInterruptConnect, std::nullopt, "the interrupt could not be connected"},
    {kAdapterNotFound, std::nullopt, "the card could not be brought up"},
    {kUnsupportedConfiguration, 0x0A, "the card restart failed while initializing"},
    {kUnsupportedConfiguration, 0x0B,
     "the first management request could not be posted while initializing"},
    {kUnsupportedConfiguration, 0x0C, "the card did not answer ready after five start sequences"},
    {kUnsupportedConfiguration, 0x0D, "the card did not report its MAC address"},
    {kUnsupportedConfiguration, 0x0E, "the card restart failed while resetting"},
    {kUnsupportedConfiguration, 0x0F,
     "the first management request could not be posted while resetting"},
};

// Null for a code outside the six above; the caller then prints the bare number.
const char* codeName(uint32_t code) {
  switch (code) {
    case kOutOfResources:
      return "out of resources";
    case kAdapterNotFound:
      return "adapter not found";
    case kInterruptConnect:
      return "interrupt connect";
    case kUnsupportedConfiguration:
      return "unsupported configuration";
    case kInvalidValueFromAdapter:
      return "invalid value from adapter";
    case kBadIoBaseAddress:
      return "bad I/O base address";
  }
  return nullptr;
}

}  // namespace

std::string describeErrorLogEntry(uint32_t code, const std::vector<uint32_t>& values) {
  const char* name = codeName(code);
  std::string out = name ? std::string(name) + " (" + hexText(code, 8) + ")" : hexText(code, 8);
  for (uint32_t v : values) out += ", " + hexText(v, 2);
  // Stays empty for an entry without values, and so equals only the rows marked nullopt.
  // 0xC000138C without values finds the interrupt sentence; with the value 5 it finds no row and
  // ends as "interrupt connect (0xC000138C), 0x05".
  std::optional<uint32_t> first;
  if (!values.empty()) first = values.front();
  for (const Meaning& m : kMeanings) {
    if (m.code == code && m.value == first) return out + ": " + m.text;
  }
  // Reached only after the table has failed. A nameless code that does carry values is left as
  // plain numbers.
  if (values.empty() && !name)
    return out +
           ": a configuration key could not be read (BusType, or IoBaseAddress and "
           "InterruptNumber for ISA)";
  return out;
}

}  // namespace orvanwl::sim
