#include "platform/system_text.h"

#include <windows.h>

namespace Tamsel::Platform {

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

std::wstring DescribeSystemError(const std::error_code& error) {
  return SystemTextToWide(error.message());
}

}  // namespace Tamsel::Platform
