#include "network/tls_connection.h"

#include <algorithm>
#include <asio/error.hpp>
#include <chrono>
#include <utility>

namespace Tamsel::Network {

using Platform::TlsFailure;
using Platform::TlsStatus;

namespace {

class TlsCategory : public asio::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int value) const override {
    switch (static_cast<TlsFailure>(value)) {
      case TlsFailure::UntrustedIssuer:
        return "untrusted issuer: the server's certificate does not chain to a trusted root";
      case TlsFailure::NameMismatch:
        return "name mismatch: the server's certificate is not for this host name or address";
      case TlsFailure::Expired:
        return "expired: the server's certificate has expired or is not valid yet";
      case TlsFailure::CertificateRejected:
        return "certificate rejected: the server's certificate is not valid for a TLS server";
      case TlsFailure::ProtocolVersion:
        return "handshake failure: the server offers no TLS version from 1.2 on";
      case TlsFailure::HandshakeFailure:
        return "handshake failure: the server closed the connection or did not answer in TLS";
      case TlsFailure::HandshakeTimedOut:
        return "handshake failure: the server did not complete the TLS handshake in time";
      case TlsFailure::ProtocolError:
        return "TLS failure: the session with the server broke down";
      case TlsFailure::Unavailable:
        return "TLS failure: the system's TLS support could not be set up";
      case TlsFailure::ServerEndedSession:
        return "the server ended the TLS session before the event was written";
      case TlsFailure::ServerEndedSessionUnread:
        return "the server ended the TLS session before the event was read";
      case TlsFailure::SessionTruncated:
        return "the server closed the connection without ending the TLS session (no "
               "close_notify); it may not have read the event";
      case TlsFailure::WeakKey:
        return "certificate rejected: a certificate of the server's chain has an RSA or DSA key "
               "shorter than " +
               std::to_string(Platform::kLeastKeyBits) + " bits";
      case TlsFailure::WeakSignature:
        return "certificate rejected: a certificate of the server's chain is signed with MD5 or "
               "SHA-1";
      case TlsFailure::NoSharedCipher:
        return "handshake failure: no cipher suite in common with the server";
      case TlsFailure::ClientCertificateRequired:
        return "the server requires a client certificate (-certfile and -keyfile)";
      case TlsFailure::ClientCertificateRefused:
        return "handshake failure: the server refused the client certificate";
      case TlsFailure::ServerAlert:
        return "handshake failure: the server refused the handshake with a TLS alert";
    }
    return "TLS failure";
  }
};

// Data goes out in chunks of this size, so that a large event is never all in records at once.
constexpr std::size_t kWriteChunk = 64 * 1024;

}  // namespace

asio::error_code MakeErrorCode(TlsFailure failure) {
  static const TlsCategory category;
  return asio::error_code(static_cast<int>(failure), category);
}

TlsStream::TlsStream(std::unique_ptr<ByteStream> below, std::string caPem,
                     Platform::TlsClientIdentity identity)
    : StreamLayer(std::move(below)), caPem(std::move(caPem)), identity(std::move(identity)) {}

TlsStream::~TlsStream() { Close(); }

// The session is the server's, by the name the client connects to: through a proxy's tunnel as
// well, the proxy's name never reaches it.
asio::error_code TlsStream::Connect(const std::string& host, const std::string& port,
                                    Deadline deadline) {
  Close();
  asio::error_code error = below->Connect(host, port, deadline);
  if (error) {
    Close();
    return error;
  }
  TlsFailure failure{};
  session = Platform::StartTlsSession(host, caPem, identity, failure);
  error = session ? Handshake(WithinFromNow(stepLimit, deadline)) : MakeErrorCode(failure);
  if (error) Close();
  return error;
}

asio::error_code TlsStream::Handshake(Deadline deadline) {
  std::string outgoing;
  for (;;) {
    TlsFailure failure{};
    const TlsStatus status = session->Handshake(incoming, outgoing, failure);
    // The last flight, or the alert that tells the server why the client gives up.
    asio::error_code error = outgoing.empty() ? asio::error_code() : SendAll(outgoing, deadline);
    outgoing.clear();
    if (status == TlsStatus::Done) return error;
    if (status == TlsStatus::Failed) return MakeErrorCode(failure);
    if (!error) error = Receive(deadline);
    if (error == asio::error::timed_out) return MakeErrorCode(TlsFailure::HandshakeTimedOut);
    if (error == asio::error::eof || error == asio::error::connection_reset ||
        error == asio::error::connection_aborted) {
      return MakeErrorCode(TlsFailure::HandshakeFailure);
    }
    if (error) return error;
  }
}

// Before each chunk of the bytes, and after the last, whatever the server has sent is read: a
// server that has ended the session by then (a relay whose back end is down, a server that
// stops reading) cannot have read the event, however the writes went.
asio::error_code TlsStream::Write(std::string_view bytes, Deadline deadline) {
  if (!session) return asio::error::not_connected;
  std::string records;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kWriteChunk) {
    if (const asio::error_code error = TakeWhatCame(deadline)) return error;
    const std::size_t size = std::min(kWriteChunk, bytes.size() - offset);
    TlsFailure failure{};
    records.clear();
    if (!session->Encrypt(bytes.data() + offset, size, records, failure)) {
      return MakeErrorCode(failure);
    }
    if (const asio::error_code error = SendAll(records, deadline)) return Explained(error);
  }
  return TakeWhatCame(deadline);
}

asio::error_code TlsStream::TakeWhatCame(Deadline deadline) {
  asio::error_code error = Receive(std::chrono::steady_clock::now());
  if (error == asio::error::timed_out) error.clear();  // nothing has come
  if (error == asio::error::eof) serverEnded = true;
  if (error && !serverEnded) error = Explained(error);
  if (!error && !serverEnded) error = DrainIncoming(deadline);
  // A renegotiation is taken to its end before any more data goes out.
  while (!error && !serverEnded && session->Renegotiating()) {
    error = std::chrono::steady_clock::now() >= deadline ? asio::error::timed_out
                                                         : Receive(deadline);
    if (!error) error = DrainIncoming(deadline);
  }
  if (error == asio::error::eof) serverEnded = true;
  // What a server sent before it ended the session (an early answer) stays for Read.
  return serverEnded ? MakeErrorCode(TlsFailure::ServerEndedSession) : error;
}

asio::error_code TlsStream::DrainIncoming(Deadline deadline) {
  std::string outgoing;
  TlsFailure failure{};
  std::string discarded;
  const TlsStatus status =
      session->Decrypt(incoming, expectAnswer ? answer : discarded, outgoing, failure);
  asio::error_code error = outgoing.empty() ? asio::error_code() : SendAll(outgoing, deadline);
  if (status == TlsStatus::Done) serverEnded = true;
  if (status == TlsStatus::Failed) return MakeErrorCode(failure);
  return error;
}

// A write or a read that failed because the server had ended the session says so: the reset
// that answers the event comes after the server's close_notify, which may still be there to be
// read even where the wait for the socket reported the reset first.
asio::error_code TlsStream::Explained(const asio::error_code& error) {
  if (error == asio::error::timed_out || serverEnded) {
    return serverEnded ? MakeErrorCode(TlsFailure::ServerEndedSession) : error;
  }
  asio::error_code readError;
  do {
    readError = below->Read(incoming, std::chrono::steady_clock::now());
  } while (!readError);
  // An alert of the server's says best why it ended the session; an answer that came before
  // it is kept as any other.
  std::string discarded;
  std::string ignored;
  TlsFailure failure{};
  const TlsStatus status =
      session->Decrypt(incoming, expectAnswer ? answer : discarded, ignored, failure);
  if (status == TlsStatus::Failed) return MakeErrorCode(failure);
  serverEnded = status == TlsStatus::Done || readError == asio::error::eof;
  return serverEnded ? MakeErrorCode(TlsFailure::ServerEndedSession) : error;
}

// What had come before the client's close_notify went out is no answer: an end of the session
// or an alert there is the server's own.
asio::error_code TlsStream::EndSending(Deadline deadline) {
  if (!session) return asio::error::not_connected;
  sendingEnded = true;
  if (const asio::error_code error = Unread(TakeWhatCame(deadline))) return error;
  std::string closeNotify;
  session->Shutdown(closeNotify);
  asio::error_code error = SendAll(closeNotify, deadline);
  // A stream below that would end both ways at its end (a proxy's tunnel) ends only once the
  // server's close_notify has come back through it: the close_notify alone ends the session.
  endBelowPending = !error && !below->OpenAfterEndSending();
  if (!error && !endBelowPending) error = below->EndSending(deadline);
  return error ? Unread(Explained(error)) : error;
}

// The end that confirms is the server's close_notify in answer to the client's, then the end of
// the stream below without a reset. Not a close without the server's close_notify (a
// truncation, in TLS's terms), which is all that a TCP relay shows of a back end that went away.
// The client cannot tell a close_notify that crossed its own from an answer, though, nor see
// past a relay that ends TLS itself. Whatever data the server sends meanwhile is no answer.
asio::error_code TlsStream::ReadTowardsTheEnd(Deadline deadline) {
  if (!serverEnded) {
    asio::error_code error = DrainIncoming(deadline);
    if (error || serverEnded) return Unread(error);
    error = Receive(deadline);
    if (error == asio::error::eof) return MakeErrorCode(TlsFailure::SessionTruncated);
    if (error && error != asio::error::timed_out) return Unread(Explained(error));
    return error;
  }
  if (endBelowPending) {
    endBelowPending = false;
    // A failure here is the connection's, which the read below meets as well.
    below->EndSending(deadline);
  }
  // Whatever follows the close_notify is read up to the end of the stream.
  incoming.clear();
  const asio::error_code error = Receive(deadline);
  if (!error || error == asio::error::eof || error == asio::error::timed_out) return error;
  // A reset after the server's close_notify: it closed with bytes of the client's unread.
  return MakeErrorCode(TlsFailure::ServerEndedSessionUnread);
}

// The end confirms once the server's system has acknowledged every byte, as without TLS: a
// server that closed before the rest arrived never had it.
asio::error_code TlsStream::EndConfirms(Deadline deadline) {
  return below->AwaitAcknowledgement(deadline)
             ? MakeErrorCode(TlsFailure::ServerEndedSessionUnread)
             : asio::error_code();
}

// Once the event has gone out whole, the server's end of the session came before it was read.
asio::error_code TlsStream::Unread(const asio::error_code& error) {
  return error == MakeErrorCode(TlsFailure::ServerEndedSession)
             ? MakeErrorCode(TlsFailure::ServerEndedSessionUnread)
             : error;
}

asio::error_code TlsStream::Read(std::string& received, Deadline deadline) {
  if (sendingEnded) return ReadTowardsTheEnd(deadline);
  if (!answer.empty()) {
    received += answer;
    answer.clear();
    return {};
  }
  if (serverEnded) return asio::error::eof;
  if (!session) return asio::error::not_connected;
  for (;;) {
    const std::size_t before = received.size();
    TlsFailure failure{};
    std::string outgoing;  // the client's part of a renegotiation the server asked for
    const TlsStatus status = session->Decrypt(incoming, received, outgoing, failure);
    if (!outgoing.empty()) {
      if (const asio::error_code error = SendAll(outgoing, deadline)) return error;
    }
    if (status == TlsStatus::Failed) return MakeErrorCode(failure);
    if (received.size() > before) return {};
    if (status == TlsStatus::Done) return asio::error::eof;
    // A server's close without its close_notify ends the stream as well; whether what came
    // before is whole, the protocol's own framing tells.
    if (const asio::error_code error = Receive(deadline)) return error;
  }
}

void TlsStream::Close() {
  answer.clear();
  expectAnswer = false;
  session.reset();
  serverEnded = false;
  sendingEnded = false;
  endBelowPending = false;
  incoming.clear();
  below->Close();
}

asio::error_code TlsStream::SendAll(const std::string& bytes, Deadline deadline) {
  return below->Write(bytes, deadline);
}

asio::error_code TlsStream::Receive(Deadline deadline) { return below->Read(incoming, deadline); }

}  // namespace Tamsel::Network
