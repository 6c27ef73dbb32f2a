#include "platform/file_input.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/system_text.h"
#include "platform/thread.h"
#include "platform/typed_input.h"
#include "util/bounded_read.h"
#include "util/text_conversion.h"

namespace Tamsel::Platform {

namespace {

constexpr std::size_t kFirstChunk = 64 * 1024;

// One call reads at most this much: the counts of ReadFile and _read are 32-bit.
constexpr std::size_t kLargestRead = 1 << 30;

// The system's text for an error code, without the line end it comes with.
std::wstring DescribeSystemError(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring description = length > 0 ? std::wstring(text, length) : std::wstring();
  LocalFree(text);
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ' || description.back() == L'.')) {
    description.pop_back();
  }
  if (description.empty()) description = L"error " + DecimalText(code);
  return description;
}

InputBytes ReadFileUpTo(const std::wstring& path, std::size_t limit, std::size_t spare,
                    const EnoughInput& enough) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return InputBytes{{}, DescribeSystemError(code), code == ERROR_TOO_MANY_OPEN_FILES};
  }
  std::size_t firstSize = kFirstChunk;
  LARGE_INTEGER size{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    // One byte more than the size, so that the read that finds the end needs no larger buffer.
    firstSize = size.QuadPart < static_cast<LONGLONG>(limit)
                    ? static_cast<std::size_t>(size.QuadPart) + 1
                    : limit;
  }
  InputBytes input;
  ReadUpTo(input.bytes, firstSize, limit, [file, &input](char* buffer, std::size_t room) {
    DWORD count = 0;
    if (ReadFile(file, buffer, static_cast<DWORD>(std::min(room, kLargestRead)), &count,
                 nullptr)) {
      return static_cast<long long>(count);
    }
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0LL;
    input.error = DescribeSystemError(code);
    return -1LL;
  }, spare, [&enough](std::string_view bytes) { return enough && enough(bytes); });
  CloseHandle(file);
  return input;
}

}  // namespace

InputBytes ReadFileStart(const std::wstring& path, std::size_t limit, std::size_t spare) {
  return ReadFileUpTo(path, limit, spare, {});
}

InputBytes ReadFileStartUntil(const std::wstring& path, std::size_t limit,
                              const EnoughInput& enough) {
  return ReadFileUpTo(path, limit, 0, enough);
}

// Typed input, from the console as the UTF-16 of what was typed: the bytes that a read of the
// handle gives are in the console's input code page, which is not the ANSI code page that other
// text without a mark is read in, so the event would go out garbled. Ctrl+Z ends the input, as
// it does for the runtime's text-mode reads; what was typed before it on its line is kept.
InputBytes ReadConsoleText(HANDLE console, std::size_t limit) {
  std::optional<std::string> typed =
      ReadTypedText(limit, [console](wchar_t* units, unsigned long room, unsigned long* count) {
        return ReadConsoleW(console, units, room, count, nullptr) != FALSE;
      });
  if (!typed) return InputBytes{{}, DescribeSystemError(GetLastError())};
  return InputBytes{std::move(*typed), {}};
}

InputBytes ReadStandardInputStart(std::size_t limit, std::size_t spare) {
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    return ReadConsoleText(handle, limit);
  }
  // In text mode the runtime would turn CR LF into LF and end the input at a Ctrl+Z byte.
  const int descriptor = _fileno(stdin);
  _setmode(descriptor, _O_BINARY);
  InputBytes input;
  ReadUpTo(input.bytes, kFirstChunk, limit, [descriptor, &input](char* buffer, std::size_t room) {
    const int count =
        _read(descriptor, buffer, static_cast<unsigned>(std::min(room, kLargestRead)));
    if (count < 0) input.error = DescribeErrorNumber(errno);
    return static_cast<long long>(count);
  }, spare);
  return input;
}

std::optional<std::wstring> DecodeNonUnicodeFileText(const std::string& bytes) {
  return SystemTextToWide(bytes);
}

}  // namespace Tamsel::Platform
