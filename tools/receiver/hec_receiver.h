#pragma once

// A stand-in for an HTTP Event Collector on loopback, as its public documentation describes the
// collector's API: POST /services/collector/event with a token in "Authorization: Splunk <token>",
// answered in JSON ({"text":"Success","code":0}, or the documented error codes), and, where the
// token has indexer acknowledgement on, an "ackId" that POST /services/collector/ack?channel=...
// reports on. Over plain TCP or TLS; each connection takes one request and is closed after the
// answer.

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hec_stream.h"
#include "loopback_receiver.h"

namespace Tamsel::Receiver {

// How the collector answers a connection's request.
enum class HecAnswer {
  // As a collector does: checks token, channel and body, and answers accordingly.
  Normal,
  // 503 {"text":"Server is busy","code":9}, whatever the request.
  Busy,
  // 500 {"text":"Internal server error","code":8}.
  InternalError,
  // As Normal, with the body in chunks.
  Chunked,
  // As Normal, without Content-Length: the body runs to the close.
  CloseDelimited,
  // As Normal, but only after kSlowAnswerDelay, longer than a client's 10-second step.
  Slow,
  // 200 with a body of 64 KiB and one byte more.
  Oversized,
  // Bytes that are no HTTP response.
  MalformedHttp,
  // 200 with a body that is no JSON.
  MalformedJson,
  // Reads the request and never answers; the connection stays open.
  Silent,
  // 413 as soon as the headers have come, and the connection closed with the body unread, as a
  // collector answers a request over its size limit.
  AnswersEarly,
  // As AnswersEarly, but only after kStalledAnswerDelay: a client writing a large request has
  // long filled the connection's buffers by then and waits in its write.
  AnswersEarlyOnceStalled,
  // The settings' fixedAnswer, whatever the request: another service on the port, or a
  // collector whose answer to a poll a test chooses.
  Fixed,
};

// An answer as it goes out: the status and the body (in JSON, or empty).
struct FixedAnswer {
  int status = 200;
  std::string body;
};

inline constexpr std::chrono::milliseconds kSlowAnswerDelay{12000};
inline constexpr std::chrono::milliseconds kStalledAnswerDelay{500};

struct HecSettings {
  std::string token = "11111111-2222-3333-4444-555555555555";
  bool tokenDisabled = false;  // 403 code 1 for the right token
  // Indexer acknowledgement on the token: a channel is required, and every accepted event gets
  // an ackId.
  bool acknowledgement = false;
  // The polls for an ackId, counted from one, from which on it is true; 0: never.
  unsigned ackTrueFromPoll = 1;
  // Indexes that the token may write to; empty: any.
  std::set<std::string> allowedIndexes;
  HecAnswer answer = HecAnswer::Normal;  // for connections past the script
  std::string busyText = "Server is busy";  // the text of the Busy answer
  FixedAnswer fixedAnswer;                   // the Fixed answer
};

// One request as it arrived.
struct HecRequest {
  std::string bytes;   // the whole request: request line, headers and body
  std::string target;  // the request line's path and query
  std::string body;
  int status = 0;  // of the answer; 0 where none was sent
  bool closed = false;
};

class HecReceiver {
 public:
  // Plain HTTP. Throws asio::system_error if it cannot listen.
  explicit HecReceiver(HecSettings settings = {});
  // HTTPS with the given certificate (the POSIX build alone has it).
  HecReceiver(const TlsServerSettings& tls, HecSettings settings = {});
  ~HecReceiver();
  HecReceiver(const HecReceiver&) = delete;
  HecReceiver& operator=(const HecReceiver&) = delete;

  unsigned short Port() const;
  // Entry i is the answer to the i-th connection; later ones get the settings' answer.
  void ScriptAnswers(std::vector<HecAnswer> firstConnections);
  std::vector<HecRequest> Requests() const;
  // Waits until the condition holds over the requests or the time-out passes.
  bool WaitUntil(const std::function<bool(const std::vector<HecRequest>&)>& condition,
                 std::chrono::milliseconds timeout) const;

 private:
  HecReceiver(HecStreamMaker makeStream, HecSettings settings);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Tamsel::Receiver
