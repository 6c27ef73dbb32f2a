/*
 * Ties the logger's life to a console capture: the logger starts after the redirection and stops
 * before the text is read.
 */
#include "support/console_capture.h"

#include "logging/logger.h"

namespace Tamsel::Testing {

ConsoleCapture::ConsoleCapture() {
  LoggerInit();
  SetLogMinLevel(LogLevel::Info);
}

ConsoleCapture::~ConsoleCapture() {
  if (!finished) Finish();
}

ConsoleCapture::Output ConsoleCapture::Finish() {
  LoggerShutdown();
  finished = true;
  console.Stop();
  return Output{console.Output(), console.Error()};
}

std::size_t CountOf(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  // Resuming behind the whole match makes "aa" occur once in "aaa".
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace Tamsel::Testing
