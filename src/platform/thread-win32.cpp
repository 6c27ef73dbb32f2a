#include "platform/thread.h"

#include <windows.h>
#include <process.h>

#include <cstring>

#include "platform/system_text.h"

namespace Tamsel::Platform {

namespace {

struct StartInfo {
  ThreadProc proc;
  void* argument;
};

// _beginthreadex wants the stdcall convention; the thread procedures of the program do not care.
unsigned __stdcall RunThread(void* raw) {
  const StartInfo start = *static_cast<StartInfo*>(raw);
  delete static_cast<StartInfo*>(raw);
  return start.proc(start.argument);
}

}  // namespace

struct ThreadHandle::Native {
  HANDLE handle;
};

ThreadHandle::ThreadHandle(std::unique_ptr<Native> native) : native(std::move(native)) {}

std::unique_ptr<ThreadHandle> ThreadHandle::Start(ThreadProc proc, void* argument,
                                                  int& errorNumber) {
  auto* start = new StartInfo{proc, argument};
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == 0) {
    errorNumber = errno;
    delete start;
    return nullptr;
  }
  errorNumber = 0;
  return std::unique_ptr<ThreadHandle>(
      new ThreadHandle(std::make_unique<Native>(Native{reinterpret_cast<HANDLE>(handle)})));
}

ThreadHandle::~ThreadHandle() { CloseHandle(native->handle); }

bool ThreadHandle::WaitForEnd(unsigned milliseconds) {
  return WaitForSingleObject(native->handle, milliseconds) == WAIT_OBJECT_0;
}

std::wstring DescribeErrorNumber(int errorNumber) {
  return SystemTextToWide(std::strerror(errorNumber));
}

}  // namespace Tamsel::Platform
