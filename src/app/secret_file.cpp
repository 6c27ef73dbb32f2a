#include "app/secret_file.h"

#include <string_view>
#include <utility>

#include "app/exit_codes.h"
#include "app/time_limited_call.h"
#include "network/hec_token.h"
#include "network/tcp_client_splunk.h"
#include "platform/file_input.h"
#include "platform/thread.h"
#include "util/event_text.h"
#include "util/quantity_text.h"

namespace Tamsel {

namespace {

// A first line that does not end within this many bytes holds no secret: a token is a few dozen
// characters, a user and password rarely a hundred.
constexpr std::size_t kLargestSecretLine = 4096;

// What one kind of secret file is called in its messages, and how its secret is taken from the
// first line, decoded to UTF-8 and without its line feed. take gives the message (naming the
// file, never what it holds) where the line holds no such secret, empty where secret is set.
struct KindRules {
  const wchar_t* file;
  std::wstring (*tooLong)(const std::wstring& name);
  std::wstring (*take)(const std::string& line, const std::wstring& name, std::string& secret);
};

std::wstring InvalidToken(const std::wstring& name) {
  return L"The token in " + name + L" is not a valid token";
}

std::wstring TakeToken(const std::string& line, const std::wstring& name, std::string& token) {
  switch (Network::ExtractHecToken(line, token)) {
    case Network::TokenProblem::None: return {};
    case Network::TokenProblem::Empty: return L"The token file " + name + L" holds no token";
    case Network::TokenProblem::Invalid: break;
  }
  return InvalidToken(name);
}

std::wstring LongCredentialsLine(const std::wstring& name) {
  return L"The first line of the proxy credentials file " + name + L" does not end within " +
         SizeText(kLargestSecretLine);
}

// A control character of Unicode in UTF-8: C0, DEL, or C1 (C2 80 to C2 9F), none of which a
// user or password may hold in Basic authentication.
bool HasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// The line as it stands but for the CR of a CR LF line end: blanks belong to the password, and
// the user is all that comes before the first colon, so that it can hold none.
std::wstring TakeCredentials(const std::string& line, const std::wstring& name,
                             std::string& credentials) {
  std::string_view text = line;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.empty()) return L"The proxy credentials file " + name + L" holds no credentials";
  if (text.find(':') == std::string_view::npos) {
    return L"The proxy credentials in " + name + L" are not in the form user:password";
  }
  if (HasControlCharacter(text)) {
    return L"The proxy credentials in " + name + L" hold a control character";
  }
  credentials.assign(text);
  return {};
}

const KindRules& RulesOf(SecretKind kind) {
  static const KindRules token{L"token file", InvalidToken, TakeToken};
  static const KindRules credentials{L"proxy credentials file", LongCredentialsLine,
                                     TakeCredentials};
  return kind == SecretKind::HecToken ? token : credentials;
}

SecretFileText Problem(std::wstring problem) {
  SecretFileText result;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

SecretFileText ReadSecretFile(const std::wstring& name, SecretKind kind) {
  const KindRules& rules = RulesOf(kind);
  Platform::InputBytes file =
      Platform::ReadFileStartUntil(name, kLargestSecretLine, [](std::string_view bytes) {
        return FirstLineEnd(bytes) != std::string_view::npos;
      });
  if (!file.error.empty()) {
    return Problem(L"Cannot read the " + std::wstring(rules.file) + L" " + name + L": " +
                   file.error);
  }
  const std::size_t lineEnd = FirstLineEnd(file.bytes);
  if (lineEnd == std::string::npos && file.bytes.size() >= kLargestSecretLine) {
    return Problem(rules.tooLong(name));
  }
  std::string line = file.bytes.substr(0, lineEnd);  // what came after it is no business of ours
  if (!UnicodeFileTextToUtf8(line)) {
    const wchar_t* form = ByteOrderMarkForm(line);
    return Problem(L"The " + std::wstring(rules.file) + L" " + name + L" is not valid " +
                   (form ? form : L"UTF-8") + (form ? L" after its byte order mark" : L""));
  }
  SecretFileText result;
  result.problem = rules.take(line, name, result.secret);
  if (!result.problem.empty()) result.secret.clear();
  return result;
}

SecretFileText ReadSecretFileWithin(const std::wstring& name, SecretKind kind, unsigned seconds,
                                    std::chrono::steady_clock::time_point start) {
  SecretFileText result;
  int errorNumber = 0;
  switch (ReadWithinTimeLimit([name, kind] { return ReadSecretFile(name, kind); }, seconds, start,
                              result, errorNumber)) {
    case TimeLimitedCall::Done: break;
    case TimeLimitedCall::TimedOut:
      result = Problem(Network::GivingUpText(seconds));
      result.timedOut = true;
      break;
    case TimeLimitedCall::NoThread:
      result = Problem(DeliveryNotStartedText(Platform::DescribeErrorNumber(errorNumber)));
      result.noThread = true;
      break;
  }
  return result;
}

}  // namespace Tamsel
