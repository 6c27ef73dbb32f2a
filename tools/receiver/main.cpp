// quennick-receiver: listens on loopback like a Splunk TCP data input and shows what arrives.
// For trying quennick out and for scripts that check its deliveries.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "hec_receiver.h"
#include "loopback_receiver.h"
#include "test_certificates.h"

namespace {

using Tamsel::Receiver::Connection;
using Tamsel::Receiver::ConnectionMode;

constexpr const char* kUsage =
    "Usage: quennick-receiver [--address A] [--port P]\n"
    "                         [--mode MODE] [--count N] [--raw] [--tls CAFILE]\n"
    "                         [--hec TOKENFILE [--ack POLLS]]\n"
    "MODE: read (default), reset, never-read, close-unread, banner, read-then-stop,\n"
    "trickle, read-never-close, read-part-then-close, read-part-then-half-close,\n"
    "read-then-reset, flood,\n"
    "answer-http, answer-tls, answer-html-page; with --tls also end-session-after-handshake,\n"
    "read-part-then-end-session, renegotiate, drop-after-handshake, silent-then-drop.\n"
    "Listens on A:P (default 127.0.0.1:19500; port 0 picks a free one), prints\n"
    "\"Listening on A:P\", then each connection once it has closed: a summary of the\n"
    "event, or with --raw its exact bytes. Ends after N connections (default: never).\n"
    "--tls: a TLS data input, with a certificate for localhost and 127.0.0.1 from a\n"
    "throw-away authority whose own certificate it writes to CAFILE (for -cafile).\n"
    "--hec: an HTTP Event Collector on 127.0.0.1 (--port and --mode do not apply) that\n"
    "takes the token in TOKENFILE's first line; it shows each request's body. --ack:\n"
    "indexer acknowledgement on, true from the given poll on (0: never).\n";

struct Options {
  std::string address = "127.0.0.1";
  unsigned short port = 19500;
  ConnectionMode mode = ConnectionMode::Read;
  unsigned long count = 0;
  bool raw = false;
  std::string tlsAuthorityFile;  // empty: plain TCP
  std::string hecTokenFile;      // empty: a TCP data input
  long ackFromPoll = -1;         // -1: no acknowledgement
};

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "quennick-receiver: " << message << "\n" << kUsage;
  std::exit(2);
}

unsigned long Number(const std::string& text, unsigned long limit) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value > limit) Fail("not a number in range: " + text);
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--raw") {
      options.raw = true;
      continue;
    }
    if (i + 1 >= argc) Fail("missing value or unknown option: " + name);
    const std::string value = argv[++i];
    if (name == "--address") {
      options.address = value;
    } else if (name == "--port") {
      options.port = static_cast<unsigned short>(Number(value, 65535));
    } else if (name == "--hec") {
      options.hecTokenFile = value;
    } else if (name == "--ack") {
      options.ackFromPoll = static_cast<long>(Number(value, 1000000));
    } else if (name == "--tls") {
      options.tlsAuthorityFile = value;
    } else if (name == "--count") {
      options.count = Number(value, 1000000000);
    } else if (name == "--mode") {
      if (value == "read") options.mode = ConnectionMode::Read;
      else if (value == "reset") options.mode = ConnectionMode::Reset;
      else if (value == "never-read") options.mode = ConnectionMode::NeverRead;
      else if (value == "close-unread") options.mode = ConnectionMode::CloseUnread;
      else if (value == "banner") options.mode = ConnectionMode::Banner;
      else if (value == "read-then-stop") options.mode = ConnectionMode::ReadThenStop;
      else if (value == "trickle") options.mode = ConnectionMode::Trickle;
      else if (value == "read-never-close") options.mode = ConnectionMode::ReadNeverClose;
      else if (value == "read-part-then-close") options.mode = ConnectionMode::ReadPartThenClose;
      else if (value == "read-part-then-half-close") {
        options.mode = ConnectionMode::ReadPartThenHalfClose;
      }
      else if (value == "read-then-reset") options.mode = ConnectionMode::ReadThenReset;
      else if (value == "flood") options.mode = ConnectionMode::Flood;
      else if (value == "answer-http") options.mode = ConnectionMode::AnswerHttp;
      else if (value == "answer-tls") options.mode = ConnectionMode::AnswerTls;
      else if (value == "answer-html-page") options.mode = ConnectionMode::AnswerHtmlPage;
      else if (value == "end-session-after-handshake") {
        options.mode = ConnectionMode::EndSessionAfterHandshake;
      } else if (value == "read-part-then-end-session") {
        options.mode = ConnectionMode::ReadPartThenEndSession;
      } else if (value == "renegotiate") {
        options.mode = ConnectionMode::Renegotiate;
      } else if (value == "drop-after-handshake") {
        options.mode = ConnectionMode::DropAfterHandshake;
      } else if (value == "silent-then-drop") {
        options.mode = ConnectionMode::SilentThenDrop;
      } else {
        Fail("unknown mode: " + value);
      }
    } else {
      Fail("unknown option: " + name);
    }
  }
  return options;
}

void Show(const Connection& connection, std::size_t number, bool raw) {
  if (raw) {
    std::cout.write(connection.bytes.data(), static_cast<std::streamsize>(connection.bytes.size()));
  } else {
    const auto event = Tamsel::Receiver::ParseFramedEvent(connection.bytes);
    std::cout << "connection " << number << ": " << connection.bytes.size() << " bytes";
    if (event.wellFormed) {
      std::cout << ", host=" << event.host << " index=" << event.index
                << " source=" << event.source << " sourcetype=" << event.sourcetype << "\n"
                << event.event;
    } else {
      std::cout << ", not a framed event";
    }
    std::cout << "\n";
  }
  std::cout.flush();
}

std::unique_ptr<Tamsel::Receiver::LoopbackReceiver> Listen(const Options& options) {
  using Tamsel::Receiver::LoopbackReceiver;
  if (options.tlsAuthorityFile.empty()) {
    return std::make_unique<LoopbackReceiver>(options.mode, options.port, options.address);
  }
  const Tamsel::Receiver::TestAuthority authority;
  std::ofstream file(options.tlsAuthorityFile, std::ios::binary | std::ios::trunc);
  file << authority.CertificatePem();
  if (!file.flush()) throw std::runtime_error("cannot write " + options.tlsAuthorityFile);
  return std::make_unique<LoopbackReceiver>(authority.Issue({{"localhost"}, {"127.0.0.1", "::1"}}),
                                            options.mode, options.port, options.address);
}

}  // namespace

// The collector: shows the body of each request once it has been answered.
int ServeHec(const Options& options) {
  using Tamsel::Receiver::HecReceiver;
  using Tamsel::Receiver::HecRequest;
  Tamsel::Receiver::HecSettings settings;
  std::ifstream tokenFile(options.hecTokenFile);
  if (!std::getline(tokenFile, settings.token)) Fail("cannot read " + options.hecTokenFile);
  if (!settings.token.empty() && settings.token.back() == '\r') settings.token.pop_back();
  settings.acknowledgement = options.ackFromPoll >= 0;
  settings.ackTrueFromPoll = static_cast<unsigned>(std::max(options.ackFromPoll, 0L));
  std::unique_ptr<HecReceiver> collector;
  if (options.tlsAuthorityFile.empty()) {
    collector = std::make_unique<HecReceiver>(settings);
  } else {
    const Tamsel::Receiver::TestAuthority authority;
    std::ofstream file(options.tlsAuthorityFile, std::ios::binary | std::ios::trunc);
    file << authority.CertificatePem();
    if (!file.flush()) throw std::runtime_error("cannot write " + options.tlsAuthorityFile);
    collector = std::make_unique<HecReceiver>(
        authority.Issue({{"localhost"}, {"127.0.0.1", "::1"}}), settings);
  }
  std::cout << "Listening on 127.0.0.1:" << collector->Port() << std::endl;
  std::size_t shown = 0;
  while (options.count == 0 || shown < options.count) {
    collector->WaitUntil([shown](const std::vector<HecRequest>& all) {
      return all.size() > shown && all[shown].closed;
    }, std::chrono::seconds(1));
    const std::vector<HecRequest> all = collector->Requests();
    while (shown < all.size() && all[shown].closed &&
           (options.count == 0 || shown < options.count)) {
      std::cout << "request " << shown + 1 << ": " << all[shown].target << " -> HTTP "
                << all[shown].status << "\n" << all[shown].body << "\n";
      std::cout.flush();
      ++shown;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  try {
    if (!options.hecTokenFile.empty()) return ServeHec(options);
    const std::unique_ptr<Tamsel::Receiver::LoopbackReceiver> listening = Listen(options);
    const Tamsel::Receiver::LoopbackReceiver& receiver = *listening;
    std::cout << "Listening on " << options.address << ":" << receiver.Port() << std::endl;
    std::size_t shown = 0;
    while (options.count == 0 || shown < options.count) {
      receiver.WaitForClosed(shown + 1, std::chrono::seconds(1));
      const std::vector<Connection> all = receiver.Connections();
      while (shown < all.size() && all[shown].closed &&
             (options.count == 0 || shown < options.count)) {
        Show(all[shown], shown + 1, options.raw);
        ++shown;
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "quennick-receiver: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
