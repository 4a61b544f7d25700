// Configuration keys (NdisReadConfiguration) and the resource list
// (NdisMQueryAdapterResources), as the initialize handler reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/host_fixture.h"

namespace orvanwl::testing {
namespace {

using ::testing::ElementsAre;

// A copy of one read's outcome. The text is copied out as well, so a test can check it after the
// configuration has been closed.
struct Answer {
  NDIS_STATUS status;
  NDIS_PARAMETER_TYPE type;
  ULONG integer;
  std::u16string text;
  USHORT length;
  USHORT maximum;
};

// `key` is taken by value so that the keyword can point at writable characters that live through
// the call. Its lengths count bytes: "BusType" has 7 characters and gives 14.
Answer Read(NDIS_HANDLE configuration, std::u16string key, NDIS_PARAMETER_TYPE type) {
  NDIS_STRING keyword{static_cast<USHORT>(key.size() * 2), static_cast<USHORT>(key.size() * 2),
                      key.data()};
  PNDIS_CONFIGURATION_PARAMETER p = nullptr;
  // No test expects this value, so a call that forgot to set the status would show.
  NDIS_STATUS status = 0x12345678;
  NdisReadConfiguration(&status, &p, configuration, &keyword, type);
  Answer a{status, type, 0, {}, 0, 0};
  // After a failure `p` is not read; the answer keeps the type asked for and zero values.
  if (status != NDIS_STATUS_SUCCESS) return a;
  a.type = p->ParameterType;
  // Chosen by the type asked for, not the one returned. The returned type is kept in the answer
  // for the test to compare.
  if (type == NdisParameterString) {
    const NDIS_STRING& s = p->ParameterData.StringData;
    a.text.assign(s.Buffer, s.Length / 2);
    a.length = s.Length;
    a.maximum = s.MaximumLength;
  } else {
    a.integer = p->ParameterData.IntegerData;
  }
  return a;
}

// Runs `body` with an open configuration inside the initialize handler.
class ConfigTest : public HostTest {
 protected:
  // The handler keeps its own copy of `body`. `start` runs initialize before it returns, so
  // results that `body` stores in the caller's locals are ready on the next line.
  void withConfiguration(AdapterSetup setup, std::function<void(NDIS_HANDLE)> body) {
    driver().initialize = [body](FakeAdapter& a) {
      NDIS_STATUS status;
      NDIS_HANDLE configuration = nullptr;
      NdisOpenConfiguration(&status, &configuration, a.configuration);
      EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
      body(configuration);
      NdisCloseConfiguration(configuration);
      return NDIS_STATUS_SUCCESS;
    };
    start(std::move(setup));
  }
};

// Text is parsed in the base the caller names: "2300" is 2300 as an integer but 0x2300 as a hex
// integer, and "1a" is 1 * 16 + 10 = 26 in hex but fails in decimal. Spaces around the text and a
// 0x prefix are accepted in hex. Values stored as integers come back unchanged in either base.
TEST_F(ConfigTest, IntegersInTheBaseAskedFor) {
  AdapterSetup setup;
  setup.config.setInteger("BusType", 8)
      .setInteger("IoBaseAddress", 0x300)
      .setString("RTSThreshold", "2300")
      .setString("Hex", "1a")
      .setString("Prefixed", " 0x1A ")
      .setString("Empty", "");
  struct Case {
    std::u16string key;
    NDIS_PARAMETER_TYPE type;
    NDIS_STATUS status;
    ULONG value;
  };
  const std::vector<Case> cases = {
      {.key = u"BusType",
       .type = NdisParameterHexInteger,
       .status = NDIS_STATUS_SUCCESS,
       .value = 8},
      // names ignore case
      {.key = u"bustype", .type = NdisParameterInteger, .status = NDIS_STATUS_SUCCESS, .value = 8},
      {.key = u"IoBaseAddress",
       .type = NdisParameterHexInteger,
       .status = NDIS_STATUS_SUCCESS,
       .value = 0x300},
      {.key = u"RTSThreshold",
       .type = NdisParameterInteger,
       .status = NDIS_STATUS_SUCCESS,
       .value = 2300},
      {.key = u"RTSThreshold",
       .type = NdisParameterHexInteger,
       .status = NDIS_STATUS_SUCCESS,
       .value = 0x2300},
      {.key = u"Hex", .type = NdisParameterHexInteger, .status = NDIS_STATUS_SUCCESS, .value = 26},
      {.key = u"Prefixed",
       .type = NdisParameterHexInteger,
       .status = NDIS_STATUS_SUCCESS,
       .value = 26},
      {.key = u"Hex", .type = NdisParameterInteger, .status = NDIS_STATUS_FAILURE, .value = 0},
      {.key = u"Empty", .type = NdisParameterInteger, .status = NDIS_STATUS_FAILURE, .value = 0},
      // missing
      {.key = u"NetworkTypeWLU",
       .type = NdisParameterInteger,
       .status = NDIS_STATUS_FAILURE,
       .value = 0},
  };
  std::vector<Answer> answers;
  withConfiguration(std::move(setup), [&](NDIS_HANDLE c) {
    // One read per case in table order, so answer i belongs to case i, and so does entry i of the
    // host's log of reads.
    for (const Case& k : cases) answers.push_back(Read(c, k.key, k.type));
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answers[i].status, cases[i].status);
    // A failed read has no value to compare.
    if (cases[i].status != NDIS_STATUS_SUCCESS) continue;
    EXPECT_EQ(answers[i].integer, cases[i].value);
    EXPECT_EQ(answers[i].type, cases[i].type);
  }
  // Failed reads are logged too, so the count matches the whole table.
  ASSERT_EQ(host.adapter(0).configReads.size(), cases.size());
  // The log keeps the spelling the driver asked with, not the one the key was stored under.
  EXPECT_EQ(host.adapter(0).configReads[1].key, "bustype");
}

// "abc" is three UTF-16 units, so its length is 6 bytes, and the maximum of 8 has room for one
// more unit. An integer asked for as a string comes back as its decimal text.
TEST_F(ConfigTest, StringsComeAsUtf16WithTheirLengthInBytes) {
  AdapterSetup setup;
  setup.config.setString("NetworkName", "abc").setInteger("DefaultChannel", 3);
  Answer name{};
  Answer number{};
  withConfiguration(std::move(setup), [&](NDIS_HANDLE c) {
    name = Read(c, u"NetworkName", NdisParameterString);
    number = Read(c, u"DefaultChannel", NdisParameterString);
  });
  EXPECT_EQ(name.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(name.type, NdisParameterString);
  EXPECT_EQ(name.text, u"abc");
  EXPECT_EQ(name.length, 6);
  EXPECT_EQ(name.maximum, 8);
  EXPECT_EQ(number.text, u"3");
}

// The violation thrown inside the initialize handler travels out through `addAdapter`. The test
// loads and adds by hand to catch it there.
TEST_F(ConfigTest, ReadingAClosedHandleIsAViolation) {
  driver().initialize = [](FakeAdapter& a) {
    NDIS_STATUS status;
    NDIS_HANDLE configuration = nullptr;
    NdisOpenConfiguration(&status, &configuration, a.configuration);
    NdisCloseConfiguration(configuration);
    Read(configuration, u"BusType", NdisParameterHexInteger);
    return NDIS_STATUS_SUCCESS;
  };
  host.loadDriver(FakeDriverEntry);
  EXPECT_THROW(host.addAdapter({}), HostViolation);
}

// `start` expects success, so this test loads and adds by hand. The handler returns the status it
// was given, and `addAdapter` must report that same status.
TEST_F(ConfigTest, OpeningCanBeMadeToFail) {
  NDIS_STATUS status = 0;
  driver().initialize = [&](FakeAdapter& a) {
    NDIS_HANDLE configuration = nullptr;
    NdisOpenConfiguration(&status, &configuration, a.configuration);
    return status;
  };
  AdapterSetup setup;
  setup.faults.openConfiguration = NDIS_STATUS_RESOURCES;
  host.loadDriver(FakeDriverEntry);
  EXPECT_EQ(host.addAdapter(std::move(setup)).status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
}

// ---- the resource list -------------------------------------------------------------

struct Resources {
  NDIS_STATUS status;
  // Going in, the room in the buffer; coming out, the bytes the list takes up or would need.
  UINT size;
  std::vector<uint8_t> bytes;
};

// The 0xAB fill marks bytes the call did not write, which lets tests check both the end of a list
// and a refused copy.
Resources QueryResources(NDIS_HANDLE context, UINT room) {
  Resources r{0, room, std::vector<uint8_t>(room, 0xAB)};
  NdisMQueryAdapterResources(&r.status, context,
                             reinterpret_cast<PNDIS_RESOURCE_LIST>(r.bytes.data()), &r.size);
  return r;
}

// Copies four bytes in the host's own order. `memcpy` is used because a byte vector can't properly
// be read through a `uint32_t` pointer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(HostTest, ResourceListIsCopiedAsSixteenByteDescriptors) {
  AdapterSetup setup;
  // The port start has bits above the low 32, so both halves of the address can be checked. The
  // interrupt's level and vector differ, so swapping them would show.
  setup.resources =
      ResourceList().port(0x1234'0000'0300ull, 0x40).interrupt(5, 10).memory(0xD0000, 0x1000);
  Resources r{};
  driver().initialize = [&](FakeAdapter& a) {
    // 104 bytes is more than the list's 56, which leaves a tail to check for stray writes.
    r = QueryResources(a.configuration, 104);
    return NDIS_STATUS_SUCCESS;
  };
  start(std::move(setup));
  ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.size, 8u + 3 * 16);
  EXPECT_THAT(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 8),
              ElementsAre(1, 0, 1, 0, 3, 0, 0, 0));  // version, revision, count
  // Port: type, share, flags, then start (low, high) and length.
  EXPECT_THAT(std::vector<uint8_t>(r.bytes.begin() + 8, r.bytes.begin() + 12),
              ElementsAre(CmResourceTypePort, 1, 1, 0));
  // Descriptors start at 8, 24 and 40. Each has a four-byte head, then its fields at +4, +8 and
  // +12, so the port's start is at 12 and 16 and its length at 20.
  EXPECT_EQ(Le32(r.bytes, 12), 0x300u);
  EXPECT_EQ(Le32(r.bytes, 16), 0x1234u);
  EXPECT_EQ(Le32(r.bytes, 20), 0x40u);
  // Interrupt: level, vector, affinity.
  EXPECT_EQ(r.bytes[24], CmResourceTypeInterrupt);
  EXPECT_EQ(Le32(r.bytes, 28), 5u);
  EXPECT_EQ(Le32(r.bytes, 32), 10u);
  EXPECT_EQ(Le32(r.bytes, 36), 1u);
  // Memory: start, length.
  EXPECT_EQ(r.bytes[40], CmResourceTypeMemory);
  EXPECT_EQ(Le32(r.bytes, 44), 0xD0000u);
  // The length is at 40 + 12 = 52; the high half of the start lies between, at 48.
  EXPECT_EQ(Le32(r.bytes, 52), 0x1000u);
  EXPECT_EQ(r.bytes[56], 0xAB);  // nothing past the list
}

TEST_F(HostTest, ResourceQueryFailsWithoutAListOrRoom) {
  AdapterSetup setup;
  setup.resources = ResourceList().port(0x300, 0x80).port(0x300, 0x40).interrupt(10, 10);
  Resources tooSmall{};
  driver().initialize = [&](FakeAdapter& a) {
    // Three descriptors need 8 + 3 * 16 = 56 bytes, so 40 is too few.
    tooSmall = QueryResources(a.configuration, 40);
    return NDIS_STATUS_SUCCESS;
  };
  start(std::move(setup));
  EXPECT_EQ(tooSmall.status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(tooSmall.size, 56u);  // what it needs
  // The refused call wrote nothing, not even a partial list.
  EXPECT_EQ(tooSmall.bytes[0], 0xAB);

  Resources none{};
  driver().initialize = [&](FakeAdapter& a) {
    none = QueryResources(a.configuration, 104);
    return NDIS_STATUS_SUCCESS;
  };
  // The second adapter is given no resources. A failed registration would return from the fake's
  // initialize before the function above ran, so both are switched off.
  driver().registerPorts = false;
  driver().registerInterrupt = false;
  EXPECT_TRUE(host.addAdapter({}).ok());
  // No list at all is a different failure from a list that doesn't fit.
  EXPECT_EQ(none.status, NDIS_STATUS_FAILURE);
}

}  // namespace
}  // namespace orvanwl::testing
