#include "loopback_receiver.h"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <string>

namespace Tamsel::Receiver {
namespace {

// The receiver's parser is what the end-to-end checks read deliveries with, so it must split
// exactly what the client writes and refuse what is not a framed event.
struct ParseCase {
  const char* name;
  std::string bytes;
  bool wellFormed;
  std::string host, index, source, sourcetype, event;
};

class ParseFramed : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseFramed, SplitsTheHeaderFields) {
  const ParseCase& c = GetParam();
  const FramedEvent parsed = ParseFramedEvent(c.bytes);
  EXPECT_EQ(parsed.wellFormed, c.wellFormed);
  EXPECT_EQ(parsed.host, c.host);
  EXPECT_EQ(parsed.index, c.index);
  EXPECT_EQ(parsed.source, c.source);
  EXPECT_EQ(parsed.sourcetype, c.sourcetype);
  EXPECT_EQ(parsed.event, c.event);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFramed,
    testing::Values(
        ParseCase{"AllFields", "***SPLUNK*** host=h index=i source=s sourcetype=t \ne\n", true,
                  "h", "i", "s", "t", "e"},
        ParseCase{"NoFields", "***SPLUNK*** \nhello\n", true, "", "", "", "", "hello"},
        ParseCase{"ValueWithBlanks", "***SPLUNK*** host=a b sourcetype=x y \nl1\nl2\n", true,
                  "a b", "", "", "x y", "l1\nl2"},
        ParseCase{"EmptyEvent", "***SPLUNK*** \n\n", true, "", "", "", "", ""},
        ParseCase{"NoKeyword", "host=h \ne\n", false, "", "", "", "", ""},
        ParseCase{"NoFinalLineFeed", "***SPLUNK*** \ne", false, "", "", "", "", ""},
        ParseCase{"UnknownField", "***SPLUNK*** color=red \ne\n", false, "", "", "", "", ""},
        // Values may hold blanks, so an earlier key after a later one is part of the value.
        ParseCase{"EarlierKeyInsideAValue", "***SPLUNK*** index=i host=h \ne\n", true, "",
                  "i host=h", "", "", "e"},
        ParseCase{"EmptyValue", "***SPLUNK*** host= \ne\n", false, "", "", "", "", ""},
        ParseCase{"CutShort", "***SPLUNK*** host=h", false, "", "", "", "", ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Tests that run side by side rely on a reserved port: a connect there is refused, no receiver
// elsewhere can take it (the system's choice of a free port skips it, and a receiver asking for
// it by number, with SO_REUSEADDR as receivers set it, is turned away), and a server that comes
// up late listens on the late servers' address with it.
asio::error_code ConnectTo(const std::string& address, unsigned short port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code error;
  socket.connect({asio::ip::make_address(address), port}, error);
  if (!error) asio::write(socket, asio::buffer(std::string("late")), error);
  return error;
}

TEST(ReservedLoopbackPort, RefusesConnects) {
  const ReservedLoopbackPort reserved;
  EXPECT_EQ(ConnectTo("127.0.0.1", reserved.Port()), asio::error::connection_refused);
}

TEST(ReservedLoopbackPort, KeepsAReceiverOffItsPort) {
  const ReservedLoopbackPort reserved;
  EXPECT_THROW(LoopbackReceiver(ConnectionMode::Read, reserved.Port()), asio::system_error);
}

TEST(ReservedLoopbackPort, LetsALateServerListenOnTheLateAddress) {
  const ReservedLoopbackPort reserved;
  LoopbackReceiver late(ConnectionMode::Read, reserved.Port(), kLateServerAddress);
  EXPECT_FALSE(ConnectTo(kLateServerAddress, reserved.Port()));
  ASSERT_TRUE(late.WaitForClosed(1, std::chrono::seconds(10)));
  EXPECT_EQ(late.Connections()[0].bytes, "late");
}

}  // namespace
}  // namespace Tamsel::Receiver
