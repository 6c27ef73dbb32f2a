#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "app/run.h"
#include "platform/locale_text-posix.h"

namespace {

// A standard stream that the caller closed gets /dev/null. Left closed, its number would go to
// the next descriptor the program opens (the networking library's own, a connection), and
// everything written to the stream would go there.
void OpenClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so this is the lowest free one: the stream's own.
    const int opened = open("/dev/null", O_RDWR);
    if (opened > stream) {
      dup2(opened, stream);
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();  // before anything else can open a descriptor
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
