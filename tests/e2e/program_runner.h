#pragma once

#include <chrono>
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

  static ProgramUnderTest FromEnvironment();
};

struct ProgramResult {
  int exitCode = -1;  // -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs the program with these arguments (bytes, passed as they are) and extra environment
// settings ("NAME=value"), and collects what it writes. Standard input is a pipe that carries
// input and then ends, or /dev/null without it. A run that outlasts the time limit is killed and
// reported with exit code -1.
ProgramResult RunProgram(const ProgramUnderTest& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         const std::optional<std::string>& input = std::nullopt,
                         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace Tamsel::Testing
