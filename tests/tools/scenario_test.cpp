// Scenario files: what a valid one becomes, and the messages an invalid one gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "oid/wla_oids.h"
#include "tools/orvanwl-sim/load.h"
#include "tools/orvanwl-sim/network.h"
#include "tools/orvanwl-sim/time_text.h"

namespace orvanwl::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

LoadedScenario load(const std::string& text) { return loadScenarioText(text, "s.json", "."); }

TEST(ScenarioTimes, TakeSecondsAndUnits) {
  EXPECT_EQ(parseTime("2.5s"), 2'500'000u);
  EXPECT_EQ(parseTime("300ms"), 300'000u);
  EXPECT_EQ(parseTime("150us"), 150u);
  EXPECT_EQ(parseTime("3 s"), 3'000'000u);
  EXPECT_EQ(parseTime("2 minutes"), std::nullopt);
  EXPECT_EQ(parseTime("-1s"), std::nullopt);
  EXPECT_EQ(formatTime(12'345'678), "12.345678");
}

struct Invalid {
  std::string name;
  std::string text;
  std::string message;  // one of the messages, with its place
};

void PrintTo(const Invalid& invalid, std::ostream* out) { *out << invalid.name; }

class InvalidScenario : public ::testing::TestWithParam<Invalid> {};

TEST_P(InvalidScenario, IsRefusedWithPlaceAndReason) {
  LoadedScenario loaded = load(GetParam().text);
  EXPECT_FALSE(loaded.scenario.has_value());
  EXPECT_THAT(loaded.errors, ::testing::Contains(HasSubstr(GetParam().message)))
      << ::testing::PrintToString(loaded.errors);
}

constexpr const char* kTwo = R"("adapters": [{"name": "a"}, {"name": "b"}])";

INSTANTIATE_TEST_SUITE_P(
    Messages, InvalidScenario,
    ::testing::Values(
        Invalid{"syntax", "{\n  \"adapters\": [\n  }\n", "s.json:3:3: not valid JSON"},
        // Found by the scenario text fuzz target: the parser threw past the loader.
        Invalid{"number_overflow", "{\"duration\": 20E10555, \"adapters\": [{}]}",
                "s.json:1:1: not valid JSON: number overflow"},
        // Also found by it: a member name past a NUL byte (where the parser stops) that is not
        // valid JSON threw out of the duplicate-name check.
        Invalid{"name_after_nul", std::string("8\0\n{\"\x0E\": 1}", 11), "must be an object"},
        Invalid{"misspelt_member", "{\n \"adapter\": []\n}",
                "s.json:2:2: /adapter: unknown member 'adapter'; allowed here:"},
        Invalid{"hidden_unknown", std::string("{") + kTwo + R"(, "air": {"hidden": [["a", "c"]]}})",
                "/air/hidden/0/1: no adapter is named 'c'"},
        Invalid{"hidden_self", std::string("{") + kTwo + R"(, "air": {"hidden": [["a", "a"]]}})",
                "/air/hidden/0: an adapter always hears itself"},
        Invalid{"hidden_three",
                std::string("{") + kTwo + R"(, "air": {"hidden": [["a", "b", "a"]]}})",
                "/air/hidden/0: a hidden pair names two adapters"},
        Invalid{"member_case", "{\"Duration\": 1, \"adapters\": [{}]}",
                "/Duration: unknown member 'Duration' (did you mean 'duration'?)"},
        Invalid{"unknown_key", "{\"adapters\": [{\"config\": {\"Speed\": 2}}]}",
                "s.json:1:27: /adapters/0/config/Speed: 'Speed' is not a key the driver reads"},
        Invalid{"key_value", "{\"adapters\": [{\"config\": {\"LLCType\": -1}}]}",
                "/adapters/0/config/LLCType: must not be negative"},
        Invalid{"time", "{\"duration\": \"2 minutes\", \"adapters\": [{}]}",
                "s.json:1:14: /duration: is not a time"},
        Invalid{"no_adapters", "{\"duration\": 1}", "needs 'adapters'"},
        Invalid{"duplicate_member", "{\"duration\": 1,\n \"adapters\": [{}],\n \"duration\": 2}",
                "s.json:3:2: /duration: named twice in one object, at 1:2 and 3:2: keep one"},
        Invalid{"duplicate_deep",
                R"({"adapters": [{}, {"card": {"mac": "02:00:00:00:00:09", "m\u0061c": "x"}}]})",
                "/adapters/1/card/mac: named twice in one object, at 1:29 and 1:57"},
        // Nesting of any depth is walked without running out of stack.
        Invalid{"deep",
                "{\"adapters\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}",
                "/adapters/0: must be an object"},
        Invalid{"duplicate_escaped_name", R"({"adapters": [{"config": {"a/b": 1, "a\/b": 2}}]})",
                "/adapters/0/config/a~1b: named twice in one object"},
        Invalid{"same_name", R"({"adapters": [{"name": "a"}, {"name": "a"}]})",
                "/adapters/1/name: another adapter is named 'a' already"},
        Invalid{"builds",
                R"({"adapters": [{"name": "a"}, {"name": "b", "build": "resource-list"}]})",
                "/adapters/1/build: needs the resource-list build, but a needs the "
                "self-enumerating build"},
        Invalid{"ports", R"({"adapters": [{"name": "a", "host": "pc"},
                  {"name": "b", "host": "pc", "card": {"ioBase": "0x320"}}]})",
                "/adapters/1/card/ioBase: overlaps the ports of a on host pc"},
        Invalid{"processors", R"({"adapters": [{"name": "a", "host": "pc", "processors": 2},
                  {"name": "b", "host": "pc", "card": {"ioBase": "0x380"}}]})",
                "/adapters/1/processors: shares the host 'pc' with a, which has 2 processors"},
        Invalid{"mac", R"({"adapters": [{"card": {"mac": "02:4f:57:00:00"}}]})",
                "/adapters/0/card/mac: '02:4f:57:00:00' is not a MAC address"},
        Invalid{"traffic_to", R"({"duration": 5, "adapters": [{"name": "a"}],
                  "traffic": [{"kind": "echo", "from": "a", "to": "z"}]})",
                "/traffic/0/to: no adapter is named 'z'"},
        Invalid{"traffic_size",
                (std::string("{") + kTwo +
                 R"(, "traffic": [{"kind": "stream", "from": "a", "to": "b", "size": 20}]})"),
                "/traffic/0/size: frames here are 64 to 1514 bytes long"},
        Invalid{"late_fault", R"({"duration": "5s", "adapters": [{"name": "a"}],
                  "faults": [{"at": "6s", "fault": "firmware-hang", "adapter": "a"}]})",
                "/faults/0/at: 6 s is after the end of the run (5 s)"},
        Invalid{"fault_kind", R"({"adapters": [{"name": "a"}],
                  "faults": [{"at": 1, "fault": "meltdown", "adapter": "a"}]})",
                "/faults/0/fault: 'meltdown' is no fault"},
        Invalid{"oid", R"({"adapters": [{"name": "a"}],
                  "requests": [{"at": 1, "adapter": "a", "query": "OID_WLA_NOTHING"}]})",
                "/requests/0/query: is not an OID"},
        Invalid{"oid_fields", R"({"adapters": [{"name": "a"}],
                  "requests": [{"at": 1, "adapter": "a", "set": "OID_WLA_SCAN", "fields": {"time": 5}}]})",
                "/requests/0/fields/time: unknown member 'time'"},
        Invalid{"counter", R"({"adapters": [{"name": "a"}],
                  "expect": {"counters": [{"adapter": "a", "counter": "frames", "atLeast": 1}]}})",
                "/expect/counters/0/counter: 'frames' is no counter"},
        // Values that cannot mean what they say.
        Invalid{"group_mac", R"({"adapters": [{"card": {"mac": "03:00:00:00:00:01"}}]})",
                "/adapters/0/card/mac: 03:00:00:00:00:01 is a group (multicast) address"},
        Invalid{"broadcast_mac", R"({"adapters": [{"card": {"mac": "ff:ff:ff:ff:ff:ff"}}]})",
                "/adapters/0/card/mac: ff:ff:ff:ff:ff:ff is a group (multicast) address"},
        Invalid{"zero_mac", R"({"adapters": [{"card": {"mac": "00:00:00:00:00:00"}}]})",
                "/adapters/0/card/mac: the zero address is no station address"},
        Invalid{"oid_over_32_bits", R"({"adapters": [{"name": "a"}],
                  "requests": [{"at": 1, "adapter": "a", "query": 4294967296}]})",
                "/requests/0/query: 4294967296 does not fit an OID's 32 bits"},
        Invalid{"name_control", "{\"adapters\": [{\"name\": \"a\\u0007b\"}]}",
                "/adapters/0/name: a name has no control characters"},
        Invalid{"name_long", "{\"adapters\": [{\"name\": \"" + std::string(65, 'a') + "\"}]}",
                "/adapters/0/name: a name has 1 to 64 bytes; this one has 65"},
        Invalid{
            "traffic_name_line_break",
            std::string("{") + kTwo +
                R"(, "traffic": [{"name": "two\nlines", "kind": "echo", "from": "a", "to": "b"}]})",
            "/traffic/0/name: a name has no control characters"},
        Invalid{"scenario_name_tab", R"({"name": "a\tb", "adapters": [{}]})",
                "/name: a name has no control characters"},
        Invalid{
            "never_holds",
            std::string("{") + kTwo +
                R"(, "expect": {"counters": [{"adapter": "a", "counter": "sent", "atLeast": 5, "atMost": 2}]}})",
            "/expect/counters/0/atLeast: is more than 'atMost' (5 > 2): it can never hold"},
        Invalid{
            "always_holds",
            std::string("{") + kTwo +
                R"(, "traffic": [{"name": "e", "kind": "echo", "from": "a", "to": "b"}],
                  "expect": {"delivered": [{"traffic": "e"}]}})",
            "/expect/delivered/0: needs 'atLeast' or 'atMost': without a bound it always holds"},
        Invalid{
            "at_least_zero",
            std::string("{") + kTwo +
                R"(, "expect": {"counters": [{"adapter": "a", "counter": "sent", "atLeast": 0}]}})",
            "/expect/counters/0/atLeast: 0 alone always holds"},
        Invalid{
            "bssid_not_address",
            std::string("{") + kTwo +
                R"(, "expect": {"connected": [{"adapter": "a", "by": 1, "to": "02:4f:57:00:00:zz"}]}})",
            "/expect/connected/0/to: '02:4f:57:00:00:zz' is neither an adapter's name nor a BSSID"},
        Invalid{
            "bssid_group",
            std::string("{") + kTwo +
                R"(, "expect": {"connected": [{"adapter": "a", "by": 1, "to": "01:00:5e:00:00:01"}]}})",
            "/expect/connected/0/to: a BSSID is never a group (multicast) address"},
        Invalid{
            "too_many_adapters",
            [] {
              std::string adapters;
              for (int i = 0; i < 255; ++i) adapters += std::string(i ? "," : "") + "{}";
              return "{\"adapters\": [" + adapters + "]}";
            }(),
            "/adapters: has 255 adapters; at most 254: each adapter's IPv4 address is 192.0.2.N"},
        Invalid{
            "unbounded_stream",
            std::string("{") + kTwo +
                R"(, "traffic": [{"kind": "stream", "from": "a", "to": "b", "count": 1000000, "interval": "1us"}]})",
            "/traffic/0/count: asks for 1000000 frames; a traffic item sends at most 100000"},
        Invalid{"linux_member", R"({"adapters": [{"linux": {"ifName": "wla0"}}]})",
                "/adapters/0/linux/ifName: unknown member 'ifName' (did you mean 'ifname'?)"},
        Invalid{"linux_ifname_long",
                R"({"adapters": [{"linux": {"ifname": "wireless-lan-0001"}}]})",
                "/adapters/0/linux/ifname: 'wireless-lan-0001' is no interface name: 1 to 15"},
        Invalid{"linux_ifname_slash", R"({"adapters": [{"linux": {"ifname": "a/b"}}]})",
                "/adapters/0/linux/ifname: 'a/b' is no interface name"},
        Invalid{"linux_netns_dots", R"({"adapters": [{"linux": {"netns": ".."}}]})",
                "/adapters/0/linux/netns: '..' is no network namespace name"},
        Invalid{"linux_address_prefix", R"({"adapters": [{"linux": {"address": "192.0.2.2"}}]})",
                "/adapters/0/linux/address: '192.0.2.2' is no interface address with a prefix"},
        Invalid{"linux_address_prefix_range",
                R"({"adapters": [{"linux": {"address": ["192.0.2.2/24", "192.0.2.3/33"]}}]})",
                "/adapters/0/linux/address/1: '192.0.2.3/33' is no interface address"},
        Invalid{"linux_address_v6", R"({"adapters": [{"linux": {"address": "2001:db8::zz/64"}}]})",
                "/adapters/0/linux/address: '2001:db8::zz/64' is no interface address"},
        Invalid{"linux_same_interface",
                R"({"adapters": [{"linux": {"netns": "lab"}}, {"linux": {"netns": "lab"}}]})",
                "/adapters/1/linux/ifname: the namespace 'lab' has an interface 'wla0' of adapter1 "
                "already"},
        Invalid{"unchanged_echo",
                (std::string("{") + kTwo +
                 R"(, "traffic": [{"name": "e", "kind": "echo", "from": "a", "to": "b"}],
                  "expect": {"delivered": [{"traffic": "e", "unchanged": true}]}})"),
                "/expect/delivered/0/unchanged: only frames are compared byte for byte"}),
    [](const auto& info) { return info.param.name; });

TEST(ValidScenario, FillsTheDefaults) {
  LoadedScenario loaded = load(R"({"adapters": [{"name": "sta"}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  const Scenario& s = *loaded.scenario;
  EXPECT_EQ(s.duration, 20'000'000u);
  EXPECT_EQ(s.build(), DriverBuild::SelfEnumerating);
  EXPECT_EQ(s.adapters[0].host, "sta");
  EXPECT_EQ(*s.adapters[0].card.mac, (Mac{0x02, 0x4F, 0x57, 0x00, 0x00, 0x01}));
  EXPECT_EQ(s.adapters[0].card.firmwareOrigin, "revision 0x0102");
}

// Where a live run puts the adapter: nothing unless asked; the interface
// name wla0 unless given; one address or a list.
TEST(ValidScenario, ReadsTheLinuxInterface) {
  LoadedScenario loaded = load(R"({"adapters": [
      {"name": "a"},
      {"name": "b", "linux": {"address": "192.0.2.2/24"}},
      {"name": "c", "linux": {"netns": "lab", "ifname": "w0",
                              "address": ["192.0.2.3/24", "2001:db8::3/64"]}}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  const auto& a = loaded.scenario->adapters;
  EXPECT_FALSE(a[0].linuxLink);
  ASSERT_TRUE(a[1].linuxLink);
  EXPECT_FALSE(a[1].linuxLink->netns);
  EXPECT_EQ(a[1].linuxLink->ifname, "wla0");
  EXPECT_THAT(a[1].linuxLink->addresses, ElementsAre("192.0.2.2/24"));
  ASSERT_TRUE(a[2].linuxLink);
  EXPECT_EQ(a[2].linuxLink->netns, "lab");
  EXPECT_EQ(a[2].linuxLink->ifname, "w0");
  EXPECT_THAT(a[2].linuxLink->addresses, ElementsAre("192.0.2.3/24", "2001:db8::3/64"));
}

TEST(ValidScenario, NamedRequestFieldsBecomeTheDriversLayouts) {
  LoadedScenario loaded = load(R"({"adapters": [{"name": "a"}], "requests": [
      {"at": 1, "adapter": "a", "set": "OID_WLA_SCAN", "fields": {"scanTime": 300}},
      {"at": 1, "adapter": "a", "set": "OID_GEN_CURRENT_LOOKAHEAD", "value": 200},
      {"at": 1, "adapter": "a", "set": "OID_802_3_MULTICAST_LIST", "addresses": ["01:00:5e:00:00:01"]},
      {"at": 1, "adapter": "a", "set": "0x00020116", "bytes": "01 02"}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  const auto& r = loaded.scenario->requests;
  auto bytes = [&](size_t i) { return std::get<std::vector<uint8_t>>(r[i].payload); };
  EXPECT_THAT(bytes(0), ElementsAre(0x2C, 0x01));
  EXPECT_THAT(bytes(1), ElementsAre(200, 0, 0, 0));
  EXPECT_THAT(bytes(2), ElementsAre(0x01, 0x00, 0x5E, 0x00, 0x00, 0x01));
  EXPECT_EQ(r[3].oid, OID_WLA_RELAY_MODE);
  EXPECT_THAT(bytes(3), ElementsAre(1, 2));
}

// What the host gives the driver for a card, by where the card sits.
TEST(AssembledNetwork, GivesTheDriverWhatItsBusNeeds) {
  LoadedScenario loaded = load(R"({"adapters": [
      {"name": "isa", "card": {"bus": "isa", "ioBase": "0x280", "irq": 5}},
      {"name": "pccard", "config": {"NetworkName": "lab"}, "card": {"ioBase": "0x300", "irq": 10}},
      {"name": "nokey", "config": {"BusType": null}, "resources": null}]})");
  ASSERT_TRUE(loaded.scenario) << ::testing::PrintToString(loaded.errors);
  Network network(*loaded.scenario);
  AdapterSetup isa = network.setup(network.node("isa"));
  ASSERT_NE(isa.config.find(std::string_view("IoBaseAddress")), nullptr);
  EXPECT_EQ(std::get<uint32_t>(*isa.config.find(std::string_view("IoBaseAddress"))), 0x280u);
  EXPECT_EQ(std::get<uint32_t>(*isa.config.find(std::string_view("InterruptNumber"))), 5u);
  EXPECT_EQ(std::get<uint32_t>(*isa.config.find(std::string_view("BusType"))), 1u);
  EXPECT_FALSE(isa.resources.has_value());

  AdapterSetup pccard = network.setup(network.node("pccard"));
  EXPECT_EQ(std::get<uint32_t>(*pccard.config.find(std::string_view("BusType"))), 8u);
  EXPECT_EQ(std::get<std::u16string>(*pccard.config.find(std::string_view("NetworkName"))), u"lab");
  ASSERT_TRUE(pccard.resources.has_value());
  ASSERT_EQ(pccard.resources->descriptors().size(), 2u);

  AdapterSetup nokey = network.setup(network.node("nokey"));
  EXPECT_EQ(nokey.config.find(std::string_view("BusType")), nullptr);
  EXPECT_FALSE(nokey.resources.has_value());
}

}  // namespace
}  // namespace orvanwl::sim
