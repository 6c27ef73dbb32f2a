/*
 * Handles files in a folder through the wide-character Win32 calls: writes, renames, lists and
 * removes them, and takes a lock on one. New content goes through WriteTemporaryFile and then
 * CommitTemporaryFile with the same folder and temporary name, so the final name appears only once
 * the bytes are complete and flushed. A temporary file left behind between the two steps is for
 * RemoveIfAbandoned, which goes by its age. Functions that return text report success as an empty
 * string and failure as the system's description of the error.
 */
#include "platform/spool_files.h"

#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/system_text.h"

namespace Tamsel::Platform {

namespace {

// A file under a temporary name that has not changed for this long has no writer any more.
constexpr ULONGLONG kAbandonedAfter100ns = 60ull * 10000000ull;

// One call writes at most this much: the counts of WriteFile are 32-bit.
constexpr std::size_t kLargestWrite = 1 << 30;

std::wstring ErrorText(DWORD number) {
  return DescribeSystemError(std::error_code(static_cast<int>(number), std::system_category()));
}

std::wstring LastError() { return ErrorText(GetLastError()); }

bool WriteAll(HANDLE file, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // 2.5 GiB goes out as chunks of 1 GiB, 1 GiB and 0.5 GiB.
    const std::size_t chunk = std::min(bytes.size() - written, kLargestWrite);
    DWORD count = 0;
    if (!WriteFile(file, bytes.data() + written, static_cast<DWORD>(chunk), &count, nullptr)) {
      return false;
    }
    // Advances by what was written, not by what was asked for, so a short write goes on from where
    // it stopped.
    written += count;
  }
  return true;
}

// Joins the two halves into one count of 100 ns steps, so that times can be subtracted: high 1 and
// low 5 give 4294967301. The cast comes before the shift because a 32-bit value cannot be shifted
// by 32.
ULONGLONG AsNumber(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::wstring PathInFolder(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

// Windows gives a folder that the user makes the access of its parent (the user's profile, as a
// rule), which other users cannot write to; nothing is checked here.
FolderStatus InspectFolder(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing parent counts as Missing too, though MakePrivateFolder creates only the last level
    // and then returns an error.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {FolderState::Missing, {}};
    }
    return {FolderState::Unusable, ErrorText(error)};
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {FolderState::Unusable, ErrorText(ERROR_DIRECTORY)};
  }
  return {FolderState::Usable, {}};
}

std::wstring MakePrivateFolder(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return {};
  return ErrorText(error);
}

std::wstring WriteTemporaryFile(const std::wstring& folder, const std::wstring& temporaryName,
                                const std::string& bytes) {
  const std::wstring temporary = PathInFolder(folder, temporaryName);
  // Shared for reading alone: while it is open no cleaner can delete it.
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW refuses a name that exists, so this early return must delete nothing: the file
  // there is not this call's.
  if (file == INVALID_HANDLE_VALUE) return LastError();
  std::wstring error;
  if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) error = LastError();
  CloseHandle(file);
  // Only after CloseHandle: the handle does not share deletion, so the file could not be deleted
  // while it is open.
  if (!error.empty()) DeleteFileW(temporary.c_str());
  return error;
}

std::wstring CommitTemporaryFile(const std::wstring& folder, const std::wstring& temporaryName,
                                 const std::wstring& finalName) {
  const std::wstring temporary = PathInFolder(folder, temporaryName);
  // Without MOVEFILE_REPLACE_EXISTING an existing final name makes the move fail, and the
  // temporary file is then deleted.
  if (!MoveFileExW(temporary.c_str(), PathInFolder(folder, finalName).c_str(),
                   MOVEFILE_WRITE_THROUGH)) {
    // Read before DeleteFileW, which may replace the last error.
    const std::wstring error = LastError();
    DeleteFileW(temporary.c_str());
    return error;
  }
  return {};
}

std::wstring ListFiles(const std::wstring& folder, std::vector<FolderEntry>& files) {
  files.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(PathInFolder(folder, L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No match at all is an empty list, not a failure.
    return error == ERROR_FILE_NOT_FOUND ? std::wstring() : ErrorText(error);
  }
  std::wstring error;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    files.push_back({found.cFileName, (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
                                          found.nFileSizeLow});
  } while (FindNextFileW(search, &found));
  // The loop ends when FindNextFileW fails, and only the error number tells the end of the folder
  // from a real failure. Entries found before a failure stay in the list.
  if (GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
  FindClose(search);
  return error;
}

std::wstring RemoveFile(const std::wstring& path) {
  if (!DeleteFileW(path.c_str())) return LastError();
  return {};
}

std::wstring MoveFileTo(const std::wstring& from, const std::wstring& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return LastError();
  return {};
}

bool RemoveIfAbandoned(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // A file last written 59 s ago gives 590000000, below the limit of 600000000, and stays.
  if (AsNumber(now) - AsNumber(data.ftLastWriteTime) < kAbandonedAfter100ns) return false;
  // Fails while its writer still has it open.
  return DeleteFileW(path.c_str()) != 0;
}

struct FileLock::Native {
  HANDLE file = INVALID_HANDLE_VALUE;
};

FileLock::FileLock(std::unique_ptr<Native> native) : native(std::move(native)) {}

// Closing the handle also releases the lock; the file itself stays.
FileLock::~FileLock() { CloseHandle(native->file); }

// Null with an empty error means that another handle holds the lock; null with a text means that
// opening or locking failed.
std::unique_ptr<FileLock> FileLock::TryTake(const std::wstring& path, std::wstring& error) {
  error.clear();
  // Shared for reading and writing, so that a second taker can open the file too and learns from
  // LockFileEx that it is held.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = LastError();
    return nullptr;
  }
  // The lock covers one byte at offset 0. Windows allows a range past the end of the file, so an
  // empty file will do.
  OVERLAPPED start{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
    const DWORD lockError = GetLastError();
    if (lockError != ERROR_LOCK_VIOLATION && lockError != ERROR_IO_PENDING) {
      error = ErrorText(lockError);
    }
    CloseHandle(file);
    return nullptr;
  }
  auto native = std::make_unique<Native>();
  native->file = file;
  return std::unique_ptr<FileLock>(new FileLock(std::move(native)));
}

}  // namespace Tamsel::Platform
