#include "hec_receiver.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <algorithm>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "hec_stream.h"

namespace Tamsel::Receiver {

namespace {

using asio::ip::tcp;
using nlohmann::json;

class PlainHecStream : public HecStream {
 public:
  explicit PlainHecStream(const std::shared_ptr<tcp::socket>& socket) : socket(socket) {}
  void Start(Done done) override { done({}); }
  void ReadSome(char* buffer, std::size_t size, Read done) override {
    socket->async_read_some(asio::buffer(buffer, size), std::move(done));
  }
  void WriteAll(const std::shared_ptr<std::string>& bytes, Done done) override {
    asio::async_write(*socket, asio::buffer(*bytes),
                      [bytes, done](const asio::error_code& error, std::size_t) { done(error); });
  }
  void End(std::function<void()> done) override {
    asio::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    socket->close(ignored);
    done();
  }

 private:
  std::shared_ptr<tcp::socket> socket;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Lower);
  return text;
}

// The value of the first header with the given name (lower case); null where there is none.
const std::string* FindHeader(const std::map<std::string, std::string>& headers,
                              const std::string& name) {
  const auto found = headers.find(name);
  return found == headers.end() ? nullptr : &found->second;
}

bool IsUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

struct Answer {
  int status;
  std::string body;
};

Answer Error(int status, const char* text, int code) {
  return {status, json{{"text", text}, {"code", code}}.dump()};
}

}  // namespace

struct HecReceiver::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<std::shared_ptr<tcp::socket>> sockets;  // the io thread's alone
  HecStreamMaker makeStream;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  HecSettings settings;
  std::vector<HecRequest> requests;
  std::vector<HecAnswer> script;
  unsigned long long nextAckId = 0;
  std::map<unsigned long long, unsigned> pollsOf;  // acknowledgement id: polls so far

  std::thread worker;

  struct Session {
    std::unique_ptr<HecStream> stream;
    std::size_t index;
    HecAnswer mode;
    std::string received;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    std::shared_ptr<asio::steady_timer> timer;
  };

  void AcceptNext() {
    auto socket = std::make_shared<tcp::socket>(io);
    acceptor.async_accept(*socket, [this, socket](const asio::error_code& error) {
      if (error) return;
      sockets.push_back(socket);
      auto session = std::make_shared<Session>();
      session->stream = makeStream(socket);
      {
        std::lock_guard<std::mutex> guard(lock);
        session->index = requests.size();
        session->mode = session->index < script.size() ? script[session->index] : settings.answer;
        requests.emplace_back();
      }
      changed.notify_all();
      session->stream->Start([this, session](const asio::error_code& failed) {
        if (failed) {
          Finish(session);
        } else {
          ReadNext(session);
        }
      });
      AcceptNext();
    });
  }

  void ReadNext(const std::shared_ptr<Session>& session) {
    session->stream->ReadSome(
        session->buffer.data(), session->buffer.size(),
        [this, session](const asio::error_code& error, std::size_t count) {
          if (error) return Finish(session);
          session->received.append(session->buffer.data(), count);
          if (!ReadEnough(*session)) return ReadNext(session);
          Respond(session);
        });
  }

  static bool AnswersEarly(HecAnswer mode) {
    return mode == HecAnswer::AnswersEarly || mode == HecAnswer::AnswersEarlyOnceStalled;
  }

  // Whether the headers have come, and as many body bytes as their Content-Length says; for a
  // collector that answers early, the headers alone.
  static bool ReadEnough(const Session& session) {
    const std::size_t end = session.received.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    if (AnswersEarly(session.mode)) return true;
    const std::string head = LowerCase(session.received.substr(0, end));
    std::size_t length = 0;
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
    return session.received.size() >= end + 4 + length;
  }

  void Respond(const std::shared_ptr<Session>& session) {
    const Answer answer = Process(*session);
    {
      std::lock_guard<std::mutex> guard(lock);
      requests[session->index].status = session->mode == HecAnswer::MalformedHttp ||
                                                session->mode == HecAnswer::Silent
                                            ? 0
                                            : answer.status;
    }
    changed.notify_all();
    if (session->mode == HecAnswer::Silent) return;
    auto bytes = std::make_shared<std::string>(Framed(session->mode, answer));
    const auto send = [this, session, bytes] {
      session->stream->WriteAll(bytes, [this, session](const asio::error_code&) {
        session->stream->End([this, session] { Finish(session); });
      });
    };
    const bool delayed = session->mode == HecAnswer::Slow ||
                         session->mode == HecAnswer::AnswersEarlyOnceStalled;
    if (!delayed) return send();
    session->timer = std::make_shared<asio::steady_timer>(
        io, session->mode == HecAnswer::Slow ? kSlowAnswerDelay : kStalledAnswerDelay);
    session->timer->async_wait([send](const asio::error_code& error) {
      if (!error) send();
    });
  }

  static std::string Framed(HecAnswer mode, const Answer& answer) {
    const std::string statusLine = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                                   ReasonPhrase(answer.status) + "\r\n";
    const std::string common = "Content-Type: application/json; charset=UTF-8\r\n"
                               "X-Content-Type-Options: nosniff\r\n";
    switch (mode) {
      case HecAnswer::MalformedHttp:
        return "<html><body>Collector unavailable</body></html>\r\n";
      case HecAnswer::Chunked: {
        const std::size_t half = answer.body.size() / 2;
        auto chunk = [](const std::string& data) {
          char size[16];
          std::snprintf(size, sizeof size, "%zx", data.size());
          return std::string(size) + "\r\n" + data + "\r\n";
        };
        return statusLine + common + "Transfer-Encoding: chunked\r\n\r\n" +
               chunk(answer.body.substr(0, half)) + chunk(answer.body.substr(half)) + "0\r\n\r\n";
      }
      case HecAnswer::CloseDelimited:
        return statusLine + common + "Connection: close\r\n\r\n" + answer.body;
      default:
        return statusLine + common + "Content-Length: " + std::to_string(answer.body.size()) +
               "\r\nConnection: close\r\n\r\n" + answer.body;
    }
  }

  Answer Process(Session& session) {
    const std::size_t headEnd = session.received.find("\r\n\r\n");
    const std::string head = session.received.substr(0, headEnd);
    HecRequest request;
    request.bytes = session.received;
    request.body = session.received.substr(headEnd + 4);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t firstBlank = requestLine.find(' ');
    const std::size_t secondBlank = requestLine.find(' ', firstBlank + 1);
    request.target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    std::map<std::string, std::string> headers;
    for (std::size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos
                                                                              : next - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        headers.emplace(LowerCase(line.substr(0, colon)), value);
      }
      at = next;
    }
    std::lock_guard<std::mutex> guard(lock);
    HecRequest& recorded = requests[session.index];
    recorded.bytes = request.bytes;
    recorded.target = request.target;
    recorded.body = request.body;
    switch (session.mode) {
      case HecAnswer::Busy: return Error(503, settings.busyText.c_str(), 9);
      case HecAnswer::InternalError: return Error(500, "Internal server error", 8);
      case HecAnswer::Oversized: return {200, std::string(64 * 1024 + 1, ' ')};
      case HecAnswer::MalformedJson: return {200, "{\"text\":\"Success\",\"co"};
      case HecAnswer::AnswersEarly:
      case HecAnswer::AnswersEarlyOnceStalled: return {413, ""};
      case HecAnswer::Fixed: return {settings.fixedAnswer.status, settings.fixedAnswer.body};
      default: return Check(request, headers);
    }
  }

  // The collector's checks, in its order: the path, the token, the channel, the body.
  Answer Check(const HecRequest& request, const std::map<std::string, std::string>& headers) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    const bool isEvent = path == "/services/collector/event";
    const bool isAck = path == "/services/collector/ack";
    if (!isEvent && !isAck) {
      return Error(404, "The requested URL was not found on this server.", 404);
    }
    const std::string* authorization = FindHeader(headers, "authorization");
    if (!authorization) return Error(401, "Token is required", 2);
    if (authorization->compare(0, 7, "Splunk ") != 0) {
      return Error(401, "Invalid authorization", 3);
    }
    if (authorization->substr(7) != settings.token) return Error(403, "Invalid token", 4);
    if (settings.tokenDisabled) return Error(403, "Token disabled", 1);
    const std::string* channel = FindHeader(headers, "x-splunk-request-channel");
    if (isAck) {
      // The channel of a query for acknowledgements is in the query string or in the header.
      const std::string query =
          request.target.substr(std::min(request.target.size(), path.size() + 1));
      const std::string queryChannel =
          query.compare(0, 8, "channel=") == 0 ? query.substr(8) : std::string();
      if (!settings.acknowledgement) return Error(400, "ACK is disabled", 14);
      if (queryChannel.empty() && !channel) return Error(400, "Data channel is missing", 10);
      if (!IsUuid(queryChannel.empty() ? *channel : queryChannel)) {
        return Error(400, "Invalid data channel", 11);
      }
      return Acknowledge(request.body);
    }
    if (settings.acknowledgement) {
      if (!channel) return Error(400, "Data channel is missing", 10);
      if (!IsUuid(*channel)) return Error(400, "Invalid data channel", 11);
    }
    const json body = json::parse(request.body, nullptr, false);
    if (request.body.empty()) return Error(400, "No data", 5);
    if (!body.is_object()) return Error(400, "Invalid data format", 6);
    if (!body.contains("event")) return Error(400, "Event field is required", 12);
    if (body["event"].is_string() && body["event"].get<std::string>().empty()) {
      return Error(400, "Event field cannot be blank", 13);
    }
    if (body.contains("index") && !settings.allowedIndexes.empty() &&
        (!body["index"].is_string() ||
         settings.allowedIndexes.count(body["index"].get<std::string>()) == 0)) {
      return Error(400, "Incorrect index", 7);
    }
    json success{{"text", "Success"}, {"code", 0}};
    if (settings.acknowledgement) {
      success["ackId"] = nextAckId;
      pollsOf[nextAckId++] = 0;
    }
    return {200, success.dump()};
  }

  Answer Acknowledge(const std::string& body) {
    const json query = json::parse(body, nullptr, false);
    if (!query.is_object() || !query.contains("acks") || !query["acks"].is_array()) {
      return Error(400, "Invalid data format", 6);
    }
    json acks = json::object();
    for (const json& id : query["acks"]) {
      if (!id.is_number_unsigned()) return Error(400, "Invalid data format", 6);
      const auto known = pollsOf.find(id.get<unsigned long long>());
      bool indexed = false;
      if (known != pollsOf.end()) {
        ++known->second;
        indexed = settings.ackTrueFromPoll > 0 && known->second >= settings.ackTrueFromPoll;
      }
      acks[std::to_string(id.get<unsigned long long>())] = indexed;
    }
    return {200, json{{"acks", acks}}.dump()};
  }

  void Finish(const std::shared_ptr<Session>& session) {
    {
      std::lock_guard<std::mutex> guard(lock);
      requests[session->index].closed = true;
    }
    changed.notify_all();
  }

  void CloseAll() {
    asio::error_code ignored;
    acceptor.close(ignored);
    for (const auto& socket : sockets) {
      if (!socket->is_open()) continue;
      socket->set_option(asio::socket_base::linger(true, 0), ignored);
      socket->close(ignored);
    }
  }
};

HecReceiver::HecReceiver(HecSettings settings)
    : HecReceiver(
          [](const std::shared_ptr<tcp::socket>& socket) {
            return std::make_unique<PlainHecStream>(socket);
          },
          std::move(settings)) {}

HecReceiver::HecReceiver(HecStreamMaker makeStream, HecSettings settings)
    : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  state_->makeStream = std::move(makeStream);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->AcceptNext();
  state_->worker = std::thread([state = state_.get()] { state->io.run(); });
}

HecReceiver::~HecReceiver() {
  asio::post(state_->io, [state = state_.get()] {
    state->CloseAll();
    state->io.stop();  // a slow answer's timer would keep it running
  });
  state_->worker.join();
}

unsigned short HecReceiver::Port() const { return state_->acceptor.local_endpoint().port(); }

void HecReceiver::ScriptAnswers(std::vector<HecAnswer> firstConnections) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->script = std::move(firstConnections);
}

std::vector<HecRequest> HecReceiver::Requests() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests;
}

bool HecReceiver::WaitUntil(const std::function<bool(const std::vector<HecRequest>&)>& condition,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(state_->lock);
  return state_->changed.wait_for(guard, timeout, [&] { return condition(state_->requests); });
}

}  // namespace Tamsel::Receiver
