#pragma once

#include <cstddef>
#include <string>

namespace Tamsel {

// The most content an event file may have: 16 MiB.
constexpr std::size_t kLargestEventFile = 16 * 1024 * 1024;

// The event that an event file holds, or the message that says why it holds none.
struct EventFileText {
  std::string event;     // in UTF-8; may be empty, which the caller reports as a missing event
  std::wstring problem;  // empty when the file was read and decoded
};

// Reads the event file of -eventfile: the file at name, or standard input for "-". Its bytes are
// decoded as UnicodeFileTextToUtf8 describes, failing that in the system's encoding for other
// text files (Windows only), and one line end at the very end is dropped.
EventFileText ReadEventFile(const std::wstring& name);

}  // namespace Tamsel
