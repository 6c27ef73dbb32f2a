#include <langinfo.h>

#include <cstring>

#include "platform/locale_text-posix.h"

namespace Tamsel::Platform {

bool LocaleTextIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

}  // namespace Tamsel::Platform
