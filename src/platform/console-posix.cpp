#include "platform/console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/locale_text-posix.h"

namespace Tamsel::Platform {

namespace {

int StreamDescriptor(ConsoleStream stream) {
  return stream == ConsoleStream::Error ? STDERR_FILENO : STDOUT_FILENO;
}

// Straight to the descriptor, past the C library's streams: a write that the reader never takes
// then holds up only the thread that makes it, and no stream lock that the exit of the process
// would wait for.
void WriteBytes(ConsoleStream stream, std::string_view bytes) {
  const int descriptor = StreamDescriptor(stream);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count >= 0) {
      written += static_cast<std::size_t>(count);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor that the caller made non-blocking: wait until the reader takes some.
      pollfd ready{descriptor, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
    } else if (errno != EINTR) {
      return;  // a closed or broken stream: the rest of the text is lost, as nobody reads it
    }
  }
}

// Text up to its first zero character, as the runtime's wide output would print it.
std::wstring PrintablePart(const std::wstring& text) { return std::wstring(text.c_str()); }

}  // namespace

// By the rules of the locale's text, which read the arguments and write the console.
void SelectUserLocale() { SelectLocaleFromEnvironment(); }

void WriteConsoleText(ConsoleStream stream, const std::wstring& text) {
  WriteBytes(stream, EncodeLocaleText(PrintablePart(text)));
}

void WriteConsoleBytes(ConsoleStream stream, std::string_view bytes) { WriteBytes(stream, bytes); }

void WriteConsoleLine(ConsoleStream stream, const std::wstring& message) {
  WriteBytes(stream, EncodeLocaleText(PrintablePart(message)) + "\n");
}

}  // namespace Tamsel::Platform
