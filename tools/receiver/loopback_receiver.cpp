#include "loopback_receiver.h"

#include <asio/detail/socket_types.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "read_server.h"

namespace Tamsel::Receiver {

using asio::ip::tcp;

struct LoopbackReceiver::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::shared_ptr<tcp::socket>> sockets;  // the io thread's alone

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<Connection> connections;
  std::vector<ConnectionMode> script;
  ConnectionMode defaultMode = ConnectionMode::Read;
  std::shared_ptr<ReadServer> reader;  // null: the plain reading below

  std::thread worker;

  void AcceptNext();
  void Accepted(const std::shared_ptr<tcp::socket>& socket);
  void ReadNext(const std::shared_ptr<tcp::socket>& socket, std::size_t index, ConnectionMode mode,
                const std::shared_ptr<std::vector<char>>& buffer, std::size_t readSoFar);
  void ReadLater(const std::shared_ptr<tcp::socket>& socket, std::size_t index,
                 ConnectionMode mode, const std::shared_ptr<std::vector<char>>& buffer,
                 std::size_t readSoFar);
  // Sends bytes again and again for as long as the connection lasts.
  void FloodNext(const std::shared_ptr<tcp::socket>& socket,
                 const std::shared_ptr<std::vector<char>>& bytes);
  // What the connection's mode does once the peer has ended its side.
  void Finish(const std::shared_ptr<tcp::socket>& socket, ConnectionMode mode);
  void Update(std::size_t index, const char* bytes, std::size_t count, bool closed);
  void CloseAll();
};

void LoopbackReceiver::State::AcceptNext() {
  auto socket = std::make_shared<tcp::socket>(io);
  acceptor.async_accept(*socket, [this, socket](const asio::error_code& error) {
    if (error) return;  // the acceptor was closed
    Accepted(socket);
    AcceptNext();
  });
}

void LoopbackReceiver::State::Accepted(const std::shared_ptr<tcp::socket>& socket) {
  sockets.push_back(socket);
  std::size_t index;
  ConnectionMode mode;
  {
    std::lock_guard<std::mutex> guard(lock);
    index = connections.size();
    mode = index < script.size() ? script[index] : defaultMode;
    connections.push_back(Connection{{}, false, mode});
  }
  changed.notify_all();
  asio::error_code ignored;
  if (StallsThePeer(mode)) {
    socket->set_option(asio::socket_base::receive_buffer_size(4096), ignored);
  }
  auto buffer = std::make_shared<std::vector<char>>(64 * 1024);
  if (reader && reader->Serves(mode)) {
    reader->Serve(socket, mode, [this, index](const char* bytes, std::size_t count, bool closed) {
      Update(index, bytes, count, closed);
    });
    return;
  }
  switch (mode) {
    case ConnectionMode::Read:
    // Without TLS, the TLS modes are plain reading.
    case ConnectionMode::EndSessionAfterHandshake:
    case ConnectionMode::ReadPartThenEndSession:
    case ConnectionMode::Renegotiate:
    case ConnectionMode::DropAfterHandshake:
    case ConnectionMode::SilentThenDrop:
      ReadNext(socket, index, mode, buffer, 0);
      break;
    case ConnectionMode::ReadThenStop:
    case ConnectionMode::Trickle:
    case ConnectionMode::ReadNeverClose:
    case ConnectionMode::ReadPartThenClose:
    case ConnectionMode::ReadPartThenHalfClose:
    case ConnectionMode::ReadThenReset:
    case ConnectionMode::AnswerHttp:
    case ConnectionMode::AnswerTls:
    case ConnectionMode::AnswerHtmlPage:
      ReadNext(socket, index, mode, buffer, 0);
      break;
    case ConnectionMode::Banner:
      asio::async_write(*socket, asio::buffer(std::string_view(kBannerBytes)),
                        [this, socket, index, buffer](const asio::error_code&, std::size_t) {
                          ReadNext(socket, index, ConnectionMode::Banner, buffer, 0);
                        });
      break;
    case ConnectionMode::Reset:
      // Only once the peer's bytes come in: a reset that could beat the end of the peer's
      // connect would make it a refusal instead.
      socket->async_wait(tcp::socket::wait_read, [this, socket, index](const asio::error_code&) {
        asio::error_code ignored;
        socket->set_option(asio::socket_base::linger(true, 0), ignored);
        socket->close(ignored);
        Update(index, nullptr, 0, true);
      });
      break;
    case ConnectionMode::CloseUnread:
      socket->async_wait(tcp::socket::wait_read, [this, socket, index](const asio::error_code&) {
        asio::error_code ignored;
        socket->close(ignored);
        Update(index, nullptr, 0, true);
      });
      break;
    case ConnectionMode::Flood:
      ReadNext(socket, index, mode, buffer, 0);
      FloodNext(socket, std::make_shared<std::vector<char>>(64 * 1024, kFloodByte));
      break;
    case ConnectionMode::NeverRead:
      break;
  }
}

void LoopbackReceiver::State::FloodNext(const std::shared_ptr<tcp::socket>& socket,
                                        const std::shared_ptr<std::vector<char>>& bytes) {
  asio::async_write(*socket, asio::buffer(*bytes),
                    [this, socket, bytes](const asio::error_code& error, std::size_t) {
                      if (!error) FloodNext(socket, bytes);
                    });
}

void LoopbackReceiver::State::ReadNext(const std::shared_ptr<tcp::socket>& socket,
                                       std::size_t index, ConnectionMode mode,
                                       const std::shared_ptr<std::vector<char>>& buffer,
                                       std::size_t readSoFar) {
  std::size_t want = buffer->size();
  if (mode == ConnectionMode::ReadPartThenHalfClose && readSoFar >= kStallAfterBytes) {
    asio::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    auto timer = std::make_shared<asio::steady_timer>(io, kHalfClosedFor);
    timer->async_wait([this, socket, index, timer](const asio::error_code&) {
      asio::error_code ignored;
      socket->close(ignored);
      Update(index, nullptr, 0, true);
    });
    return;
  }
  if (mode == ConnectionMode::ReadPartThenClose && readSoFar >= kStallAfterBytes) {
    asio::error_code ignored;
    socket->close(ignored);
    Update(index, nullptr, 0, true);
    return;
  }
  if (mode == ConnectionMode::ReadThenStop) {
    if (readSoFar >= kStallAfterBytes) return;
    want = std::min(want, kStallAfterBytes - readSoFar);
  } else if (mode == ConnectionMode::Trickle) {
    want = kTrickleBytes;
  }
  socket->async_read_some(
      asio::buffer(buffer->data(), want),
      [this, socket, index, mode, buffer, readSoFar](const asio::error_code& error,
                                                     std::size_t count) {
        Update(index, buffer->data(), count, static_cast<bool>(error));
        if (!error) {
          ReadLater(socket, index, mode, buffer, readSoFar + count);
        } else if (error == asio::error::eof && mode != ConnectionMode::ReadNeverClose &&
                   mode != ConnectionMode::Flood) {
          Finish(socket, mode);
        }
      });
}

void LoopbackReceiver::State::Finish(const std::shared_ptr<tcp::socket>& socket,
                                     ConnectionMode mode) {
  asio::error_code ignored;
  const auto close = [socket] {
    asio::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  };
  switch (mode) {
    case ConnectionMode::ReadThenReset:
      socket->set_option(asio::socket_base::linger(true, 0), ignored);
      socket->close(ignored);
      break;
    case ConnectionMode::AnswerHttp:
      asio::async_write(*socket, asio::buffer(std::string_view(kHttpAnswerBytes)),
                        [close](const asio::error_code&, std::size_t) { close(); });
      break;
    case ConnectionMode::AnswerTls:
      asio::async_write(*socket, asio::buffer(kTlsAlertBytes, sizeof kTlsAlertBytes),
                        [close](const asio::error_code&, std::size_t) { close(); });
      break;
    case ConnectionMode::AnswerHtmlPage:
      asio::async_write(*socket, asio::buffer(std::string_view(kHtmlPageBytes)),
                        [close](const asio::error_code&, std::size_t) { close(); });
      break;
    default:
      close();
      break;
  }
}

void LoopbackReceiver::State::ReadLater(const std::shared_ptr<tcp::socket>& socket,
                                        std::size_t index, ConnectionMode mode,
                                        const std::shared_ptr<std::vector<char>>& buffer,
                                        std::size_t readSoFar) {
  if (mode != ConnectionMode::Trickle) return ReadNext(socket, index, mode, buffer, readSoFar);
  auto timer = std::make_shared<asio::steady_timer>(io, kTrickleInterval);
  timer->async_wait([this, socket, index, mode, buffer, readSoFar, timer](const asio::error_code&) {
    ReadNext(socket, index, mode, buffer, readSoFar);
  });
}

void LoopbackReceiver::State::Update(std::size_t index, const char* bytes, std::size_t count,
                                     bool closed) {
  {
    std::lock_guard<std::mutex> guard(lock);
    connections[index].bytes.append(bytes ? bytes : "", count);
    connections[index].closed = connections[index].closed || closed;
  }
  changed.notify_all();
}

void LoopbackReceiver::State::CloseAll() {
  asio::error_code ignored;
  acceptor.close(ignored);
  for (const auto& socket : sockets) {
    if (!socket->is_open()) continue;
    socket->set_option(asio::socket_base::linger(true, 0), ignored);
    socket->close(ignored);
  }
}

LoopbackReceiver::LoopbackReceiver(ConnectionMode mode, unsigned short port,
                                   const std::string& address)
    : LoopbackReceiver(nullptr, mode, port, address) {}

LoopbackReceiver::LoopbackReceiver(std::shared_ptr<ReadServer> reader, ConnectionMode mode,
                                   unsigned short port, const std::string& address)
    : state_(std::make_unique<State>()) {
  state_->defaultMode = mode;
  state_->reader = std::move(reader);
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  // Set before listen, the small buffer is what the system offers in the handshake.
  if (StallsThePeer(mode)) {
    state_->acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
  }
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->AcceptNext();
  state_->worker = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackReceiver::~LoopbackReceiver() {
  asio::post(state_->io, [state = state_.get()] { state->CloseAll(); });
  state_->worker.join();  // run returns once the aborted operations have finished
}

unsigned short LoopbackReceiver::Port() const { return state_->acceptor.local_endpoint().port(); }

void LoopbackReceiver::Vanish() {
  std::promise<void> done;
  asio::post(state_->io, [state = state_.get(), &done] {
    asio::error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& socket : state->sockets) socket->close(ignored);
    done.set_value();
  });
  done.get_future().wait();
}

void LoopbackReceiver::ScriptModes(std::vector<ConnectionMode> firstConnections) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->script = std::move(firstConnections);
}

std::vector<Connection> LoopbackReceiver::Connections() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->connections;
}

bool LoopbackReceiver::WaitUntil(
    const std::function<bool(const std::vector<Connection>&)>& condition,
    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(state_->lock);
  return state_->changed.wait_for(guard, timeout,
                                  [&] { return condition(state_->connections); });
}

bool LoopbackReceiver::WaitForClosed(std::size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [count](const std::vector<Connection>& all) {
        return count > 0 && all.size() >= count && all[count - 1].closed;
      },
      timeout);
}

bool StallsThePeer(ConnectionMode mode) {
  return mode == ConnectionMode::NeverRead || mode == ConnectionMode::ReadThenStop ||
         mode == ConnectionMode::Trickle;
}

struct UnacceptedListener::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::unique_ptr<tcp::socket>> fillers;
};

UnacceptedListener::UnacceptedListener(const std::string& address, unsigned short port)
    : state_(std::make_unique<State>()) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(0);
}

void UnacceptedListener::FillQueue() {
  const tcp::endpoint endpoint = state_->acceptor.local_endpoint();
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto filler = std::make_unique<tcp::socket>(state_->io);
    bool connected = false;
    filler->async_connect(endpoint, [&](const asio::error_code& error) { connected = !error; });
    state_->io.restart();
    state_->io.run_for(std::chrono::milliseconds(300));
    if (!connected) {  // the filler's own connect hangs: the queue is full
      filler->close();
      state_->io.restart();
      state_->io.poll();  // runs the aborted handler while its flag still exists
      return;
    }
    state_->fillers.push_back(std::move(filler));
  }
}

// A queued connection makes the listener readable. Asio's own wait for that does not work
// under Wine, so this asks select, which both systems have in the same form.
bool UnacceptedListener::WaitForQueued(std::chrono::milliseconds timeout) {
  const auto handle = state_->acceptor.native_handle();
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle, &readable);
  timeval limit{};
  limit.tv_sec = static_cast<long>(timeout.count() / 1000);
  limit.tv_usec = static_cast<long>(timeout.count() % 1000) * 1000;
  return ::select(static_cast<int>(handle) + 1, &readable, nullptr, nullptr, &limit) > 0;
}

UnacceptedListener::~UnacceptedListener() { Close(); }

unsigned short UnacceptedListener::Port() const {
  return state_->acceptor.local_endpoint().port();
}

void UnacceptedListener::Close() {
  asio::error_code ignored;
  state_->acceptor.close(ignored);
}

unsigned short MakeRefusingServer(HeldServer& holder) {
  auto reserved = std::make_shared<ReservedLoopbackPort>();
  holder = reserved;
  return reserved->Port();
}

unsigned short MakeUnansweringServer(HeldServer& holder) {
  auto listener = std::make_shared<UnacceptedListener>();
  listener->FillQueue();
  holder = listener;
  return listener->Port();
}

ServerMaker ReceiverIn(ConnectionMode mode) {
  return [mode](HeldServer& holder) {
    auto receiver = std::make_shared<LoopbackReceiver>(mode);
    holder = receiver;
    return receiver->Port();
  };
}

std::string LoopbackAddress(unsigned short port) { return "127.0.0.1:" + std::to_string(port); }

unsigned short UnusedLoopbackPort() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

struct ReservedLoopbackPort::State {
  asio::io_context io;
  tcp::socket socket{io};
};

ReservedLoopbackPort::ReservedLoopbackPort() : state_(std::make_unique<State>()) {
  // Without SO_REUSEADDR, which would let another socket that sets it share the port.
  state_->socket.open(tcp::v4());
  state_->socket.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
}

ReservedLoopbackPort::~ReservedLoopbackPort() = default;

unsigned short ReservedLoopbackPort::Port() const { return state_->socket.local_endpoint().port(); }

namespace {

constexpr const char* kKeyword = "***SPLUNK*** ";
constexpr const char* kKeys[] = {"host=", "index=", "source=", "sourcetype="};

// Takes the field with the given key off the front of the header's rest, if it is there. The
// value runs up to the blank before the next later key, or up to the header's final blank.
bool TakeField(std::string& rest, std::size_t keyIndex, std::string& value) {
  const std::string key = kKeys[keyIndex];
  if (rest.compare(0, key.size(), key) != 0) return true;
  std::size_t end = std::string::npos;
  for (std::size_t later = keyIndex + 1; later < std::size(kKeys); ++later) {
    const std::size_t at = rest.find(std::string(" ") + kKeys[later], key.size());
    if (at != std::string::npos && (end == std::string::npos || at < end)) end = at;
  }
  if (end == std::string::npos) {
    if (rest.size() <= key.size() || rest.back() != ' ') return false;
    end = rest.size() - 1;
  }
  value = rest.substr(key.size(), end - key.size());
  rest.erase(0, end + 1);
  return !value.empty();
}

}  // namespace

FramedEvent ParseFramedEvent(const std::string& bytes) {
  FramedEvent parsed;
  const std::string keyword = kKeyword;
  const std::size_t headerEnd = bytes.find('\n');
  if (bytes.compare(0, keyword.size(), keyword) != 0 || headerEnd == std::string::npos ||
      headerEnd < keyword.size() || bytes.back() != '\n' || bytes.size() < headerEnd + 2) {
    return parsed;
  }
  std::string rest = bytes.substr(keyword.size(), headerEnd - keyword.size());
  std::string* values[] = {&parsed.host, &parsed.index, &parsed.source, &parsed.sourcetype};
  for (std::size_t key = 0; key < std::size(kKeys); ++key) {
    if (!TakeField(rest, key, *values[key])) return FramedEvent{};
  }
  if (!rest.empty()) return FramedEvent{};
  parsed.event = bytes.substr(headerEnd + 1, bytes.size() - headerEnd - 2);
  parsed.wellFormed = true;
  return parsed;
}

}  // namespace Tamsel::Receiver
