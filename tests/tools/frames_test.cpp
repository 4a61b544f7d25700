// The frames the traffic generator builds, and how it recognises them.
#include "tools/orvanwl-sim/network/frames.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/case_print.h"

namespace orvanwl::sim {
namespace {

const Endpoints kEnds{{0x02, 0, 0, 0, 0, 2}, {0x02, 0, 0, 0, 0, 1}, {192, 0, 2, 1}, {192, 0, 2, 2}};
const Marker kMarker{3, 0x01020304, 123456789, 0};

// Adds the big-endian 16-bit words in [from, to) and folds the carries back into the low 16 bits.
// Over a range that holds its own correct checksum the result is 0xFFFF. An odd last byte would be
// left out, so callers pass even lengths: 14 to 34 is 20 bytes, 34 to 98 is 64.
uint16_t onesComplementSum(const std::vector<uint8_t>& f, size_t from, size_t to) {
  uint32_t sum = 0;
  for (size_t i = from; i + 1 < to; i += 2) sum += uint32_t(f[i] << 8 | f[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}

TEST(Frames, EchoRequestAndReplyAreValidIcmp) {
  std::vector<uint8_t> request = echoRequest(kEnds, kMarker, 98);
  ASSERT_EQ(request.size(), 98u);
  EXPECT_EQ(onesComplementSum(request, 14, 34), 0xFFFF);  // IP header checksum
  EXPECT_EQ(onesComplementSum(request, 34, 98), 0xFFFF);  // ICMP checksum
  std::vector<uint8_t> reply = echoReply(request);
  // An echo request has ICMP type 8 and a reply type 0, so a checksum copied unchanged from the
  // request would fail here.
  EXPECT_EQ(onesComplementSum(reply, 34, 98), 0xFFFF);
  auto parsedRequest = parseFrame(request);
  auto parsedReply = parseFrame(reply);
  ASSERT_TRUE(parsedRequest && parsedReply);
  EXPECT_EQ(parsedRequest->kind, ParsedFrame::Kind::EchoRequest);
  EXPECT_EQ(parsedReply->kind, ParsedFrame::Kind::EchoReply);
  EXPECT_EQ(parsedReply->destination, kEnds.source);
  EXPECT_EQ(parsedReply->destinationIp, kEnds.sourceIp);
  EXPECT_EQ(parsedReply->marker.sequence, kMarker.sequence);
  EXPECT_EQ(parsedReply->marker.sent, kMarker.sent);
}

struct Form {
  FrameForm form;
  uint16_t typeOrLength;
  std::vector<uint8_t> after;  // the bytes after the header
};

void PrintTo(const Form& c, std::ostream* os) {
  test::CaseText(os)
      .field("form", c.form)
      .field("typeOrLength", c.typeOrLength)
      .field("after", c.after);
}

class EthernetForm : public ::testing::TestWithParam<Form> {};

TEST_P(EthernetForm, CarriesItsHeaderAndTheMarker) {
  std::vector<uint8_t> f = formFrame(GetParam().form, kEnds, kMarker, 100);
  ASSERT_EQ(f.size(), 100u);
  EXPECT_EQ(f[12] << 8 | f[13], GetParam().typeOrLength);
  EXPECT_TRUE(std::equal(GetParam().after.begin(), GetParam().after.end(), f.begin() + 14));
  // Novell raw and LLC frames both carry a length in bytes 12 and 13, so only the bytes after the
  // header, FF FF against E0 E0 03, tell them apart.
  EXPECT_EQ(formOf(f), GetParam().form);
  auto parsed = parseFrame(f);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, ParsedFrame::Kind::Plain);
  EXPECT_EQ(parsed->marker.flow, kMarker.flow);
}

// The test builds 100-byte frames, so the forms with a length field carry 100 - 14 = 86. Ethernet
// II has the type 0x88B5 there instead, and SNAP moves that type to the end of its eight bytes.
INSTANTIATE_TEST_SUITE_P(
    Forms, EthernetForm,
    ::testing::Values(
        Form{.form = FrameForm::EthernetII, .typeOrLength = 0x88B5, .after = {'O', 'W', 'S', 'M'}},
        Form{.form = FrameForm::Llc, .typeOrLength = 86, .after = {0xE0, 0xE0, 0x03}},
        Form{.form = FrameForm::Snap,
             .typeOrLength = 86,
             .after = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5}},
        Form{.form = FrameForm::NovellRaw, .typeOrLength = 86, .after = {0xFF, 0xFF}}),
    [](const auto& info) -> std::string {
      switch (info.param.form) {
        case FrameForm::EthernetII:
          return "EthernetII";
        case FrameForm::Llc:
          return "Llc";
        case FrameForm::Snap:
          return "Snap";
        case FrameForm::NovellRaw:
          return "NovellRaw";
      }
      // Reached only for a value outside the four enumerators; the suite still gets a name.
      return test::NumberName("Form", unsigned(info.param.form));
    });

TEST(Frames, ForeignFramesAreNotTaken) {
  std::vector<uint8_t> f = udpFrame(kEnds, kMarker, 200);
  // Offset 42 is the first byte of UDP payload: 14 Ethernet + 20 IPv4 + 8 UDP.
  f[42] = 'X';  // the marker's magic
  EXPECT_FALSE(parseFrame(f).has_value());
  // Ten bytes end before the type field at offset 12, so the length must be checked before the
  // header is read.
  EXPECT_FALSE(parseFrame(std::vector<uint8_t>(10, 0)).has_value());
}

}  // namespace
}  // namespace orvanwl::sim
