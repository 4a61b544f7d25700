// The control protocol's framing and byte encoding, shared by the server and
// wlacfg: lines split wherever the stream is cut, a line past the limit ends
// the stream, hexadecimal both ways.
#include "tools/common/control_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/common/control_path.h"

namespace orvanwl::tools {
namespace {

// The LineBuffer tests feed bytes in with take and pull finished lines out with next until it
// returns nothing, which is the loop drain runs. They then check held for the unfinished rest and
// overflowed for a stream that has ended. The hex tests need no shared state, and neither do the
// run name tests. The socket path test changes XDG_RUNTIME_DIR for the whole process and unsets it
// at its end, so later code in the same process sees no value.
std::vector<std::string> drain(LineBuffer& buffer) {
  std::vector<std::string> lines;
  while (auto line = buffer.next()) lines.push_back(*line);
  return lines;
}

TEST(LineBuffer, LinesCutAnywhereComeOutWhole) {
  const std::string stream = "{\"a\":1}\n{\"b\":2}\r\n\n{\"c\":3}\n";
  // Both ends are included, so one of the two takes is empty at cut 0 and at the full size, and
  // must still succeed. Cut 16 falls between the \r and its \n.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    LineBuffer buffer(64);
    std::vector<std::string> lines;
    ASSERT_TRUE(buffer.take(stream.substr(0, cut)));
    for (auto& l : drain(buffer)) lines.push_back(l);
    ASSERT_TRUE(buffer.take(stream.substr(cut)));
    for (auto& l : drain(buffer)) lines.push_back(l);
    // The \r before a newline is dropped, while a bare newline yields an empty line instead of
    // being skipped.
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "{\"c\":3}"}))
        << "cut at " << cut;
    EXPECT_EQ(buffer.held(), 0u);
  }
}

TEST(LineBuffer, HalfALineIsHeldUntilItEnds) {
  LineBuffer buffer(64);
  ASSERT_TRUE(buffer.take("{\"v\":1,\"op\":\"hel"));
  EXPECT_FALSE(buffer.next());
  EXPECT_EQ(buffer.held(), 16u);
  ASSERT_TRUE(buffer.take("lo\"}\n"));
  EXPECT_EQ(buffer.next(), "{\"v\":1,\"op\":\"hello\"}");
}

TEST(LineBuffer, ALineLongerThanTheLimitEndsTheStream) {
  LineBuffer buffer(10);
  ASSERT_TRUE(buffer.take("0123456789"));  // at the limit: still a line in progress
  EXPECT_FALSE(buffer.take("x"));
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_EQ(buffer.held(), 0u);  // nothing of it is kept
  // Overflow is final: even a newline does not let the buffer start afresh.
  EXPECT_FALSE(buffer.take("\n"));
  EXPECT_FALSE(buffer.next());
}

TEST(LineBuffer, AWholeLineLongerThanTheLimitEndsTheStreamToo) {
  // Each overlong line has 11 bytes before its newline. The short "ok" is lost as well, whether it
  // comes before or after.
  for (const char* bytes : {"01234567890\n", "ok\n01234567890\n", "0123456789x\nok\n"}) {
    LineBuffer buffer(10);
    EXPECT_FALSE(buffer.take(bytes)) << bytes;
    EXPECT_TRUE(buffer.overflowed());
    EXPECT_FALSE(buffer.next()) << bytes;
  }
  // The 6 bytes already held and 5 more make 11, one past the limit.
  LineBuffer split(10);
  ASSERT_TRUE(split.take("012345"));
  EXPECT_FALSE(split.take("67890\n")) << "the line began in an earlier read";
}

TEST(LineBuffer, TheLimitCountsTheOpenLineOnly) {
  LineBuffer buffer(10);
  // Whole lines before the open one do not count against it.
  ASSERT_TRUE(buffer.take("0123456789\n0123456789\n012345678"));
  EXPECT_EQ(drain(buffer).size(), 2u);
  // The 9 open bytes become exactly 10; the newline is not counted.
  ASSERT_TRUE(buffer.take("9\n"));
  EXPECT_EQ(buffer.next(), "0123456789");
}

TEST(LineBuffer, ManyLinesKeepTheBufferSmall) {
  LineBuffer buffer(100);
  // About 800,000 bytes pass through a limit of 100, so lines already taken must free their room.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_TRUE(buffer.take("{\"v\":1}\n"));
    ASSERT_EQ(buffer.next(), "{\"v\":1}");
  }
  EXPECT_EQ(buffer.held(), 0u);
}

TEST(Hex, EncodesAndDecodes) {
  const std::vector<uint8_t> bytes{0x00, 0x64, 0xAB, 0xFF};
  EXPECT_EQ(hexEncode(bytes), "0064abff");
  EXPECT_EQ(hexDecode("0064abff"), bytes);
  EXPECT_EQ(hexDecode("00 64 AB FF"), bytes);
  EXPECT_EQ(hexDecode("00:64-ab:ff"), bytes);
  // Empty text decodes successfully to no bytes, unlike the failures below.
  EXPECT_EQ(hexDecode(""), std::vector<uint8_t>{});
}

TEST(Hex, RefusesWhatIsNotBytes) {
  // A separator may stand only between whole bytes, so a leading space, a split pair and a
  // trailing newline all fail.
  for (const char* text : {"0", "abc", "zz", "0x64", " 64", "6 4", "64\n"})
    EXPECT_FALSE(hexDecode(text)) << text;
}

// A run's socket is named after its scenario and process, in characters a
// file name and a command line take as they are.
TEST(ControlPath, ARunIsNamedAfterItsScenarioAndProcess) {
  struct Case {
    const char* scenario;
    const char* name;
  };
  // Each run of other characters becomes one dash, trimmed at the ends, so the two bytes of the
  // accented letter give a single dash. The scenario part stops at 40 characters, and "orvanwl"
  // stands in when nothing is left.
  for (const Case& c :
       std::initializer_list<Case>{{"live", "live-14455"},
                                   {"live ibss", "live-ibss-14455"},
                                   {"Control socket: A/B", "control-socket-a-b-14455"},
                                   {"  -- ", "orvanwl-14455"},
                                   {"", "orvanwl-14455"},
                                   {"../../etc", "etc-14455"},
                                   {"r\xc3\xa9seau", "r-seau-14455"},
                                   {"a1234567890123456789012345678901234567890123",
                                    "a123456789012345678901234567890123456789-14455"}})
    EXPECT_EQ(runName(c.scenario, 14455), c.name) << c.scenario;
}

TEST(ControlPath, ARunsSocketIsInTheDefaultDirectory) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(defaultControlDirectory(), "/run/user/1000/orvanwl");
  EXPECT_EQ(runControlPath("live-7"), "/run/user/1000/orvanwl/live-7.sock");
  EXPECT_EQ(socketName(runControlPath("live-7")), "live-7");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative value is ignored, and the fallback directory carries the user id.
  EXPECT_EQ(defaultControlDirectory(), "/tmp/orvanwl-" + std::to_string(getuid()));
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace orvanwl::tools
