#include "platform/process_start.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/locale_text-posix.h"
#include "util/text_conversion.h"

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

// The event can pass through more than one large buffer (a file's bytes and their decoded text,
// a frame that did not fit around the event), and fresh memory costs a page fault for every
// page. So the threads share the main heap, large blocks come from it too, and it keeps what is
// freed: each copy reuses the pages of the one before, where otherwise the system would unmap
// them and fault new ones in. Blocks above 32 MiB are still mapped on their own and given back
// when freed.
void KeepFreedMemoryForTheNextCopy() {
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;  // the largest threshold malloc allows
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kLargestHeapBlock);
}

// The arguments in the locale's encoding. In a UTF-8 locale their bytes are checked and kept
// where they are (the system keeps them for the whole run), so an argument is copied only when
// it is read, and read as UTF-8 it is copied as it is. Any other encoding is decoded up front.
class LocaleArguments final : public Tamsel::Platform::ProgramArguments {
 public:
  LocaleArguments(int count, const char* const* values)
      : count(count), values(values), utf8(Tamsel::Platform::LocaleTextIsUtf8()) {
    if (!utf8) decoded.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      bool valid;
      if (utf8) {
        valid = Tamsel::IsWellFormedUtf8(values[i]);  // as DecodeLocaleText takes it, uncopied
      } else {
        std::optional<std::wstring> text = Tamsel::Platform::DecodeLocaleText(values[i]);
        valid = text.has_value();
        decoded.push_back(text ? std::move(*text) : std::wstring());
      }
      // The program path is never looked at, so only the arguments after it can be invalid.
      if (!valid && i > 0 && firstInvalid < 0) firstInvalid = i;
    }
  }

  int Count() const override { return count; }

  std::wstring Text(int index) const override {
    if (!utf8) return decoded[static_cast<std::size_t>(index)];
    return Tamsel::WellFormedUtf8ToWide(values[index]).value_or(std::wstring());
  }

  std::string Utf8(int index, std::size_t spare) const override {
    if (!utf8) {
      return Tamsel::WideToUtf8(decoded[static_cast<std::size_t>(index)], spare);
    }
    const std::size_t size = std::strlen(values[index]);
    std::string bytes;
    bytes.reserve(size + spare);
    bytes.append(values[index], size);
    return bytes;
  }

  int FirstInvalid() const override { return firstInvalid; }

 private:
  int count;
  const char* const* values;
  bool utf8;
  int firstInvalid = -1;
  std::vector<std::wstring> decoded;  // outside a UTF-8 locale only
};

}  // namespace

namespace Tamsel::Platform {

void PrepareProcess() {
  OpenClosedStandardStreams();  // before anything else can open a descriptor
  StayOnThisProcessor();
  KeepFreedMemoryForTheNextCopy();
  // A reader that has gone away (a closed pipe, a server that reset the connection) is an error
  // of that write, not a reason for the process to die.
  std::signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<ProgramArguments> ReadLocaleArguments(int count, const char* const* values) {
  return std::make_unique<LocaleArguments>(count, values);
}

}  // namespace Tamsel::Platform
