#include "network/hec_request.h"

#include <gtest/gtest.h>

#include <string>

#include "network/json_text.h"

namespace Tamsel::Network {
namespace {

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
  EXPECT_EQ(HecEventBody(c.event, c.host, c.index, c.source, c.sourcetype), c.expected);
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

TEST(HecRequest, IsThePostWithItsHeadersInOrder) {
  const HecEndpoint endpoint{"collector.example", "8088", false, "tok-1",
                             "1b4e28ba-2fa1-41d2-883f-0016d3cca427"};
  EXPECT_EQ(HecRequest(endpoint, kHecEventPath, R"({"event":"x"})", "Quennick/1.2.3.4"),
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
    const std::string request = HecRequest({"h", c.port, c.https, "t", "c"}, "/", "", "UA");
    EXPECT_NE(request.find(std::string("\r\n") + c.hostHeader), std::string::npos)
        << c.port << " " << c.https << ": " << request;
  }
}

TEST(HecAck, AsksForTheIdOnTheChannel) {
  const HecEndpoint endpoint{"h", "8088", false, "t", "the-channel"};
  EXPECT_EQ(HecAckPath(endpoint), "/services/collector/ack?channel=the-channel");
  EXPECT_EQ(HecAckBody(18446744073709551615ull), R"({"acks":[18446744073709551615]})");
}

}  // namespace
}  // namespace Tamsel::Network
