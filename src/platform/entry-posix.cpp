#include <csignal>
#include <utility>

#include "app/run.h"
#include "platform/locale_text-posix.h"

int main(int argc, char** argv) {
  // A reader that has gone away (a closed pipe, a server that reset the connection) is an error
  // of that write, not a reason for the process to die.
  std::signal(SIGPIPE, SIG_IGN);
  return Tamsel::RunProgram([argc, argv] {
    Tamsel::Platform::ProgramArguments arguments;
    for (int i = 0; i < argc; ++i) {
      std::optional<std::wstring> value = Tamsel::Platform::DecodeLocaleText(argv[i]);
      // The program path is never looked at, so only the arguments after it can be invalid.
      if (!value && i > 0 && arguments.firstInvalid < 0) arguments.firstInvalid = i;
      arguments.values.push_back(value ? std::move(*value) : std::wstring());
    }
    return arguments;
  });
}
