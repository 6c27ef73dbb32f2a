#include "platform/spool_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/locale_text-posix.h"
#include "platform/thread.h"

namespace Tamsel::Platform {

namespace {

// A file under a temporary name that has not changed for this long has no writer any more.
constexpr time_t kAbandonedAfterSeconds = 60;

std::string NativePath(const std::wstring& path) { return EncodeLocaleText(path); }

std::wstring LastError() { return DescribeErrorNumber(errno); }

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC, mode);
    if (descriptor >= 0 || errno != EINTR) return descriptor;
  }
}

bool WriteAll(int descriptor, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

// A rename or a new name in the folder reaches the disk only with the folder itself. Some file
// systems flush no folder (EINVAL), or none opened for reading (EBADF): there the rename is as
// durable as the system makes it, and the file is in place.
std::wstring FlushFolder(const std::wstring& folder) {
  const int descriptor = OpenRetrying(NativePath(folder), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return LastError();
  const bool flushed = fsync(descriptor) == 0 || errno == EINVAL || errno == EBADF;
  const std::wstring error = flushed ? std::wstring() : LastError();
  close(descriptor);
  return error;
}

}  // namespace

std::wstring PathInFolder(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

FolderStatus InspectFolder(const std::wstring& folder) {
  struct stat status {};
  if (stat(NativePath(folder).c_str(), &status) != 0) {
    if (errno == ENOENT) return {FolderState::Missing, {}};
    return {FolderState::Unusable, LastError()};
  }
  if (!S_ISDIR(status.st_mode)) return {FolderState::Unusable, DescribeErrorNumber(ENOTDIR)};
  // Its owner may change its access at will, as ssh holds for its files.
  if (status.st_uid != geteuid()) return {FolderState::OwnedByOther, {}};
  if (status.st_mode & (S_IWGRP | S_IWOTH)) return {FolderState::OpenToOthers, {}};
  return {FolderState::Usable, {}};
}

std::wstring MakePrivateFolder(const std::wstring& folder) {
  const std::string path = NativePath(folder);
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return LastError();
    // It may have been made since the run looked at it, by another user in a shared folder.
    const FolderStatus status = InspectFolder(folder);
    if (status.state == FolderState::OwnedByOther) return L"it belongs to another user";
    if (status.state == FolderState::OpenToOthers) return L"other users may write to it";
    return status.error;
  }
  // The user's umask may have taken more than group and others' access away.
  if (chmod(path.c_str(), 0700) != 0) return LastError();
  return {};
}

std::wstring WriteTemporaryFile(const std::wstring& folder, const std::wstring& temporaryName,
                                const std::string& bytes) {
  const std::string temporary = NativePath(PathInFolder(folder, temporaryName));
  const int descriptor = OpenRetrying(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (descriptor < 0) return LastError();
  // Held while it is written: a cleaner that gets the lock knows that the writer is done or
  // dead, and the file's age tells which.
  flock(descriptor, LOCK_EX);
  std::wstring error;
  if (fchmod(descriptor, 0600) != 0 || !WriteAll(descriptor, bytes) || fsync(descriptor) != 0) {
    error = LastError();
    unlink(temporary.c_str());
  }
  close(descriptor);
  return error;
}

std::wstring CommitTemporaryFile(const std::wstring& folder, const std::wstring& temporaryName,
                                 const std::wstring& finalName) {
  const std::string temporary = NativePath(PathInFolder(folder, temporaryName));
  if (rename(temporary.c_str(), NativePath(PathInFolder(folder, finalName)).c_str()) != 0) {
    const std::wstring error = LastError();
    unlink(temporary.c_str());
    return error;
  }
  return FlushFolder(folder);
}

std::wstring ListFiles(const std::wstring& folder, std::vector<FolderEntry>& files) {
  files.clear();
  const int descriptor = OpenRetrying(NativePath(folder), O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) return LastError();
  DIR* directory = fdopendir(descriptor);
  if (!directory) {
    const std::wstring error = LastError();
    close(descriptor);
    return error;
  }
  std::wstring error;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(directory);
    if (!entry) {
      if (errno != 0) error = LastError();
      break;
    }
    struct stat status {};
    if (fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode)) continue;
    files.push_back({DecodeLocaleTextLeniently(entry->d_name),
                     static_cast<std::uint64_t>(status.st_size)});
  }
  closedir(directory);
  return error;
}

std::wstring RemoveFile(const std::wstring& path) {
  if (unlink(NativePath(path).c_str()) != 0) return LastError();
  return {};
}

std::wstring MoveFileTo(const std::wstring& from, const std::wstring& to) {
  if (rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) return LastError();
  const std::size_t slash = to.rfind(L'/');
  return FlushFolder(slash == std::wstring::npos ? L"." : to.substr(0, slash + 1));
}

bool RemoveIfAbandoned(const std::wstring& path) {
  const std::string native = NativePath(path);
  const int descriptor = OpenRetrying(native, O_RDONLY | O_NOFOLLOW);
  if (descriptor < 0) return false;
  struct stat status {};
  const bool abandoned = flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
                         fstat(descriptor, &status) == 0 &&
                         time(nullptr) - status.st_mtime >= kAbandonedAfterSeconds;
  const bool removed = abandoned && unlink(native.c_str()) == 0;
  close(descriptor);
  return removed;
}

struct FileLock::Native {
  int descriptor = -1;
};

FileLock::FileLock(std::unique_ptr<Native> native) : native(std::move(native)) {}

FileLock::~FileLock() { close(native->descriptor); }

std::unique_ptr<FileLock> FileLock::TryTake(const std::wstring& path, std::wstring& error) {
  error.clear();
  const int descriptor = OpenRetrying(NativePath(path), O_RDWR | O_CREAT, 0600);
  if (descriptor < 0) {
    error = LastError();
    return nullptr;
  }
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error = LastError();
    close(descriptor);
    return nullptr;
  }
  auto native = std::make_unique<Native>();
  native->descriptor = descriptor;
  return std::unique_ptr<FileLock>(new FileLock(std::move(native)));
}

}  // namespace Tamsel::Platform
