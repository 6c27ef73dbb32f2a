#pragma once

#include <cstdio>
#include <string>

namespace Tamsel::Testing {

// Sends the process's standard output and standard error into temporary files while it lives,
// so that a test reads exactly what a person would have seen on the console. Apart keeps one
// file per stream; Together writes both streams into one file, in the order of the writes.
// The files are opened in text mode, as the console streams are, and read back the same way.
class RedirectedConsole {
 public:
  enum class Streams { Apart, Together };

  explicit RedirectedConsole(Streams streams = Streams::Apart);
  ~RedirectedConsole();
  RedirectedConsole(const RedirectedConsole&) = delete;
  RedirectedConsole& operator=(const RedirectedConsole&) = delete;

  // Puts the streams back (once) and reads what was written meanwhile.
  void Stop();

  // After Stop: standard output's text, or with Together the text of both streams.
  const std::string& Output() const { return output; }
  // After Stop: standard error's text; empty with Together.
  const std::string& Error() const { return error; }

 private:
  struct Redirection {
    std::FILE* stream = nullptr;
    int savedDescriptor = -1;
  };
  struct CaptureFile {
    std::string path;
    std::FILE* file = nullptr;
  };

  static CaptureFile OpenCaptureFile(const char* streamName);
  static void Redirect(Redirection& redirection, std::FILE* stream, const CaptureFile& target);
  static void Restore(Redirection& redirection);
  static std::string ReadAndRemove(CaptureFile& capture);

  bool stopped = false;
  bool together;
  CaptureFile outputFile;
  CaptureFile errorFile;
  Redirection outputRedirection;
  Redirection errorRedirection;
  std::string output;
  std::string error;
};

}  // namespace Tamsel::Testing
