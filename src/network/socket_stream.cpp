#include "network/socket_stream.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/network.h"

namespace Tamsel::Network {

namespace {

using asio::ip::tcp;

// A server that ended its side before this side's end of stream reached it closed on its own,
// whatever its system acknowledged: a relay whose back end went away, a server that read part of
// the event. Its close confirms nothing.
class ClosedFirstCategory : public asio::error_category {
 public:
  const char* name() const noexcept override { return "server close"; }
  std::string message(int) const override {
    return "the server closed the connection before the end of the event reached it";
  }
};

asio::error_code ServerClosedFirst() {
  static const ClosedFirstCategory category;
  return asio::error_code(1, category);
}

// The least share of a connect's time limit that one address of a server gets.
constexpr std::chrono::milliseconds kLeastAddressShare{1000};

// How often the wait for the peer's acknowledgement looks again: the system signals no event
// for it.
constexpr std::chrono::milliseconds kAcknowledgementPoll{5};

bool Pending(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::in_progress ||
         error == asio::error::try_again || error == asio::error::interrupted;
}

asio::error_code ResolveNow(asio::io_context& ioContext, const std::string& host,
                            const std::string& port, tcp::resolver::results_type& endpoints) {
  asio::error_code error;
  tcp::resolver resolver(ioContext);
  endpoints = resolver.resolve(host, port, tcp::resolver::address_configured, error);
  return error;
}

// What a resolution on a thread of its own hands back. The thread holds a share, so that the
// result outlives a caller that stopped waiting, and everything it uses is in it: a thread that
// the time limit left behind touches nothing that the end of the process takes down.
struct Resolution {
  Platform::NetworkLibraryHold networkLibrary;  // first, so that it goes last
  asio::io_context ioContext;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  asio::error_code error;
  tcp::resolver::results_type endpoints;
};

asio::error_code Resolve(asio::io_context& ioContext, const std::string& host,
                         const std::string& port, Deadline deadline,
                         tcp::resolver::results_type& endpoints) {
  if (deadline == kNoDeadline) return ResolveNow(ioContext, host, port, endpoints);
  auto resolution = std::make_shared<Resolution>();
  try {
    std::thread([resolution, host, port] {
      tcp::resolver::results_type found;
      const asio::error_code error = ResolveNow(resolution->ioContext, host, port, found);
      std::lock_guard<std::mutex> guard(resolution->lock);
      resolution->error = error;
      resolution->endpoints = std::move(found);
      resolution->finished = true;
      resolution->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // The system refuses another thread: the resolution is made here, as without a time limit.
    // Only the deadline's cut is lost; the connects after it keep the deadline.
    return ResolveNow(ioContext, host, port, endpoints);
  }
  std::unique_lock<std::mutex> guard(resolution->lock);
  if (!resolution->done.wait_until(guard, deadline, [&] { return resolution->finished; })) {
    return asio::error::timed_out;
  }
  endpoints = resolution->endpoints;
  return resolution->error;
}

// Like a blocking connect, the socket is closed before the attempt and opened for the
// endpoint's address family.
asio::error_code ConnectEndpoint(tcp::socket& socket, const tcp::endpoint& endpoint,
                                 Deadline deadline) {
  asio::error_code error;
  socket.close(error);
  socket.open(endpoint.protocol(), error);
  if (!error) socket.non_blocking(true, error);
  if (error) return error;
  error = Platform::StartConnect(socket, endpoint);
  while (Pending(error)) {
    if (Platform::WaitForSocket(socket, Platform::SocketWait::Connected, deadline) ==
        Platform::SocketReady::TimedOut) {
      return asio::error::timed_out;
    }
    error = Platform::PendingConnectResult(socket);
    if (error) break;
    socket.remote_endpoint(error);  // a wake-up before the end leaves the socket unconnected
    if (error == asio::error::not_connected) error = asio::error::in_progress;
  }
  return error;
}

// The error of a connection that the system reports failed.
asio::error_code FailureOf(tcp::socket& socket) {
  const asio::error_code error = Platform::PendingConnectResult(socket);
  return error ? error : asio::error::connection_reset;
}

// Waits until the socket can go on: nothing, or why it cannot (its failure, or the deadline).
asio::error_code AwaitSocket(tcp::socket& socket, Platform::SocketWait wait, Deadline deadline) {
  switch (Platform::WaitForSocket(socket, wait, deadline)) {
    case Platform::SocketReady::Ready:
      return {};
    case Platform::SocketReady::Failed:
      return FailureOf(socket);
    case Platform::SocketReady::TimedOut:
      break;
  }
  return asio::error::timed_out;
}

// Connects the socket to the first address of host and port that accepts; transports over TCP
// share the time of the connect as the servers share the run's.
asio::error_code ConnectSocket(tcp::socket& socket, const std::string& host,
                               const std::string& port, Deadline deadline,
                               std::chrono::milliseconds addressLimit) {
  tcp::resolver::results_type endpoints;
  asio::error_code error = Resolve(static_cast<asio::io_context&>(socket.get_executor().context()),
                                   host, port, deadline, endpoints);
  if (error) return error;
  error = asio::error::host_not_found;  // an empty list, which the resolver should not give
  std::size_t untried = endpoints.size();
  for (const auto& entry : endpoints) {
    // An address whose host drops the connection request would otherwise hold the attempt for
    // as long as the system retries it (minutes), and the next address would never be tried;
    // within a time limit, each address gets a share of it, as each server does.
    const Deadline share = ShareOfWhatRemains(std::chrono::steady_clock::now(), deadline,
                                              untried--, kLeastAddressShare);
    error = ConnectEndpoint(socket, entry.endpoint(), WithinFromNow(addressLimit, share));
    if (!error) break;
    if (error == asio::error::timed_out && std::chrono::steady_clock::now() >= deadline) break;
  }
  return error;
}

// A slow link moves the bytes of a large event for minutes: what ends the write is a stall, or
// the deadline that the size of the write set. A full send buffer takes more only once a good
// part of it is free, so the bytes that the peer acknowledges meanwhile count as moving too.
asio::error_code WriteAll(tcp::socket& socket, const char* data, std::size_t size,
                          Deadline deadline, std::chrono::milliseconds stallLimit) {
  Deadline stalledBy = WithinFromNow(stallLimit, deadline);
  std::optional<std::size_t> unacknowledged;
  while (size > 0) {
    asio::error_code error;
    const std::size_t sent = socket.write_some(asio::buffer(data, size), error);
    data += sent;
    size -= sent;
    if (sent > 0) {
      stalledBy = WithinFromNow(stallLimit, deadline);
      unacknowledged = Platform::UnacknowledgedBytes(socket);
    }
    if (!error) continue;
    if (!Pending(error)) return error;
    const asio::error_code failure =
        AwaitSocket(socket, Platform::SocketWait::Writable, stalledBy);
    if (failure == asio::error::timed_out &&
        MovedOn(Platform::UnacknowledgedBytes(socket), unacknowledged, stalledBy, deadline, stallLimit)) {
      continue;
    }
    if (failure) return failure;
  }
  return {};
}

asio::error_code ReadSome(tcp::socket& socket, char* buffer, std::size_t size,
                          std::size_t& count, Deadline deadline) {
  for (;;) {
    asio::error_code error;
    count = socket.read_some(asio::buffer(buffer, size), error);
    if (error == asio::error::eof) {
      const asio::error_code reset = Platform::ResetBehindEndOfStream(socket);
      return reset ? reset : error;
    }
    if (!error || !Pending(error)) return error;
    const asio::error_code failure = AwaitSocket(socket, Platform::SocketWait::Readable, deadline);
    if (failure) return failure;
  }
}

// Once the peer has closed: waits until its system has acknowledged every byte written, the end
// of the stream included. A peer's close confirms a delivery only after this has returned {}.
asio::error_code AwaitAcknowledgementOf(tcp::socket& socket, Deadline deadline) {
  for (;;) {
    if (const asio::error_code failure = Platform::PendingConnectResult(socket)) return failure;
    const std::optional<std::size_t> unacknowledged = Platform::UnacknowledgedBytes(socket);
    if (!unacknowledged || *unacknowledged == 0) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return asio::error::timed_out;
    std::this_thread::sleep_for(std::min<Deadline::duration>(kAcknowledgementPoll, deadline - now));
  }
}

}  // namespace

SocketStream::SocketStream(asio::io_context& ioContext) : socket(ioContext) {}

SocketStream::~SocketStream() { Close(); }

asio::error_code SocketStream::Connect(const std::string& host, const std::string& port,
                                       Deadline deadline) {
  Close();
  return ConnectSocket(socket, host, port, deadline, stepLimit);
}

asio::error_code SocketStream::Write(std::string_view bytes, Deadline deadline) {
  return WriteAll(socket, bytes.data(), bytes.size(), deadline, stepLimit);
}

asio::error_code SocketStream::Read(std::string& received, Deadline deadline) {
  char buffer[16 * 1024];
  std::size_t count = 0;
  const asio::error_code error = ReadSome(socket, buffer, sizeof buffer, count, deadline);
  if (!error) received.append(buffer, count);
  return error;
}

// Whether the server's end came first is what the system knows at the moment this side ends its
// own, before its end can have reached the server.
asio::error_code SocketStream::EndSending(Deadline) {
  endedFirst = Platform::PeerEndedItsSide(socket);
  asio::error_code error;
  socket.shutdown(tcp::socket::shutdown_send, error);
  return error;
}

// The server closes in order only once it has read everything up to the end of the stream. A
// server that read part and closed still closes in order, though, when the rest had not reached
// it yet: only the acknowledgement of every byte tells the two apart. Two ends that crossed (the
// connection left CLOSING) mean that the server's end too came before it saw this side's.
asio::error_code SocketStream::EndConfirms(Deadline deadline) {
  if (endedFirst || Platform::ClosedTogether(socket)) return ServerClosedFirst();
  return AwaitAcknowledgement(deadline);
}

asio::error_code SocketStream::AwaitAcknowledgement(Deadline deadline) {
  return AwaitAcknowledgementOf(socket, deadline);
}

std::optional<std::size_t> SocketStream::Unacknowledged() {
  return Platform::UnacknowledgedBytes(socket);
}

unsigned short SocketStream::PeerPort() const {
  asio::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  return error ? 0 : peer.port();
}

void SocketStream::Close() {
  endedFirst = false;
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace Tamsel::Network
