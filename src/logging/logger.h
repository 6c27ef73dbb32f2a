#pragma once

#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>

#include "platform/sync.h"
#include "platform/thread.h"

namespace Tamsel {

// A severity. Any value may be logged: one below the minimum level is dropped, Warn, Error and
// Critical go to standard error, every other value to standard output.
enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3, Critical = 4, None = 5 };

// The message with each %s or %d of format replaced by the next of values, in order. Done here
// rather than with a formatting library's streams, whose locale would cost every run more than
// its delivery on loopback.
std::wstring FillIn(const wchar_t* format, std::initializer_list<std::wstring> values);

// Hands a message to the process-wide logger and returns at once; never reports a failure.
void LogMessage(LogLevel level, const std::wstring& message);
// Starts the process-wide logger's writer thread; until then every message is dropped.
void LoggerInit();
// Lets the writer thread print what was queued and waits up to 15 seconds for it to end.
void LoggerShutdown();
// Messages below this level are dropped; Info unless set otherwise.
void SetLogMinLevel(LogLevel level);

struct LogRecord {
  std::wstring message;
  LogLevel level;
};

// First in, first out, between the callers and the writer thread; an entry without a record is
// the stop marker.
class LogQueue {
 public:
  static constexpr unsigned long kEntry = 0;
  static constexpr unsigned long kEmptyWakeUp = 487;  // ERROR_INVALID_ADDRESS
  static constexpr unsigned long kWaitFailed = 1627;  // ERROR_FUNCTION_FAILED

  void Enqueue(std::unique_ptr<LogRecord> record);
  // Waits for the oldest entry. resultCode, preset by the caller, tells a real entry (kEntry, also
  // for the stop marker) from an empty wake-up and from a failed wait.
  std::unique_ptr<LogRecord> Dequeue(unsigned long& resultCode);

 private:
  Platform::WaitableMutex mutex;
  Platform::AutoResetEvent notEmpty;
  std::list<std::unique_ptr<LogRecord>> entries;
};

// A logger with its own writer thread. The program has one, behind the functions above; tests
// make their own.
class Logger {
 public:
  static constexpr unsigned kShutdownWaitMs = 15000;

  void Init();
  void Shutdown();
  void Log(LogLevel level, const std::wstring& message);
  void SetMinLevel(LogLevel level);

 private:
  friend unsigned StartLoggerThreadProc(void* state);
  void WriterLoop();

  Platform::CriticalSection lock;
  std::unique_ptr<Platform::ThreadHandle> writerThread;
  std::int32_t minLevel = static_cast<std::int32_t>(LogLevel::Info);
  bool running = false;
  LogQueue queue;
};

// The writer thread's entry; its argument is the Logger.
unsigned StartLoggerThreadProc(void* state);

}  // namespace Tamsel
