#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tamsel::Platform {

// The file operations of a folder that keeps files across runs and crashes: files that appear
// whole or not at all, and a lock that the system lets go of when its holder dies. Paths are
// wide text; an error is the system's text for it, empty on success.

// The folder's name joined with the name of something in it.
std::wstring PathInFolder(const std::wstring& folder, const std::wstring& name);

enum class FolderState {
  Missing,
  Usable,
  OpenToOthers,  // other users than its owner may write to it (POSIX only)
  OwnedByOther,  // it belongs to another user than the process's (POSIX only)
  Unusable,      // not a folder, or it could not be looked at (the error says why)
};

struct FolderStatus {
  FolderState state = FolderState::Missing;
  std::wstring error;
};

FolderStatus InspectFolder(const std::wstring& folder);

// Makes the folder with access for the user alone (0700 on POSIX systems; on Windows the user's
// default access). One that exists already is fine where InspectFolder finds it usable.
std::wstring MakePrivateFolder(const std::wstring& folder);

// Writes the bytes to a new file under the temporary name, readable by the user alone, and
// flushes it to the disk. On any failure nothing of the file is left.
std::wstring WriteTemporaryFile(const std::wstring& folder, const std::wstring& temporaryName,
                                const std::string& bytes);

// Renames such a file to its final name, at once, and flushes the folder where the system
// allows, so that the file appears whole or not at all, also after a crash. On failure the
// temporary file is removed.
std::wstring CommitTemporaryFile(const std::wstring& folder, const std::wstring& temporaryName,
                                 const std::wstring& finalName);

struct FolderEntry {
  std::wstring name;
  std::uint64_t size = 0;
};

// The regular files of the folder, in no particular order.
std::wstring ListFiles(const std::wstring& folder, std::vector<FolderEntry>& files);

std::wstring RemoveFile(const std::wstring& path);

// Moves a file to another name on the same volume, at once and durably.
std::wstring MoveFileTo(const std::wstring& from, const std::wstring& to);

// Removes a file that a writer left behind when it died before its rename: false, with nothing
// done, while a process still has the file open for writing.
bool RemoveIfAbandoned(const std::wstring& path);

// An exclusive lock on a file (made if need be), held until the object goes or its process
// ends, however it ends.
class FileLock {
 public:
  // Null when another process holds the lock, or when it could not be taken (error says why).
  static std::unique_ptr<FileLock> TryTake(const std::wstring& path, std::wstring& error);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  struct Native;
  explicit FileLock(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native;
};

}  // namespace Tamsel::Platform
