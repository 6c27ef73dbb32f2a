#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Tamsel::Testing {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The child's environment: this process's, with the given settings in place of any of the same
// name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string current = *entry;
    const std::string name = current.substr(0, current.find('=') + 1);
    bool replaced = false;
    for (const std::string& setting : settings) replaced = replaced || setting.rfind(name, 0) == 0;
    if (!replaced) environment.push_back(current);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

std::vector<char*> Pointers(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec the child of a process with threads may only make async-signal-safe
// calls: another thread may have held the allocator's lock at the fork, so everything it needs
// is made before.
[[noreturn]] void RunChild(char* const* argv, char* const* envp, int in, int out, int err) {
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Feeds input to the child's standard input (closing it at the end) and reads both output pipes
// until the child closes them or the deadline passes; false on the deadline.
bool Collect(int in, const std::string& input, int out, int err, ProgramResult& result,
             std::chrono::steady_clock::time_point deadline) {
  pollfd fds[] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
  std::string* sinks[] = {&result.out, &result.err};
  std::size_t written = 0;
  if (in >= 0 && input.empty()) {
    close(in);
    fds[2].fd = -1;
  }
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (fds[2].fd >= 0) close(fds[2].fd);
      return false;
    }
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) continue;
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t count = write(fds[2].fd, input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      if (count < 0 || written == input.size()) {
        close(fds[2].fd);  // the end of the input; a reader that has gone reads no more
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

ProgramUnderTest ProgramUnderTest::FromEnvironment() {
  ProgramUnderTest program;
  program.runner = Environment("QUENNICK_RUNNER");
  program.program = Environment("QUENNICK_PROGRAM");
  program.windows = !program.runner.empty();
  if (program.program.empty()) throw std::runtime_error("QUENNICK_PROGRAM is not set");
  return program;
}

ProgramResult RunProgram(const ProgramUnderTest& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::optional<std::string>& input, std::chrono::seconds limit) {
  std::vector<std::string> command;
  if (!program.runner.empty()) command.push_back(program.runner);
  command.push_back(program.program);
  command.insert(command.end(), arguments.begin(), arguments.end());

  // A program that ends before it has read all of its input must not end this process too.
  static const bool ignoringBrokenPipes = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignoringBrokenPipes;
  const std::vector<std::string> childEnvironment = ChildEnvironment(environment);
  const std::vector<char*> argv = Pointers(command);
  const std::vector<char*> envp = Pointers(childEnvironment);

  int in[2] = {-1, -1};
  int out[2];
  int err[2];
  // Close-on-exec: runs started side by side from other threads must not inherit this run's
  // pipes, or the pipes would stay open until those runs (or a wine server they start) end.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (input ? pipe2(in, O_CLOEXEC) != 0
            : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    throw std::runtime_error("no standard input for the child");
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    RunChild(argv.data(), envp.data(), in[0], out[1], err[1]);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  ProgramResult result;
  const bool finished = Collect(in[1], input ? *input : std::string(), out[0], err[0], result,
                                std::chrono::steady_clock::now() + limit);
  if (!finished) kill(child, SIGKILL);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exitCode = finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace Tamsel::Testing
