#include "network/server_answer.h"

#include <algorithm>
#include <string_view>

namespace Tamsel::Network {

namespace {

class AnswerCategory : public asio::error_category {
 public:
  const char* name() const noexcept override { return "server answer"; }
  std::string message(int value) const override {
    switch (static_cast<AnswerMistake>(value)) {
      case AnswerMistake::Http:
        return "the server answered in HTTP; is it a collector port (-hec)?";
      case AnswerMistake::Tls:
        return "the server answered in TLS; use -tls for a TLS data input";
    }
    return "the server answered";
  }
};

constexpr std::string_view kHttpStart = "HTTP/1.";

// The three bytes that begin a TLS record: its content type (change_cipher_spec, alert,
// handshake or application_data) and a protocol version whose major number is 3.
constexpr std::size_t kTlsStartSize = 3;

// Whether bytes could be the start of a TLS record, as far as there are any.
bool MayBeTlsRecord(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return (bytes.size() < 1 || (at(0) >= 20 && at(0) <= 23)) &&
         (bytes.size() < 2 || at(1) == 3) && (bytes.size() < 3 || at(2) <= 4);
}

}  // namespace

asio::error_code MakeErrorCode(AnswerMistake mistake) {
  static const AnswerCategory category;
  return asio::error_code(static_cast<int>(mistake), category);
}

asio::error_code ServerAnswer::Take(const char* bytes, std::size_t count) {
  if (decided) return {};
  start.append(bytes, std::min(count, kHttpStart.size() - start.size()));
  const std::string_view seen = start;
  const bool mayBeHttp = kHttpStart.substr(0, seen.size()) == seen;
  const bool mayBeTls = MayBeTlsRecord(seen.substr(0, kTlsStartSize));
  if (mayBeTls && seen.size() >= kTlsStartSize) {
    decided = true;
    return MakeErrorCode(AnswerMistake::Tls);
  }
  if (mayBeHttp && seen.size() == kHttpStart.size()) {
    decided = true;
    return MakeErrorCode(AnswerMistake::Http);
  }
  decided = !mayBeHttp && !mayBeTls;
  return {};
}

}  // namespace Tamsel::Network
