// Windows only (the build leaves it out elsewhere): the count of unacknowledged bytes comes from
// the connection's statistics where the system keeps them (Windows 10 1703 and later); where it
// refuses them, as Wine does, there is no count, and the close alone confirms a delivery.

#include <gtest/gtest.h>

#include <winsock2.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "loopback_receiver.h"
#include "platform/network.h"
#include "platform/tcp_statistics.h"

namespace Tamsel::Platform {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What the system answers when asked for the statistics (SIO_TCP_INFO, which mingw-w64's
// headers lack): 0, or the error it refuses them with.
int StatisticsRefusal(asio::ip::tcp::socket& socket) {
  DWORD version = 0;
  TcpInfoVersion0 info{};
  DWORD size = 0;
  if (WSAIoctl(socket.native_handle(), _WSAIORW(IOC_VENDOR, 39), &version, sizeof version, &info,
               sizeof info, &size, nullptr, nullptr) == 0) {
    return 0;
  }
  return WSAGetLastError();
}

// A delivery to the project's receiver over loopback, asked while the event is written and once
// the receiver has read it and closed.
TEST(UnacknowledgedBytes, ComesFromTheStatisticsWhereTheSystemKeepsThemAndIsNoneUnderWine) {
  Receiver::LoopbackReceiver receiver;
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), receiver.Port()});
  asio::write(socket, asio::buffer(std::string("one event\n")));
  const int refusal = StatisticsRefusal(socket);
  const std::optional<std::size_t> writing = UnacknowledgedBytes(socket);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  ASSERT_TRUE(receiver.WaitForClosed(1, std::chrono::seconds(20)));
  char byte;
  asio::error_code end;
  socket.read_some(asio::buffer(&byte, 1), end);
  ASSERT_EQ(end, asio::error::eof);
  const std::optional<std::size_t> ended = UnacknowledgedBytes(socket);

  if (UnderWine()) {
    // README.txt says that Wine cannot count them: a Wine that can makes this case fail.
    EXPECT_EQ(refusal, WSAEOPNOTSUPP);
    EXPECT_EQ(writing, std::nullopt);
    EXPECT_EQ(ended, std::nullopt);
  } else {
    EXPECT_EQ(refusal, 0) << "SIO_TCP_INFO needs Windows 10 1703 or later";
    ASSERT_TRUE(writing.has_value());
    EXPECT_GE(*writing, 1u);  // the end of stream, not yet acknowledged
    EXPECT_EQ(ended, 0u);
  }
}

}  // namespace
}  // namespace Tamsel::Platform
