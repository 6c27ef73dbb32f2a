// The spool (-spool): an event that no server took waits on disk, and a later run, or one that
// drains the spool alone, delivers it; through the real program, against loopback receivers.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "hec_receiver.h"
#include "support/temporary_file.h"
#include "support/test_proxy.h"

namespace Tamsel::Testing {
namespace {

namespace fs = std::filesystem;

using Receiver::ConnectionMode;
using Receiver::LoopbackReceiver;

const char kKeptPrefix[] = "The event was not delivered; it is kept in the spool ";

// The bytes of a spool file as the program writes them, for a spool that a case fills itself.
std::string SpoolFile(const std::string& given, const std::string& event,
                      const std::string& index = "") {
  const auto field = [](const char* name, const std::string& value) {
    return std::string(name) + " " + std::to_string(value.size()) + ":" + value + "\n";
  };
  return "quennick-spool 1\ngiven " + given + "\n" + field("host", "") + field("index", index) +
         field("source", "") + field("sourcetype", "") + field("event", event);
}

// Waits until the file that the inotify watch is on has been opened this many times; false when
// it has not been within the patience.
bool AwaitOpens(int watch, int opens, std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (opens > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{watch, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
    alignas(inotify_event) char events[4096];
    const ssize_t length = read(watch, events, sizeof events);
    if (length <= 0) return false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_OPEN) --opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return true;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class SpoolRuns : public Quennick {
 protected:
  SpoolRuns() {
    char pattern[] = "/tmp/quennick-spool-e2e-XXXXXX";
    base = mkdtemp(pattern);
    spool = (base / "spool").string();
  }
  ~SpoolRuns() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  // The events that wait in the spool, oldest first.
  std::vector<std::string> Waiting() const {
    std::vector<std::string> names;
    if (!fs::exists(spool)) return names;
    for (const fs::directory_entry& entry : fs::directory_iterator(spool)) {
      if (entry.path().extension() == ".event") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void PutInSpool(const std::string& name, const std::string& bytes) const {
    fs::create_directories(spool);
    fs::permissions(spool, fs::perms::owner_all);
    std::ofstream(fs::path(spool) / name, std::ios::binary) << bytes;
  }

  // A run that no server takes the event of: it ends after a second with it kept.
  ProgramResult RunRefused(const std::string& event, std::vector<std::string> more = {}) const {
    more.insert(more.end(), {"-server", Server(refusing.Port()), "-timeout", "1", "-spool", spool,
                             "-event", event});
    return Run(more);
  }

  // A path in the spool as the program names it, with its system's separator.
  std::string InSpool(const std::string& name, const std::string& subfolder = "") const {
    const std::string separator = program.windows ? "\\" : "/";
    return spool + separator + (subfolder.empty() ? "" : subfolder + separator) + name;
  }

  std::string KeptLine() const { return kKeptPrefix + spool + " for a later run\n"; }

  std::vector<std::string> Received(const LoopbackReceiver& receiver) const {
    std::vector<std::string> events;
    for (const Receiver::Connection& connection : receiver.Connections()) {
      events.push_back(connection.bytes);
    }
    return events;
  }

  fs::path base;
  std::string spool;
  const Receiver::ReservedLoopbackPort refusing;
};

TEST_F(SpoolRuns, KeepTheEventNoServerTookAndTheNextRunDeliversItFirst) {
  const ProgramResult refused = RunRefused("first");
  EXPECT_EQ(refused.exitCode, 7) << refused.err;
  EXPECT_NE(refused.err.find("Giving up after 1 second"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.substr(refused.err.size() - KeptLine().size()), KeptLine());
  ASSERT_EQ(Waiting().size(), 1u);

  LoopbackReceiver receiver;
  const ProgramResult next =
      Run({"-server", Server(receiver.Port()), "-timeout", "20", "-spool", spool, "-event", "second"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.err, "");
  ASSERT_TRUE(Quennick::Received(receiver, 2));
  EXPECT_EQ(Received(receiver), (std::vector<std::string>{Framed("first"), Framed("second")}));
  EXPECT_TRUE(Waiting().empty());
}

// The spool's events go through the run's proxy as its own event does, each in a tunnel of its
// own.
TEST_F(SpoolRuns, GoThroughTheRunsProxyAsItsOwnEventDoes) {
  PutInSpool("20270101T000000000Z-00000000.event",
             SpoolFile("2027-01-01T00:00:00.000Z", "spooled"));
  LoopbackReceiver receiver;
  TestProxy proxy;
  const std::string server = Server(receiver.Port());
  const ProgramResult run = Run({"-proxy", proxy.Address(), "-server", server, "-timeout", "20",
                                 "-spool", spool, "-event", "own"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(Quennick::Received(receiver, 2));
  EXPECT_EQ(Received(receiver), (std::vector<std::string>{Framed("spooled"), Framed("own")}));
  std::vector<std::string> tunnels;
  for (const ProxyRequest& request : proxy.Requests()) {
    if (request.tunnelled) tunnels.push_back(request.target);
  }
  EXPECT_EQ(tunnels, (std::vector<std::string>{server, server}));
  EXPECT_TRUE(Waiting().empty());
}

TEST_F(SpoolRuns, ADrainRunDeliversTheSpoolOldestFirst) {
  PutInSpool("20270101T000000002Z-00000000.event",
             SpoolFile("2027-01-01T00:00:00.002Z", "third", "main"));
  PutInSpool("20270101T000000000Z-00000000.event", SpoolFile("2027-01-01T00:00:00.000Z", "first"));
  PutInSpool("20270101T000000001Z-00000000.event",
             SpoolFile("2027-01-01T00:00:00.001Z", "line one\nline two"));
  LoopbackReceiver receiver;
  const ProgramResult drain = Run({"-server", Server(receiver.Port()), "-spool", spool});
  EXPECT_EQ(drain.exitCode, 0) << drain.err;
  EXPECT_EQ(drain.err, "");
  ASSERT_TRUE(Quennick::Received(receiver, 3));
  EXPECT_EQ(Received(receiver),
            (std::vector<std::string>{Framed("first"), Framed("line one\nline two"),
                                      "***SPLUNK*** index=main \nthird\n"}));
  EXPECT_TRUE(Waiting().empty());

  // Empty now, and a spool that was never made: nothing to do, nothing said.
  for (const std::string& folder : {spool, (base / "never").string()}) {
    const ProgramResult empty = Run({"-server", Server(receiver.Port()), "-spool", folder});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out + empty.err, "");
  }
  EXPECT_EQ(receiver.Connections().size(), 3u);
}

TEST_F(SpoolRuns, ADrainRunThatLeavesEventsEndsWithSeven) {
  PutInSpool("20270101T000000000Z-00000000.event", SpoolFile("2027-01-01T00:00:00.000Z", "e"));
  const ProgramResult drain =
      Run({"-server", Server(refusing.Port()), "-timeout", "1", "-spool", spool});
  EXPECT_EQ(drain.exitCode, 7) << drain.err;
  EXPECT_EQ(drain.out, "1 event is left in the spool " + spool + "\n");
  EXPECT_EQ(Waiting().size(), 1u);
}

TEST_F(SpoolRuns, SetAsideFilesThatAreNoWholeSpoolFileAndDeliverTheRest) {
  const std::string whole = SpoolFile("2027-01-01T00:00:00.001Z", "whole");
  const std::string truncated = SpoolFile("2027-01-01T00:00:00.000Z", "cut short");
  PutInSpool("20270101T000000000Z-00000000.event", truncated.substr(0, truncated.size() - 3));
  PutInSpool("20270101T000000001Z-00000000.event", whole);
  PutInSpool("20270101T000000002Z-00000000.event", "\x7f" "ELF garbage\n");
  LoopbackReceiver receiver;
  const ProgramResult drain = Run({"-server", Server(receiver.Port()), "-spool", spool});
  EXPECT_EQ(drain.exitCode, 0) << drain.err;
  for (const char* name : {"20270101T000000000Z-00000000.event", "20270101T000000002Z-00000000.event"}) {
    EXPECT_NE(drain.err.find("The spool file " + InSpool(name) +
                             " is no whole spool file; it is moved to " + InSpool(name, "damaged")),
              std::string::npos)
        << drain.err;
    EXPECT_TRUE(fs::exists(fs::path(spool) / "damaged" / name)) << name;
  }
  ASSERT_TRUE(Quennick::Received(receiver, 1));
  EXPECT_EQ(Received(receiver), std::vector<std::string>{Framed("whole")});
  EXPECT_TRUE(Waiting().empty());
}

TEST_F(SpoolRuns, AreForTheirOwnerAlone) {
  if (program.windows) GTEST_SKIP() << "Windows gives the folder its parent's access";
  // Even with a umask that would leave everything open.
  const ProgramResult refused = RunProgram(program.Within({"/bin/sh", "-c", "umask 0; exec \"$@\"", "sh"}),
                                           {"-server", Server(refusing.Port()), "-timeout", "1",
                                            "-spool", spool, "-event", "e"});
  ASSERT_EQ(refused.exitCode, 7) << refused.err;
  struct stat status {};
  ASSERT_EQ(stat(spool.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(Waiting().size(), 1u);
  ASSERT_EQ(stat((fs::path(spool) / Waiting()[0]).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);

  for (const mode_t mode : {0770, 0702, 01777}) {
    ASSERT_EQ(chmod(spool.c_str(), mode), 0);
    LoopbackReceiver receiver;
    const ProgramResult open = Run({"-server", Server(receiver.Port()), "-spool", spool, "-event", "x"});
    EXPECT_EQ(open.exitCode, 3) << mode;
    EXPECT_EQ(open.err, "The spool " + spool +
                            " may be written to by other users, who could plant events in it: let "
                            "its owner alone write to it (chmod 700)\n");
    EXPECT_TRUE(receiver.Connections().empty());
  }
}

// A file system that cannot flush a folder keeps the event all the same: the file is flushed
// and renamed, which is all that such a system allows.
TEST_F(SpoolRuns, KeepTheEventWhereTheFolderCannotBeFlushed) {
  if (program.windows) GTEST_SKIP() << "the preloaded library is for the native program";
  const std::vector<std::string> noFolderFlush{"LD_PRELOAD=" QUENNICK_NO_FOLDER_FSYNC};
  const ProgramResult kept = Run({"-server", Server(refusing.Port()), "-timeout", "1", "-spool",
                                  spool, "-event", "kept"},
                                 noFolderFlush);
  EXPECT_EQ(kept.exitCode, 7) << kept.err;
  EXPECT_EQ(kept.err.substr(kept.err.size() - std::min(kept.err.size(), KeptLine().size())),
            KeptLine());
  ASSERT_EQ(Waiting().size(), 1u);
  // A file that is set aside is moved there as well.
  const std::string garbage = "20270101T000000000Z-00000000.event";
  PutInSpool(garbage, "garbage\n");
  LoopbackReceiver receiver;
  const ProgramResult drain =
      Run({"-server", Server(receiver.Port()), "-spool", spool}, noFolderFlush);
  EXPECT_EQ(drain.exitCode, 0) << drain.err;
  EXPECT_EQ(drain.err, "The spool file " + InSpool(garbage) +
                           " is no whole spool file; it is moved to " +
                           InSpool(garbage, "damaged") + "\n");
  ASSERT_TRUE(Quennick::Received(receiver, 1));
  EXPECT_EQ(Received(receiver), std::vector<std::string>{Framed("kept")});
  EXPECT_TRUE(Waiting().empty());
}

// Another user's folder is that user's to open at will, whatever its mode says now.
TEST_F(SpoolRuns, RefuseAFolderOfAnotherUser) {
  if (program.windows) GTEST_SKIP() << "Windows gives the folder its parent's access";
  if (geteuid() != 0) SKIP_OR_FAIL_WITHOUT_PRIVILEGE("needs the privilege to give a folder away");
  PutInSpool("20270101T000000000Z-00000000.event", SpoolFile("2027-01-01T00:00:00.000Z", "old"));
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chown(spool.c_str(), kNobody, kNobody), 0);
  LoopbackReceiver receiver;
  for (const std::vector<std::string>& event : {std::vector<std::string>{"-event", "x"},
                                                std::vector<std::string>{}}) {
    std::vector<std::string> arguments = {"-server", Server(receiver.Port()), "-spool", spool};
    arguments.insert(arguments.end(), event.begin(), event.end());
    const ProgramResult run = Run(arguments);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(run.err, "The spool " + spool +
                           " belongs to another user, who could plant events in it: give the run "
                           "a folder of its own user's\n");
  }
  EXPECT_TRUE(receiver.Connections().empty());
  EXPECT_EQ(Waiting().size(), 1u);
}

// Twenty runs keep their events at once, then five drain at once: each event arrives once.
TEST_F(SpoolRuns, ManyRunsAtOnceLoseNoEventAndDeliverNoneTwice) {
  constexpr int kAdders = 20;
  constexpr int kDrainers = 5;
  std::vector<std::thread> runs;
  std::atomic<int> kept{0};
  for (int i = 0; i < kAdders; ++i) {
    runs.emplace_back([&, i] {
      if (RunRefused("event " + std::to_string(i)).exitCode == 7) ++kept;
    });
  }
  for (std::thread& run : runs) run.join();
  ASSERT_EQ(kept, kAdders);
  ASSERT_EQ(Waiting().size(), static_cast<std::size_t>(kAdders));

  LoopbackReceiver receiver;
  runs.clear();
  std::atomic<int> drained{0};
  for (int i = 0; i < kDrainers; ++i) {
    runs.emplace_back([&] {
      const ProgramResult drain =
          Run({"-server", Server(receiver.Port()), "-timeout", "60", "-spool", spool});
      if (drain.exitCode == 0) ++drained;
    });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(drained, kDrainers);
  std::multiset<std::string> events;
  for (const std::string& bytes : Received(receiver)) events.insert(bytes);
  std::multiset<std::string> expected;
  for (int i = 0; i < kAdders; ++i) expected.insert(Framed("event " + std::to_string(i)));
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(Waiting().empty());
}

// A run asked to end while its delivery waits keeps its event: the receiver reads it and never
// closes, so no delivery is ever confirmed. Wine ends a program at SIGTERM and SIGHUP, and turns
// SIGINT into the console's Ctrl+C.
TEST_F(SpoolRuns, KeepTheEventOfARunEndedDuringItsDelivery) {
  const std::vector<int> signals =
      program.windows ? std::vector<int>{SIGINT} : std::vector<int>{SIGTERM, SIGINT, SIGHUP};
  for (const int signal : signals) {
    LoopbackReceiver receiver(ConnectionMode::ReadNeverClose);
    std::atomic<int> processId{0};
    std::thread terminate([&] {
      receiver.WaitUntil([](const std::vector<Receiver::Connection>& all) { return !all.empty(); },
                         Receiver::kPatience);
      // The connection is there: the run waits for its confirmation.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(processId, signal);
    });
    const ProgramResult run =
        Run({"-server", Server(receiver.Port()), "-spool", spool, "-event", "asked to end"}, {},
            std::nullopt, std::chrono::seconds(60), {}, [&](int id) { processId = id; });
    terminate.join();
    EXPECT_EQ(run.exitCode, 7) << signal << run.err;
    EXPECT_EQ(run.err, KeptLine()) << signal;
    ASSERT_EQ(Waiting().size(), 1u) << signal;
    EXPECT_NE(ReadWhole(fs::path(spool) / Waiting()[0]).find("\nevent 12:asked to end\n"),
              std::string::npos);
    fs::remove(fs::path(spool) / Waiting()[0]);
  }
}

// A drain run asked to end while it waits for another's drain answers as one that ran to its
// end: 0 when the spool is empty then, 7 and the count when events are left. The other run
// holds the lock while its receiver reads the one event and never confirms it; the waiting run
// shows that it waits by opening the lock file again, after its first try failed. (Right after
// that try the main thread makes its first blocking call, where the ThreadSanitizer runtime of
// clang 14 sets up the thread's signal state and drops a signal that comes meanwhile.) Each
// waiting run has less time than the holder, so that one that outlives its request ends as a
// hang while the lock is still held, and a run with a time limit finds it held at the end.
TEST_F(SpoolRuns, ADrainRunEndedWhileItWaitsSaysWhatIsLeft) {
  const int signal = program.windows ? SIGINT : SIGTERM;
  constexpr std::chrono::seconds kWaiterLimit{25};
  PutInSpool("20270101T000000000Z-00000000.event", SpoolFile("2027-01-01T00:00:00.000Z", "held"));
  LoopbackReceiver holding(ConnectionMode::ReadNeverClose);
  std::atomic<int> holderId{0};
  std::thread holder([&] {
    Run({"-server", Server(holding.Port()), "-spool", spool}, {}, std::nullopt,
        3 * kWaiterLimit, {}, [&](int id) { holderId = id; });
  });
  ASSERT_TRUE(holding.WaitUntil(
      [](const std::vector<Receiver::Connection>& all) { return !all.empty(); },
      Receiver::kPatience));
  // The holder has read its event: the spool holds nothing now, and then one event.
  fs::remove(fs::path(spool) / "20270101T000000000Z-00000000.event");
  struct Case {
    bool eventLeft;
    int exitCode;
    std::string out;
  };
  const std::string leftLine = "1 event is left in the spool " + spool + "\n";
  for (const Case& c : {Case{false, 0, ""}, Case{true, 7, leftLine}}) {
    if (c.eventLeft) {
      PutInSpool("20270101T000000001Z-00000000.event",
                 SpoolFile("2027-01-01T00:00:00.001Z", "left"));
    }
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (fs::path(spool) / "lock").c_str(), IN_OPEN), 0);
    std::atomic<int> processId{0};
    std::thread terminate([&] {
      const bool waiting = AwaitOpens(watch, 2, kWaiterLimit);
      EXPECT_TRUE(waiting);
      if (waiting && processId != 0) kill(processId, signal);
    });
    const ProgramResult run = Run({"-server", Server(refusing.Port()), "-spool", spool}, {},
                                  std::nullopt, kWaiterLimit, {},
                                  [&](int id) { processId = id; });
    terminate.join();
    close(watch);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.eventLeft << run.err;
    EXPECT_EQ(run.out, c.out) << c.eventLeft;
    EXPECT_EQ(run.err, "") << c.eventLeft;
  }
  const ProgramResult limited =
      Run({"-server", Server(refusing.Port()), "-timeout", "1", "-spool", spool});
  EXPECT_EQ(limited.exitCode, 7) << limited.err;
  EXPECT_EQ(limited.out, leftLine);
  EXPECT_EQ(limited.err,
            "The spool " + spool + " cannot be drained: another run delivers its events\n");
  kill(holderId, SIGKILL);
  holder.join();
}

// Runs killed at any moment while they keep or deliver events leave no half file that is ever
// sent, and lose no event that was kept.
TEST_F(SpoolRuns, RunsKilledAtAnyMomentLoseNothingAndSendNoHalfFile) {
  if (program.windows) GTEST_SKIP() << "the moments are those of the native program";
  constexpr int kKept = 10;
  std::set<std::string> given;
  for (int i = 0; i < kKept; ++i) {
    const std::string event = "kept " + std::to_string(i) + std::string(20000, 'k');
    PutInSpool("20270101T00000000" + std::to_string(i) + "Z-00000000.event",
               SpoolFile("2027-01-01T00:00:00.00" + std::to_string(i) + "Z", event));
    given.insert(Framed(event));
  }
  LoopbackReceiver receiver;
  std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const bool adds = attempt % 2 == 0;
    const std::string event = "try " + std::to_string(attempt) + std::string(1 << 20, 't');
    const TemporaryFile eventFile(event);
    const std::vector<std::string> arguments =
        adds ? std::vector<std::string>{"-server", Server(refusing.Port()), "-timeout", "1",
                                        "-spool", spool, "-eventfile", eventFile.Path()}
             : std::vector<std::string>{"-server", Server(receiver.Port()), "-spool", spool};
    // An adder keeps its event once its second is over: most kills come about then.
    const auto delay = std::chrono::microseconds(adds ? 990000 + random() % 40000 : random() % 30000);
    const ProgramResult run = Run(arguments, {}, std::nullopt, std::chrono::seconds(60), {},
                                  [delay](int id) {
                                    std::thread([id, delay] {
                                      std::this_thread::sleep_for(delay);
                                      kill(id, SIGKILL);
                                    }).detach();
                                  });
    // An adder that kept its event before the kill came owes it to the spool.
    if (adds && run.exitCode == 7) given.insert(Framed(event));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last kill
  const ProgramResult drain = Run({"-server", Server(receiver.Port()), "-spool", spool});
  EXPECT_EQ(drain.exitCode, 0) << drain.out << drain.err;
  EXPECT_FALSE(fs::exists(fs::path(spool) / "damaged"));
  EXPECT_TRUE(Waiting().empty());
  std::set<std::string> received;
  for (const Receiver::Connection& connection : receiver.Connections()) {
    // A connection that a killed run left unfinished delivered nothing; every whole one is an
    // event that was given, whole.
    if (connection.bytes.empty() || connection.bytes.back() != '\n') continue;
    const bool known = connection.bytes.rfind("***SPLUNK*** \nkept ", 0) == 0 ||
                       connection.bytes.rfind("***SPLUNK*** \ntry ", 0) == 0;
    EXPECT_TRUE(known) << connection.bytes.substr(0, 40);
    received.insert(connection.bytes);
  }
  for (const std::string& event : given) {
    EXPECT_EQ(received.count(event), 1u) << event.substr(0, 30);
  }
}

// A small file system of the run's own (a tmpfs in a mount namespace) that fills up, or that is
// read-only: the event is not kept, the run says why, and no part of a file is left.
TEST_F(SpoolRuns, AnEventThatCannotBeKeptEndsWithFiveAndLeavesNothing) {
  ProgramUnderTest unshare;
  unshare.program = "/usr/bin/unshare";
  if (RunProgram(unshare, {"-m", "true"}).exitCode != 0) {
    SKIP_OR_FAIL_WITHOUT_PRIVILEGE("needs the privilege to make a mount namespace");
  }
  struct Case {
    const char* mount;
    const char* reason;
  };
  const TemporaryFile eventFile(std::string(200000, 'e'));
  for (const Case& c : {Case{"mount -t tmpfs -o size=64k,mode=0700 tmpfs \"$0\"",
                             "No space left on device"},
                        Case{"mount -t tmpfs -o mode=0700 tmpfs \"$0\" && mkdir -m 700 \"$0/spool\" "
                             "&& mount -o remount,ro \"$0\"",
                             "Read-only file system"}}) {
    const std::string script = std::string(c.mount) +
                               " && \"$@\"; code=$?; ls -A \"$0/spool\" >\"$0.left\"; exit $code";
    const ProgramResult run = RunProgram(
        program.Within({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, base.string()}),
        {"-server", Server(refusing.Port()), "-timeout", "1", "-spool", spool, "-eventfile",
         eventFile.Path()});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    // Wine has a text of its own for the system's errors.
    const std::string line = "The event was not delivered; it could not be kept in the spool " +
                             spool + ": " + (program.windows ? "" : c.reason);
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_EQ(ReadWhole(base.string() + ".left"), "") << c.reason;
    fs::remove(base.string() + ".left");
  }
}

// A dry run shows what the spool's events and the run's own would be sent as, oldest first,
// the bytes that the real run then delivers, and moves or removes nothing.
TEST_F(SpoolRuns, ADryRunShowsTheSpoolOldestFirstAndLeavesItAsItIs) {
  const std::string first = "20270101T000000000Z-00000000.event";
  const std::string second = "20270101T000000001Z-00000000.event";
  const std::string damaged = "20270101T000000002Z-00000000.event";
  PutInSpool(second, SpoolFile("2027-01-01T00:00:00.001Z", "second"));
  PutInSpool(first, SpoolFile("2027-01-01T00:00:00.000Z", "first", "main"));
  PutInSpool(damaged, "quennick-spool 1\n");
  LoopbackReceiver receiver;
  const std::string server = Server(receiver.Port());
  const std::vector<std::string> arguments = {"-server", server, "-spool", spool, "-event", "own"};
  std::vector<std::string> dryArguments = arguments;
  dryArguments.insert(dryArguments.begin(), "-dryrun");
  // As written, without the console's line ends folded: the frames' own line feeds stay bare.
  const ProgramResult dryRun = RunProgram(program, dryArguments);
  EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
  EXPECT_NE(dryRun.err.find("The spool file " + InSpool(damaged) +
                            " is no whole spool file; a run would move it to " +
                            InSpool(damaged, "damaged")),
            std::string::npos)
      << dryRun.err;
  EXPECT_TRUE(receiver.Connections().empty());
  EXPECT_EQ(Waiting(), (std::vector<std::string>{first, second, damaged}));
  EXPECT_FALSE(fs::exists(fs::path(spool) / "damaged"));

  const ProgramResult run = Run(arguments);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(Quennick::Received(receiver, 3));
  const std::vector<std::string> received = Received(receiver);
  const std::string lineEnd = program.windows ? "\r\n" : "\n";
  EXPECT_EQ(dryRun.out,
            "The spool file " + InSpool(first) + " would go to " + server + " as:" + lineEnd +
                received.at(0) + "The spool file " + InSpool(second) + " would go to " + server +
                " as:" + lineEnd + received.at(1) + "The run's own event would go to " + server +
                " as:" + lineEnd + received.at(2));
  EXPECT_EQ(received.at(0), "***SPLUNK*** index=main \nfirst\n");
}

class SpoolRunsHec : public SpoolRuns {
 protected:
  const TemporaryFile tokenFile{Receiver::HecSettings{}.token + "\n"};
};

// Over -hec a spooled event carries the moment it was given; a refusal sets it aside, and the
// rest go on.
TEST_F(SpoolRunsHec, DeliverTheTimeGivenAndSetAsideWhatIsRefused) {
  const auto given = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const ProgramResult kept =
      RunRefused("given earlier", {"-hec", "-tokenfile", tokenFile.Path(), "-index", "main"});
  ASSERT_EQ(kept.exitCode, 7) << kept.err;
  PutInSpool("20270101T000000000Z-00000000.event",
             SpoolFile("2027-01-01T00:00:00.000Z", "forbidden", "secret"));

  Receiver::HecSettings settings;
  settings.allowedIndexes = {"main"};
  Receiver::HecReceiver collector(settings);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the given time is well in the past
  const ProgramResult drain = Run({"-hec", "-tokenfile", tokenFile.Path(), "-server",
                                   "127.0.0.1:" + std::to_string(collector.Port()), "-spool", spool});
  EXPECT_EQ(drain.exitCode, 0) << drain.err;
  const std::vector<Receiver::HecRequest> requests = collector.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"event":"forbidden","time":1798761600.000,"index":"secret"})");
  const std::string& body = requests[1].body;
  const std::string prefix = R"({"event":"given earlier","time":)";
  ASSERT_EQ(body.rfind(prefix, 0), 0u) << body;
  const double time = std::stod(body.substr(prefix.size()));
  EXPECT_NEAR(time, static_cast<double>(given) / 1000, 1.0) << body;
  EXPECT_EQ(body.substr(body.find(',', prefix.size())), R"(,"index":"main"})");
  const std::string refusedFile = "20270101T000000000Z-00000000.event";
  EXPECT_NE(drain.err.find("The spool file " + InSpool(refusedFile) +
                           " was refused; it is moved to " + InSpool(refusedFile, "refused")),
            std::string::npos)
      << drain.err;
  EXPECT_TRUE(fs::exists(fs::path(spool) / "refused" / refusedFile));
  EXPECT_TRUE(Waiting().empty());
}

// A collector that took the event and never acknowledged it may hold it or not: the event is
// kept, and delivered again later (at least once).
TEST_F(SpoolRunsHec, KeepAnEventTakenButNeverConfirmed) {
  Receiver::HecSettings settings;
  settings.acknowledgement = true;
  settings.ackTrueFromPoll = 0;
  Receiver::HecReceiver collector(settings);
  const ProgramResult run =
      Run({"-hec", "-tokenfile", tokenFile.Path(), "-server",
           "127.0.0.1:" + std::to_string(collector.Port()), "-timeout", "3", "-spool", spool,
           "-event", "taken"});
  EXPECT_EQ(run.exitCode, 7) << run.err;
  EXPECT_NE(run.err.find("the event was not confirmed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - KeptLine().size()), KeptLine());
  ASSERT_EQ(Waiting().size(), 1u);
  EXPECT_NE(ReadWhole(fs::path(spool) / Waiting()[0]).find("\nevent 5:taken\n"),
            std::string::npos);
}

}  // namespace
}  // namespace Tamsel::Testing
