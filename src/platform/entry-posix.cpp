#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "app/run.h"
#include "platform/locale_text-posix.h"

namespace {

// A standard stream that the caller closed gets /dev/null. Left closed, its number would go to
// the next descriptor the program opens (the networking library's own, a connection), and
// everything written to the stream would go there.
void OpenClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so this is the lowest free one: the stream's own.
    const int opened = open("/dev/null", O_RDWR);
    if (opened > stream) {
      dup2(opened, stream);
      close(opened);
    }
  }
}

// A run delivers one event. Its threads hand that work on to each other in turn and never need
// two processors at once, so the run stays on the processor it started on: waking the next
// thread there costs no message to another processor and no wait for that one to wake up. A
// run that may not choose its processor goes on as it is.
void StayOnThisProcessor() {
  const int processor = sched_getcpu();
  if (processor < 0 || processor >= CPU_SETSIZE) return;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(processor, &only);
  sched_setaffinity(0, sizeof only, &only);
}

// The event is copied from one form into the next (argument, text, frame), and fresh memory
// costs a page fault for every page. So the threads share the main heap, large blocks come from
// it too, and it keeps what is freed: each copy reuses the pages of the one before, where
// otherwise the system would unmap them and fault new ones in. Blocks above 32 MiB are still
// mapped on their own and given back when freed.
void KeepFreedMemoryForTheNextCopy() {
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;  // the largest threshold malloc allows
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardStreams();  // before anything else can open a descriptor
  StayOnThisProcessor();
  KeepFreedMemoryForTheNextCopy();
  // A reader that has gone away (a closed pipe, a server that reset the connection) is an error
  // of that write, not a reason for the process to die.
  std::signal(SIGPIPE, SIG_IGN);
  return Tamsel::RunProgram([argc, argv] {
    Tamsel::Platform::ProgramArguments arguments;
    for (int i = 0; i < argc; ++i) {
      std::optional<std::wstring> value = Tamsel::Platform::DecodeLocaleText(argv[i]);
      // The program path is never looked at, so only the arguments after it can be invalid.
      if (!value && i > 0 && arguments.firstInvalid < 0) arguments.firstInvalid = i;
      arguments.values.push_back(value ? std::move(*value) : std::wstring());
    }
    return arguments;
  });
}
