// Scenario files: what a valid one becomes, and the messages an invalid one gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "oid/wla_oids.h"
#include "tests/support/case_print.h"
#include "tools/orvanwl-sim/network/network.h"
#include "tools/orvanwl-sim/scenario/load.h"
#include "tools/orvanwl-sim/scenario/payload.h"
#include "tools/orvanwl-sim/scenario/time_text.h"

namespace orvanwl::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks what the scenario loader makes of a JSON text, and what the simulated host then hands the
// driver for it. Apart from the time tests, the texts go through this helper under the name
// s.json, which is why expected messages can begin with it. The result carries an optional
// scenario and a list of errors: refused texts must leave the first empty and put a given piece of
// text in the second, while accepted ones are asserted to have a scenario before it is read. A
// table of bad texts drives one parameterized test, so a new refusal needs only a new row. The
// last test builds a Network from a loaded scenario and reads each adapter's setup from it.
LoadedScenario load(const std::string& text) { return loadScenarioText(text, "s.json", "."); }

// Times are whole microseconds: "2.5s" is 2.5 x 1,000,000 = 2,500,000 and "300ms" is 300 x 1,000 =
// 300,000. A blank between number and unit is accepted. An unknown unit or a negative number gives
// an empty optional, not zero, so a caller can tell a bad time from a time of 0.
TEST(ScenarioTimes, TakeSecondsAndUnits) {
  EXPECT_EQ(parseTime("2.5s"), 2'500'000u);
  EXPECT_EQ(parseTime("300ms"), 300'000u);
  EXPECT_EQ(parseTime("150us"), 150u);
  EXPECT_EQ(parseTime("3 s"), 3'000'000u);
  EXPECT_EQ(parseTime("2 minutes"), std::nullopt);
  EXPECT_EQ(parseTime("-1s"), std::nullopt);
  // Formatting goes back to seconds with six decimals and no unit: 12,345,678 us is 12 s and
  // 345,678 us, so no microsecond is lost.
  EXPECT_EQ(formatTime(12'345'678), "12.345678");
}

// One row of the table of refused texts. The rows fill it with designated initializers, which C++
// accepts only in the order the fields are declared, so reordering these fields breaks the rows.
struct Invalid {
  // Becomes the end of the test's name through the lambda that closes the table, so it must be
  // unique there and hold only letters, digits and underscores.
  std::string name;
  // Held as a std::string and not a char pointer because one row has a NUL byte inside it, and
  // others are built at run time with up to two million brackets.
  std::string text;
  // Matched as a substring, so a row may leave out the line and column or the tail. Where they are
  // given, the column is the member's name if the name is at fault and the value if the value is:
  // in {"duration": "2 minutes" the name starts at column 2, but the bad time is reported at 14,
  // where its quote opens.
  std::string message;  // one of the messages, with its place
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as Invalid. Without it a failing case would be shown as the raw bytes of
// the struct.
void PrintTo(const Invalid& c, std::ostream* os) {
  test::CaseText(os).field("name", c.name).field("text", c.text).field("message", c.message);
}

// Needs no state of its own: the base class supplies GetParam(), and each row gets a fresh
// fixture.
class InvalidScenario : public ::testing::TestWithParam<Invalid> {};

// Refusal has two halves, checked separately: no scenario comes back, and the reason is among the
// errors. Both are EXPECT, so a text that is wrongly accepted still shows which messages it drew.
TEST_P(InvalidScenario, IsRefusedWithPlaceAndReason) {
  LoadedScenario loaded = load(GetParam().text);
  EXPECT_FALSE(loaded.scenario.has_value());
  // Contains asks for one matching error, not for the only one. A text may break several rules at
  // once and draw further messages without failing its row; the whole list is printed if none
  // matches.
  EXPECT_THAT(loaded.errors, ::testing::Contains(HasSubstr(GetParam().message)))
      << ::testing::PrintToString(loaded.errors);
}

// A member without its enclosing braces, so that a row can put more members after it. Rows start
// with std::string("{") because adding a literal to this pointer would not compile. It is 42
// characters long and fills columns 2 to 43 when it follows the brace, so changing it moves the
// columns that messages about later members report.
constexpr const char* kTwo = R"("adapters": [{"name": "a"}, {"name": "b"}])";

// A scenario whose traffic is these items from a to b, given as their
// members past the kind and the ends ("\"queue\": 10").
std::string flows(const std::vector<std::string>& items) {
  // Collects the objects of the traffic array, to be placed between its brackets at the end.
  std::string traffic;
  // Item 0 becomes {"name": "f0", "from": "a", "to": "b", ...} and item 1 the same with f1, so
  // names never clash. The separator goes before each item but the first. An item must hold at
  // least one member: an empty string would leave a comma before the closing brace, which is not
  // valid JSON.
  for (size_t i = 0; i < items.size(); ++i)
    traffic += std::string(i ? ", " : "") + R"({"name": "f)" + std::to_string(i) +
               R"(", "from": "a", "to": "b", )" + items[i] + "}";
  // The traffic member's name starts at column 46 and its opening bracket is at 57, the place a
  // message about the array as a whole gives (s.json:1:57).
  return std::string("{") + kTwo + R"(, "traffic": [)" + traffic + "]}";
}

// Some rows depend on their numbers. Ninety queues of 100000 make the 9000000 in the message, and
// 50000 + min(50001, 60000) is 100001, one past the most allowed. In name_after_nul the explicit
// length 11 keeps the bytes behind the NUL, where a plain literal would end at "8". In after_deep,
// 24 characters precede the two million brackets and a comma and a blank follow them, so "y" is at
// 24 + 2000000 + 3 = 2000027. The processors row moves the second card to 0x380 so that it differs
// from the ports row.
INSTANTIATE_TEST_SUITE_P(
    Messages, InvalidScenario,
    ::testing::Values(
        Invalid{.name = "syntax",
                .text = "{\n  \"adapters\": [\n  }\n",
                .message = "s.json:3:3: not valid JSON"},
        // Found by the scenario text fuzz target: the parser threw past the loader.
        Invalid{.name = "number_overflow",
                .text = "{\"duration\": 20E10555, \"adapters\": [{}]}",
                .message = "s.json:1:1: not valid JSON: number overflow"},
        // Also found by it: a member name past a NUL byte (where the parser stops) that is not
        // valid JSON threw out of the duplicate-name check.
        Invalid{.name = "name_after_nul",
                .text = std::string("8\0\n{\"\x0E\": 1}", 11),
                .message = "must be an object"},
        Invalid{.name = "misspelt_member",
                .text = "{\n \"adapter\": []\n}",
                .message = "s.json:2:2: /adapter: unknown member 'adapter'; allowed here:"},
        Invalid{.name = "hidden_unknown",
                .text = std::string("{") + kTwo + R"(, "air": {"hidden": [["a", "c"]]}})",
                .message = "/air/hidden/0/1: no adapter is named 'c'"},
        Invalid{.name = "hidden_self",
                .text = std::string("{") + kTwo + R"(, "air": {"hidden": [["a", "a"]]}})",
                .message = "/air/hidden/0: an adapter always hears itself"},
        Invalid{.name = "hidden_three",
                .text = std::string("{") + kTwo + R"(, "air": {"hidden": [["a", "b", "a"]]}})",
                .message = "/air/hidden/0: a hidden pair names two adapters"},
        Invalid{.name = "member_case",
                .text = "{\"Duration\": 1, \"adapters\": [{}]}",
                .message = "/Duration: unknown member 'Duration' (did you mean 'duration'?)"},
        Invalid{.name = "unknown_key",
                .text = "{\"adapters\": [{\"config\": {\"Speed\": 2}}]}",
                .message =
                    "s.json:1:27: /adapters/0/config/Speed: 'Speed' is not a key the driver reads"},
        Invalid{.name = "key_value",
                .text = "{\"adapters\": [{\"config\": {\"LLCType\": -1}}]}",
                .message = "/adapters/0/config/LLCType: must not be negative"},
        Invalid{.name = "time",
                .text = "{\"duration\": \"2 minutes\", \"adapters\": [{}]}",
                .message = "s.json:1:14: /duration: is not a time"},
        Invalid{.name = "no_adapters", .text = "{\"duration\": 1}", .message = "needs 'adapters'"},
        Invalid{.name = "duplicate_member",
                .text = "{\"duration\": 1,\n \"adapters\": [{}],\n \"duration\": 2}",
                .message =
                    "s.json:3:2: /duration: named twice in one object, at 1:2 and 3:2: keep one"},
        Invalid{
            .name = "duplicate_deep",
            .text =
                R"({"adapters": [{}, {"card": {"mac": "02:00:00:00:00:09", "m\u0061c": "x"}}]})",
            .message = "/adapters/1/card/mac: named twice in one object, at 1:29 and 1:57"},
        // Nesting of any depth is walked without running out of stack.
        Invalid{
            .name = "deep",
            .text = "{\"adapters\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}",
            .message = "/adapters/0: must be an object"},
        // The place of a problem after a deeply nested value is found past it.
        Invalid{.name = "after_deep",
                .text = "{\"adapters\": [{}], \"x\": " + std::string(1000000, '[') +
                        std::string(1000000, ']') + ", \"y\": 1}",
                .message = "s.json:1:2000027: /y: unknown member 'y'"},
        Invalid{.name = "duplicate_escaped_name",
                .text = R"({"adapters": [{"config": {"a/b": 1, "a\/b": 2}}]})",
                .message = "/adapters/0/config/a~1b: named twice in one object"},
        Invalid{.name = "same_name",
                .text = R"({"adapters": [{"name": "a"}, {"name": "a"}]})",
                .message = "/adapters/1/name: another adapter is named 'a' already"},
        Invalid{.name = "builds",
                .text = R"({"adapters": [{"name": "a"}, {"name": "b", "build": "resource-list"}]})",
                .message = "/adapters/1/build: needs the resource-list build, but a needs the "
                           "self-enumerating build"},
        Invalid{.name = "ports",
                .text = R"({"adapters": [{"name": "a", "host": "pc"},
                  {"name": "b", "host": "pc", "card": {"ioBase": "0x320"}}]})",
                .message = "/adapters/1/card/ioBase: overlaps the ports of a on host pc"},
        Invalid{.name = "processors",
                .text = R"({"adapters": [{"name": "a", "host": "pc", "processors": 2},
                  {"name": "b", "host": "pc", "card": {"ioBase": "0x380"}}]})",
                .message =
                    "/adapters/1/processors: shares the host 'pc' with a, which has 2 processors"},
        Invalid{.name = "mac",
                .text = R"({"adapters": [{"card": {"mac": "02:4f:57:00:00"}}]})",
                .message = "/adapters/0/card/mac: '02:4f:57:00:00' is not a MAC address"},
        Invalid{.name = "traffic_to",
                .text = R"({"duration": 5, "adapters": [{"name": "a"}],
                  "traffic": [{"kind": "echo", "from": "a", "to": "z"}]})",
                .message = "/traffic/0/to: no adapter is named 'z'"},
        Invalid{
            .name = "traffic_size",
            .text = (std::string("{") + kTwo +
                     R"(, "traffic": [{"kind": "stream", "from": "a", "to": "b", "size": 20}]})"),
            .message = "/traffic/0/size: 20 is out of range 64..1514"},
        Invalid{.name = "late_fault",
                .text = R"({"duration": "5s", "adapters": [{"name": "a"}],
                  "faults": [{"at": "6s", "fault": "firmware-hang", "adapter": "a"}]})",
                .message = "/faults/0/at: 6 s is after the end of the run (5 s)"},
        Invalid{.name = "fault_kind",
                .text = R"({"adapters": [{"name": "a"}],
                  "faults": [{"at": 1, "fault": "meltdown", "adapter": "a"}]})",
                .message = "/faults/0/fault: 'meltdown' is no fault"},
        Invalid{.name = "fault_member",
                .text = R"({"adapters": [{"name": "a"}],
                  "faults": [{"at": 1, "fault": "firmware-hang", "adapter": "a", "seed": 3}]})",
                .message = "/faults/0/seed: 'seed' does not belong to firmware-hang"},
        Invalid{.name = "allocation_two_ways",
                .text = R"({"adapters": [{"name": "a"}],
                  "faults": [{"at": 1, "fault": "allocation-failures", "adapter": "a",
                              "nth": 2, "probability": 0.06}]})",
                .message = "/faults/0: allocation failures need 'nth'"},
        Invalid{.name = "probability_range",
                .text = R"({"adapters": [{"name": "a"}],
                  "faults": [{"at": 1, "fault": "allocation-failures", "adapter": "a",
                              "probability": 1.5}]})",
                .message = "/faults/0/probability: must be between 0.0 and 1.0"},
        Invalid{.name = "flash_cell",
                .text = R"({"adapters": [{"name": "a"}],
                  "faults": [{"at": 1, "fault": "flash-cell-stuck", "adapter": "a"}]})",
                .message = "/faults/0: needs 'address'"},
        Invalid{.name = "oid",
                .text = R"({"adapters": [{"name": "a"}],
                  "requests": [{"at": 1, "adapter": "a", "query": "OID_WLA_NOTHING"}]})",
                .message = "/requests/0/query: is not an OID"},
        Invalid{.name = "oid_fields",
                .text = R"({"adapters": [{"name": "a"}],
                  "requests": [{"at": 1, "adapter": "a", "set": "OID_WLA_SCAN", "fields": {"time": 5}}]})",
                .message = "/requests/0/fields/time: unknown member 'time'"},
        Invalid{.name = "counter",
                .text = R"({"adapters": [{"name": "a"}],
                  "expect": {"counters": [{"adapter": "a", "counter": "frames", "atLeast": 1}]}})",
                .message = "/expect/counters/0/counter: 'frames' is no counter"},
        // Values that cannot mean what they say.
        Invalid{
            .name = "group_mac",
            .text = R"({"adapters": [{"card": {"mac": "03:00:00:00:00:01"}}]})",
            .message = "/adapters/0/card/mac: 03:00:00:00:00:01 is a group (multicast) address"},
        Invalid{
            .name = "broadcast_mac",
            .text = R"({"adapters": [{"card": {"mac": "ff:ff:ff:ff:ff:ff"}}]})",
            .message = "/adapters/0/card/mac: ff:ff:ff:ff:ff:ff is a group (multicast) address"},
        Invalid{.name = "zero_mac",
                .text = R"({"adapters": [{"card": {"mac": "00:00:00:00:00:00"}}]})",
                .message = "/adapters/0/card/mac: the zero address is no station address"},
        Invalid{.name = "oid_over_32_bits",
                .text = R"({"adapters": [{"name": "a"}],
                  "requests": [{"at": 1, "adapter": "a", "query": 4294967296}]})",
                .message = "/requests/0/query: 4294967296 does not fit an OID's 32 bits"},
        Invalid{.name = "name_control",
                .text = "{\"adapters\": [{\"name\": \"a\\u0007b\"}]}",
                .message = "/adapters/0/name: a name has no control characters"},
        Invalid{.name = "name_long",
                .text = "{\"adapters\": [{\"name\": \"" + std::string(65, 'a') + "\"}]}",
                .message = "/adapters/0/name: a name has 1 to 64 bytes; this one has 65"},
        Invalid{
            .name = "traffic_name_line_break",
            .text =
                std::string("{") + kTwo +
                R"(, "traffic": [{"name": "two\nlines", "kind": "echo", "from": "a", "to": "b"}]})",
            .message = "/traffic/0/name: a name has no control characters"},
        Invalid{.name = "scenario_name_tab",
                .text = R"({"name": "a\tb", "adapters": [{}]})",
                .message = "/name: a name has no control characters"},
        Invalid{
            .name = "never_holds",
            .text =
                std::string("{") + kTwo +
                R"(, "expect": {"counters": [{"adapter": "a", "counter": "sent", "atLeast": 5, "atMost": 2}]}})",
            .message =
                "/expect/counters/0/atLeast: is more than 'atMost' (5 > 2): it can never hold"},
        Invalid{.name = "always_holds",
                .text = std::string("{") + kTwo +
                        R"(, "traffic": [{"name": "e", "kind": "echo", "from": "a", "to": "b"}],
                  "expect": {"delivered": [{"traffic": "e"}]}})",
                .message = "/expect/delivered/0: needs 'atLeast' or 'atMost': without a bound it "
                           "always holds"},
        Invalid{
            .name = "at_least_zero",
            .text =
                std::string("{") + kTwo +
                R"(, "expect": {"counters": [{"adapter": "a", "counter": "sent", "atLeast": 0}]}})",
            .message = "/expect/counters/0/atLeast: 0 alone always holds"},
        Invalid{
            .name = "bssid_not_address",
            .text =
                std::string("{") + kTwo +
                R"(, "expect": {"connected": [{"adapter": "a", "by": 1, "to": "02:4f:57:00:00:zz"}]}})",
            .message = "/expect/connected/0/to: '02:4f:57:00:00:zz' is neither an adapter's name "
                       "nor a BSSID"},
        Invalid{
            .name = "bssid_group",
            .text =
                std::string("{") + kTwo +
                R"(, "expect": {"connected": [{"adapter": "a", "by": 1, "to": "01:00:5e:00:00:01"}]}})",
            .message = "/expect/connected/0/to: a BSSID is never a group (multicast) address"},
        Invalid{.name = "too_many_adapters",
                .text =
                    [] {
                      // Built by a lambda called on the spot, because a designated initializer
                      // takes one expression and this text needs a loop.
                      std::string adapters;
                      // 255 empty adapters are one more than the 254 allowed. The comma precedes
                      // each object but the first, since JSON permits none at the end of an array.
                      for (int i = 0; i < 255; ++i) adapters += std::string(i ? "," : "") + "{}";
                      // The empty objects pass as adapters elsewhere in the table, so the count is
                      // what this text gets wrong.
                      return "{\"adapters\": [" + adapters + "]}";
                    }(),
                .message = "/adapters: has 255 adapters; at most 254: each adapter's IPv4 address "
                           "is 192.0.2.N"},
        Invalid{
            .name = "unbounded_stream",
            .text =
                std::string("{") + kTwo +
                R"(, "traffic": [{"kind": "stream", "from": "a", "to": "b", "count": 1000000, "interval": "1us"}]})",
            .message = "/traffic/0/count: 1000000 is out of range 1..100000: a traffic item sends "
                       "at most 100000"},
        // Queued frames are held until their sends complete: the queues
        // together hold what memory can.
        Invalid{
            .name = "ninety_saturating_flows_of_the_largest_queue",
            .text = flows(std::vector<std::string>(90, R"("kind": "saturate", "queue": 100000)")),
            .message = "s.json:1:57: /traffic: the items' transmit queues hold up to 9000000 "
                       "frames at once (each item's 'queue', or its 'count' if smaller); at "
                       "most 100000 together"},
        Invalid{.name = "queues_one_past_the_most",
                .text = flows({R"("kind": "saturate", "queue": 50000)",
                               R"("kind": "stream", "count": 50001, "queue": 60000)"}),
                .message = "/traffic: the items' transmit queues hold up to 100001 frames"},
        Invalid{.name = "linux_member",
                .text = R"({"adapters": [{"linux": {"ifName": "wla0"}}]})",
                .message =
                    "/adapters/0/linux/ifName: unknown member 'ifName' (did you mean 'ifname'?)"},
        Invalid{.name = "linux_ifname_long",
                .text = R"({"adapters": [{"linux": {"ifname": "wireless-lan-0001"}}]})",
                .message =
                    "/adapters/0/linux/ifname: 'wireless-lan-0001' is no interface name: 1 to 15"},
        Invalid{.name = "linux_ifname_slash",
                .text = R"({"adapters": [{"linux": {"ifname": "a/b"}}]})",
                .message = "/adapters/0/linux/ifname: 'a/b' is no interface name"},
        Invalid{.name = "linux_netns_dots",
                .text = R"({"adapters": [{"linux": {"netns": ".."}}]})",
                .message = "/adapters/0/linux/netns: '..' is no network namespace name"},
        // ip would take it for an option (-all: every namespace).
        Invalid{.name = "linux_netns_option",
                .text = R"({"adapters": [{"linux": {"netns": "-all"}}]})",
                .message = "/adapters/0/linux/netns: '-all' is no network namespace name the run "
                           "can use: it begins with '-'"},
        Invalid{.name = "linux_address_prefix",
                .text = R"({"adapters": [{"linux": {"address": "192.0.2.2"}}]})",
                .message =
                    "/adapters/0/linux/address: '192.0.2.2' is no interface address with a prefix"},
        Invalid{
            .name = "linux_address_prefix_range",
            .text = R"({"adapters": [{"linux": {"address": ["192.0.2.2/24", "192.0.2.3/33"]}}]})",
            .message = "/adapters/0/linux/address/1: '192.0.2.3/33' is no interface address"},
        Invalid{.name = "linux_address_v6",
                .text = R"({"adapters": [{"linux": {"address": "2001:db8::zz/64"}}]})",
                .message = "/adapters/0/linux/address: '2001:db8::zz/64' is no interface address"},
        Invalid{
            .name = "linux_same_interface",
            .text = R"({"adapters": [{"linux": {"netns": "lab"}}, {"linux": {"netns": "lab"}}]})",
            .message =
                "/adapters/1/linux/ifname: the namespace 'lab' has an interface 'wla0' of adapter1 "
                "already"},
        Invalid{.name = "unchanged_echo",
                .text = (std::string("{") + kTwo +
                         R"(, "traffic": [{"name": "e", "kind": "echo", "from": "a", "to": "b"}],
                  "expect": {"delivered": [{"traffic": "e", "unchanged": true}]}})"),
                .message =
                    "/expect/delivered/0/unchanged: only frames are compared byte for byte"}),
    [](const auto& info) { return info.param.name; });

// Text from a scenario file reaches the terminal in the messages about it:
// shown as an SSID is, every byte that is not printable ASCII as \xNN, so
// that no escape sequence in a file can clear the screen, retitle the window
// or hide the rest of the message.
TEST(ScenarioMessages, ShowTheFilesTextEscaped) {
  // A local type, apart from Invalid, because these cases are looped over inside one test and need
  // no name.
  struct Case {
    // Given to the loader as it is. The control characters are written as JSON escapes, so the
    // file itself is printable and they come into being only when the parser decodes the string.
    std::string text;
    // The expected text has a real backslash, written \\x1b in C++: four visible characters stand
    // for the one escape byte.
    std::string message;
  };
  // The cases cover names as well as values: a member name, an adapter reference, a MAC address, a
  // bus, a configuration key and a counter. The first also shows that a NUL inside a name does not
  // cut the message short. U+009B is one character but two bytes in UTF-8, C2 and 9B, so it
  // appears as two escapes.
  const Case cases[] = {
      {std::string("{\"adapters\": [{\"name\": \"a\", \"na\\u0000me\\u001b[2J\": 1}]}"),
       "/adapters/0/na\\x00me\\x1b[2J: unknown member 'na\\x00me\\x1b[2J'"},
      {std::string("{") + kTwo +
           R"(, "traffic": [{"kind": "echo", "from": "a\u001b[31m", "to": "b"}]})",
       "/traffic/0/from: no adapter is named 'a\\x1b[31m'"},
      {R"({"adapters": [{"card": {"mac": "\u001b]0;owned\u0007"}}]})",
       "/adapters/0/card/mac: '\\x1b]0;owned\\x07' is not a MAC address"},
      {R"({"adapters": [{"card": {"bus": "isa\u001b[8m"}}]})",
       "/adapters/0/card/bus: 'isa\\x1b[8m' is no "},
      {R"({"adapters": [{"config": {"Network\u009bName": 1}}]})",
       "'Network\\xc2\\x9bName' is not a key the driver reads"},
      {std::string("{") + kTwo +
           R"(, "expect": {"counters": [{"adapter": "a", "counter": "sent\r", "atLeast": 1}]}})",
       "/expect/counters/0/counter: 'sent\\x0d' is no counter"},
  };
  // A loop and not a parameterized test, so a failed expectation in one case does not keep the
  // later ones from running.
  for (const Case& c : cases) {
    // Adds the case's text to failures below, which would otherwise not tell which pass of the
    // loop they came from.
    SCOPED_TRACE(c.text);
    LoadedScenario loaded = load(c.text);
    // Shows that the text was escaped and not merely dropped; the check that follows could not
    // tell the two apart.
    EXPECT_THAT(loaded.errors, ::testing::Contains(HasSubstr(c.message)))
        << ::testing::PrintToString(loaded.errors);
    // Goes over all errors of the text, not just the expected one, since a second message could
    // quote the same bytes.
    for (const std::string& error : loaded.errors)
      EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char b) {
        // Works whether char is signed or not: a byte from 0x80 up is negative and fails the first
        // test, or is large and fails the second. 0x7F (delete) is left out too, and a line feed
        // fails as well, so an error stays on one line.
        return b >= 0x20 && b < 0x7F;
      })) << ::testing::PrintToString(error);
  }
}

// What the queues can hold together is the most a valid scenario has: a
// flow holds no more frames than it sends.
TEST(ValidScenario, QueuesMayHoldTheMostTogether) {
  // All three texts come to exactly 100000 frames: 50000 + 50000, then 99999 + min(1, 100000),
  // then 50000 + min(50000, 100000). The last two would be refused if a queue were counted in full
  // when its item sends fewer frames. Together with queues_one_past_the_most they fix the limit
  // from both sides.
  for (const std::string& text :
       {flows({R"("kind": "saturate", "queue": 50000)", R"("kind": "saturate", "queue": 50000)"}),
        flows({R"("kind": "saturate", "queue": 99999)",
               R"("kind": "echo", "count": 1, "queue": 100000)"}),
        flows({R"("kind": "saturate", "queue": 50000)",
               R"("kind": "stream", "count": 50000, "queue": 100000)"})}) {
    LoadedScenario loaded = load(text);
    // EXPECT and not ASSERT: nothing here reads the scenario, so the remaining texts can still be
    // tried after a failure.
    EXPECT_TRUE(loaded.scenario) << text << ::testing::PrintToString(loaded.errors);
  }
}

// Only a name is given, so what is read below was filled in by the loader. Changing a default
// changes what existing scenario files mean, and this is where it shows.
TEST(ValidScenario, FillsTheDefaults) {
  LoadedScenario loaded = load(R"({"adapters": [{"name": "sta"}]})");
  // ASSERT, because the next line dereferences the optional and must not run without a scenario.
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  const Scenario& s = *loaded.scenario;
  // 20 s, in microseconds.
  EXPECT_EQ(s.duration, 20'000'000u);
  EXPECT_EQ(s.build(), DriverBuild::SelfEnumerating);
  // Without a 'host' an adapter gets one named after itself. Adapters with different names
  // therefore do not share a host, and so do not meet the port and processor checks made between
  // adapters on one host.
  EXPECT_EQ(s.adapters[0].host, "sta");
  // The loader stores an address even when the file has none. In its first byte, 0x02, the locally
  // administered bit is set and the group bit is clear, so it is of the kind the loader accepts
  // from a file.
  EXPECT_EQ(*s.adapters[0].card.mac, (Mac{0x02, 0x4F, 0x57, 0x00, 0x00, 0x01}));
  EXPECT_EQ(imageOrigin(s.adapters[0].card.firmware), "revision 0x0102");
}

// Where a live run puts the adapter: nothing unless asked; the interface
// name wla0 unless given; one address or a list.
TEST(ValidScenario, ReadsTheLinuxInterface) {
  // Three adapters for three degrees of detail: no 'linux' member, one with only an address, and
  // one with everything set.
  LoadedScenario loaded = load(R"({"adapters": [
      {"name": "a"},
      {"name": "b", "linux": {"address": "192.0.2.2/24"}},
      {"name": "c", "linux": {"netns": "lab", "ifname": "w0",
                              "address": ["192.0.2.3/24", "2001:db8::3/64"]}}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  const auto& a = loaded.scenario->adapters;
  // Absence is kept as an empty optional, not as a link full of defaults, so code can tell an
  // adapter that did not ask for an interface from one that did.
  EXPECT_FALSE(a[0].linuxLink);
  // Has to come before the reads through -> below, which are undefined on an empty optional.
  ASSERT_TRUE(a[1].linuxLink);
  // A missing namespace stays empty, whereas the interface name next to it gets a default.
  EXPECT_FALSE(a[1].linuxLink->netns);
  EXPECT_EQ(a[1].linuxLink->ifname, "wla0");
  // A single string and an array end up in the same list, so readers need only one form. The
  // prefix length stays part of the text.
  EXPECT_THAT(a[1].linuxLink->addresses, ElementsAre("192.0.2.2/24"));
  ASSERT_TRUE(a[2].linuxLink);
  // Comparing the optional with a value is false when it is empty, so a missing namespace fails
  // here without being dereferenced.
  EXPECT_EQ(a[2].linuxLink->netns, "lab");
  EXPECT_EQ(a[2].linuxLink->ifname, "w0");
  // ElementsAre checks the order too: addresses stay as listed, IPv4 and IPv6 mixed.
  EXPECT_THAT(a[2].linuxLink->addresses, ElementsAre("192.0.2.3/24", "2001:db8::3/64"));
}

// Four ways to write a request's data, 'fields', 'value', 'addresses' and 'bytes', all end as the
// plain bytes that go with the OID.
TEST(ValidScenario, NamedRequestFieldsBecomeTheDriversLayouts) {
  LoadedScenario loaded = load(R"({"adapters": [{"name": "a"}], "requests": [
      {"at": 1, "adapter": "a", "set": "OID_WLA_SCAN", "fields": {"scanTime": 300}},
      {"at": 1, "adapter": "a", "set": "OID_GEN_CURRENT_LOOKAHEAD", "value": 200},
      {"at": 1, "adapter": "a", "set": "OID_802_3_MULTICAST_LIST", "addresses": ["01:00:5e:00:00:01"]},
      {"at": 1, "adapter": "a", "set": "0x00020116", "bytes": "01 02"}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  // The checks below go by index. All four requests have the same 'at', so they also rely on
  // requests of equal time keeping the order of the file.
  const auto& r = loaded.scenario->requests;
  // std::get throws if the payload holds another alternative of the variant, so a request that did
  // not become bytes fails the test at this call.
  auto bytes = [&](size_t i) { return std::get<std::vector<uint8_t>>(r[i].payload); };
  // 300 is 0x012C, stored in two bytes with the low one first: 2C, 01.
  EXPECT_THAT(bytes(0), ElementsAre(0x2C, 0x01));
  // A plain number takes four bytes here, low byte first, though 200 would fit in one.
  EXPECT_THAT(bytes(1), ElementsAre(200, 0, 0, 0));
  // An address is copied in the order it is written, six bytes with no count before them.
  EXPECT_THAT(bytes(2), ElementsAre(0x01, 0x00, 0x5E, 0x00, 0x00, 0x01));
  // An OID can be given as a number in text as well as by name; both lead to the same value.
  EXPECT_EQ(r[3].oid, OID_WLA_RELAY_MODE);
  // 'bytes' is read as hexadecimal pairs separated by blanks.
  EXPECT_THAT(bytes(3), ElementsAre(1, 2));
}

// What the host gives the driver for a card, by where the card sits.
TEST(AssembledNetwork, GivesTheDriverWhatItsBusNeeds) {
  // The three cards differ in what they state: one names the ISA bus, one leaves the bus open and
  // sets a key of its own, and one uses null to take things away.
  LoadedScenario loaded = load(R"({"adapters": [
      {"name": "isa", "card": {"bus": "isa", "ioBase": "0x280", "irq": 5}},
      {"name": "pccard", "config": {"NetworkName": "lab"}, "card": {"ioBase": "0x300", "irq": 10}},
      {"name": "nokey", "config": {"BusType": null}, "resources": null}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  // Assembled from the loaded scenario. An adapter is then looked up by its name, and its setup
  // holds both the configuration keys and the optional resource list.
  Network network(*loaded.scenario);
  AdapterSetup isa = network.setup(network.node("isa"));
  // find returns a null pointer for a missing key, and the next line dereferences the result, so
  // this has to be an ASSERT.
  ASSERT_NE(isa.config.find(std::string_view("IoBaseAddress")), nullptr);
  // The file gives "0x280" as text; the driver's configuration gets it as a number.
  EXPECT_EQ(std::get<uint32_t>(*isa.config.find(std::string_view("IoBaseAddress"))), 0x280u);
  EXPECT_EQ(std::get<uint32_t>(*isa.config.find(std::string_view("InterruptNumber"))), 5u);
  EXPECT_EQ(std::get<uint32_t>(*isa.config.find(std::string_view("BusType"))), 1u);
  // For the ISA card the ports and the interrupt travel as the configuration keys checked above,
  // and there is no resource list.
  EXPECT_FALSE(isa.resources.has_value());

  AdapterSetup pccard = network.setup(network.node("pccard"));
  // This card names no bus, so 8 is the value given by default, against 1 for ISA.
  EXPECT_EQ(std::get<uint32_t>(*pccard.config.find(std::string_view("BusType"))), 8u);
  // Text values are held as UTF-16, hence the u"" literal; keys from the file's 'config' stand
  // beside those filled in.
  EXPECT_EQ(std::get<std::u16string>(*pccard.config.find(std::string_view("NetworkName"))), u"lab");
  ASSERT_TRUE(pccard.resources.has_value());
  // Read only after has_value() is asserted. It checks the number of descriptors, not what they
  // contain.
  ASSERT_EQ(pccard.resources->descriptors().size(), 2u);

  AdapterSetup nokey = network.setup(network.node("nokey"));
  // A null in 'config' removes the key: the pccard adapter, which names no bus either, does get a
  // BusType.
  EXPECT_EQ(nokey.config.find(std::string_view("BusType")), nullptr);
  // Likewise "resources": null withholds the list that the pccard adapter receives without asking.
  EXPECT_FALSE(nokey.resources.has_value());
}

}  // namespace
}  // namespace orvanwl::sim
