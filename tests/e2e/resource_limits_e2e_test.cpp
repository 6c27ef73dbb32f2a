// The real program under limits that the system sets on a process: as many threads as the run
// may have (RLIMIT_NPROC, `ulimit -u`) and as much address space (RLIMIT_AS, `ulimit -v`). What
// the system refuses ends the run with its exit code and the message that goes with it, or is
// done another way; the process never aborts.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"
#include "support/temporary_file.h"

namespace Tamsel::Testing {
namespace {

using Receiver::LoopbackReceiver;

class ResourceLimits : public Quennick {
 protected:
  void SetUp() override {
    // Wine runs threads and processes of its own (wineserver, its services), which the limits
    // would count; the limits are the native program's.
    if (program.windows) GTEST_SKIP() << "the limits are those of the native program";
    // A sanitized program reserves terabytes of address space and starts threads of its own.
    if (std::getenv("ASAN_OPTIONS") || std::getenv("TSAN_OPTIONS")) {
      GTEST_SKIP() << "a sanitized program does not run under these limits";
    }
  }

  // The program as a user of its own with at most this many threads in all (the limit counts
  // every thread of the user, and root has none), so that runs alongside cannot take its share.
  ProgramUnderTest WithThreads(int threads) const {
    const std::string user = std::to_string(40000 + getpid() % 20000);
    return program.Within({"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user,
                           "--clear-groups", "/usr/bin/prlimit",
                           "--nproc=" + std::to_string(threads), "--"});
  }

  ProgramUnderTest WithAddressSpace(unsigned long long bytes) const {
    return program.Within({"/usr/bin/prlimit", "--as=" + std::to_string(bytes), "--"});
  }
};

constexpr const char* kNotStarted = "Could not start delivery, nothing was sent: ";

// The run has the main thread and, as the system allows, the logger's writer, the sender and,
// with -timeout, the resolver of a name. Each one that it cannot have ends the run with its
// message (on a logger without its writer, written by the thread that logs), or its work is done
// on a thread the run has.
TEST_F(ResourceLimits, ThreadsThatTheSystemRefusesEndTheRunWithItsMessageOrAreDoneWithout) {
  if (geteuid() != 0) {
    SKIP_OR_FAIL_WITHOUT_PRIVILEGE("needs root to run the program as a user of its own");
  }
  // A FIFO that no writer opens: read on a thread of the run's own, it waits for ever.
  const std::string unwritten = testing::TempDir() + "quennick-unwritten-" +
                                std::to_string(getpid()) + ".fifo";
  ASSERT_EQ(mkfifo(unwritten.c_str(), 0600), 0);
  const struct Removed {
    const std::string& path;
    ~Removed() { unlink(path.c_str()); }
  } removed{unwritten};
  ASSERT_EQ(chmod(unwritten.c_str(), 0666), 0);  // for the program's user of its own
  const struct {
    int threads;
    std::vector<std::string> options;
    int exitCode;
    std::string errorStart;  // the start of standard error; empty: nothing on it
    bool delivered;
  } cases[] = {
      // No thread but the main one: the command line's own error still comes with its message.
      {1, {"-bogus", "x"}, 3, "Unknown parameter <-bogus>\n", false},
      {1, {"-event", "x"}, 4, kNotStarted, false},
      {2, {"-event", "x"}, 4, kNotStarted, false},
      // Main, writer and sender: the resolution of -timeout is made on the sender thread.
      {3, {"-timeout", "20", "-event", "x"}, 0, "", true},
      // The same where the event is read within the time limit, on a thread that is gone by then.
      {3, {"-timeout", "20", "-eventfile", "-"}, 0, "", true},
      // A file read within the time limit needs its thread: without it, nothing holds the limit.
      {2, {"-timeout", "3", "-eventfile", unwritten}, 4, kNotStarted, false},
      {2, {"-timeout", "3", "-hec", "-tokenfile", unwritten, "-event", "x"}, 4, kNotStarted,
       false},
  };
  for (const auto& c : cases) {
    LoopbackReceiver receiver;
    std::vector<std::string> arguments = {"-server", Server(receiver.Port())};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const std::string name = std::to_string(c.threads) + " threads, " + c.options[0];
    const ProgramResult result = RunProgram(WithThreads(c.threads), arguments, {},
                                            std::string("x\n"), std::chrono::seconds(25));
    EXPECT_EQ(result.exitCode, c.exitCode) << name << ": " << result.err;
    if (c.errorStart.empty()) {
      EXPECT_EQ(result.err, "") << name;
    } else {
      EXPECT_EQ(result.err.rfind(c.errorStart, 0), 0u) << name << ": " << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << name << ": " << result.err;
    }
    if (c.delivered) {
      ASSERT_TRUE(Received(receiver, 1)) << name;
      EXPECT_EQ(receiver.Connections()[0].bytes, "***SPLUNK*** \nx\n") << name;
    } else {
      EXPECT_TRUE(receiver.Connections().empty()) << name;
    }
  }
}

// No file descriptor for a socket: no retry in this process can cure it, and the run ends at
// once with the system's reason instead of trying for ever.
TEST_F(ResourceLimits, NoDescriptorForASocketEndsTheRunWithExitFour) {
  LoopbackReceiver receiver;
  const ProgramResult result =
      RunProgram(program.Within({"/usr/bin/prlimit", "--nofile=4", "--"}),
                 {"-server", Server(receiver.Port()), "-event", "x"}, {}, std::nullopt,
                 std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_EQ(result.err, std::string(kNotStarted) + "Too many open files\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

// The same limit met by the event file is no fault of the command line (exit code 3) but of the
// machine: exit code 4, with the system's reason.
TEST_F(ResourceLimits, NoDescriptorForTheEventFileEndsTheRunWithExitFour) {
  LoopbackReceiver receiver;
  const TemporaryFile event("x\n");
  const ProgramResult result =
      RunProgram(program.Within({"/usr/bin/prlimit", "--nofile=4", "--"}),
                 {"-server", Server(receiver.Port()), "-eventfile", event.Path()}, {},
                 std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_EQ(result.err, std::string(kNotStarted) + "Too many open files\n");
  EXPECT_TRUE(receiver.Connections().empty());
}

// An event file within the 16 MiB that the process cannot hold in its address space ends the
// run as a delivery that cannot start. The limit is the smallest (in steps of 2 MiB) under which
// a small event is delivered, so the run has all it needs but room for the large event.
TEST_F(ResourceLimits, AnEventFileTooLargeForTheMemoryEndsTheRunWithExitFour) {
  constexpr unsigned long long kMiB = 1024 * 1024;
  const TemporaryFile large(std::string(16 * kMiB, 'x'));
  const TemporaryFile small("fits\n");
  LoopbackReceiver receiver;
  unsigned long long limit = 0;
  for (unsigned long long size = 8 * kMiB; size <= 64 * kMiB && limit == 0; size += 2 * kMiB) {
    const ProgramResult fits =
        RunProgram(WithAddressSpace(size),
                   {"-server", Server(receiver.Port()), "-eventfile", small.Path()}, {},
                   std::nullopt, std::chrono::seconds(25));
    if (fits.exitCode == 0) limit = size;
  }
  ASSERT_NE(limit, 0u) << "no run with a small event under 64 MiB of address space";
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections().back().bytes, "***SPLUNK*** \nfits\n");

  const ProgramResult tooLarge =
      RunProgram(WithAddressSpace(limit),
                 {"-server", Server(receiver.Port()), "-eventfile", large.Path()}, {},
                 std::nullopt, std::chrono::seconds(25));
  EXPECT_EQ(tooLarge.exitCode, 4) << limit / kMiB << " MiB";
  EXPECT_EQ(tooLarge.err, std::string(kNotStarted) + "not enough memory for the event\n")
      << limit / kMiB << " MiB";
  EXPECT_EQ(receiver.Connections().size(), 1u);
}

}  // namespace
}  // namespace Tamsel::Testing
