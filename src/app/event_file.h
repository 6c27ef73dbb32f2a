#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace Tamsel {

// The most content an event file may have: 16 MiB.
constexpr std::size_t kLargestEventFile = 16 * 1024 * 1024;

// Why an event file gave no event; each ends the run with an exit code of its own.
enum class EventFileProblem {
  Unusable,     // it cannot be read, or its content is no event: a command-line error
  OutOfMemory,  // the system would not give the memory to hold it: nothing could be sent
  NoDescriptor,  // the system would not give a file descriptor to read it: nothing could be sent
  NoThread,     // the system would not give the thread to read it within the time limit
  TimedOut,     // it was not read to its end within the run's time limit
};

// The event that an event file holds, or the message that says why it holds none.
struct EventFileText {
  std::string event;     // in UTF-8; may be empty, which the caller reports as a missing event
  std::wstring problem;  // empty when the file was read and decoded
  EventFileProblem kind = EventFileProblem::Unusable;  // what the problem is, when there is one
};

// Reads the event file of -eventfile: the file at name, or standard input for "-". Its bytes are
// decoded as UnicodeFileTextToUtf8 describes, failing that in the system's encoding for other
// text files (Windows only), and one line end at the very end is dropped. A file that marks its
// form but does not hold it, and one without any event, are refused.
EventFileText ReadEventFile(const std::wstring& name);

// The same, on a thread of its own, for a run whose time limit of the given seconds started at
// start: a file that is still being read when the limit passes (a pipe whose writer never ends
// it, a FIFO without a writer) gives up. Where the system refuses the thread, the file is read
// as ReadEventFile does, without the limit.
EventFileText ReadEventFileWithin(const std::wstring& name, unsigned seconds,
                                  std::chrono::steady_clock::time_point start);

}  // namespace Tamsel
