#include "app/spool.h"

#include <algorithm>
#include <utility>

#include "platform/file_input.h"
#include "platform/random.h"
#include "util/text_conversion.h"

namespace Tamsel {

namespace {

constexpr const wchar_t* kEventSuffix = L".event";
constexpr const wchar_t* kWritingSuffix = L".tmp";
constexpr const wchar_t* kLockName = L"lock";

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "20270101T231326123Z": the time's text without its separators, which sorts as the time does.
std::wstring CompactTimeText(std::int64_t milliseconds) {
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
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

Spool::Spool(std::wstring folder, SpoolBounds bounds) : folder(std::move(folder)), bounds(bounds) {}

std::wstring Spool::Check(bool& openToOthers) const {
  const Platform::FolderStatus status = Platform::InspectFolder(folder);
  openToOthers = status.state == Platform::FolderState::OpenToOthers;
  return status.state == Platform::FolderState::Unusable ? status.error : std::wstring();
}

std::wstring Spool::Keep(const SpooledEvent& event) const {
  if (std::wstring error = Platform::MakePrivateFolder(folder); !error.empty()) return error;
  const std::string bytes = EncodeSpooledEvent(event);
  std::vector<Platform::FolderEntry> files;
  if (std::wstring error = Platform::ListFiles(folder, files); !error.empty()) return error;
  std::size_t count = 0;
  std::uint64_t size = 0;
  for (const Platform::FolderEntry& file : files) {
    if (!EndsWith(file.name, kEventSuffix)) continue;
    ++count;
    size += file.size;
  }
  if (count >= bounds.events || size + bytes.size() > bounds.bytes) {
    return L"the spool is full: it holds " + DecimalText(count) + L" events of " +
           DecimalText(size) + L" bytes, and keeps at most " + DecimalText(bounds.events) +
           L" events and " + DecimalText(bounds.bytes) + L" bytes";
  }
  const std::optional<std::wstring> suffix = RandomSuffix();
  if (!suffix) return L"the system's random source failed";
  const std::wstring stem = CompactTimeText(event.givenAt) + L"-" + *suffix;
  return Platform::WriteFileDurably(folder, stem + kWritingSuffix, stem + kEventSuffix, bytes);
}

std::vector<std::wstring> Spool::Waiting() const {
  std::vector<Platform::FolderEntry> files;
  Platform::ListFiles(folder, files);  // a folder that cannot be listed has nothing to send
  std::vector<std::wstring> names;
  for (Platform::FolderEntry& file : files) {
    if (EndsWith(file.name, kEventSuffix)) names.push_back(std::move(file.name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring Spool::PathOf(const std::wstring& name) const {
  return Platform::PathInFolder(folder, name);
}

std::optional<SpooledEvent> Spool::Read(const std::wstring& name, std::wstring& problem) const {
  problem.clear();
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

std::optional<std::wstring> Spool::SetAside(const std::wstring& name, const wchar_t* subfolder,
                                            std::wstring& problem) const {
  const std::wstring aside = Platform::PathInFolder(folder, subfolder);
  problem = Platform::MakePrivateFolder(aside);
  if (!problem.empty()) return std::nullopt;
  const std::wstring path = Platform::PathInFolder(aside, name);
  problem = Platform::MoveFileTo(PathOf(name), path);
  if (!problem.empty()) return std::nullopt;
  return path;
}

std::unique_ptr<Platform::FileLock> Spool::TryLockForDrain(std::wstring& error) const {
  return Platform::FileLock::TryTake(PathOf(kLockName), error);
}

void Spool::RemoveAbandonedWrites() const {
  std::vector<Platform::FolderEntry> files;
  Platform::ListFiles(folder, files);
  for (const Platform::FolderEntry& file : files) {
    if (EndsWith(file.name, kWritingSuffix)) Platform::RemoveIfAbandoned(PathOf(file.name));
  }
}

}  // namespace Tamsel
