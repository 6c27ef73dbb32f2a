#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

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
// A stream given as -1 is closed in the child.
[[noreturn]] void RunChild(char* const* argv, char* const* envp, const int (&streams)[3]) {
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (streams[descriptor] >= 0) dup2(streams[descriptor], descriptor);
  }
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (streams[descriptor] < 0) close(descriptor);
  }
  // The test's own sockets (a listener that the test closes, say) must not live on in the
  // program: a descriptor it held would keep them open.
  close_range(3, ~0U, 0);
  execve(argv[0], argv, envp);
  _exit(127);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// The child's end of an output pipe, or -1 for a closed stream. An unread pipe is made as small
// as the system allows, so that a little text fills it.
Pipe OutputPipe(OutputStream kind) {
  Pipe ends;
  if (kind == OutputStream::Closed) return ends;
  int fds[2];
  // Close-on-exec: runs started side by side from other threads must not inherit this run's
  // pipes, or the pipes would stay open until those runs (or a wine server they start) end.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (kind == OutputStream::Unread) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(getpagesize()));
  ends.read = fds[0];
  ends.write = fds[1];
  return ends;
}

// Waits for the child's end until the deadline; false if it is still running then.
bool Reap(pid_t child, int& status, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (waitpid(child, &status, WNOHANG) == child) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  int open = (out >= 0) + (err >= 0);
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

// A word for the shell, quoted so that it stays one word and exactly these bytes.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char character : word) {
    if (character == '\'') {
      quoted += "'\\''";
    } else {
      quoted += character;
    }
  }
  return quoted + "'";
}

}  // namespace

ProgramUnderTest ProgramUnderTest::OnTerminal() const {
  ProgramUnderTest onTerminal = *this;
  onTerminal.terminal = true;
  return onTerminal;
}

ProgramUnderTest ProgramUnderTest::Within(std::vector<std::string> command) const {
  ProgramUnderTest within = *this;
  within.wrapper = std::move(command);
  return within;
}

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
                         const std::optional<std::string>& input, std::chrono::seconds limit,
                         const StandardStreams& streams,
                         const std::function<void(int processId)>& started) {
  std::vector<std::string> command;
  if (!program.runner.empty()) command.push_back(program.runner);
  command.push_back(program.program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (program.terminal) {
    std::string line;
    for (const std::string& word : command) line += (line.empty() ? "" : " ") + Quoted(word);
    // -e: script ends with the exit code of the program.
    command = {"/usr/bin/script", "-q", "-e", "-c", line, "/dev/null"};
  }
  command.insert(command.begin(), program.wrapper.begin(), program.wrapper.end());

  // A program that ends before it has read all of its input must not end this process too.
  static const bool ignoringBrokenPipes = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignoringBrokenPipes;
  const std::vector<std::string> childEnvironment = ChildEnvironment(environment);
  const std::vector<char*> argv = Pointers(command);
  const std::vector<char*> envp = Pointers(childEnvironment);

  int in[2] = {-1, -1};
  if (streams.inputClosed) {
    // no input at all
  } else if (input ? pipe2(in, O_CLOEXEC) != 0
                   : (in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    throw std::runtime_error("no standard input for the child");
  }
  const Pipe out = OutputPipe(streams.output);
  const Pipe err = OutputPipe(streams.error);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    RunChild(argv.data(), envp.data(), {in[0], out.write, err.write});
  }
  for (int descriptor : {in[0], out.write, err.write}) {
    if (descriptor >= 0) close(descriptor);
  }
  if (started) started(child);
  const auto collected = [](OutputStream kind, const Pipe& pipe) {
    return kind == OutputStream::Collected ? pipe.read : -1;
  };
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  const bool finished =
      Collect(in[1], input ? *input : std::string(), collected(streams.output, out),
              collected(streams.error, err), result, deadline) &&
      Reap(child, status, deadline);
  if (!finished) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  for (int descriptor : {out.read, err.read}) {
    if (descriptor >= 0) close(descriptor);
  }
  result.exitCode = finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace Tamsel::Testing
