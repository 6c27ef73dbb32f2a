// drain_server: the listener of the benchmarks. Accepts TCP connections on 127.0.0.1, reads each
// to its end and closes it, on one thread with epoll, so that it never holds a sender up. Prints
// "port P" once it listens (port 0 picks a free one), and on SIGUSR1 a line
// "connections N bytes B" with the number of connections that ended so far and their bytes.
// Ends on SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

void Watch(int poller, int descriptor) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = descriptor;
  if (epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &event) != 0) Fail("epoll_ctl");
}

struct Counts {
  unsigned long long connections = 0;
  unsigned long long bytes = 0;
};

void AcceptAll(int poller, int listener) {
  for (;;) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) return;  // EAGAIN: nothing more waiting
    Watch(poller, connection);
  }
}

// Reads what is there; closes the connection at its end (or on an error, such as a reset).
void Drain(int connection, Counts& counts) {
  static char buffer[1 << 18];
  for (;;) {
    const ssize_t got = read(connection, buffer, sizeof buffer);
    if (got > 0) {
      counts.bytes += static_cast<unsigned long long>(got);
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    close(connection);  // also leaves the epoll set
    ++counts.connections;
    return;
  }
}

// True when the server is to end.
bool HandleSignal(int signals, const Counts& counts) {
  signalfd_siginfo info{};
  while (read(signals, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo != SIGUSR1) return true;
    std::printf("connections %llu bytes %llu\n", counts.connections, counts.bytes);
    std::fflush(stdout);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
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
        AcceptAll(poller, listener);
      } else if (descriptor == signals) {
        if (HandleSignal(signals, counts)) return 0;
      } else {
        Drain(descriptor, counts);
      }
    }
  }
}
