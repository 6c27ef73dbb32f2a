#include "platform/system_text.h"

#include "platform/locale_text-posix.h"

namespace Tamsel::Platform {

std::wstring SystemTextToWide(const std::string& text) { return DecodeLocaleTextLeniently(text); }

}  // namespace Tamsel::Platform
