// Preloaded into the program under test: fsync of a folder fails with EINVAL, as on file systems
// that cannot flush a folder (some network and shared-folder file systems), while files flush as
// ever.

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fsync = int (*)(int);

}  // namespace

extern "C" int fsync(int descriptor) {
  static const Fsync system = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return system(descriptor);
}
