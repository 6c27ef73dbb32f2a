/*
 * Swaps the descriptors beneath stdout and stderr for those of temporary files, so that output is
 * caught below the C stream layer. The constructor redirects; Stop puts the descriptors back
 * before it reads and deletes the files.
 */
#include "support/redirected_console.h"

// dup, dup2, close and getpid: POSIX, and the C runtime's names for them on Windows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Tamsel::Testing {

namespace {
// Atomic, so that captures opened on different threads still get different numbers.
std::atomic<unsigned> captureCount{0};
}  // namespace

RedirectedConsole::RedirectedConsole(Streams streams) : together(streams == Streams::Together) {
  outputFile = OpenCaptureFile(together ? "console" : "stdout");
  Redirect(outputRedirection, stdout, outputFile);
  // Both streams share one open file and so one write position: neither overwrites the other's
  // text.
  if (together) {
    Redirect(errorRedirection, stderr, outputFile);
  } else {
    errorFile = OpenCaptureFile("stderr");
    Redirect(errorRedirection, stderr, errorFile);
  }
}

RedirectedConsole::~RedirectedConsole() { Stop(); }

void RedirectedConsole::Stop() {
  if (stopped) return;
  stopped = true;
  Restore(outputRedirection);
  Restore(errorRedirection);
  output = ReadAndRemove(outputFile);
  if (!together) error = ReadAndRemove(errorFile);
}

// A name of its own per process and capture: other test runs may use the same directory.
RedirectedConsole::CaptureFile RedirectedConsole::OpenCaptureFile(const char* streamName) {
  CaptureFile capture;
  capture.path = testing::TempDir() + "quennick-" + std::to_string(getpid()) + "-" +
                 std::to_string(captureCount++) + "-" + streamName + ".txt";
  capture.file = std::fopen(capture.path.c_str(), "w");
  if (!capture.file) throw std::runtime_error("cannot create " + capture.path);
  return capture;
}

void RedirectedConsole::Redirect(Redirection& redirection, std::FILE* stream,
                                 const CaptureFile& target) {
  // Text still buffered belongs to the old destination and has to leave before the descriptor
  // changes.
  std::fflush(stream);
  redirection.stream = stream;
  // The duplicate keeps the console open, since dup2 closes what the stream's descriptor stood
  // for.
  redirection.savedDescriptor = dup(fileno(stream));
  dup2(fileno(target.file), fileno(stream));
}

void RedirectedConsole::Restore(Redirection& redirection) {
  if (!redirection.stream) return;
  // Without this flush the last buffered text would reach the console instead of the capture file.
  std::fflush(redirection.stream);
  dup2(redirection.savedDescriptor, fileno(redirection.stream));
  close(redirection.savedDescriptor);
  redirection.stream = nullptr;
}

std::string RedirectedConsole::ReadAndRemove(CaptureFile& capture) {
  std::fclose(capture.file);
  capture.file = nullptr;
  std::string text;
  {
    // The block closes the reader before the removal, which Windows refuses for an open file.
    std::ifstream in(capture.path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(capture.path.c_str());
  return text;
}

}  // namespace Tamsel::Testing
