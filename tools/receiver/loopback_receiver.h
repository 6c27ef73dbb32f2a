#pragma once

// A stand-in for a Splunk server's TCP data input, listening on loopback: the client's tests run
// it in-process, and the quennick-receiver program wraps it for scripts and people.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tamsel::Receiver {

enum class ConnectionMode {
  // Accept, read until the peer has ended its side, recording every byte, and close: what a
  // server does that has taken the whole event.
  Read,
  // Accept, wait for the first of the peer's bytes and close with SO_LINGER {on, 0}, unread, so
  // that the peer sees a connection reset in the middle of its write.
  Reset,
  // Accept and never read. The connection stays open until the receiver ends.
  NeverRead,
  // Accept, wait until the peer's bytes have arrived, and close without reading them: a server
  // that takes a connection and drops what it was sent.
  CloseUnread,
  // Accept, send a few bytes (a banner or an error reply) and then read as Read does.
  Banner,
  // Accept, read kStallAfterBytes and then read no more, keeping the connection open.
  ReadThenStop,
  // Accept and read kTrickleBytes once every kTrickleInterval, for as long as the peer sends.
  Trickle,
  // Accept and read everything, but never close the connection.
  ReadNeverClose,
  // Accept, read what comes until that is kStallAfterBytes or more, and close at once, in order
  // where nothing more has arrived: a server that goes away in the middle of an event, before
  // the rest of it has reached its system.
  ReadPartThenClose,
  // Accept, read what comes until that is kStallAfterBytes or more, end its side at once, and
  // close kHalfClosedFor later with the rest unread: a server that half-closes on its own, whose
  // system still acknowledges what arrives meanwhile.
  ReadPartThenHalfClose,
  // Accept, read until the peer has ended its side (with TLS, its close_notify), and close with a
  // reset: a server that takes every byte and still fails the connection.
  ReadThenReset,
  // Accept, read everything, and send kFloodByte without pause meanwhile and after (with TLS in
  // records, once the handshake is over), never
  // closing: a server that never lets the peer's read wait.
  Flood,
  // Accept, read as Read does, and answer with kHttpAnswerBytes before closing: a collector port.
  AnswerHttp,
  // Accept, read as Read does, and answer with kTlsAlertBytes before closing: a TLS input that
  // got no TLS.
  AnswerTls,
  // Accept, read as Read does, and answer with kHtmlPageBytes before closing: an HTTP server that
  // took the header line for a request of HTTP/0.9, which has no status line in its answer.
  AnswerHtmlPage,
  // TLS only: complete the handshake, then send close_notify at once and close, reading
  // nothing: a TLS relay whose back end is down.
  EndSessionAfterHandshake,
  // TLS only: read kStallAfterBytes of data, then send close_notify and close with the rest
  // unread.
  ReadPartThenEndSession,
  // TLS only: read the first record of data, then ask for a new handshake (a HelloRequest,
  // TLS 1.2) and go on reading as Read does.
  Renegotiate,
  // TLS only: complete the handshake, then close at once without a close_notify, reading
  // nothing: a server that goes away, as a TCP relay shows it.
  DropAfterHandshake,
  // TLS only: complete the handshake, read nothing, and close without a close_notify after
  // kSilenceBeforeDrop.
  SilentThenDrop,
};

// The protocol versions that a TLS receiver offers.
enum class TlsVersions {
  // TLS 1.2 and later, as a current server does.
  Current,
  // TLS 1.0 and 1.1 only, as an outdated server does.
  OutdatedOnly,
  // Exactly TLS 1.2, or exactly TLS 1.3.
  Tls12Only,
  Tls13Only,
};

// What a TLS receiver shows its clients.
struct TlsServerSettings {
  std::string certificatePem;  // the server's certificate, then any intermediate ones
  std::string privateKeyPem;
  TlsVersions versions = TlsVersions::Current;
  // When not empty: every client must show a certificate that chains to one of these CA
  // certificates, or the handshake fails.
  std::string clientCaPem{};
  // The cipher suites of TLS 1.2 that the server offers (OpenSSL's list syntax); empty for
  // OpenSSL's default.
  std::string tls12Ciphers{};
  // When not empty: the certificate (then any intermediate ones) and key that a Renegotiate
  // connection shows in its new handshake.
  std::string renegotiatedCertificatePem{};
  std::string renegotiatedKeyPem{};
};

// Serves the Read connections of a receiver in place of its plain reading.
class ReadServer;

// The bytes a Banner connection sends on accept.
inline constexpr const char* kBannerBytes = "220 data input ready\r\n";
inline constexpr std::size_t kStallAfterBytes = 16 * 1024;
inline constexpr std::chrono::milliseconds kHalfClosedFor{3000};
inline constexpr char kFloodByte = 'f';
inline constexpr const char* kHttpAnswerBytes =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr const char* kHtmlPageBytes =
    "<!DOCTYPE HTML>\n<html lang=\"en\">\n<head><title>Error response</title></head>\n"
    "<body><p>Error code: 400</p></body>\n</html>\n";
// A fatal unexpected_message alert in a TLS 1.2 record.
inline constexpr const char kTlsAlertBytes[] = {'\x15', '\x03', '\x03', '\x00', '\x02', '\x02', '\x0a'};
inline constexpr std::chrono::seconds kSilenceBeforeDrop{2};
inline constexpr std::size_t kTrickleBytes = 1024;
inline constexpr std::chrono::milliseconds kTrickleInterval{250};
// How long a test waits for what a receiver should see soon: only a fault takes it whole, so it
// is long enough for the slowest machine.
inline constexpr std::chrono::seconds kPatience{30};

// Whether a mode stops reading before the peer is done: a receiver made with such a mode as its
// default has a small receive buffer, so that a large write by the peer soon fills the buffers
// and blocks, and the peer's write time-out shows.
bool StallsThePeer(ConnectionMode mode);

struct Connection {
  std::string bytes;
  // The connection is over: the peer closed or reset it, or (Reset) the receiver closed it at
  // once. A NeverRead connection never reads, so it never learns that the peer closed.
  bool closed = false;
  ConnectionMode mode = ConnectionMode::Read;
};

class LoopbackReceiver {
 public:
  // Listens on address:port; port 0 picks an ephemeral port, and the address must be numeric.
  // Throws asio::system_error if it cannot listen.
  explicit LoopbackReceiver(ConnectionMode mode = ConnectionMode::Read, unsigned short port = 0,
                            const std::string& address = "127.0.0.1");
  // A TLS data input: each Read connection begins with a TLS handshake in which the receiver
  // shows the given certificate. It then records the decrypted bytes up to the client's
  // close_notify, answers with its own and closes; a failed handshake closes the connection
  // with nothing recorded. The TLS-only modes act on the session as they say; the other modes
  // act on the TCP connection as they do without TLS.
  // Built on OpenSSL, so the POSIX build alone has it.
  LoopbackReceiver(const TlsServerSettings& tls, ConnectionMode mode = ConnectionMode::Read,
                   unsigned short port = 0, const std::string& address = "127.0.0.1");
  // Stops accepting, closes every socket (with a reset, so that no TIME_WAIT holds the port) and
  // joins the receiver's thread.
  ~LoopbackReceiver();
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  unsigned short Port() const;

  // Entry i is the mode of the i-th connection accepted since the receiver started; connections
  // past the end of the list get the constructor's mode. Replaces any earlier list, and entries
  // for connections already accepted have no effect, so call it before the peer connects.
  void ScriptModes(std::vector<ConnectionMode> firstConnections);

  // Every connection accepted so far, in accept order.
  std::vector<Connection> Connections() const;

  // Waits until the condition holds over the connections or the time-out passes, and returns
  // whether it held. The condition runs with the receiver's lock held: it must not call back
  // into the receiver.
  bool WaitUntil(const std::function<bool(const std::vector<Connection>&)>& condition,
                 std::chrono::milliseconds timeout) const;

  // Stops listening and closes every connection as the system does when the receiver's process
  // is killed: in order where everything that arrived was read, with a reset where bytes were
  // left unread. Returns once it is done; the connections stay on record.
  void Vanish();

  // Waits until count connections were accepted and the last of them is over. Deliveries come
  // one after another, so that is when the count-th has arrived whole. A NeverRead connection
  // never learns that it was closed, which is why only the last one counts.
  bool WaitForClosed(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  LoopbackReceiver(std::shared_ptr<ReadServer> reader, ConnectionMode mode, unsigned short port,
                   const std::string& address);

  struct State;
  std::unique_ptr<State> state_;
};

// A listener that never accepts: the system completes the handshakes of the first few
// connections on its own and keeps them queued, unread; later ones get no answer at all. When
// it closes, the queued connections are reset.
class UnacceptedListener {
 public:
  // On a loopback address (numeric) and port; port 0 picks an ephemeral one.
  explicit UnacceptedListener(const std::string& address = "127.0.0.1", unsigned short port = 0);
  ~UnacceptedListener();
  UnacceptedListener(const UnacceptedListener&) = delete;
  UnacceptedListener& operator=(const UnacceptedListener&) = delete;

  unsigned short Port() const;
  // Connects to the listener until its queue is full, so that the next peer's connect gets no
  // answer and hangs.
  void FillQueue();
  // Waits until a connection is queued or the time-out passes; true if one is.
  bool WaitForQueued(std::chrono::milliseconds timeout);
  void Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A server that a table of test cases makes: it lives as long as its holder, and the maker
// returns its loopback port.
using HeldServer = std::shared_ptr<void>;
using ServerMaker = std::function<unsigned short(HeldServer& holder)>;
// A port that refuses every connect: a ReservedLoopbackPort.
unsigned short MakeRefusingServer(HeldServer& holder);
// An UnacceptedListener with a full queue: a connect gets no answer at all.
unsigned short MakeUnansweringServer(HeldServer& holder);
// A LoopbackReceiver whose every connection has the given mode.
ServerMaker ReceiverIn(ConnectionMode mode);

// A loopback (127.0.0.1) TCP port that nothing listens on right now, for a server that refuses.
// Something else may take it later, so use it at once.
unsigned short UnusedLoopbackPort();

// A loopback TCP port that no other socket can take while this lives, whatever runs alongside:
// it is held bound on 127.0.0.1 without listening, so a connect there is refused, and a socket
// that asks the system for a free port never gets it. A server that is to come up on it later
// listens on kLateServerAddress with the same port, where only holders of such ports listen.
class ReservedLoopbackPort {
 public:
  ReservedLoopbackPort();
  ~ReservedLoopbackPort();
  ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
  ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

  unsigned short Port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr const char* kLateServerAddress = "127.0.0.2";

// "127.0.0.1:port", a server as the program's command line and messages name it.
std::string LoopbackAddress(unsigned short port);

// A framed event split back into its parts. On the wire: a header line made of "***SPLUNK*** ",
// then the fields "host=", "index=", "source=" and "sourcetype=" that are present, in that
// order, each with its value and one blank; then "\n", the event's bytes and a final "\n".
// Values may hold blanks, so a value ends where the next known key begins. Fields that are
// absent, or not well formed, leave their strings empty.
struct FramedEvent {
  bool wellFormed = false;
  std::string host, index, source, sourcetype, event;
};

FramedEvent ParseFramedEvent(const std::string& bytes);

}  // namespace Tamsel::Receiver
