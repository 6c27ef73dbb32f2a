#include "platform/console.h"

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform/locale_text-posix.h"
#include "util/text_conversion.h"

namespace Tamsel::Platform {

namespace {

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0;
}

constexpr wchar_t kReplacementCharacter = 0xFFFD;

// Decodes in the locale's own multibyte encoding; a byte that does not decode either ends the
// conversion or, when lenient, stands as U+FFFD.
std::optional<std::wstring> DecodeMultibyte(std::string_view bytes, bool lenient) {
  std::wstring text;
  std::mbstate_t state{};
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    wchar_t character = 0;
    const std::size_t used =
        std::mbrtowc(&character, bytes.data() + offset, bytes.size() - offset, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      if (!lenient) return std::nullopt;
      text.push_back(kReplacementCharacter);
      state = std::mbstate_t{};
      ++offset;
      continue;
    }
    text.push_back(character);
    offset += used == 0 ? 1 : used;
  }
  return text;
}

int StreamDescriptor(ConsoleStream stream) {
  return stream == ConsoleStream::Error ? STDERR_FILENO : STDOUT_FILENO;
}

// Straight to the descriptor, past the C library's streams: a write that the reader never takes
// then holds up only the thread that makes it, and no stream lock that the exit of the process
// would wait for.
void WriteBytes(ConsoleStream stream, const std::string& bytes) {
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

std::optional<std::wstring> DecodeLocaleText(std::string_view bytes) {
  if (!LocaleIsUtf8()) return DecodeMultibyte(bytes, false);
  // Only well-formed UTF-8 is text in the locale. Overlong forms are not: C0 80 would hide a
  // zero inside an argument and cut the value short. Nor are encoded surrogate halves (ED A0 80
  // to ED BF BF, as CESU-8 writes them): they are no characters, and the event would carry them
  // on as invalid UTF-8.
  return WellFormedUtf8ToWide(bytes);
}

std::wstring DecodeLocaleTextLeniently(const std::string& bytes) {
  if (!LocaleIsUtf8()) return *DecodeMultibyte(bytes, true);
  if (std::optional<std::wstring> text = DecodeLocaleText(bytes)) return *text;
  std::wstring text;
  for (unsigned char byte : bytes) text.push_back(byte < 0x80 ? byte : kReplacementCharacter);
  return text;
}

std::string EncodeLocaleText(const std::wstring& text) {
  if (LocaleIsUtf8()) return WideToUtf8(text);
  std::string bytes;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (wchar_t character : text) {
    const std::size_t size = std::wcrtomb(buffer, character, &state);
    if (size == static_cast<std::size_t>(-1)) {
      bytes.push_back('?');
      state = std::mbstate_t{};
    } else {
      bytes.append(buffer, size);
    }
  }
  return bytes;
}

// The program's text depends on two of the user's locale categories: the character encoding of
// arguments and console, and the language of the system's error texts. Loading only those two
// spares every run the reading of the other categories' files, a good part of its start-up.
void SelectUserLocale() {
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
}

void WriteConsoleText(ConsoleStream stream, const std::wstring& text) {
  WriteBytes(stream, EncodeLocaleText(PrintablePart(text)));
}

void WriteConsoleLine(ConsoleStream stream, const std::wstring& message) {
  WriteBytes(stream, EncodeLocaleText(PrintablePart(message)) + "\n");
}

}  // namespace Tamsel::Platform
