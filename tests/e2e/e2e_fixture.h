#pragma once

// The fixture of the end-to-end suites: the program under test, run with the console's line ends
// folded to "\n", and the loopback receivers it delivers to.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_receiver.h"
#include "program_runner.h"
#include "support/privilege.h"

namespace Tamsel::Testing {

// Which of n servers a run that starts now tries first: the 100-second period since 1601, as the
// program counts it, modulo n. Waits out the end of a period so that the run stays inside one.
inline std::size_t ClocksChoiceNow(std::size_t n) {
  constexpr long long kUnixEpochIn1601Seconds = 11644473600LL;
  for (;;) {
    const long long seconds = static_cast<long long>(std::time(nullptr)) + kUnixEpochIn1601Seconds;
    if (seconds % 100 < 95) return static_cast<std::size_t>((seconds / 100) % n);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The most content that an event file may have.
inline constexpr std::size_t kLargestEventFile = 16 * 1024 * 1024;

// The bytes that a run without metadata options delivers for event.
inline std::string Framed(const std::string& event) { return "***SPLUNK*** \n" + event + "\n"; }

// A FIFO in a folder of its own, for the runs that read a file's first line within -timeout: one
// whose writer sends the line and stays open gives it at once, one that no writer opens never
// does. Removed with the object.
class TemporaryFifo {
 public:
  TemporaryFifo() {
    char name[] = "/tmp/quennick-fifo-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    folder = name;
    if (mkfifo((folder + "/fifo").c_str(), 0600) == 0) path = folder + "/fifo";
  }
  ~TemporaryFifo() {
    if (writer >= 0) close(writer);
    if (!path.empty()) unlink(path.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
  }
  TemporaryFifo(const TemporaryFifo&) = delete;
  TemporaryFifo& operator=(const TemporaryFifo&) = delete;

  // Empty where the system made none.
  const std::string& Path() const { return path; }

  // Opens it for reading and writing, so that the open does not wait for the program, and writes
  // the bytes; the writer stays open as long as the object. True when all of them were written.
  bool WriteAndStayOpen(const std::string& bytes) {
    if (path.empty() || writer >= 0) return false;
    writer = open(path.c_str(), O_RDWR);
    return writer >= 0 &&
           write(writer, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  std::string folder;
  std::string path;
  int writer = -1;
};

class Quennick : public testing::Test {
 protected:
  // The console's line ends as the platform writes them, turned into "\n" so that one expected
  // text fits both; on Windows every line must end in "\r\n".
  std::string Lines(const std::string& text) const {
    if (!program.windows) return text;
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      EXPECT_FALSE(text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
          << "bare line feed at " << i << " in: " << text;
      lines += text[i];
    }
    return lines;
  }

  ProgramResult Run(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {},
                    const std::optional<std::string>& input = std::nullopt,
                    std::chrono::seconds limit = std::chrono::seconds(60),
                    const StandardStreams& streams = {},
                    const std::function<void(int processId)>& started = {}) const {
    ProgramResult result =
        RunProgram(program, arguments, environment, input, limit, streams, started);
    result.out = Lines(result.out);
    result.err = Lines(result.err);
    return result;
  }

  static std::string Server(unsigned short port) { return Receiver::LoopbackAddress(port); }

  // How often part occurs in text, without overlaps.
  static std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
      ++count;
    }
    return count;
  }

  // The time, in seconds since 1970, that err's giving-up line after the given time limit names
  // for server, which took the event and did not confirm it; nothing where there is no such line.
  static std::optional<std::time_t> UnconfirmedTakingTime(const std::string& err,
                                                          const std::string& limit,
                                                          const std::string& server) {
    const std::string start = "Giving up after " + limit + ": the event was not confirmed; " +
                              server + " took it at ";
    const std::size_t at = err.find(start);
    if (at == std::string::npos) return std::nullopt;
    const std::string rest = err.substr(at + start.size());
    std::tm time{};
    int consumed = 0;
    if (std::sscanf(rest.c_str(), "%4d-%2d-%2d %2d:%2d:%2d UTC but did not confirm it\n%n",
                    &time.tm_year, &time.tm_mon, &time.tm_mday, &time.tm_hour, &time.tm_min,
                    &time.tm_sec, &consumed) != 6 ||
        consumed == 0) {
      return std::nullopt;
    }
    time.tm_year -= 1900;
    time.tm_mon -= 1;
    return timegm(&time);
  }

  // A receiver that starts after the run listens on the late servers' address, with a port that
  // the test holds as a Receiver::ReservedLoopbackPort: with a port that was merely free, a
  // receiver of a test running alongside could take it meanwhile and get the run's event.
  static constexpr const char* kLateServerAddress = Receiver::kLateServerAddress;
  static std::string LateServer(unsigned short port) {
    return std::string(kLateServerAddress) + ":" + std::to_string(port);
  }

  static bool Received(const Receiver::LoopbackReceiver& receiver, std::size_t count) {
    return receiver.WaitForClosed(count, Receiver::kPatience);
  }

  ProgramUnderTest program = ProgramUnderTest::FromEnvironment();
};

}  // namespace Tamsel::Testing
