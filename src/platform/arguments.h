#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Tamsel::Platform {

struct ProgramArguments {
  std::vector<std::wstring> values;  // the program path first, as the entry point received them
  int firstInvalid = -1;             // index of the first argument that is no text, or -1
};

// Reads the arguments that the entry point received as wide text. Called after SelectUserLocale:
// outside Windows they arrive in the locale's multibyte encoding.
using ArgumentReader = std::function<ProgramArguments()>;

}  // namespace Tamsel::Platform
