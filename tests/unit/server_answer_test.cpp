#include "network/server_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tamsel::Network {
namespace {

struct AnswerCase {
  const char* name;
  std::vector<std::string> pieces;  // as the reads brought them
  asio::error_code expected;
};

class ServerAnswerTable : public testing::TestWithParam<AnswerCase> {};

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
        AnswerCase{"HttpResponse", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, kHttp},
        AnswerCase{"HttpOneZero", {"HTTP/1.0 200 OK\r\n"}, kHttp},
        AnswerCase{"HttpByteByByte", {"H", "T", "T", "P", "/", "1", ".", "1"}, kHttp},
        AnswerCase{"HttpAndMoreAfterIt", {"HTTP/1.1 400", " Bad", " Request"}, kHttp},
        AnswerCase{"TlsAlert", {std::string("\x15\x03\x03\x00\x02\x02\x0a", 7)}, kTls},
        AnswerCase{"TlsHandshakeRecord", {std::string("\x16\x03\x01\x00\x05", 5)}, kTls},
        AnswerCase{"TlsByteByByte", {"\x16", "\x03", std::string(1, '\0')}, kTls},
        AnswerCase{"Banner", {"220 data input ready\r\n"}, {}},
        AnswerCase{"HttpTwoIsNotTheAnswerOfACollector", {"HTTP/2 200\r\n"}, {}},
        AnswerCase{"HttpCutShort", {"HTTP/"}, {}},
        AnswerCase{"TlsCutShort", {"\x15\x03"}, {}},
        AnswerCase{"NoTlsVersion", {"\x16\x03\x05"}, {}},
        AnswerCase{"NoTlsContentType", {"\x18\x03\x03"}, {}},
        AnswerCase{"AnAnswerAfterOtherBytesIsNotTheFirst", {"hello ", "HTTP/1.1 400"}, {}},
        AnswerCase{"LowerCaseIsNotHttp", {"http/1.1 400"}, {}}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Network
