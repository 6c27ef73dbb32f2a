#include "app/event_file.h"

#include <optional>
#include <utility>

#include "platform/file_input.h"
#include "util/event_text.h"

namespace Tamsel {

EventFileText ReadEventFile(const std::wstring& name) {
  EventFileText result;
  std::optional<std::wstring> text;
  {
    // One byte beyond the limit tells a file that is too large from one that just fits.
    Platform::InputBytes input = name == L"-"
                                     ? Platform::ReadStandardInputStart(kLargestEventFile + 1)
                                     : Platform::ReadFileStart(name, kLargestEventFile + 1);
    if (!input.error.empty()) {
      result.problem = L"Cannot read the event file " + name + L": " + input.error;
      return result;
    }
    if (input.bytes.size() > kLargestEventFile) {
      result.problem = L"The event file " + name + L" is larger than 16 MiB";
      return result;
    }
    text = DecodeUnicodeFileText(input.bytes);
    if (!text) text = Platform::DecodeNonUnicodeFileText(input.bytes);
  }  // the bytes are freed here, before the text is handed on
  if (!text) {
    result.problem = L"The event file " + name + L" is not valid UTF-8";
    return result;
  }
  result.event = std::move(*text);
  DropFinalLineEnd(result.event);
  return result;
}

}  // namespace Tamsel
