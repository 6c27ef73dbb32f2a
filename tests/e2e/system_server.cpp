/*
 * Starts a command as a child process and waits until its port listens, the child exits or the
 * start limit passes; only the flag `listening` tells these apart, since a failed start does not
 * throw. The child writes both its output streams to one temporary file, which can be read back at
 * any time while the object lives. Destruction ends the child before it closes the input pipe and
 * removes that file.
 */
#include "system_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Tamsel::Testing {

namespace {

// Whether a socket listens on the late servers' address at the port: /proc/net/tcp names it in
// hexadecimal, the address in the system's byte order, with state 0A (LISTEN).
bool ListensAt(unsigned short port) {
  char local[32];
  std::snprintf(local, sizeof local, "0200007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    if (address == local && state == "0A") return true;
  }
  return false;
}

constexpr std::chrono::seconds kStartLimit{10};

}  // namespace

bool SystemServer::Installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

SystemServer::SystemServer(std::vector<std::string> command,
                           const Receiver::ReservedLoopbackPort& reserved, Input input)
    : port(reserved.Port()) {
  char pattern[] = "/tmp/quennick-server-XXXXXX";
  const int output = mkstemp(pattern);
  if (output < 0) throw std::runtime_error("no file for the server's output");
  outputPath = pattern;
  int in[2] = {-1, -1};
  // Close-on-exec keeps the pipe's write end out of the server, which could otherwise never see
  // its input end; dup2 clears the flag on the copy at descriptor 0.
  if (input == Input::Open ? pipe2(in, O_CLOEXEC) != 0
                           : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    throw std::runtime_error("no standard input for the server");
  }
  // Built before the fork, so that the child allocates nothing; the pointers lead into `command`,
  // which must not change before the exec.
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    // Both streams share one file offset, so neither overwrites the other's text.
    dup2(output, 1);
    dup2(output, 2);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed; _exit skips the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
  close(in[0]);
  close(output);
  // Stays -1 when the input is /dev/null, and the destructor then closes nothing.
  inputPipe = in[1];
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // The port is looked at first, so even the last pass records whether it listens.
  while (!(listening = ListensAt(port)) && std::chrono::steady_clock::now() < deadline &&
         waitpid(pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

SystemServer::~SystemServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        // A server that outlasts five seconds of SIGTERM is killed, and the blocking wait then
        // reaps it.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (inputPipe >= 0) close(inputPipe);
  std::remove(outputPath.c_str());
}

std::string SystemServer::Server() const {
  return std::string(Receiver::kLateServerAddress) + ":" + std::to_string(port);
}

std::string SystemServer::Output() const {
  std::ifstream file(outputPath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace Tamsel::Testing
