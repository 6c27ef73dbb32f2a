#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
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
// The same for a message that tells of a failure of subject (a server, say) and gives its reason.
// While repeats are collapsed, it is written the first time only and counted while the subject
// fails with the same message again (see Logger::CollapseRepeats).
void LogFailureOf(LogLevel level, const std::wstring& subject, const std::wstring& message,
                  const std::wstring& reason);
// Starts the process-wide logger's writer thread; until then every message is dropped.
void LoggerInit();
// Lets the writer thread print what was queued and waits up to 15 seconds for it to end.
void LoggerShutdown();
// Messages below this level are dropped; Info unless set otherwise.
void SetLogMinLevel(LogLevel level);
// Collapses the repeats of LogFailureOf's messages from now on.
void CollapseLogRepeats();

struct LogRecord {
  std::wstring message;
  LogLevel level;
};

// First in, first out, between the callers and the writer thread; an entry without a record is
// the stop marker. The text it holds is bounded: a record that would take it past the bound is
// dropped and counted instead, so that a console that takes nothing during a long outage does
// not make the queue grow without end. The stop marker is always taken.
class LogQueue {
 public:
  static constexpr unsigned long kEntry = 0;
  static constexpr unsigned long kEmptyWakeUp = 487;  // ERROR_INVALID_ADDRESS
  static constexpr unsigned long kWaitFailed = 1627;  // ERROR_FUNCTION_FAILED

  // boundBytes: the most text (with a line end for each record) that the queue holds at once.
  explicit LogQueue(std::size_t boundBytes = static_cast<std::size_t>(-1)) : bound(boundBytes) {}

  void Enqueue(std::unique_ptr<LogRecord> record);
  // Waits for the oldest entry. resultCode, preset by the caller, tells a real entry (kEntry, also
  // for the stop marker) from an empty wake-up and from a failed wait.
  std::unique_ptr<LogRecord> Dequeue(unsigned long& resultCode);
  // How many records were dropped since the last call, once every record queued before them
  // has been taken (0 while some are still queued); the count starts again from 0.
  std::size_t TakeDroppedCount();

  // What a record takes of the bound.
  static std::size_t SizeOf(const LogRecord& record) {
    return (record.message.size() + 1) * sizeof(wchar_t);
  }

 private:
  Platform::WaitableMutex mutex;
  Platform::AutoResetEvent notEmpty;
  std::list<std::unique_ptr<LogRecord>> entries;
  std::size_t bound;
  std::size_t queuedBytes = 0;
  std::size_t dropped = 0;
};

// What the program's logger is held to. Fixed for the program; tests make them small.
struct LoggerLimits {
  // How long Shutdown waits for the writer to print what was queued before it.
  unsigned shutdownWaitMs = 15000;
  // How much text waits for the writer at most: 1 MiB.
  std::size_t queuedBytes = 1024 * 1024;
};

// Where the logger's lines go, one call per line; the console unless a test puts in its own.
using LogLineWriter = void (*)(Platform::ConsoleStream stream, const std::wstring& message);

// How the logger starts its writer thread; a test puts in one that the system refuses.
using WriterThreadStart = std::unique_ptr<Platform::ThreadHandle> (*)(Platform::ThreadProc proc,
                                                                      void* argument,
                                                                      int& errorNumber);

// A logger with its own writer thread. The program has one, behind the functions above; tests
// make their own. Where the system refuses the writer thread, each message is written by the
// caller of Log, in the order of the calls, so that no message of the run is lost.
class Logger {
 public:
  explicit Logger(LoggerLimits limits = {}, LogLineWriter writeLine = Platform::WriteConsoleLine,
                  WriterThreadStart startThread = Platform::ThreadHandle::Start)
      : limits(limits), writeLine(writeLine), startThread(startThread), queue(limits.queuedBytes) {}

  void Init();
  void Shutdown();
  void Log(LogLevel level, const std::wstring& message);
  void LogFailure(LogLevel level, const std::wstring& subject, const std::wstring& message,
                  const std::wstring& reason);
  void SetMinLevel(LogLevel level);
  // From now on, a subject's failure that LogFailure was given last for it is not written again
  // but counted, and one line "<subject> failed N more times with: <reason>" tells the count:
  // before the subject's next other failure, before any other message, and at Shutdown. So a
  // run that fails the same way for hours writes a few lines, not one per try.
  void CollapseRepeats();

 private:
  // A subject's last failure, and how often it came again since it was last told.
  struct Repeats {
    std::wstring subject;
    std::wstring message;
    std::wstring reason;
    LogLevel level;
    std::size_t count;
  };

  friend unsigned StartLoggerThreadProc(void* state);
  void WriterLoop();
  void WriteDroppedCount();
  // Whether a message of this level is written; and whether its caller writes it itself.
  bool Passes(LogLevel level, bool& writeNow);
  // Writes or queues a message that has passed the level filter.
  void Emit(bool writeNow, LogLevel level, const std::wstring& message);
  // The lines that tell the repeats counted so far, whose counts start again from 0.
  std::vector<LogRecord> TakeRepeatCounts();

  LoggerLimits limits;
  LogLineWriter writeLine;
  WriterThreadStart startThread;
  Platform::CriticalSection lock;
  Platform::CriticalSection directWriteLock;  // keeps the order of lines written without a writer
  std::unique_ptr<Platform::ThreadHandle> writerThread;
  std::int32_t minLevel = static_cast<std::int32_t>(LogLevel::Info);
  bool running = false;
  bool direct = false;  // no writer thread: each caller of Log writes its own line
  bool collapseRepeats = false;
  std::vector<Repeats> repeats;  // a subject's entry, once it has failed
  LogQueue queue;
};

// The writer thread's entry; its argument is the Logger.
unsigned StartLoggerThreadProc(void* state);

}  // namespace Tamsel
