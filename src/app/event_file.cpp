#include "app/event_file.h"

#include <optional>
#include <utility>

#include "network/event_framing.h"
#include "platform/file_input.h"
#include "util/event_text.h"
#include "util/text_conversion.h"

namespace Tamsel {

EventFileText ReadEventFile(const std::wstring& name) {
  EventFileText result;
  {
    // One byte beyond the limit tells a file that is too large from one that just fits.
    Platform::InputBytes input = name == L"-"
                                     ? Platform::ReadStandardInputStart(kLargestEventFile + 1)
                                     : Platform::ReadFileStart(name, kLargestEventFile + 1,
                                                               Network::kRoomForTheFrame);
    if (!input.error.empty()) {
      result.problem = L"Cannot read the event file " + name + L": " + input.error;
      return result;
    }
    if (input.bytes.size() > kLargestEventFile) {
      result.problem = L"The event file " + name + L" is larger than 16 MiB";
      return result;
    }
    if (UnicodeFileTextToUtf8(input.bytes)) {
      result.event = std::move(input.bytes);  // UTF-8 goes on in the buffer it was read into
    } else if (std::optional<std::wstring> text = Platform::DecodeNonUnicodeFileText(input.bytes)) {
      result.event = WideToUtf8(*text);
    } else {
      result.problem = L"The event file " + name + L" is not valid UTF-8";
      return result;
    }
  }
  DropFinalLineEnd(result.event);
  return result;
}

}  // namespace Tamsel
