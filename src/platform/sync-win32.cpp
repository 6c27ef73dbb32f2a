#include "platform/sync.h"

#include <windows.h>

namespace Tamsel::Platform {

struct CriticalSection::Native {
  CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : native(std::make_unique<Native>()) {
  InitializeCriticalSection(&native->section);
}
CriticalSection::~CriticalSection() { DeleteCriticalSection(&native->section); }
void CriticalSection::Enter() { EnterCriticalSection(&native->section); }
void CriticalSection::Leave() { LeaveCriticalSection(&native->section); }

struct WaitableMutex::Native {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
};

WaitableMutex::WaitableMutex() : native(std::make_unique<Native>()) {}

WaitableMutex::~WaitableMutex() {
  if (native->mutex) CloseHandle(native->mutex);
}

bool WaitableMutex::Wait() {
  return native->mutex && WaitForSingleObject(native->mutex, INFINITE) == WAIT_OBJECT_0;
}

void WaitableMutex::Release() { ReleaseMutex(native->mutex); }

struct AutoResetEvent::Native {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

AutoResetEvent::AutoResetEvent() : native(std::make_unique<Native>()) {}

AutoResetEvent::~AutoResetEvent() {
  if (native->event) CloseHandle(native->event);
}

void AutoResetEvent::Set() { SetEvent(native->event); }
void AutoResetEvent::Reset() { ResetEvent(native->event); }

bool AutoResetEvent::Wait() {
  return native->event && WaitForSingleObject(native->event, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace Tamsel::Platform
