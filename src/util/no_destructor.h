#pragma once

#include <new>
#include <utility>

namespace Tamsel {

// Holds a process-wide object that is built during static initialisation and never torn down.
// Threads that outlive the program entry (a writer still flushing, a sender still retrying) may
// go on using it while the runtime runs its exit handlers; the system reclaims it afterwards.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *std::launder(reinterpret_cast<T*>(storage)); }
  T* operator->() { return &**this; }

 private:
  alignas(T) unsigned char storage[sizeof(T)];
};

}  // namespace Tamsel
