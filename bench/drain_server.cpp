// drain_server: the listener of the benchmarks. Accepts TCP connections on 127.0.0.1, reads each
// to its end and closes it, on one thread with epoll, so that it never holds a sender up. Prints
// "port P" once it listens (port 0 picks a free one), and on SIGUSR1 a line
// "connections N bytes B" with the number of connections that ended so far and their bytes.
// Ends on SIGTERM or SIGINT.
//
//   drain_server [--hec] [--tls CAFILE] [PORT]
//
// --hec: a collector that only drains: each connection's request is read, head and as much body
// as its Content-Length says, and answered with the HTTP Event Collector's success; the
// connection is then read to its end as any other. For events too large for the test
// collector, which keeps every request it gets.
//
// --tls: a TLS listener instead, with a certificate for localhost and 127.0.0.1 from a
// throw-away authority whose own certificate it writes to CAFILE before it listens. Each
// connection is read to the client's close_notify (or the end of the connection), answered with
// a close_notify of its own and closed, so that a client waiting for the answer gets the same
// confirmation as from the plain drain. Bytes are counted as the client sent them, before
// encryption, and the SIGUSR1 line ends with " close_notify C": the connections that ended with
// the client's close_notify.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "test_certificates.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "drain_server: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

int Listen(unsigned short port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) Fail("socket");
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  // A deep backlog: benchmark runs connect back to back.
  if (listen(listener, 4096) != 0) Fail("listen");
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("port %u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  return listener;
}

int SignalDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int descriptor = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor < 0) Fail("signalfd");
  return descriptor;
}

void Watch(int poller, int descriptor, unsigned events = EPOLLIN, int operation = EPOLL_CTL_ADD) {
  epoll_event event{};
  event.events = events;
  event.data.fd = descriptor;
  if (epoll_ctl(poller, operation, descriptor, &event) != 0) Fail("epoll_ctl");
}

struct Counts {
  unsigned long long connections = 0;
  unsigned long long bytes = 0;
  unsigned long long closeNotifies = 0;  // TLS: connections that ended with a close_notify
};

// A request to the collector: its head up to the blank line, then the body's bytes still due.
struct Request {
  std::string head;
  bool headWhole = false;
  unsigned long long bodyLeft = 0;
  bool answered = false;
};

constexpr char kCollectorAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 27\r\n"
    "Connection: close\r\n\r\n{\"text\":\"Success\",\"code\":0}";

unsigned long long ContentLength(const std::string& head) {
  const std::string name = "\r\nContent-Length: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return 0;
  return std::strtoull(head.c_str() + at + name.size(), nullptr, 10);
}

// Takes bytes of the request; true when they make it whole, so that it wants its answer.
bool TakeRequest(Request& request, const char* bytes, std::size_t size) {
  if (request.answered) return false;
  std::size_t bodyFrom = 0;
  if (!request.headWhole) {
    const std::size_t before = request.head.size();
    request.head.append(bytes, size);
    const std::size_t end = request.head.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    request.headWhole = true;
    request.head.resize(end + 4);
    request.bodyLeft = ContentLength(request.head);
    bodyFrom = request.head.size() - before;
  }
  request.bodyLeft -= std::min<unsigned long long>(request.bodyLeft, size - bodyFrom);
  request.answered = request.bodyLeft == 0;
  return request.answered;
}

// The collector's requests of the open connections, by descriptor; none for a plain drain.
struct Collector {
  bool on = false;
  std::vector<Request> requests;

  Request& Of(int connection) {
    if (requests.size() <= static_cast<std::size_t>(connection)) {
      requests.resize(static_cast<std::size_t>(connection) + 1);
    }
    return requests[static_cast<std::size_t>(connection)];
  }
};

struct TlsSession {
  SSL* ssl = nullptr;
  bool waitsToWrite = false;  // watched for room to write rather than for bytes to read
};

// The TLS sessions of the open connections, by descriptor; all empty for the plain drain.
struct Tls {
  SSL_CTX* context = nullptr;
  std::vector<TlsSession> sessions;
};

void AcceptAll(int poller, int listener, Tls& tls, const Collector& collector) {
  for (;;) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) return;  // EAGAIN: nothing more waiting
    if (collector.on) {
      // The answer goes out at once, not held back behind the session tickets of TLS 1.3
      // until the client acknowledges them.
      const int on = 1;
      setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (tls.context) {
      SSL* session = SSL_new(tls.context);
      if (!session || !SSL_set_fd(session, connection)) Fail("SSL_new");
      SSL_set_accept_state(session);
      if (tls.sessions.size() <= static_cast<std::size_t>(connection)) {
        tls.sessions.resize(static_cast<std::size_t>(connection) + 1);
      }
      tls.sessions[static_cast<std::size_t>(connection)] = {session, false};
    }
    Watch(poller, connection);
  }
}

// Reads what is there; closes the connection at its end (or on an error, such as a reset).
void Drain(int connection, Counts& counts, Collector& collector) {
  static char buffer[1 << 18];
  for (;;) {
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got > 0) {
      counts.bytes += static_cast<unsigned long long>(got);
      const std::size_t size = static_cast<std::size_t>(got);
      if (collector.on && TakeRequest(collector.Of(connection), buffer, size)) {
        // A fresh connection's buffer has room for the short answer; a client gone before it
        // has its connection closed below.
        const ssize_t written = write(connection, kCollectorAnswer, sizeof kCollectorAnswer - 1);
        static_cast<void>(written);
      }
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (collector.on) collector.Of(connection) = {};
    close(connection);  // also leaves the epoll set
    ++counts.connections;
    return;
  }
}

// The TLS drain: the handshake happens within the first reads. Reads what is there; at the
// client's close_notify answers with one and closes, at the end of the connection or an error
// just closes.
void DrainTls(int poller, int connection, TlsSession& tls, Counts& counts,
              Collector& collector) {
  static char buffer[1 << 18];
  SSL* const session = tls.ssl;
  for (;;) {
    const int got = SSL_read(session, buffer, sizeof buffer);
    if (got > 0) {
      counts.bytes += static_cast<unsigned long long>(got);
      const std::size_t size = static_cast<std::size_t>(got);
      if (collector.on && TakeRequest(collector.Of(connection), buffer, size)) {
        SSL_write(session, kCollectorAnswer, sizeof kCollectorAnswer - 1);
      }
      continue;
    }
    const int error = SSL_get_error(session, got);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // A flight of the handshake or a session ticket that the socket could not take at once
      // waits for it to take more.
      const bool toWrite = error == SSL_ERROR_WANT_WRITE;
      if (toWrite != tls.waitsToWrite) {
        Watch(poller, connection, toWrite ? EPOLLOUT : EPOLLIN, EPOLL_CTL_MOD);
        tls.waitsToWrite = toWrite;
      }
      return;
    }
    if (error == SSL_ERROR_ZERO_RETURN) {
      ++counts.closeNotifies;
      SSL_shutdown(session);  // the answer; a socket that cannot take it is closed all the same
    }
    ERR_clear_error();
    SSL_free(session);
    tls = {};
    if (collector.on) collector.Of(connection) = {};
    close(connection);
    ++counts.connections;
    return;
  }
}

// True when the server is to end.
bool HandleSignal(int signals, const Counts& counts, bool tls) {
  signalfd_siginfo info{};
  while (read(signals, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo != SIGUSR1) return true;
    if (tls) {
      std::printf("connections %llu bytes %llu close_notify %llu\n", counts.connections,
                  counts.bytes, counts.closeNotifies);
    } else {
      std::printf("connections %llu bytes %llu\n", counts.connections, counts.bytes);
    }
    std::fflush(stdout);
  }
  return false;
}

[[noreturn]] void FailTls(const char* what) {
  std::fprintf(stderr, "drain_server: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

// A server context with a fresh certificate for localhost and 127.0.0.1 from a new throw-away
// authority, whose certificate goes to caFile.
SSL_CTX* TlsContext(const std::string& caFile) {
  namespace Receiver = Tamsel::Receiver;
  Receiver::TlsServerSettings settings;
  try {
    const Receiver::TestAuthority authority("Quennick Bench CA");
    settings = authority.Issue(Receiver::LoopbackNames());
    std::ofstream out(caFile, std::ios::binary | std::ios::trunc);
    out << authority.CertificatePem();
    if (!out.flush()) FailTls("cannot write the authority's certificate");
  } catch (const std::exception& error) {
    FailTls(error.what());
  }
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) FailTls("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  BIO* certificate = BIO_new_mem_buf(settings.certificatePem.data(),
                                     static_cast<int>(settings.certificatePem.size()));
  X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
  BIO* key = BIO_new_mem_buf(settings.privateKeyPem.data(),
                             static_cast<int>(settings.privateKeyPem.size()));
  EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
  if (!x509 || !privateKey || SSL_CTX_use_certificate(context, x509) != 1 ||
      SSL_CTX_use_PrivateKey(context, privateKey) != 1 || SSL_CTX_check_private_key(context) != 1) {
    FailTls("cannot use the server's certificate");
  }
  X509_free(x509);
  EVP_PKEY_free(privateKey);
  BIO_free(certificate);
  BIO_free(key);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  Tls tls;
  Collector collector;
  int next = 1;
  if (argc > next && std::strcmp(argv[next], "--hec") == 0) {
    collector.on = true;
    ++next;
  }
  if (argc > next + 1 && std::strcmp(argv[next], "--tls") == 0) {
    tls.context = TlsContext(argv[next + 1]);
    next += 2;
  }
  // A client gone before its answer (to its request, or to its close_notify) must not end the
  // server.
  signal(SIGPIPE, SIG_IGN);
  const unsigned short port =
      argc > next ? static_cast<unsigned short>(std::atoi(argv[next])) : 0;
  const int signals = SignalDescriptor();
  const int listener = Listen(port);
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) Fail("epoll_create1");
  Watch(poller, listener);
  Watch(poller, signals);
  Counts counts;
  epoll_event events[256];
  for (;;) {
    const int ready = epoll_wait(poller, events, 256, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail("epoll_wait");
    for (int n = 0; n < ready; ++n) {
      const int descriptor = events[n].data.fd;
      if (descriptor == listener) {
        AcceptAll(poller, listener, tls, collector);
      } else if (descriptor == signals) {
        if (HandleSignal(signals, counts, tls.context != nullptr)) return 0;
      } else if (tls.context) {
        DrainTls(poller, descriptor, tls.sessions[static_cast<std::size_t>(descriptor)], counts,
                 collector);
      } else {
        Drain(descriptor, counts, collector);
      }
    }
  }
}
