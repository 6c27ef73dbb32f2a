#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace Tamsel::Platform {

// The shortest RSA or DSA key that a certificate of the server's chain may have, on every
// platform.
inline constexpr unsigned kLeastKeyBits = 2048;

// Why a TLS session could not be set up or went wrong; the same reasons on every platform.
enum class TlsFailure {
  // The server's certificate does not chain to a trusted root.
  UntrustedIssuer = 1,
  // The certificate is not for the host as given (no such DNS name or address in it).
  NameMismatch,
  // The certificate, or one above it, has expired or is not valid yet.
  Expired,
  // The certificate was refused for another reason (a bad signature, a wrong use, a revocation).
  CertificateRejected,
  // The server offers no protocol version from TLS 1.2 on.
  ProtocolVersion,
  // The server's answer was not a TLS handshake, or it ended the connection during one.
  HandshakeFailure,
  // The server did not complete the handshake in time.
  HandshakeTimedOut,
  // The session broke after the handshake (a record that does not decrypt, an alert).
  ProtocolError,
  // The system's TLS stack could not be set up at all.
  Unavailable,
  // The server's close_notify, or the end of the connection, came before the server could
  // have read the whole event.
  ServerEndedSession,
  // The event went out whole, but the server's close_notify, an alert or the end of the
  // connection had come before the client's close_notify went out, or a reset followed it: the
  // server ended the session on its own.
  ServerEndedSessionUnread,
  // The connection ended after the client's close_notify without the server's: a truncation,
  // which a relay whose back end went away shows as well as a server that read everything.
  SessionTruncated,
  // A certificate of the server's chain has an RSA or DSA key under kLeastKeyBits.
  WeakKey,
  // A certificate of the server's chain is signed with MD5 or SHA-1.
  WeakSignature,
  // The server's alert: none of its cipher suites is one the client offers.
  NoSharedCipher,
  // The server asked for a client certificate, none was configured, and it ended the handshake.
  ClientCertificateRequired,
  // The server's alert about the client certificate that was sent (unknown issuer, bad, ...).
  ClientCertificateRefused,
  // The server ended the handshake with another alert.
  ServerAlert,
};

// The client's own certificate and key, in PEM, for servers that require one; empty for none.
struct TlsClientIdentity {
  std::string certificatePem;  // the certificate, then any intermediate ones
  std::string keyPem;          // its unencrypted private key
};

// Why a client identity cannot be used.
enum class TlsIdentityProblem {
  None,
  NoCertificate,
  NoKey,
  EncryptedKey,
  KeyMismatch,     // the key is not the certificate's
  UnsupportedKey,  // a kind of key that the system's TLS cannot use for a client
};

// What a step of the session needs next.
enum class TlsStatus {
  // The step is over: the handshake is complete and the server verified, or (Drain) the
  // server has ended the session.
  Done,
  // More bytes from the server are needed; send what was put out first.
  WantRead,
  // The session failed; the failure tells why.
  Failed,
};

// The client's end of one TLS session, kept apart from the socket: each step takes the bytes
// that have come from the server and adds the bytes that must go to it, so that all waiting on
// the connection, and its deadline, stays with the caller.
class TlsSession {
 public:
  virtual ~TlsSession() = default;

  // Advances the handshake. Takes what it uses from the front of incoming and appends what must
  // be sent to outgoing. Done once the server has been verified: its certificate chains to the
  // trusted roots and holds the host.
  virtual TlsStatus Handshake(std::string& incoming, std::string& outgoing,
                              TlsFailure& failure) = 0;
  // Appends the records that carry size bytes of data to outgoing; false on failure.
  virtual bool Encrypt(const char* data, std::size_t size, std::string& outgoing,
                       TlsFailure& failure) = 0;
  // Appends the close_notify alert that ends the client's side of the session.
  virtual void Shutdown(std::string& outgoing) = 0;
  // Takes the server's records from incoming and appends their data to data; what the session
  // must answer (a renegotiation the server asks for) is appended to outgoing. Done when the
  // server's close_notify has come. Also before Shutdown, to learn whether the server has
  // ended the session while the event is being written.
  virtual TlsStatus Decrypt(std::string& incoming, std::string& data, std::string& outgoing,
                            TlsFailure& failure) = 0;
  // Whether a new handshake that the server asked for is under way: no data may be encrypted
  // until Decrypt has taken it to its end.
  virtual bool Renegotiating() const = 0;
};

// Opens a session with the server named host (UTF-8, as the user gave it): its name is sent
// (SNI) unless it is an IP address, and the server's certificate must hold it. caPem, when not
// empty, holds the CA certificates that are the only trusted roots; otherwise the system's
// trust applies. Null, with the failure, when the system's TLS stack cannot be set up.
// identity, when not empty, is shown to a server that asks for a client certificate.
std::unique_ptr<TlsSession> StartTlsSession(const std::string& host, const std::string& caPem,
                                            const TlsClientIdentity& identity,
                                            TlsFailure& failure);

// Whether the identity can be used: a certificate, and an unencrypted key that belongs to it.
TlsIdentityProblem CheckClientIdentity(const TlsClientIdentity& identity);

// Whether the system's TLS stack can be loaded at all (loaded with the first call). Without it no
// TLS session can start, and no CA file can be read.
bool TlsSupportAvailable();

// How many certificates the PEM text holds that the TLS stack can use as roots. A block that
// does not parse is passed over; the blocks after it still count.
std::size_t CountCaCertificates(const std::string& caPem);

}  // namespace Tamsel::Platform
