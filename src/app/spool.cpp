/*
 * Stores each event as a file of its own and hands the files back by name, oldest first. Keep
 * writes the whole event under a temporary name and renames it once the adders' lock is held and
 * the folder has room, so that readers, who look only for the event suffix, never meet a
 * half-written file. Nothing is cached: each call looks at the folder anew, and processes meet
 * only through its files and two locks, one for adding and one for draining.
 */
#include "app/spool.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "platform/file_input.h"
#include "platform/random.h"
#include "util/text_conversion.h"

namespace Tamsel {

namespace {

// The suffix is the state of a file: only this one is counted and listed as waiting. The two lock
// names end in neither suffix, so they are never taken for events.
constexpr const wchar_t* kEventSuffix = L".event";
constexpr const wchar_t* kWritingSuffix = L".tmp";
constexpr const wchar_t* kLockName = L"lock";
// Held by a run that adds an event from its count of what the spool holds to its event's rename,
// so that no two adders both find room for one more.
constexpr const wchar_t* kAddLockName = L"add.lock";
constexpr unsigned kAddLockRetryMilliseconds = 2;
constexpr unsigned kLongestAddLockWaitMilliseconds = 10000;

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  // The size is compared first, since the subtraction would wrap round for a text shorter than the
  // ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "20270101T231326123Z": the time's text without its separators, which sorts as the time does.
std::wstring CompactTimeText(std::int64_t milliseconds) {
  // The year always has four digits and every other part a fixed width, which is what lets plain
  // text order stand for time order.
  std::wstring compact;
  for (const char character : UtcTimeText(milliseconds)) {
    if (character != '-' && character != ':' && character != '.') compact += character;
  }
  return compact;
}

// Eight hexadecimal digits, so that events given in the same millisecond get names of their own.
std::optional<std::wstring> RandomSuffix() {
  unsigned char bytes[4];
  if (!Platform::FillRandomBytes(bytes, sizeof bytes)) return std::nullopt;
  constexpr const wchar_t* kDigits = L"0123456789abcdef";
  std::wstring text;
  for (const unsigned char byte : bytes) {
    // The high half comes first: the byte 0xA7 gives "a7".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

// Touches no disk; Keep makes the folder when there is an event to put in it.
Spool::Spool(std::wstring folder, SpoolBounds bounds) : folder(std::move(folder)), bounds(bounds) {}

std::wstring Spool::Keep(const SpooledEvent& event) const {
  if (std::wstring error = Platform::MakePrivateFolder(folder); !error.empty()) return error;
  const std::optional<std::wstring> suffix = RandomSuffix();
  if (!suffix) return L"the system's random source failed";
  const std::wstring stem = CompactTimeText(event.givenAt) + L"-" + *suffix;
  const std::wstring temporary = stem + kWritingSuffix;
  const std::string bytes = EncodeSpooledEvent(event);
  // Written before the lock is taken, so that other adders wait only for a count and a rename, not
  // for this write.
  if (std::wstring error = Platform::WriteTemporaryFile(folder, temporary, bytes); !error.empty()) {
    return error;
  }
  std::wstring error;
  const std::unique_ptr<Platform::FileLock> lock = WaitForAddLock(error);
  // A null lock comes with its error set, so an empty error below means both that the lock is held
  // and that the event fits.
  if (lock) error = RoomFor(bytes.size());
  if (!error.empty()) {
    Platform::RemoveFile(PathOf(temporary));
    return error;
  }
  // The lock is a local that is let go only after this rename, so the next adder's count includes
  // this event.
  return Platform::CommitTemporaryFile(folder, temporary, stem + kEventSuffix);
}

std::unique_ptr<Platform::FileLock> Spool::WaitForAddLock(std::wstring& error) const {
  // Null without an error means that another run holds the lock, and only then is it tried again.
  // The count adds up the sleeps alone, 5000 of 2 ms, so the real wait can be somewhat longer.
  for (unsigned waited = 0;; waited += kAddLockRetryMilliseconds) {
    std::unique_ptr<Platform::FileLock> lock = Platform::FileLock::TryTake(PathOf(kAddLockName), error);
    if (lock || !error.empty()) return lock;
    if (waited >= kLongestAddLockWaitMilliseconds) {
      error = L"another run kept it locked for " +
              DecimalText(kLongestAddLockWaitMilliseconds / 1000) + L" seconds";
      return nullptr;
    }
    Platform::SleepMilliseconds(kAddLockRetryMilliseconds);
  }
}

std::wstring Spool::RoomFor(std::size_t size) const {
  std::vector<Platform::FolderEntry> files;
  if (std::wstring error = Platform::ListFiles(folder, files); !error.empty()) return error;
  std::size_t count = 0;
  std::uint64_t held = 0;
  for (const Platform::FolderEntry& file : files) {
    // The caller's own temporary file already lies in the folder, but is skipped here and counted
    // through size instead.
    if (!EndsWith(file.name, kEventSuffix)) continue;
    ++count;
    held += file.size;
  }
  // With a bound of 10000 events, 9999 held leave room for one more and 10000 do not; the bytes
  // may reach their bound exactly.
  if (count < bounds.events && held + size <= bounds.bytes) return {};
  return L"the spool " + folder + L" is full: it holds " + DecimalText(count) + L" events of " +
         DecimalText(held) + L" bytes, and keeps at most " + DecimalText(bounds.events) +
         L" events and " + DecimalText(bounds.bytes) + L" bytes";
}

std::vector<std::wstring> Spool::Waiting() const {
  std::vector<Platform::FolderEntry> files;
  Platform::ListFiles(folder, files);  // a folder that cannot be listed has nothing to send
  std::vector<std::wstring> names;
  for (Platform::FolderEntry& file : files) {
    if (EndsWith(file.name, kEventSuffix)) names.push_back(std::move(file.name));
  }
  // Events of the same millisecond fall in the order of their random suffixes.
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring Spool::PathOf(const std::wstring& name) const {
  return Platform::PathInFolder(folder, name);
}

// Nothing with an empty problem means that the file was read but is no whole spool file; a drain
// words its message by that difference.
std::optional<SpooledEvent> Spool::Read(const std::wstring& name, std::wstring& problem) const {
  problem.clear();
  // One byte more than allowed is asked for, so that a file of just the largest size can be told
  // from a longer one.
  const Platform::InputBytes file = Platform::ReadFileStart(PathOf(name), kLargestFile + 1);
  if (!file.error.empty()) {
    problem = file.error;
    return std::nullopt;
  }
  if (file.bytes.size() > kLargestFile) return std::nullopt;
  return DecodeSpooledEvent(file.bytes);
}

std::wstring Spool::Remove(const std::wstring& name) const {
  return Platform::RemoveFile(PathOf(name));
}

std::wstring Spool::AsidePath(const std::wstring& name, const wchar_t* subfolder) const {
  return Platform::PathInFolder(Platform::PathInFolder(folder, subfolder), name);
}

std::optional<std::wstring> Spool::SetAside(const std::wstring& name, const wchar_t* subfolder,
                                            std::wstring& problem) const {
  // The subfolder must exist before the move. Where either step fails, the file keeps its name and
  // Waiting lists it again.
  problem = Platform::MakePrivateFolder(Platform::PathInFolder(folder, subfolder));
  if (!problem.empty()) return std::nullopt;
  const std::wstring path = AsidePath(name, subfolder);
  problem = Platform::MoveFileTo(PathOf(name), path);
  if (!problem.empty()) return std::nullopt;
  return path;
}

// A lock apart from the adders' one, so that events can still be added during a long drain.
std::unique_ptr<Platform::FileLock> Spool::TryLockForDrain(std::wstring& error) const {
  return Platform::FileLock::TryTake(PathOf(kLockName), error);
}

void Spool::RemoveAbandonedWrites() const {
  std::vector<Platform::FolderEntry> files;
  Platform::ListFiles(folder, files);
  for (const Platform::FolderEntry& file : files) {
    // Keep writes its temporary file before it takes any lock, so a live writer's file can be in
    // this list too; that is why the plain RemoveFile is not used.
    if (EndsWith(file.name, kWritingSuffix)) Platform::RemoveIfAbandoned(PathOf(file.name));
  }
}

}  // namespace Tamsel
