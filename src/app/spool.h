#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/spool_record.h"
#include "platform/spool_files.h"

namespace Tamsel {

// How much a spool holds at most; a new event beyond it is not kept, and no older one is dropped
// to make room. Fixed for users; tests put in smaller ones.
struct SpoolBounds {
  std::size_t events = 10000;
  std::uint64_t bytes = 1ull << 30;
};

// A folder of events that wait for a later run: one file per event, named so that the names
// sort in the order the events were given. Any number of processes may keep events in it at
// once; one at a time drains it, under its lock.
class Spool {
 public:
  // A file larger than this is no spool file: an event has at most 16 MiB of file content, and
  // its UTF-8 from UTF-16 half as much again.
  static constexpr std::size_t kLargestFile = 64u << 20;

  explicit Spool(std::wstring folder, SpoolBounds bounds = {});

  const std::wstring& Folder() const { return folder; }

  // Keeps the event in a new file, made whole or not at all: empty, or why it could not be kept.
  std::wstring Keep(const SpooledEvent& event) const;

  // The names of the events that wait, oldest first.
  std::vector<std::wstring> Waiting() const;

  // The path of a waiting event's file.
  std::wstring PathOf(const std::wstring& name) const;

  // The event of a waiting file; nothing when it is no whole spool file (or cannot be read:
  // problem then says why).
  std::optional<SpooledEvent> Read(const std::wstring& name, std::wstring& problem) const;

  // The subfolders that events are set aside in, where they are never sent.
  static constexpr const wchar_t* kDamagedFolder = L"damaged";  // no whole spool file
  static constexpr const wchar_t* kRefusedFolder = L"refused";  // refused by a server

  // Takes a delivered event out: empty, or why it could not be.
  std::wstring Remove(const std::wstring& name) const;
  // The path that SetAside gives a waiting event in the subfolder.
  std::wstring AsidePath(const std::wstring& name, const wchar_t* subfolder) const;
  // Moves an event into the subfolder (refused, damaged), where it is never sent: the path it
  // has there, or nothing (problem then says why).
  std::optional<std::wstring> SetAside(const std::wstring& name, const wchar_t* subfolder,
                                       std::wstring& problem) const;

  // The drain lock, or null while another process holds it (or when it could not be taken:
  // error then says why).
  std::unique_ptr<Platform::FileLock> TryLockForDrain(std::wstring& error) const;

  // Removes what writers that died before their file was whole left behind.
  void RemoveAbandonedWrites() const;

 private:
  // The lock of the adders, waited for a few seconds at most.
  std::unique_ptr<Platform::FileLock> WaitForAddLock(std::wstring& error) const;
  // Empty when an event of this size fits beside what the spool holds, else why not.
  std::wstring RoomFor(std::size_t size) const;

  std::wstring folder;
  SpoolBounds bounds;
};

}  // namespace Tamsel
