#include "network/http_response.h"

#include <gtest/gtest.h>

#include <string>

namespace Tamsel::Network {
namespace {

using State = HttpResponseReader::State;

struct ResponseCase {
  const char* name;
  std::string bytes;
  bool closeAfter;  // the server closes after the bytes
  State state;
  int status;
  std::string reason;
  std::string body;
};

// Each response is read whole at once and byte by byte: where the pieces fall must not matter.
class HttpResponses : public testing::TestWithParam<ResponseCase> {
 protected:
  static void Check(HttpResponseReader& reader, const ResponseCase& c, const char* how) {
    if (c.closeAfter) reader.End();
    EXPECT_EQ(reader.Current(), c.state) << how;
    if (c.state != State::Complete) return;
    EXPECT_EQ(reader.Status(), c.status) << how;
    EXPECT_EQ(reader.Reason(), c.reason) << how;
    EXPECT_EQ(reader.Body(), c.body) << how;
  }
};

TEST_P(HttpResponses, AreReadWholeOrInPieces) {
  const ResponseCase& c = GetParam();
  HttpResponseReader whole;
  whole.Add(c.bytes);
  Check(whole, c, "whole");
  HttpResponseReader pieces;
  for (const char byte : c.bytes) pieces.Add(std::string(1, byte));
  Check(pieces, c, "byte by byte");
}

const std::string kJson = R"({"text":"Success","code":0})";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponses,
    testing::Values(
        ResponseCase{"ContentLength",
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n"
                     "\r\n" + kJson,
                     false, State::Complete, 200, "OK", kJson},
        ResponseCase{"BytesAfterTheBodyIgnored",
                     "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nabcdef", false, State::Complete,
                     200, "OK", "ab"},
        ResponseCase{"ContentLengthWaitsForTheRest",
                     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, State::Incomplete,
                     0, "", ""},
        ResponseCase{"ContentLengthCutByTheClose",
                     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, State::Malformed,
                     0, "", ""},
        ResponseCase{"Chunked",
                     "HTTP/1.1 503 Service Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5\r\n{\"tex\r\n1d;ext=1\r\nt\":\"Server is busy\",\"code\":9}\r\n0\r\n"
                     "Trailer: x\r\n\r\n",
                     false, State::Complete, 503, "Service Unavailable",
                     R"({"text":"Server is busy","code":9})"},
        ResponseCase{"ChunkedOverridesContentLength",
                     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                     "3\r\nabc\r\n0\r\n\r\n",
                     false, State::Complete, 200, "OK", "abc"},
        ResponseCase{"ChunkedWithoutItsEnd",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true,
                     State::Malformed, 0, "", ""},
        ResponseCase{"BadChunkSize",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
                     State::Malformed, 0, "", ""},
        ResponseCase{"ChunkWithoutItsLineEnd",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n",
                     false, State::Malformed, 0, "", ""},
        ResponseCase{"ToTheClose", "HTTP/1.0 200 OK\r\n\r\n" + kJson, true, State::Complete, 200,
                     "OK", kJson},
        ResponseCase{"ToTheCloseNotOverBeforeIt", "HTTP/1.1 200 OK\r\n\r\nab", false,
                     State::Incomplete, 0, "", ""},
        ResponseCase{"BareLineFeeds", "HTTP/1.1 400 Bad Request\nContent-Length: 1\n\nx", false,
                     State::Complete, 400, "Bad Request", "x"},
        ResponseCase{"NoReason", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", false,
                     State::Complete, 500, "", ""},
        ResponseCase{"InterimAnswerSkipped",
                     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
                     false, State::Complete, 200, "OK", "z"},
        ResponseCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\n", false,
                     State::Complete, 204, "No Content", ""},
        ResponseCase{"NotHttp", "220 data input ready\r\n", false, State::Malformed, 0, "", ""},
        ResponseCase{"HttpTwo", "HTTP/2 200\r\n\r\n", false, State::Malformed, 0, "", ""},
        ResponseCase{"StatusNotDigits", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::Malformed, 0,
                     "", ""},
        ResponseCase{"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", false,
                     State::Malformed, 0, "", ""},
        ResponseCase{"FoldedHeader", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false,
                     State::Malformed, 0, "", ""},
        ResponseCase{"LengthNotDigits", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false,
                     State::Malformed, 0, "", ""},
        ResponseCase{"LengthsDisagree",
                     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
                     State::Malformed, 0, "", ""},
        ResponseCase{"NothingBeforeTheClose", "", true, State::Malformed, 0, "", ""},
        ResponseCase{"HeadersCutByTheClose", "HTTP/1.1 200 OK\r\nContent-", true,
                     State::Malformed, 0, "", ""}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  std::string bytes;
  State state;
};

std::string Headers(std::size_t size) {
  const std::string start = "HTTP/1.1 200 OK\r\nX: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

TEST(HttpResponseLimits, HoldAtSixteenKiBOfHeadersAndSixtyFourOfBody) {
  const std::string lengthOf64KiB = "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n";
  const std::string lengthOver = "HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n";
  std::string chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 16; ++i) chunks += "1000\r\n" + std::string(0x1000, 'b') + "\r\n";
  for (const LimitCase& c : {
           LimitCase{"HeadersAtTheLimit", Headers(16 * 1024), State::Complete},
           LimitCase{"HeadersOverTheLimit", Headers(16 * 1024 + 1), State::TooLarge},
           LimitCase{"BodyAtTheLimit", lengthOf64KiB + std::string(65536, 'x'), State::Complete},
           LimitCase{"LengthOverTheLimit", lengthOver, State::TooLarge},
           LimitCase{"ChunksAtTheLimit", chunks + "0\r\n\r\n", State::Complete},
           LimitCase{"ChunksOverTheLimit", chunks + "1\r\nb\r\n0\r\n\r\n", State::TooLarge},
           LimitCase{"HugeChunkSize",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "ffffffffffffffffffff\r\n",
                     State::TooLarge},
           LimitCase{"ToTheCloseOverTheLimit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(65537, 'x'),
                     State::TooLarge},
       }) {
    HttpResponseReader reader;
    reader.Add(c.bytes);
    EXPECT_EQ(reader.End(), c.state) << c.name;
  }
}

// The answer to a CONNECT ends at its headers, whatever they say of a body: the bytes after
// them, in the piece that ended them, are the tunnel's.
TEST(HttpResponseHeadersOnly, EndAtTheBlankLineAndLeaveTheRestUnused) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::size_t unused;
  };
  for (const Case& c : {
           Case{"Opened", "HTTP/1.1 200 Connection established\r\n\r\n", 200, 0},
           Case{"OpenedWithServerBytes", "HTTP/1.1 200 OK\r\nVia: p\r\n\r\n\x16\x03\x01", 200, 3},
           Case{"InterimFirst", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nxy", 200,
                2},
           Case{"RefusalWithABody",
                "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\nbody",
                407, 4},
       }) {
    HttpResponseReader reader;
    reader.EndAtHeaders();
    EXPECT_EQ(reader.Add(c.bytes), State::Complete) << c.name;
    EXPECT_EQ(reader.Status(), c.status) << c.name;
    EXPECT_EQ(reader.Unused(), c.unused) << c.name;
    EXPECT_EQ(reader.Body(), "") << c.name;
  }
}

}  // namespace
}  // namespace Tamsel::Network
