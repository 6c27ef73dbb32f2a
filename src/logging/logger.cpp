#include "logging/logger.h"

#include <stdexcept>

#include "platform/console.h"
#include "util/no_destructor.h"
#include "util/text_conversion.h"

namespace Tamsel {

std::wstring FillIn(const wchar_t* format, std::initializer_list<std::wstring> values) {
  std::wstring message;
  auto next = values.begin();
  for (const wchar_t* at = format; *at != L'\0'; ++at) {
    if (at[0] == L'%' && (at[1] == L's' || at[1] == L'd') && next != values.end()) {
      message += *next++;
      ++at;
    } else {
      message += *at;
    }
  }
  return message;
}

namespace {

// Never destroyed: a writer thread whose shutdown wait ran out may still be using it at exit.
NoDestructor<Logger> processLogger;

Platform::ConsoleStream StreamOf(LogLevel level) {
  switch (level) {
    case LogLevel::Warn:
    case LogLevel::Error:
    case LogLevel::Critical:
      return Platform::ConsoleStream::Error;
    default:
      return Platform::ConsoleStream::Output;
  }
}

}  // namespace

void LogQueue::Enqueue(std::unique_ptr<LogRecord> record) {
  if (!mutex.Wait()) return;
  if (record) {
    const std::size_t size = SizeOf(*record);
    if (size > bound - queuedBytes) {
      ++dropped;
      mutex.Release();
      return;
    }
    queuedBytes += size;
  }
  entries.push_back(std::move(record));
  mutex.Release();
  notEmpty.Set();
}

std::size_t LogQueue::TakeDroppedCount() {
  if (!mutex.Wait()) return 0;
  std::size_t count = 0;
  if (entries.empty() || !entries.front()) {  // caught up: nothing or only the stop marker left
    count = dropped;
    dropped = 0;
  }
  mutex.Release();
  return count;
}

std::unique_ptr<LogRecord> LogQueue::Dequeue(unsigned long& resultCode) {
  if (!mutex.Wait()) {
    resultCode = kWaitFailed;
    return nullptr;
  }
  const bool wasEmpty = entries.empty();
  mutex.Release();
  if (!wasEmpty) {
    // The entry is taken without waiting, so a signal left by its Enqueue must not cause a
    // wake-up later.
    notEmpty.Reset();
  } else if (!notEmpty.Wait()) {
    resultCode = kWaitFailed;
    return nullptr;
  }
  if (!mutex.Wait()) return nullptr;
  if (entries.empty()) {
    mutex.Release();
    resultCode = kEmptyWakeUp;
    return nullptr;
  }
  std::unique_ptr<LogRecord> record = std::move(entries.front());
  entries.pop_front();
  if (record) queuedBytes -= SizeOf(*record);
  mutex.Release();
  resultCode = kEntry;
  return record;
}

void Logger::Init() {
  Platform::CriticalSectionGuard guard(lock);
  if (writerThread || direct) return;
  int errorNumber = 0;
  writerThread = startThread(StartLoggerThreadProc, this, errorNumber);
  // Without a writer thread the callers write their lines themselves: a console that takes
  // nothing then holds up the caller, but every exit code still comes with its message.
  direct = !writerThread;
  running = true;
}

void Logger::Shutdown() {
  Platform::ThreadHandle* writer = nullptr;
  {
    Platform::CriticalSectionGuard guard(lock);
    if (writerThread) {
      queue.Enqueue(nullptr);
      writer = writerThread.get();
    }
  }
  if (writer) writer->WaitForEnd(limits.shutdownWaitMs);
  Platform::CriticalSectionGuard guard(lock);
  writerThread.reset();
  if (direct) {
    direct = false;
    running = false;
  }
}

void Logger::Log(LogLevel level, const std::wstring& message) {
  bool writeNow = false;
  {
    Platform::CriticalSectionGuard guard(lock);
    if (!running || static_cast<std::int32_t>(level) < minLevel) return;
    writeNow = direct;
  }
  if (writeNow) {
    Platform::CriticalSectionGuard order(directWriteLock);
    writeLine(StreamOf(level), message);
    return;
  }
  queue.Enqueue(std::make_unique<LogRecord>(LogRecord{message, level}));
}

void Logger::SetMinLevel(LogLevel level) {
  Platform::CriticalSectionGuard guard(lock);
  minLevel = static_cast<std::int32_t>(level);
}

void Logger::WriterLoop() {
  for (;;) {
    unsigned long resultCode = LogQueue::kWaitFailed;
    std::unique_ptr<LogRecord> record = queue.Dequeue(resultCode);
    if (!record) {
      if (resultCode == LogQueue::kEmptyWakeUp) continue;
      WriteDroppedCount();
      return;  // the stop marker, or a queue that cannot be waited on any more
    }
    // Without any lock: a console that takes no text holds up this thread only, never a caller
    // of Log or Shutdown.
    writeLine(StreamOf(record->level), record->message);
    WriteDroppedCount();
  }
}

// Once the writer has caught up with the lines queued before them, one line tells how many
// were dropped meanwhile.
void Logger::WriteDroppedCount() {
  const std::size_t count = queue.TakeDroppedCount();
  if (count == 0) return;
  writeLine(Platform::ConsoleStream::Error,
            DecimalText(count) + (count == 1 ? L" message was" : L" messages were") +
                L" dropped while the console took no text");
}

unsigned StartLoggerThreadProc(void* state) {
  if (!state) throw std::invalid_argument("StartLoggerThreadProc: arg0==NULL");
  static_cast<Logger*>(state)->WriterLoop();
  return 0;
}

void LogMessage(LogLevel level, const std::wstring& message) { processLogger->Log(level, message); }
void LoggerInit() { processLogger->Init(); }
void LoggerShutdown() { processLogger->Shutdown(); }
void SetLogMinLevel(LogLevel level) { processLogger->SetMinLevel(level); }

}  // namespace Tamsel
