#pragma once

#include <memory>

#include "platform/arguments.h"

namespace Tamsel::Platform {

// What the process does first, before any other code of the program runs: the system's settings
// that the rest of the run relies on. On POSIX systems a standard stream that the caller closed
// gets /dev/null, the run stays on the processor it started on, the heap keeps freed memory for
// the next copy of the event, and a reader that went away fails its write instead of killing the
// process. Windows does none of these: a broken pipe raises no signal there, the program opens
// its files and sockets as handles, which take no standard stream's number, and the steps for
// speed were made and measured for Linux.
void PrepareProcess();

// The arguments of a POSIX entry point, in the locale's multibyte encoding (read after
// SelectUserLocale). values must outlive the result. Windows hands its entry point
// wide text, which WideArguments reads.
std::unique_ptr<ProgramArguments> ReadLocaleArguments(int count, const char* const* values);

}  // namespace Tamsel::Platform
