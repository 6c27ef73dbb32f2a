#include "network/hec_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/json_text.h"
#include "support/collector_request.h"
#include "support/payload_bytes.h"

namespace Tamsel::Network {
namespace {

using Testing::BytesOf;
using Testing::PiecesOf;

struct EscapeCase {
  const char* name;
  std::string text;
  std::string expected;
};

class JsonStringEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscaping, GivesTheJsonText) {
  std::string out = "x";
  AppendJsonString(out, GetParam().text);
  EXPECT_EQ(out, "x" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringEscaping,
    testing::Values(
        EscapeCase{"Empty", "", R"("")"},
        EscapeCase{"Plain", "usercount=4 processcount=35", R"("usercount=4 processcount=35")"},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        EscapeCase{"ShortFormsOfControls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        EscapeCase{"OtherControlsAsUnicodeEscapes", std::string("\x00\x01\x1f\x0b\x1b", 5),
                   R"("\u0000\u0001\u001f\u000b\u001b")"},
        EscapeCase{"CrLfKept", "line1\r\nline2\n", R"("line1\r\nline2\n")"},
        EscapeCase{"SlashAndDeleteAsTheyAre", "/\x7f", "\"/\x7f\""},
        EscapeCase{"NonAsciiAsUtf8", "Z\xc3\xbcrich \xe2\x82\xac", "\"Z\xc3\xbcrich \xe2\x82\xac\""},
        EscapeCase{"AstralAsItsFourBytes", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        EscapeCase{"BlanksKept", "  a  ", "\"  a  \""}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// Every control character, one by one, as the RFC's escapes; nothing else changes.
TEST(JsonStringEscapingAll, EscapesExactlyTheControlsQuoteAndBackslash) {
  for (int c = 0; c < 256; ++c) {
    std::string out;
    AppendJsonString(out, std::string(1, static_cast<char>(c)));
    const bool escaped = c < 0x20 || c == '"' || c == '\\';
    EXPECT_EQ(out[1] == '\\', escaped) << c;
    EXPECT_EQ(out.size(), escaped ? (out[2] == 'u' ? 8u : 4u) : 3u) << c;
  }
}

struct BodyCase {
  const char* name;
  std::string event, host, index, source, sourcetype;
  std::string expected;
};

class HecEventBodies : public testing::TestWithParam<BodyCase> {};

TEST_P(HecEventBodies, PutTheFieldsInTheirOrder) {
  const BodyCase& c = GetParam();
  EXPECT_EQ(BytesOf(HecEventBody(c.event, c.host, c.index, c.source, c.sourcetype)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HecEventBodies,
    testing::Values(
        BodyCase{"EventOnly", "hello", "", "", "", "", R"({"event":"hello"})"},
        BodyCase{"AllFields", "e", "h", "i", "s", "t",
                 R"({"event":"e","host":"h","index":"i","source":"s","sourcetype":"t"})"},
        BodyCase{"SomeFields", "e", "", "main", "", "app",
                 R"({"event":"e","index":"main","sourcetype":"app"})"},
        BodyCase{"ValuesEscaped", "a\"\n", "h\\", "", "", "",
                 R"({"event":"a\"\n","host":"h\\"})"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// An event given earlier carries the moment it was given, in seconds with its milliseconds.
TEST(HecEventBody, CarriesTheTimeGivenAfterTheEvent) {
  const HecEventBody full("e", "h", "", "", "t", 1798846406123);
  EXPECT_EQ(BytesOf(full), R"({"event":"e","time":1798846406.123,"host":"h","sourcetype":"t"})");
  EXPECT_EQ(full.Size(), BytesOf(full).size());
  EXPECT_EQ(BytesOf(HecEventBody("e", "", "", "", "", 1005)), R"({"event":"e","time":1.005})");
  EXPECT_EQ(BytesOf(HecEventBody("e", "", "", "", "", 0)), R"({"event":"e","time":0.000})");
}

TEST(HecRequest, IsThePostWithItsHeadersInOrder) {
  const HecEndpoint endpoint{"collector.example", "8088", false, "tok-1",
                             "1b4e28ba-2fa1-41d2-883f-0016d3cca427"};
  const WholePayload body(R"({"event":"x"})");
  EXPECT_EQ(BytesOf(HecRequest(endpoint, kHecEventPath, body, "Quennick/1.2.3.4")),
            "POST /services/collector/event?auto_extract_timestamp=true HTTP/1.1\r\n"
            "Host: collector.example:8088\r\n"
            "Authorization: Splunk tok-1\r\n"
            "X-Splunk-Request-Channel: 1b4e28ba-2fa1-41d2-883f-0016d3cca427\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 13\r\n"
            "User-Agent: Quennick/1.2.3.4\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"event":"x"})");
}

struct HostCase {
  const char* port;
  bool https;
  const char* hostHeader;
};

TEST(HecRequest, NamesThePortInHostUnlessItIsTheSchemesOwn) {
  for (const HostCase& c : {HostCase{"80", false, "Host: h\r\n"},
                            HostCase{"443", true, "Host: h\r\n"},
                            HostCase{"443", false, "Host: h:443\r\n"},
                            HostCase{"80", true, "Host: h:80\r\n"},
                            HostCase{"8088", true, "Host: h:8088\r\n"}}) {
    const WholePayload body("");
    const std::string request =
        BytesOf(HecRequest({"h", c.port, c.https, "t", "c"}, "/", body, "UA"));
    EXPECT_NE(request.find(std::string("\r\n") + c.hostHeader), std::string::npos)
        << c.port << " " << c.https << ": " << request;
  }
}

// Texts whose escapes fall across the pieces of a request: the control characters (NUL
// among them, six bytes each in JSON), the two-byte escapes, UTF-8 of two to four bytes, and a
// stretch of them longer than a piece of the program's own size.
std::vector<std::string> TrickyEvents() {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::string mixed =
      "a\"b\\c\x01\xc3\xbc\r\n\xe2\x82\xac\x1f\xf0\x9f\x98\x80\t" + controls;
  std::string long_;
  while (long_.size() < 3 * kPieceSize) long_ += mixed + "plain text ";
  return {"", "x", controls, controls + controls, mixed, mixed + mixed + mixed,
          "Gr\xc3\xb6\xc3\x9f" "e \xf0\x9f\x98\x80", long_};
}

// The request as it goes out, made piece by piece and cut wherever a piece ends (inside
// escapes and characters alike), is the request built whole, with its Content-Length; a
// second write, as for a resend, makes it again.
TEST(HecRequestPieces, MakeTheWholeRequestWhereverThePiecesEnd) {
  const HecEndpoint endpoint{"127.0.0.1", "8088", false, "tok-1", "the-channel"};
  for (const std::string& event : TrickyEvents()) {
    const HecEventBody body(event, "web \"01\"", "main", "", "app");
    std::string wholeBody = "{\"event\":";
    AppendJsonString(wholeBody, event);
    wholeBody += R"(,"host":"web \"01\"","index":"main","sourcetype":"app"})";
    const std::string whole = Testing::ExpectedCollectorRequest(
        Testing::kEventTarget, 8088, "tok-1", "the-channel", wholeBody);
    const HecRequest request(endpoint, kHecEventPath, body, "Quennick/1.0.0.0");
    EXPECT_EQ(body.Size(), wholeBody.size()) << event.size();
    EXPECT_EQ(request.Size(), whole.size()) << event.size();

    const bool large = event.size() > 1000;
    for (const std::size_t pieceSize : large ? std::vector<std::size_t>{4093, kPieceSize}
                                             : std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7,
                                                                        11, 13, 64, 4096}) {
      const std::vector<std::string> pieces = PiecesOf(request, pieceSize);
      std::string joined;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        joined += pieces[i];
        // Bounded pieces: every one full but the last, which has something.
        if (i + 1 < pieces.size()) {
          EXPECT_EQ(pieces[i].size(), pieceSize) << i;
        } else {
          EXPECT_GT(pieces[i].size(), 0u);
          EXPECT_LE(pieces[i].size(), pieceSize);
        }
      }
      EXPECT_TRUE(joined == whole) << event.size() << " bytes of event in pieces of "
                                   << pieceSize << ": " << joined.substr(0, 400);
    }
    EXPECT_TRUE(BytesOf(request) == whole) << "written again";
  }
}

// A small request, body and all, is one piece, one write: a head written apart from its body
// would wait for the server's acknowledgement of the head. A body held whole and larger than
// a piece goes out as it lies, after the head.
TEST(HecRequestPieces, GatherASmallRequestAndLeaveALargeWholeBodyAsItLies) {
  const HecEndpoint endpoint{"h", "8088", false, "t", "c"};
  const WholePayload small(R"({"acks":[1]})");
  const std::vector<std::string> one = PiecesOf(HecRequest(endpoint, "/", small, "UA"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].substr(one[0].size() - small.Size()), R"({"acks":[1]})");

  const std::string bytes(2 * kPieceSize + 1, 'x');
  const WholePayload large(bytes);
  const HecRequest request(endpoint, "/", large, "UA");
  const std::vector<std::string> two = PiecesOf(request);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), request.Size() - bytes.size());
  EXPECT_TRUE(two[1] == bytes);
}

TEST(HecAck, AsksForTheIdOnTheChannel) {
  const HecEndpoint endpoint{"h", "8088", false, "t", "the-channel"};
  EXPECT_EQ(HecAckPath(endpoint), "/services/collector/ack?channel=the-channel");
  EXPECT_EQ(HecAckBody(18446744073709551615ull), R"({"acks":[18446744073709551615]})");
}

}  // namespace
}  // namespace Tamsel::Network
