#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tamsel::Platform {

// The first bytes of a file or of standard input, or why they could not be read.
struct InputBytes {
  std::string bytes;  // at most the limit that was asked for
  std::wstring error;  // the system's text for the failure; empty when the read succeeded
  // The failure is a limit of this process (no file descriptor left), which no retry cures.
  bool processLimit = false;
};

// Reads the file at path from its start until its end or until limit bytes have been read. A
// file whose size is known beforehand comes with room for spare bytes more after its content.
InputBytes ReadFileStart(const std::wstring& path, std::size_t limit, std::size_t spare = 0);

// What is enough of a file's start for its reader, given the bytes read so far (its first
// line, say).
using EnoughInput = std::function<bool(std::string_view bytes)>;

// The same, ending too as soon as the bytes read are enough: a pipe or a FIFO whose writer has
// sent them and stays open gives them without its end.
InputBytes ReadFileStartUntil(const std::wstring& path, std::size_t limit,
                              const EnoughInput& enough);

// The same for standard input, read as bytes (in binary mode on Windows).
InputBytes ReadStandardInputStart(std::size_t limit, std::size_t spare = 0);

// The text of file bytes that are not Unicode, in the system's own encoding for such files: the
// ANSI code page on Windows (which Notepad and PowerShell's Set-Content write). POSIX systems
// have no such encoding, and the result is nothing.
std::optional<std::wstring> DecodeNonUnicodeFileText(const std::string& bytes);

}  // namespace Tamsel::Platform
