#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tamsel::Testing {

// The program under test, from the environment: QUENNICK_PROGRAM names the executable, and
// QUENNICK_RUNNER, when set, the program that runs it (the Wine wrapper for quennick.exe).
struct ProgramUnderTest {
  std::string runner;
  std::string program;
  bool windows = false;  // its console writes "\r\n" line ends
  // Started on a pseudo-terminal through script(1), so that its standard streams are a terminal
  // (under Wine: a console); everything it shows arrives as its standard output.
  bool terminal = false;
  // A command that the whole command line is handed to (for example one that gives the run a
  // view of the system of its own), or nothing.
  std::vector<std::string> wrapper;

  static ProgramUnderTest FromEnvironment();
  ProgramUnderTest OnTerminal() const;
  ProgramUnderTest Within(std::vector<std::string> command) const;
};

struct ProgramResult {
  int exitCode = -1;  // -1 when it had to be killed
  std::string out;
  std::string err;
};

// What the child's standard output or standard error is.
enum class OutputStream {
  Collected,  // a pipe that is read into the result
  Closed,     // no descriptor at all: the child starts with it closed
  Unread,     // a pipe of one page that stays open until the child has ended but is never read
};

struct StandardStreams {
  bool inputClosed = false;  // instead of the input pipe or /dev/null
  OutputStream output = OutputStream::Collected;
  OutputStream error = OutputStream::Collected;
};

// Runs the program with these arguments (bytes, passed as they are) and extra environment
// settings ("NAME=value"), and collects what it writes. Standard input is a pipe that carries
// input and then ends, or /dev/null without it. A run that outlasts the time limit is killed and
// reported with exit code -1. started, when given, learns the child's process id at its start.
ProgramResult RunProgram(const ProgramUnderTest& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         const std::optional<std::string>& input = std::nullopt,
                         std::chrono::seconds limit = std::chrono::seconds(60),
                         const StandardStreams& streams = {},
                         const std::function<void(int processId)>& started = {});

}  // namespace Tamsel::Testing
