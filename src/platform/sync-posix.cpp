#include "platform/sync.h"

#include <pthread.h>

namespace Tamsel::Platform {

struct CriticalSection::Native {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

CriticalSection::CriticalSection() : native(std::make_unique<Native>()) {}
CriticalSection::~CriticalSection() { pthread_mutex_destroy(&native->mutex); }
void CriticalSection::Enter() { pthread_mutex_lock(&native->mutex); }
void CriticalSection::Leave() { pthread_mutex_unlock(&native->mutex); }

struct WaitableMutex::Native {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

WaitableMutex::WaitableMutex() : native(std::make_unique<Native>()) {}
WaitableMutex::~WaitableMutex() { pthread_mutex_destroy(&native->mutex); }
bool WaitableMutex::Wait() { return pthread_mutex_lock(&native->mutex) == 0; }
void WaitableMutex::Release() { pthread_mutex_unlock(&native->mutex); }

struct AutoResetEvent::Native {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t signalled = PTHREAD_COND_INITIALIZER;
  bool isSet = false;
};

AutoResetEvent::AutoResetEvent() : native(std::make_unique<Native>()) {}

AutoResetEvent::~AutoResetEvent() {
  pthread_cond_destroy(&native->signalled);
  pthread_mutex_destroy(&native->mutex);
}

void AutoResetEvent::Set() {
  pthread_mutex_lock(&native->mutex);
  native->isSet = true;
  pthread_mutex_unlock(&native->mutex);
  pthread_cond_signal(&native->signalled);
}

void AutoResetEvent::Reset() {
  pthread_mutex_lock(&native->mutex);
  native->isSet = false;
  pthread_mutex_unlock(&native->mutex);
}

bool AutoResetEvent::Wait() {
  if (pthread_mutex_lock(&native->mutex) != 0) return false;
  bool ok = true;
  while (!native->isSet && ok) ok = pthread_cond_wait(&native->signalled, &native->mutex) == 0;
  native->isSet = false;
  pthread_mutex_unlock(&native->mutex);
  return ok;
}

}  // namespace Tamsel::Platform
