#include "platform/system_text.h"

#include <windows.h>

#include <asio/error.hpp>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

namespace {

// The system's own text for a Windows error number, straight from the wide API: the narrow one
// goes through the ANSI code page, which lacks the characters of many a display language, so a
// console would show "?" for them. Nothing when the system has no text for the number.
std::wstring SystemMessage(DWORD number) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, number, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length > 0 && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

// Windows error numbers: those of the system (and Winsock, whose numbers are among them) in the
// categories that the standard library and the networking library give them.
bool IsWindowsErrorNumber(const std::error_code& error) {
  return error.category() == std::system_category() ||
         error.category() == asio::error::get_system_category();
}

}  // namespace

std::wstring SystemTextToWide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Without MB_ERR_INVALID_CHARS the system substitutes what it cannot map instead of failing.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring(text.size(), L'\xFFFD');
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Where the system has no text for a number (Wine has none for some of Winsock's), the library's
// wording ("asio.system error") stays, and the number says which error it was.
std::wstring DescribeSystemError(const std::error_code& error) {
  if (IsWindowsErrorNumber(error) && error.value() > 0) {
    std::wstring text = SystemMessage(static_cast<DWORD>(error.value()));
    if (!text.empty()) return text;
    return SystemTextToWide(error.message()) + L" " +
           DecimalText(static_cast<unsigned>(error.value()));
  }
  return SystemTextToWide(error.message());
}

}  // namespace Tamsel::Platform
