/*
 * Relays TCP connections between clients and a back end, with one worker thread running all the
 * socket work through asio callbacks. An accepted client gets a RelayedConnection, which connects
 * to the back end and then runs two independent pumps, one for each direction. The pending
 * callbacks hold shared pointers to the connection, so it lives as long as it has work
 * outstanding. Bytes from the client pass through the corrupter before they are written on.
 */
#include "tcp_relay.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "relayed_connection.h"

namespace Tamsel::Receiver {

using asio::ip::tcp;

namespace {

// The content type of application data in a TLS record header. TLS 1.3 gives it to encrypted
// handshake records as well, so the client's Finished counts as one.
constexpr char kApplicationData = 23;

}  // namespace

// A read can end anywhere in a record, so the position is kept in members between calls: bodyLeft
// 0 means that header bytes are being gathered, anything else that body bytes are being passed.
void RelayRecordCorrupter::Pass(char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (bodyLeft == 0) {
      header[headerFill++] = static_cast<unsigned char>(bytes[i]);
      if (headerFill < kRecordHeader) continue;
      headerFill = 0;
      // The length is the header's last two bytes, high byte first: 0x01 0x2C gives 300 body bytes
      // before the next header.
      bodyLeft = static_cast<std::size_t>(header[3] << 8 | header[4]);
      bodyStart = true;
      if (header[0] == kApplicationData) ++seen;
      continue;
    }
    // With target 2, the second application data header takes seen to 2, and the next body byte,
    // say 0x41, goes on as 0x40. The length is unchanged, so the records stay in step.
    if (bodyStart && target > 0 && seen == target) bytes[i] ^= 1;
    bodyStart = false;
    --bodyLeft;
  }
}

RelayedConnection::RelayedConnection(asio::io_context& io, RelayMode mode)
    : client(io), backEnd(io), corrupter(mode == RelayMode::CorruptTheEvent ? 2 : 0) {}

RelayedConnection::RelayedConnection(tcp::socket client, tcp::socket backEnd)
    : client(std::move(client)), backEnd(std::move(backEnd)), corrupter(0) {}

// The object must already be held by a shared_ptr, as shared_from_this needs one. Pumping from the
// client waits until the earlier bytes are written, which keeps their order and avoids two writes
// to the back end at once; the other direction starts immediately.
void RelayedConnection::Start(std::string fromClientAlready) {
  if (fromClientAlready.empty()) {
    Pump(client, backEnd, true);
  } else {
    auto bytes = std::make_shared<std::string>(std::move(fromClientAlready));
    asio::async_write(backEnd, asio::buffer(*bytes),
                      [self = shared_from_this(), bytes](const asio::error_code& error,
                                                         std::size_t) {
                        if (error) return self->Close();
                        self->Pump(self->client, self->backEnd, true);
                      });
  }
  Pump(backEnd, client, false);
}

// Reads once, writes all of it, then calls itself for the next read, so a slow receiver holds back
// its sender and at most one buffer is in use per direction. from and to refer to members of the
// object that self keeps alive.
void RelayedConnection::Pump(tcp::socket& from, tcp::socket& to, bool fromClient) {
  auto buffer = std::make_shared<std::vector<char>>(64 * 1024);
  from.async_read_some(asio::buffer(*buffer), [self = shared_from_this(), &from, &to, buffer,
                                               fromClient](const asio::error_code& error,
                                                           std::size_t count) {
    if (error == asio::error::eof) {
      asio::error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
      if (++self->ended == 2 || (fromClient && self->endBothAtTheClientsEnd)) self->Close();
      return;
    }
    // Close also cancels the other direction's pending operation, which then arrives here with an
    // error and closes again; the ignored error codes make that harmless.
    if (error) return self->Close();
    if (fromClient) self->corrupter.Pass(buffer->data(), count);
    asio::async_write(to, asio::buffer(buffer->data(), count),
                      [self, &from, &to, buffer, fromClient](const asio::error_code& error,
                                                             std::size_t) {
                        if (error) return self->Close();
                        self->Pump(from, to, fromClient);
                      });
  });
}

void RelayedConnection::Close() {
  asio::error_code ignored;
  client.close(ignored);
  backEnd.close(ignored);
}

struct TcpRelay::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint backEnd;
  RelayMode mode = RelayMode::Forward;
  // Weak, so that the list does not keep a connection alive after its last callback.
  std::vector<std::weak_ptr<RelayedConnection>> pairs;  // the io thread's alone
  std::thread worker;

  void AcceptNext() {
    auto pair = std::make_shared<RelayedConnection>(io, mode);
    acceptor.async_accept(pair->client, [this, pair](const asio::error_code& error) {
      if (error) return;  // the acceptor was closed
      pairs.push_back(pair);
      // The client is accepted before the back end is tried, so when the back end refuses, the
      // client sees a connection that opens and then closes.
      pair->backEnd.async_connect(backEnd, [pair](const asio::error_code& error) {
        if (error) return pair->Close();
        pair->Start();
      });
      AcceptNext();
    });
  }
};

TcpRelay::TcpRelay(unsigned short backEndPort, RelayMode mode)
    : state_(std::make_unique<State>()) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  state_->backEnd = tcp::endpoint(loopback, backEndPort);
  state_->mode = mode;
  const tcp::endpoint endpoint(loopback, 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Listening and the first accept are set up before the thread starts: run would return at once
  // without pending work, and clients can connect as soon as the constructor returns.
  state_->AcceptNext();
  state_->worker = std::thread([state = state_.get()] { state->io.run(); });
}

TcpRelay::~TcpRelay() {
  // Posted so that the acceptor and pairs are touched on the worker's thread. Once all are closed
  // no work is left, run returns and the join can finish.
  asio::post(state_->io, [state = state_.get()] {
    asio::error_code ignored;
    state->acceptor.close(ignored);
    for (const auto& weak : state->pairs) {
      if (const auto pair = weak.lock()) pair->Close();
    }
  });
  state_->worker.join();
}

unsigned short TcpRelay::Port() const { return state_->acceptor.local_endpoint().port(); }

}  // namespace Tamsel::Receiver
