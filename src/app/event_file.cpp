#include "app/event_file.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "app/exit_codes.h"
#include "app/time_limited_call.h"
#include "network/event_framing.h"
#include "network/tcp_client_splunk.h"
#include "platform/file_input.h"
#include "platform/thread.h"
#include "util/event_text.h"
#include "util/quantity_text.h"
#include "util/text_conversion.h"

namespace Tamsel {

namespace {

bool IsStandardInput(const std::wstring& name) { return name == L"-"; }

// The subject of a message about the event file: standard input by that name, not as "-".
std::wstring Subject(const std::wstring& name) {
  return IsStandardInput(name) ? L"Standard input" : L"The event file " + name;
}

EventFileText Refused(std::wstring problem) {
  EventFileText result;
  result.problem = std::move(problem);
  return result;
}

EventFileText Read(const std::wstring& name) {
  EventFileText result;
  {
    // One byte beyond the limit tells a file that is too large from one that just fits.
    // With room for the frame after the event, so that the frame is made in its buffer.
    Platform::InputBytes input = IsStandardInput(name)
                                     ? Platform::ReadStandardInputStart(kLargestEventFile + 1,
                                                                        Network::kRoomForTheFrame)
                                     : Platform::ReadFileStart(name, kLargestEventFile + 1,
                                                               Network::kRoomForTheFrame);
    if (input.processLimit) {
      // Not the file's fault: no retry in this process can read it, and nothing was sent.
      result.problem = DeliveryNotStartedText(input.error);
      result.kind = EventFileProblem::NoDescriptor;
      return result;
    }
    if (!input.error.empty()) {
      const std::wstring what = IsStandardInput(name) ? L"standard input" : L"the event file " + name;
      return Refused(L"Cannot read " + what + L": " + input.error);
    }
    if (input.bytes.size() > kLargestEventFile) {
      return Refused(Subject(name) + L" is larger than " + SizeText(kLargestEventFile));
    }
    if (UnicodeFileTextToUtf8(input.bytes)) {
      result.event = std::move(input.bytes);  // UTF-8 goes on in the buffer it was read into
    } else if (const wchar_t* form = ByteOrderMarkForm(input.bytes)) {
      // The mark says what the text is; read in another encoding, the mark's own bytes would
      // go out at the front of the event and the rest garbled.
      return Refused(Subject(name) + L" is not valid " + form + L" after its byte order mark");
    } else if (std::optional<std::wstring> text = Platform::DecodeNonUnicodeFileText(input.bytes)) {
      result.event = WideToUtf8(*text);
    } else {
      return Refused(Subject(name) + L" is not valid UTF-8");
    }
  }
  DropFinalLineEnd(result.event);
  if (result.event.empty()) return Refused(Subject(name) + L" is empty");
  return result;
}

}  // namespace

EventFileText ReadEventFile(const std::wstring& name) {
  try {
    return Read(name);
  } catch (const std::bad_alloc&) {
    // A file that fits the limit but not into the memory the system grants this process.
    EventFileText result;
    result.problem = DeliveryNotStartedText(L"not enough memory for the event");
    result.kind = EventFileProblem::OutOfMemory;
    return result;
  }
}

EventFileText ReadEventFileWithin(const std::wstring& name, unsigned seconds,
                                  std::chrono::steady_clock::time_point start) {
  EventFileText result;
  int errorNumber = 0;
  switch (ReadWithinTimeLimit([name] { return ReadEventFile(name); }, seconds, start, result,
                              errorNumber)) {
    case TimeLimitedCall::Done: break;
    case TimeLimitedCall::TimedOut:
      result.problem = Network::GivingUpText(seconds);
      result.kind = EventFileProblem::TimedOut;
      break;
    case TimeLimitedCall::NoThread:
      result.problem = DeliveryNotStartedText(Platform::DescribeErrorNumber(errorNumber));
      result.kind = EventFileProblem::NoThread;
      break;
  }
  return result;
}

}  // namespace Tamsel
