#include "platform/system_text.h"

#include "platform/locale_text-posix.h"

namespace Tamsel::Platform {

std::wstring SystemTextToWide(const std::string& text) { return DecodeLocaleTextLeniently(text); }

std::wstring DescribeSystemError(const std::error_code& error) {
  return SystemTextToWide(SelectedSystemText([&error] { return error.message(); }));
}

}  // namespace Tamsel::Platform
