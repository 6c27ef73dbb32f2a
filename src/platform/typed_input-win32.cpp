#include "platform/typed_input.h"

#include <windows.h>

#include <iterator>
#include <string_view>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

std::optional<std::string> ReadTypedText(std::size_t limit, const ConsoleReader& readSome) {
  std::string bytes;
  wchar_t buffer[4096];
  // A piece that ends in the first half of a pair keeps that half back, at the front of the
  // buffer, for the piece that brings the second.
  std::size_t carried = 0;
  while (bytes.size() < limit) {
    unsigned long count = 0;
    if (!readSome(buffer + carried, static_cast<unsigned long>(std::size(buffer) - carried),
                  &count)) {
      return std::nullopt;
    }
    if (count == 0) break;
    const std::wstring_view typed(buffer, carried + count);
    const std::size_t end = typed.find(L'\x1A');
    if (end != std::wstring_view::npos) {
      AppendUtf8(bytes, typed.substr(0, end));
      carried = 0;
      break;
    }
    carried = IS_HIGH_SURROGATE(typed.back()) ? 1 : 0;
    AppendUtf8(bytes, typed.substr(0, typed.size() - carried));
    if (carried) buffer[0] = typed.back();
  }
  // Input that ends after the first half of a pair has that half alone, as one text would.
  if (carried) AppendUtf8(bytes, std::wstring_view(buffer, 1));
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

}  // namespace Tamsel::Platform
