#include "logging/logger.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "platform/console.h"
#include "util/no_destructor.h"
#include "util/quantity_text.h"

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

// The line that tells how often a subject's failure came again without being written.
LogRecord RepeatCount(const std::wstring& subject, std::size_t count, const std::wstring& reason,
                      LogLevel level) {
  return LogRecord{FillIn(L"%s failed %s with: %s",
                          {subject, CountText(count, L"more time", L"more times"), reason}),
                   level};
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
  bool writeNow = false;
  std::vector<LogRecord> counts;
  {
    Platform::CriticalSectionGuard guard(lock);
    writeNow = direct;
    if (running) counts = TakeRepeatCounts();
  }
  for (const LogRecord& count : counts) Emit(writeNow, count.level, count.message);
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

bool Logger::Passes(LogLevel level, bool& writeNow) {
  if (!running || static_cast<std::int32_t>(level) < minLevel) return false;
  writeNow = direct;
  return true;
}

void Logger::Emit(bool writeNow, LogLevel level, const std::wstring& message) {
  if (writeNow) {
    Platform::CriticalSectionGuard order(directWriteLock);
    writeLine(StreamOf(level), message);
    return;
  }
  queue.Enqueue(std::make_unique<LogRecord>(LogRecord{message, level}));
}

std::vector<LogRecord> Logger::TakeRepeatCounts() {
  std::vector<LogRecord> lines;
  for (Repeats& entry : repeats) {
    if (entry.count == 0) continue;
    lines.push_back(RepeatCount(entry.subject, entry.count, entry.reason, entry.level));
    entry.count = 0;
  }
  return lines;
}

void Logger::Log(LogLevel level, const std::wstring& message) {
  bool writeNow = false;
  std::vector<LogRecord> counts;
  {
    Platform::CriticalSectionGuard guard(lock);
    if (!Passes(level, writeNow)) return;
    // The counts so far come first, so that a line that ends the run is the last one.
    if (collapseRepeats) counts = TakeRepeatCounts();
  }
  for (const LogRecord& count : counts) Emit(writeNow, count.level, count.message);
  Emit(writeNow, level, message);
}

void Logger::LogFailure(LogLevel level, const std::wstring& subject, const std::wstring& message,
                        const std::wstring& reason) {
  bool writeNow = false;
  std::optional<LogRecord> count;
  {
    Platform::CriticalSectionGuard guard(lock);
    if (!Passes(level, writeNow)) return;
    if (collapseRepeats) {
      auto entry = std::find_if(repeats.begin(), repeats.end(),
                                [&subject](const Repeats& r) { return r.subject == subject; });
      if (entry == repeats.end()) {
        repeats.push_back(Repeats{subject, message, reason, level, 0});
      } else if (entry->message == message) {
        ++entry->count;
        return;
      } else {
        if (entry->count > 0) {
          count = RepeatCount(subject, entry->count, entry->reason, entry->level);
        }
        *entry = Repeats{subject, message, reason, level, 0};
      }
    }
  }
  if (count) Emit(writeNow, count->level, count->message);
  Emit(writeNow, level, message);
}

void Logger::SetMinLevel(LogLevel level) {
  Platform::CriticalSectionGuard guard(lock);
  minLevel = static_cast<std::int32_t>(level);
}

void Logger::CollapseRepeats() {
  Platform::CriticalSectionGuard guard(lock);
  collapseRepeats = true;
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
            CountText(count, L"message was", L"messages were") +
                L" dropped while the console took no text");
}

unsigned StartLoggerThreadProc(void* state) {
  if (!state) throw std::invalid_argument("StartLoggerThreadProc: arg0==NULL");
  static_cast<Logger*>(state)->WriterLoop();
  return 0;
}

void LogMessage(LogLevel level, const std::wstring& message) { processLogger->Log(level, message); }
void LogFailureOf(LogLevel level, const std::wstring& subject, const std::wstring& message,
                  const std::wstring& reason) {
  processLogger->LogFailure(level, subject, message, reason);
}
void CollapseLogRepeats() { processLogger->CollapseRepeats(); }
void LoggerInit() { processLogger->Init(); }
void LoggerShutdown() { processLogger->Shutdown(); }
void SetLogMinLevel(LogLevel level) { processLogger->SetMinLevel(level); }

}  // namespace Tamsel
