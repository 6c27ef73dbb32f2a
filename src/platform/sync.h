#pragma once

#include <memory>

namespace Tamsel::Platform {

// A lock that one thread holds at a time and never takes twice (a Win32 critical section).
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  struct Native;
  std::unique_ptr<Native> native;
};

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& section) : section(section) { section.Enter(); }
  ~CriticalSectionGuard() { section.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& section;
};

// An unnamed mutex object, not initially owned. Wait returns false when the wait itself failed.
class WaitableMutex {
 public:
  WaitableMutex();
  ~WaitableMutex();
  WaitableMutex(const WaitableMutex&) = delete;
  WaitableMutex& operator=(const WaitableMutex&) = delete;

  bool Wait();
  void Release();

 private:
  struct Native;
  std::unique_ptr<Native> native;
};

// An unnamed auto-reset event, initially not signalled: a Wait consumes the signal it returns on.
// Wait returns false when the wait itself failed.
class AutoResetEvent {
 public:
  AutoResetEvent();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set();
  void Reset();
  bool Wait();

 private:
  struct Native;
  std::unique_ptr<Native> native;
};

}  // namespace Tamsel::Platform
