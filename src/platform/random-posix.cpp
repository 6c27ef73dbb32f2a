#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace Tamsel::Platform {

bool FillRandomBytes(unsigned char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t count = getrandom(buffer, size, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buffer += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace Tamsel::Platform
