#pragma once

#include <cstddef>
#include <string>

#include "support/redirected_console.h"

namespace Tamsel::Testing {

// Captures what the process-wide logger prints while it lives: starts the logger at level Info
// with standard output and standard error redirected, and Finish shuts the logger down, so that
// everything logged before has been printed, and hands back both streams.
class ConsoleCapture {
 public:
  struct Output {
    std::string out;
    std::string err;
  };

  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  Output Finish();

 private:
  RedirectedConsole console;  // first, so that it is in place before the logger starts
  bool finished = false;
};

// How often needle occurs in haystack, counting occurrences that do not overlap.
std::size_t CountOf(const std::string& haystack, const std::string& needle);

}  // namespace Tamsel::Testing
