#pragma once

// A server program of the system (stunnel4, haproxy, openssl, python3), started by a test on
// loopback with the configuration the test wrote, and ended with the object.

#include <chrono>
#include <string>
#include <vector>

#include "loopback_receiver.h"
#include "support/privilege.h"

namespace Tamsel::Testing {

class SystemServer {
 public:
  // What the server's standard input is.
  enum class Input {
    AtItsEnd,  // /dev/null
    Open,      // a pipe that stays open, empty, as long as the server runs
  };

  // Whether the program is on the PATH.
  static bool Installed(const std::string& program);

  // Starts the command (the program, then its arguments), its output into a file, and waits
  // until it listens on kLateServerAddress at the reserved port. The port must be that of a
  // ReservedLoopbackPort, so that no other socket can take it meanwhile.
  SystemServer(std::vector<std::string> command, const Receiver::ReservedLoopbackPort& port,
               Input input = Input::Open);
  // Ends the program (SIGTERM, and SIGKILL where it does not end within seconds).
  ~SystemServer();
  SystemServer(const SystemServer&) = delete;
  SystemServer& operator=(const SystemServer&) = delete;

  // Whether it listened within the time it had.
  bool Listening() const { return listening; }
  // "127.0.0.2:port", for -server.
  std::string Server() const;
  // What it has written to its standard output and standard error so far.
  std::string Output() const;

 private:
  unsigned short port;
  int pid = -1;
  int inputPipe = -1;  // the writing end, kept for Input::Open
  std::string outputPath;
  bool listening = false;
};

}  // namespace Tamsel::Testing

// install-deps brings every program that a case starts: a run that requires the privileged cases
// (as CI's does) fails without one, where another run skips.
#define SKIP_OR_FAIL_WITHOUT_PROGRAM(program)                                     \
  do {                                                                            \
    if (!::Tamsel::Testing::SystemServer::Installed(program)) {                   \
      SKIP_OR_FAIL_WITHOUT_PRIVILEGE(std::string(program) + " is not installed"); \
    }                                                                             \
  } while (false)
