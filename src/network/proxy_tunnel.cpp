#include "network/proxy_tunnel.h"

#include <asio/error.hpp>
#include <chrono>
#include <utility>

#include "logging/logger.h"
#include "network/http_response.h"
#include "network/port_number.h"
#include "network/server_text.h"
#include "platform/system_text.h"
#include "util/base64.h"
#include "util/quantity_text.h"
#include "util/text_conversion.h"

namespace Tamsel::Network {

namespace {

class TunnelCategory : public asio::error_category {
 public:
  const char* name() const noexcept override { return "proxy tunnel"; }
  std::string message(int value) const override {
    return static_cast<TunnelError>(value) == TunnelError::Refused
               ? "the proxy refused the tunnel"
               : "the proxy did not open the tunnel";
  }
};

// 407, 403 and 405 say no to the client, whichever server it asks for.
bool IsRefusal(int status) { return status == 407 || status == 403 || status == 405; }

}  // namespace

asio::error_code MakeErrorCode(TunnelError error) {
  static const TunnelCategory category;
  return asio::error_code(static_cast<int>(error), category);
}

std::string TunnelRequest(const std::string& host, unsigned short port,
                          const std::string& credentials) {
  const bool ipv6 = host.find(':') != std::string::npos;
  const std::string authority = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!credentials.empty()) {
    request += "Proxy-Authorization: Basic " + Base64Text(credentials) + "\r\n";
  }
  return request + "\r\n";
}

ProxyTunnel::ProxyTunnel(std::unique_ptr<ByteStream> below, ProxySettings proxy)
    : StreamLayer(std::move(below)), proxy(std::move(proxy)) {}

// The proxy gets the server's whole share of the run's time for its connect, as a server does,
// and within it the step limit for its answer.
asio::error_code ProxyTunnel::Connect(const std::string& host, const std::string& port,
                                      Deadline deadline) {
  Close();
  failure.reset();
  const std::optional<unsigned short> number = PortNumber(Utf8ToWide(port));
  if (!number) return asio::error::service_not_found;
  asio::error_code error = below->Connect(proxy.host, proxy.port, deadline);
  if (error) return Fail(TunnelFailure::Kind::ProxyFailed, Platform::DescribeSystemError(error), error);
  const Deadline answerBy = WithinFromNow(stepLimit, deadline);
  error = Open(host, *number, answerBy, answerBy == deadline);
  if (error) {
    below->Close();
    return error;
  }
  serverPort = *number;
  return {};
}

asio::error_code ProxyTunnel::Open(const std::string& host, unsigned short port,
                                   Deadline deadline, bool cutByTheDeadline) {
  HttpResponseReader reader;
  reader.EndAtHeaders();
  asio::error_code error = below->Write(TunnelRequest(host, port, proxy.credentials), deadline);
  std::string received;  // the last read: the answer's head ends in it
  while (!error && reader.Current() == HttpResponseReader::State::Incomplete) {
    received.clear();
    error = below->Read(received, deadline);
    if (!error) reader.Add(received);
  }
  if (error) return Unanswered(error, cutByTheDeadline);
  return TakeAnswer(reader, received);
}

asio::error_code ProxyTunnel::Unanswered(const asio::error_code& error, bool cutByTheDeadline) {
  if (error == asio::error::timed_out) {
    std::wstring limit = cutByTheDeadline ? std::wstring(L"the server's share of the time limit")
                                          : DurationText(stepLimit);
    std::wstring reason = L"the proxy did not answer within " + limit;
    return Fail(TunnelFailure::Kind::ServerFailed, std::move(reason), error, std::move(limit));
  }
  if (error == asio::error::eof) {
    return Fail(TunnelFailure::Kind::ServerFailed,
                L"the proxy closed the connection before it answered",
                MakeErrorCode(TunnelError::NotOpened));
  }
  return Fail(TunnelFailure::Kind::ServerFailed, Platform::DescribeSystemError(error), error);
}

asio::error_code ProxyTunnel::TakeAnswer(const HttpResponseReader& reader,
                                         const std::string& lastRead) {
  using Kind = TunnelFailure::Kind;
  const asio::error_code notOpened = MakeErrorCode(TunnelError::NotOpened);
  if (reader.Current() == HttpResponseReader::State::TooLarge) {
    return Fail(Kind::ServerFailed, L"the proxy's answer is too large", notOpened);
  }
  if (reader.Current() != HttpResponseReader::State::Complete) {
    return Fail(Kind::ServerFailed, L"the proxy's answer is not a valid HTTP response",
                notOpened);
  }
  const int status = reader.Status();
  if (status >= 200 && status < 300) {
    early.assign(lastRead, lastRead.size() - reader.Unused(), std::string::npos);
    return {};
  }
  std::string reason = reader.Reason();
  HideCredentials(reason, proxy.credentials);
  std::wstring answer = L"HTTP " + DecimalText(static_cast<unsigned>(status));
  if (!reason.empty()) answer += L" " + ServerText(std::move(reason));
  if (IsRefusal(status)) {
    return Fail(Kind::Refused, std::move(answer), MakeErrorCode(TunnelError::Refused));
  }
  return Fail(Kind::ServerFailed, std::move(answer), notOpened);
}

asio::error_code ProxyTunnel::Fail(TunnelFailure::Kind kind, std::wstring reason,
                                   const asio::error_code& error,
                                   std::optional<std::wstring> answerLimit) {
  failure = TunnelFailure{kind, std::move(reason), std::move(answerLimit)};
  return error;
}

asio::error_code ProxyTunnel::Read(std::string& received, Deadline deadline) {
  if (early.empty()) return below->Read(received, deadline);
  received += early;
  early.clear();
  return {};
}

void ProxyTunnel::Close() {
  early.clear();
  serverPort = 0;
  below->Close();
}

unsigned short ProxyTunnel::PeerPort() const { return below->PeerPort() == 0 ? 0 : serverPort; }

std::wstring ProxyTunnel::ProxyName() const {
  return Utf8ToWide(proxy.host) + L":" + Utf8ToWide(proxy.port);
}

std::wstring ProxyTunnel::DescribeConnectFailure(const asio::error_code& error) const {
  if (!failure) return below->DescribeConnectFailure(error);
  if (failure->answerLimit) {
    return FillIn(L"the proxy %s did not answer within %s", {ProxyName(), *failure->answerLimit});
  }
  const wchar_t* format = L"the proxy %s did not open the tunnel: %s";
  if (failure->kind == TunnelFailure::Kind::Refused) {
    format = L"the proxy %s refused the tunnel: %s";
  } else if (failure->kind == TunnelFailure::Kind::ProxyFailed) {
    format = L"connecting to the proxy %s failed with: %s";
  }
  return FillIn(format, {ProxyName(), failure->reason});
}

}  // namespace Tamsel::Network
