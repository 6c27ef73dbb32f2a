#include "platform/console.h"

#include <clocale>
#include <cstdio>
#include <cwchar>

namespace Tamsel::Platform {

namespace {
FILE* StreamFile(ConsoleStream stream) { return stream == ConsoleStream::Error ? stderr : stdout; }
}  // namespace

void SelectUserLocale() { _wsetlocale(LC_ALL, L""); }

void WriteConsoleText(ConsoleStream stream, const std::wstring& text) {
  FILE* file = StreamFile(stream);
  std::fputws(text.c_str(), file);
  std::fflush(file);
}

void WriteConsoleLine(ConsoleStream stream, const std::wstring& message) {
  FILE* file = StreamFile(stream);
  // "%ls" is a wide string for every printf of mingw-w64; its "%s" would read a narrow one.
  std::fwprintf(file, L"%ls\n", message.c_str());
  std::fflush(file);
}

}  // namespace Tamsel::Platform
