/*
 * Gets a token from the first line of a file, or a message that says why there is none.
 * ReadTokenFileWithin runs ReadTokenFile on another thread under the run's time limit. A result
 * that comes in time passes through unchanged, its problem text included; a time-out or a refused
 * thread puts a new problem in its place and sets the matching flag.
 */
#include "app/token_file.h"

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "app/exit_codes.h"
#include "app/time_limited_call.h"
#include "network/hec_token.h"
#include "network/tcp_client_splunk.h"
#include "platform/file_input.h"
#include "platform/thread.h"
#include "util/event_text.h"

namespace Tamsel {

namespace {

// A token file whose first line does not end within this many bytes holds no token: a token is a
// few dozen characters.
constexpr std::size_t kLargestTokenLine = 4096;

TokenFileText Problem(std::wstring problem) {
  TokenFileText result;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

TokenFileText ReadTokenFile(const std::wstring& name) {
  Platform::InputBytes file =
      Platform::ReadFileStartUntil(name, kLargestTokenLine, [](std::string_view bytes) {
        return FirstLineEnd(bytes) != std::string_view::npos;
      });
  if (!file.error.empty()) {
    return Problem(L"Cannot read the token file " + name + L": " + file.error);
  }
  const std::size_t lineEnd = FirstLineEnd(file.bytes);
  const std::wstring invalidToken = L"The token in " + name + L" is not a valid token";
  // Without a line end, a read that reached 4096 bytes is refused, while a shorter one is taken
  // whole, since substr with npos runs to the end.
  if (lineEnd == std::string::npos && file.bytes.size() >= kLargestTokenLine) {
    return Problem(invalidToken);
  }
  std::string line = file.bytes.substr(0, lineEnd);  // what came after it is no business of ours
  if (!UnicodeFileTextToUtf8(line)) {
    // Without a form the message names UTF-8 and says nothing of a mark.
    const wchar_t* form = ByteOrderMarkForm(line);
    return Problem(L"The token file " + name + L" is not valid " + (form ? form : L"UTF-8") +
                   (form ? L" after its byte order mark" : L""));
  }
  TokenFileText result;
  switch (Network::ExtractHecToken(line, result.token)) {
    case Network::TokenProblem::None: return result;
    case Network::TokenProblem::Empty:
      return Problem(L"The token file " + name + L" holds no token");
    // Leaves the switch to share the message of an overlong line.
    case Network::TokenProblem::Invalid: break;
  }
  return Problem(invalidToken);
}

TokenFileText ReadTokenFileWithin(const std::wstring& name, unsigned seconds,
                                  std::chrono::steady_clock::time_point start) {
  TokenFileText result;
  int errorNumber = 0;
  // The lambda holds its own copy of name, because after a time-out the thread may still use it
  // when this function has returned.
  switch (ReadWithinTimeLimit([name] { return ReadTokenFile(name); }, seconds, start, result,
                              errorNumber)) {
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
