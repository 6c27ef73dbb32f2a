#include "platform/console.h"

#include <windows.h>

#include <clocale>
#include <string>
#include <string_view>

namespace Tamsel::Platform {

namespace {

// Line ends as a text-mode stream writes them.
std::wstring WithCarriageReturns(const std::wstring& text) {
  std::wstring result;
  result.reserve(text.size() + 2);
  for (wchar_t character : text) {
    if (character == L'\n') result.push_back(L'\r');
    result.push_back(character);
  }
  return result;
}

// The text in the process's ANSI code page; a character that the code page lacks becomes "?",
// and everything after it is kept.
std::string InAnsiCodePage(const std::wstring& text) {
  if (text.empty()) return {};
  // A UTF-8 code page has every character, and the system refuses the flags below for it.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultReport = utf8 ? nullptr : &usedDefault;
  const int length = WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, usedDefaultReport);
  if (length > 0 && !usedDefault) {
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), bytes.data(),
                        length, nullptr, nullptr);
    return bytes;
  }
  // Character by character, so that a pair of surrogates that has no bytes is one "?" and the
  // system's own stand-in (not always "?") appears nowhere.
  std::string bytes;
  for (std::size_t at = 0; at < text.size();) {
    const bool pair = IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() &&
                      IS_LOW_SURROGATE(text[at + 1]);
    const int units = pair ? 2 : 1;
    char buffer[8];
    usedDefault = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, flags, text.data() + at, units, buffer,
                                         sizeof buffer, nullptr, usedDefaultReport);
    if (size > 0 && !usedDefault) {
      bytes.append(buffer, static_cast<std::size_t>(size));
    } else {
      bytes.push_back('?');
    }
    at += static_cast<std::size_t>(units);
  }
  return bytes;
}

// One call for the whole text unless the system takes less at a time; a failed call drops the
// rest, as the stream cannot take it.
template <typename Unit, typename WriteSome>
void WriteAll(const std::basic_string<Unit>& text, WriteSome writeSome) {
  for (std::size_t written = 0; written < text.size();) {
    DWORD count = 0;
    if (!writeSome(text.data() + written, static_cast<DWORD>(text.size() - written), &count) ||
        count == 0) {
      return;
    }
    written += count;
  }
}

HANDLE StreamHandle(ConsoleStream stream) {
  const HANDLE handle =
      GetStdHandle(stream == ConsoleStream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

void WriteToConsole(HANDLE handle, const std::wstring& lines) {
  WriteAll(lines, [handle](const wchar_t* units, DWORD size, DWORD* written) {
    if (WriteConsoleW(handle, units, size, written, nullptr)) return TRUE;
    // Before Windows 8 the console takes at most some 64 KiB in one call and refuses more
    // for want of memory; such a line goes in pieces, each pair of surrogates kept whole.
    constexpr DWORD kPiece = 8192;
    if (GetLastError() != ERROR_NOT_ENOUGH_MEMORY || size <= kPiece) return FALSE;
    const DWORD piece = IS_HIGH_SURROGATE(units[kPiece - 1]) ? kPiece - 1 : kPiece;
    return WriteConsoleW(handle, units, piece, written, nullptr);
  });
}

void WriteToFile(HANDLE handle, const std::string& bytes) {
  WriteAll(bytes, [handle](const char* data, DWORD size, DWORD* written) {
    return WriteFile(handle, data, size, written, nullptr);
  });
}

// The text goes past the runtime library's streams, so that a write that the reader never takes
// holds up only the thread that makes it, and no stream lock that the exit of the process would
// wait for. A console shows every character as it is; a file or a pipe gets the bytes of the
// ANSI code page, as programs that read it expect.
void Write(ConsoleStream stream, const std::wstring& text) {
  const HANDLE handle = StreamHandle(stream);
  if (!handle) return;  // no such stream: dropped
  const std::wstring lines = WithCarriageReturns(text);
  if (IsConsole(handle)) {
    WriteToConsole(handle, lines);
  } else {
    WriteToFile(handle, InAnsiCodePage(lines));
  }
}

// Bytes that are UTF-8 text, as a console shows them: malformed ones as U+FFFD.
std::wstring FromUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        length);
  }
  return text;
}

}  // namespace

void SelectUserLocale() { _wsetlocale(LC_ALL, L""); }

void WriteConsoleText(ConsoleStream stream, const std::wstring& text) { Write(stream, text); }

void WriteConsoleBytes(ConsoleStream stream, std::string_view bytes) {
  const HANDLE handle = StreamHandle(stream);
  if (!handle) return;
  if (IsConsole(handle)) {
    WriteToConsole(handle, FromUtf8(bytes));
  } else {
    WriteToFile(handle, std::string(bytes));
  }
}

void WriteConsoleLine(ConsoleStream stream, const std::wstring& message) {
  Write(stream, message + L"\n");
}

}  // namespace Tamsel::Platform
