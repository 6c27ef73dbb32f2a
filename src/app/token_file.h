#pragma once

#include <chrono>
#include <string>

namespace Tamsel {

// The token that a token file holds, or the message that says why it holds none.
struct TokenFileText {
  std::string token;     // visible ASCII; empty where there is a problem
  std::wstring problem;  // empty when the file held a token
  bool timedOut = false;  // the problem is that the run's time limit passed first
  bool noThread = false;  // the system would not give the thread to read it within the limit
};

// Reads the token of -tokenfile: the file's first line, read no further than its line end (a
// FIFO whose writer stays open gives it), without the blanks around it. The line is decoded as
// the event file's text is: after a byte order mark in the form that it names, else as UTF-8.
// The messages name the file, never what it holds.
TokenFileText ReadTokenFile(const std::wstring& name);

// The same on a thread of its own, for a run whose time limit of the given seconds started at
// start: a file that does not give its first line by then (a FIFO without a writer) gives up.
TokenFileText ReadTokenFileWithin(const std::wstring& name, unsigned seconds,
                                  std::chrono::steady_clock::time_point start);

}  // namespace Tamsel
