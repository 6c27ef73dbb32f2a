#pragma once

#include <memory>
#include <string>

namespace Tamsel::Platform {

using ThreadProc = unsigned (*)(void* argument);

// The handle of a thread started by the system's thread library: pthread_create on POSIX
// systems, the C runtime's _beginthreadex on Windows. Destroying the handle closes it; a thread
// that is still running goes on.
class ThreadHandle {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  // Starts proc(argument) on a new thread that runs at once. Returns null when the thread could
  // not be started, with the error number (an errno value) in errorNumber.
  static std::unique_ptr<ThreadHandle> Start(ThreadProc proc, void* argument, int& errorNumber);

  ~ThreadHandle();
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  // Waits at most the given time (kInfinite: without limit) for the thread to end; true if it did.
  bool WaitForEnd(unsigned milliseconds);

 private:
  struct Native;
  explicit ThreadHandle(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native;
};

// The runtime library's text for one of its error numbers (errno), as wide text.
std::wstring DescribeErrorNumber(int errorNumber);

}  // namespace Tamsel::Platform
