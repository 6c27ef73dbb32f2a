#include "network/stream_connection.h"

#include <asio/error.hpp>
#include <optional>
#include <utility>

#include "network/server_answer.h"

namespace Tamsel::Network {

StreamConnection::StreamConnection(std::unique_ptr<ByteStream> top) : top(std::move(top)) {
  this->top->SetStepLimit(stepLimit);
}

StreamConnection::~StreamConnection() { Close(); }

asio::error_code StreamConnection::Connect(const std::string& host, const std::string& port,
                                           Deadline deadline) {
  return top->Connect(host, port, deadline);
}

asio::error_code StreamConnection::Write(const Payload& payload, Deadline deadline) {
  return WritePayload(payload,
                      [this, deadline](std::string_view piece) { return top->Write(piece, deadline); });
}

// The one confirmation of every stack: this side ends its stream, the server ends its own after
// it, and the layers tell whether that end confirms (a socket's acknowledgement of every byte,
// TLS's close_notify in answer to the client's). Reading what the server sends meanwhile keeps
// unread bytes from turning its close into a reset.
Confirmation StreamConnection::Confirm(Deadline deadline, asio::error_code& error) {
  error = top->EndSending(deadline);
  if (error) return Confirmation::Failed;
  error = AwaitEnd(deadline);
  if (error == asio::error::eof) {
    error = top->EndConfirms(deadline);
    return error ? Confirmation::Failed : Confirmation::Confirmed;
  }
  if (error == asio::error::timed_out && PayloadAcknowledged(top->Unacknowledged())) {
    return Confirmation::TimedOut;
  }
  return Confirmation::Failed;
}

// The bytes that the write left in the send buffer are still on their way over a slow link: the
// wait lasts while they move, up to the deadline, and the step limit once they stop. What the
// server sends is its business, unless it shows an answer in HTTP or TLS, which names the likely
// mistake of the command line.
asio::error_code StreamConnection::AwaitEnd(Deadline deadline) {
  ServerAnswer answer;
  std::string received;
  std::optional<std::size_t> unacknowledged = top->Unacknowledged();
  Deadline stalledBy = WithinFromNow(stepLimit, deadline);
  for (;;) {
    // A server that sends without pause never lets a read wait, where the deadline is checked.
    if (std::chrono::steady_clock::now() >= stalledBy &&
        !MovedOn(top->Unacknowledged(), unacknowledged, stalledBy, deadline, stepLimit)) {
      return asio::error::timed_out;
    }
    received.clear();
    const asio::error_code error = top->Read(received, stalledBy);
    if (error == asio::error::timed_out) continue;  // the check above tells whether to go on
    if (error) return error;
    if (const asio::error_code mistake = answer.Take(received.data(), received.size())) {
      return mistake;
    }
  }
}

asio::error_code StreamConnection::Read(std::string& received, Deadline deadline) {
  return top->Read(received, deadline);
}

void StreamConnection::ExpectAnswer() { top->ExpectAnswer(); }

void StreamConnection::Close() { top->Close(); }

unsigned short StreamConnection::PeerPort() const { return top->PeerPort(); }

std::wstring StreamConnection::DescribeConnectFailure(const asio::error_code& error) const {
  return top->DescribeConnectFailure(error);
}

void StreamConnection::SetStepLimit(std::chrono::milliseconds limit) {
  Connection::SetStepLimit(limit);
  top->SetStepLimit(limit);
}

}  // namespace Tamsel::Network
