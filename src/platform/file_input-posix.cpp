#include "platform/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/locale_text-posix.h"
#include "platform/thread.h"
#include "util/bounded_read.h"

namespace Tamsel::Platform {

namespace {

constexpr std::size_t kFirstChunk = 64 * 1024;

InputBytes ReadDescriptor(int descriptor, std::size_t limit, std::size_t spare,
                          const EnoughInput& enough = {}) {
  std::size_t firstSize = kFirstChunk;
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    // One byte more than the size, so that the read that finds the end needs no larger buffer.
    firstSize = static_cast<std::size_t>(status.st_size) + 1;
  }
  InputBytes input;
  ReadUpTo(input.bytes, firstSize, limit, [descriptor, &input](char* buffer, std::size_t room) {
    for (;;) {
      const ssize_t count = read(descriptor, buffer, room);
      if (count >= 0) return static_cast<long long>(count);
      if (errno != EINTR) break;
    }
    input.error = DescribeErrorNumber(errno);
    return -1LL;
  }, spare, [&enough](std::string_view bytes) { return enough && enough(bytes); });
  return input;
}

InputBytes OpenFailure(int errorNumber) {
  return InputBytes{{}, DescribeErrorNumber(errorNumber),
                    errorNumber == EMFILE || errorNumber == ENFILE};
}

}  // namespace

InputBytes ReadFileStart(const std::wstring& path, std::size_t limit, std::size_t spare) {
  const int descriptor = open(EncodeLocaleText(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return OpenFailure(errno);
  InputBytes input = ReadDescriptor(descriptor, limit, spare);
  close(descriptor);
  return input;
}

InputBytes ReadFileStartUntil(const std::wstring& path, std::size_t limit,
                              const EnoughInput& enough) {
  const int descriptor = open(EncodeLocaleText(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return OpenFailure(errno);
  InputBytes input = ReadDescriptor(descriptor, limit, 0, enough);
  close(descriptor);
  return input;
}

InputBytes ReadStandardInputStart(std::size_t limit, std::size_t spare) {
  return ReadDescriptor(STDIN_FILENO, limit, spare);
}

std::optional<std::wstring> DecodeNonUnicodeFileText(const std::string&) { return std::nullopt; }

}  // namespace Tamsel::Platform
