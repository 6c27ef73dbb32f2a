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

// How an answer in HTTP begins: a status line, or the page alone of a server that took the
// header line for a request of HTTP/0.9 (Python's http.server answers so). Any letter case.
constexpr std::string_view kHttpStarts[] = {"http/", "<!doctype", "<html"};
constexpr std::size_t kLongestHttpStart = 9;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether bytes begin like one of the starts, as far as there are any, and whether they hold a
// whole one.
struct HttpLikeness {
  bool may = false;
  bool is = false;
};

HttpLikeness LikenessToHttp(std::string_view bytes) {
  HttpLikeness likeness;
  for (const std::string_view start : kHttpStarts) {
    const std::size_t compared = std::min(bytes.size(), start.size());
    bool same = true;
    for (std::size_t i = 0; i < compared && same; ++i) same = LowerAscii(bytes[i]) == start[i];
    likeness.may = likeness.may || same;
    likeness.is = likeness.is || (same && compared == start.size());
  }
  return likeness;
}

// The three bytes that begin a TLS record: its content type (change_cipher_spec, alert,
// handshake or application_data) and a protocol version whose major number is 3.
constexpr std::size_t kTlsStartSize = 3;

// Whether bytes could be the start of a TLS record, as far as there are any.
bool MayBeTlsRecord(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  return (bytes.size() < 1 || (at(0) >= 20 && at(0) <= 23)) &&
         (bytes.size() < 2 || at(1) == 3) && (bytes.size() < 3 || at(2) <= 4);
}

const AnswerCategory& TheAnswerCategory() {
  static const AnswerCategory category;
  return category;
}

}  // namespace

asio::error_code MakeErrorCode(AnswerMistake mistake) {
  return asio::error_code(static_cast<int>(mistake), TheAnswerCategory());
}

bool IsAnswerMistake(const asio::error_code& error) {
  return error.category() == TheAnswerCategory();
}

asio::error_code ServerAnswer::Take(const char* bytes, std::size_t count) {
  if (decided) return {};
  start.append(bytes, std::min(count, kLongestHttpStart - start.size()));
  const std::string_view seen = start;
  const HttpLikeness http = LikenessToHttp(seen);
  const bool mayBeTls = MayBeTlsRecord(seen.substr(0, kTlsStartSize));
  if (mayBeTls && seen.size() >= kTlsStartSize) {
    decided = true;
    return MakeErrorCode(AnswerMistake::Tls);
  }
  if (http.is) {
    decided = true;
    return MakeErrorCode(AnswerMistake::Http);
  }
  decided = !http.may && !mayBeTls;
  return {};
}

}  // namespace Tamsel::Network
