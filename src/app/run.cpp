#include "app/run.h"

#include <string>
#include <vector>

#include "app/cmdline.h"
#include "logging/logger.h"
#include "platform/console.h"

namespace Tamsel {

namespace {

int ParseArguments(const Platform::ProgramArguments& arguments, CmdLineConfig& config) {
  if (arguments.firstInvalid >= 0) {
    LogMessage(LogLevel::Error, L"Argument " + std::to_wstring(arguments.firstInvalid) +
                                    L" is not valid text in the current locale");
    return kCommandLineInvalid;
  }
  std::vector<const wchar_t*> argv;
  for (const std::wstring& value : arguments.values) argv.push_back(value.c_str());
  return ProcessCmdLine(static_cast<int>(argv.size()), argv.data(), config);
}

}  // namespace

int RunProgram(const Platform::ArgumentReader& readArguments) {
  Platform::SelectUserLocale();
  LoggerInit();
  SetLogMinLevel(LogLevel::Info);
  int result;
  {
    CmdLineConfig config;
    result = ParseArguments(readArguments(), config);
    LoggerShutdown();
  }
  return result;
}

}  // namespace Tamsel
