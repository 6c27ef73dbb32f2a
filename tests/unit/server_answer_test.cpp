#include "network/server_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tamsel::Network {
namespace {

struct ServerAnswerCase {
  const char* name;
  std::vector<std::string> pieces;  // as the reads brought them
  asio::error_code expected;
};

class ServerAnswerTable : public testing::TestWithParam<ServerAnswerCase> {};

// The verdict comes with the piece that decides it, however the bytes were split into reads.
TEST_P(ServerAnswerTable, NamesAnAnswerInHttpOrTlsAndNothingElse) {
  ServerAnswer answer;
  asio::error_code verdict;
  for (const std::string& piece : GetParam().pieces) {
    const asio::error_code error = answer.Take(piece.data(), piece.size());
    if (error) {
      EXPECT_FALSE(verdict) << "a second verdict";
      verdict = error;
    }
  }
  EXPECT_EQ(verdict, GetParam().expected) << verdict.message();
}

const asio::error_code kHttp = MakeErrorCode(AnswerMistake::Http);
const asio::error_code kTls = MakeErrorCode(AnswerMistake::Tls);

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAnswerTable,
    testing::Values(
        ServerAnswerCase{"HttpResponse", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, kHttp},
        ServerAnswerCase{"HttpOneZero", {"HTTP/1.0 200 OK\r\n"}, kHttp},
        ServerAnswerCase{"HttpByteByByte", {"H", "T", "T", "P", "/", "1", ".", "1"}, kHttp},
        ServerAnswerCase{"HttpAndMoreAfterIt", {"HTTP/1.1 400", " Bad", " Request"}, kHttp},
        ServerAnswerCase{"TlsAlert", {std::string("\x15\x03\x03\x00\x02\x02\x0a", 7)}, kTls},
        ServerAnswerCase{"TlsHandshakeRecord", {std::string("\x16\x03\x01\x00\x05", 5)}, kTls},
        ServerAnswerCase{"TlsByteByByte", {"\x16", "\x03", std::string(1, '\0')}, kTls},
        ServerAnswerCase{"Banner", {"220 data input ready\r\n"}, {}},
        ServerAnswerCase{"HttpTwo", {"HTTP/2 200\r\n"}, kHttp},
        ServerAnswerCase{"StatusLineStartOnly", {"HTTP/"}, kHttp},
        ServerAnswerCase{"HttpCutShort", {"HTTP"}, {}},
        // A page without a status line, as a server answers what it took for HTTP/0.9.
        ServerAnswerCase{"DoctypePage", {"<!DOCTYPE HTML>\n<html lang=\"en\">"}, kHttp},
        ServerAnswerCase{"DoctypeByteByByte", {"<", "!", "d", "O", "c", "T", "y", "P", "e"}, kHttp},
        ServerAnswerCase{"HtmlPage", {"<HTML><body>"}, kHttp},
        ServerAnswerCase{"DoctypeCutShort", {"<!DOCTYP"}, {}},
        ServerAnswerCase{"OtherMarkup", {"<xml/>"}, {}},
        ServerAnswerCase{"TlsCutShort", {"\x15\x03"}, {}},
        ServerAnswerCase{"NoTlsVersion", {"\x16\x03\x05"}, {}},
        ServerAnswerCase{"NoTlsContentType", {"\x18\x03\x03"}, {}},
        ServerAnswerCase{"AnAnswerAfterOtherBytesIsNotTheFirst", {"hello ", "HTTP/1.1 400"}, {}},
        ServerAnswerCase{"LowerCaseHttp", {"http/1.1 400"}, kHttp}),
    [](const testing::TestParamInfo<ServerAnswerCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace Tamsel::Network
