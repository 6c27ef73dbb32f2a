#include "app/spool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "app/spool_record.h"
#include "support/spool_folder.h"
#include "util/text_conversion.h"

namespace Tamsel {
namespace {

namespace fs = std::filesystem;

SpooledEvent SampleEvent(std::int64_t givenAt = 1798846406123) {
  // Metadata that looks like the header's own syntax, and an event with line breaks and NULs.
  return SpooledEvent{std::string("line one\nline two\r\n\0 end", 25), L"web 01\nhost 3:abc",
                      L"main", L"/var/log/\u00e9v\u00e9nements", L"", givenAt};
}

void ExpectSameEvent(const SpooledEvent& actual, const SpooledEvent& expected) {
  EXPECT_EQ(actual.event, expected.event);
  EXPECT_EQ(actual.host, expected.host);
  EXPECT_EQ(actual.index, expected.index);
  EXPECT_EQ(actual.source, expected.source);
  EXPECT_EQ(actual.sourcetype, expected.sourcetype);
  EXPECT_EQ(actual.givenAt, expected.givenAt);
}

TEST(SpoolRecord, ReadsBackWhatItWrote) {
  const SpooledEvent event = SampleEvent();
  const std::optional<SpooledEvent> decoded = DecodeSpooledEvent(EncodeSpooledEvent(event));
  ASSERT_TRUE(decoded);
  ExpectSameEvent(*decoded, event);
}

TEST(SpoolRecord, IsTheDocumentedHeaderAndTheEvent) {
  const SpooledEvent event{"hello", L"myhost", L"main", L"", L"st", 1798846406123};
  EXPECT_EQ(EncodeSpooledEvent(event),
            "quennick-spool 1\n"
            "given 2027-01-01T23:33:26.123Z\n"
            "host 6:myhost\n"
            "index 4:main\n"
            "source 0:\n"
            "sourcetype 2:st\n"
            "event 5:hello\n");
}

// A file cut short at any byte, as a crash or a full disk leaves one, is never taken for an event.
TEST(SpoolRecord, TakesNoFileCutShort) {
  const std::string bytes = EncodeSpooledEvent(SampleEvent());
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeSpooledEvent(bytes.substr(0, size))) << size;
  }
  EXPECT_FALSE(DecodeSpooledEvent(bytes + "x"));
}

TEST(SpoolRecord, TakesNoOtherBytes) {
  const std::string good = EncodeSpooledEvent(SpooledEvent{"e", L"", L"", L"", L"", 0});
  const std::string others[] = {
      "",
      "garbage\n",
      "quennick-spool 2\n" + good.substr(17),
      "Quennick-spool 1\n" + good.substr(17),
      // A length with a leading zero, one that runs past the end, one that is no number.
      "quennick-spool 1\ngiven 1970-01-01T00:00:00.000Z\nhost 00:\nindex 0:\nsource 0:\n"
      "sourcetype 0:\nevent 1:e\n",
      "quennick-spool 1\ngiven 1970-01-01T00:00:00.000Z\nhost 0:\nindex 0:\nsource 0:\n"
      "sourcetype 0:\nevent 9:e\n",
      "quennick-spool 1\ngiven 1970-01-01T00:00:00.000Z\nhost x:\nindex 0:\nsource 0:\n"
      "sourcetype 0:\nevent 1:e\n",
      // Fields out of order, a date that does not exist, metadata that is not UTF-8.
      "quennick-spool 1\ngiven 1970-01-01T00:00:00.000Z\nindex 0:\nhost 0:\nsource 0:\n"
      "sourcetype 0:\nevent 1:e\n",
      "quennick-spool 1\ngiven 2023-02-29T00:00:00.000Z\nhost 0:\nindex 0:\nsource 0:\n"
      "sourcetype 0:\nevent 1:e\n",
      "quennick-spool 1\ngiven 1970-01-01T00:00:00.000Z\nhost 1:\xff\nindex 0:\nsource 0:\n"
      "sourcetype 0:\nevent 1:e\n",
      // An overlong form of "/", which the writer never gives.
      "quennick-spool 1\ngiven 1970-01-01T00:00:00.000Z\nhost 2:\xc0\xaf\nindex 0:\nsource 0:\n"
      "sourcetype 0:\nevent 1:e\n",
  };
  ASSERT_TRUE(DecodeSpooledEvent(good));
  for (const std::string& bytes : others) {
    EXPECT_FALSE(DecodeSpooledEvent(bytes)) << testing::PrintToString(bytes);
  }
}

TEST(SpoolRecord, WritesAndReadsTimesInUtcWithMilliseconds) {
  struct TimeCase {
    std::int64_t milliseconds;
    const char* text;
  };
  const TimeCase cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400001, "2000-02-29T00:00:00.001Z"},
      {1798846406123, "2027-01-01T23:33:26.123Z"},
      {4107542399999, "2100-02-28T23:59:59.999Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
  };
  for (const TimeCase& time : cases) {
    EXPECT_EQ(UtcTimeText(time.milliseconds), time.text);
    EXPECT_EQ(ParseUtcTimeText(time.text), time.milliseconds) << time.text;
  }
  for (const char* text : {"2027-01-01T23:33:26.123", "2027-13-01T00:00:00.000Z",
                           "2027-01-01T24:00:00.000Z", "1969-12-31T23:59:59.999Z",
                           "2027-01-01 23:33:26.123Z", "2027-1-01T23:33:26.123Z"}) {
    EXPECT_FALSE(ParseUtcTimeText(text)) << text;
  }
  EXPECT_EQ(UnixMillisecondsOfFileTime(116444736000000000ull + 12345678), 1234);
}

using Testing::SpoolFolder;

// The names of the folder's files that end in suffix: the spool's events, or what is left of
// writes; the lock files beside them do not count.
std::vector<std::string> FileNames(const fs::path& folder, const std::string& suffix = ".event") {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(),
                                                     suffix) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

TEST(Spool, KeepsEachEventInAFileOfItsOwnThatReadsBack) {
  const SpoolFolder folder;
  const Spool spool(folder.Wide());
  ASSERT_EQ(spool.Keep(SampleEvent()), L"");
  const std::vector<std::wstring> waiting = spool.Waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(FileNames(folder.path), std::vector<std::string>{WideToUtf8(waiting[0])});
  std::wstring problem;
  const std::optional<SpooledEvent> event = spool.Read(waiting[0], problem);
  ASSERT_TRUE(event) << WideToUtf8(problem);
  ExpectSameEvent(*event, SampleEvent());
  EXPECT_EQ(spool.Remove(waiting[0]), L"");
  EXPECT_TRUE(spool.Waiting().empty());
}

TEST(Spool, ListsTheOldestFirst) {
  const SpoolFolder folder;
  const Spool spool(folder.Wide());
  for (const std::int64_t givenAt : {1798846406123, 951782400001, 1798846406122, 4107542400000}) {
    ASSERT_EQ(spool.Keep(SampleEvent(givenAt)), L"");
  }
  std::vector<std::int64_t> order;
  for (const std::wstring& name : spool.Waiting()) {
    std::wstring problem;
    order.push_back(spool.Read(name, problem).value_or(SpooledEvent{}).givenAt);
  }
  EXPECT_EQ(order, (std::vector<std::int64_t>{951782400001, 1798846406122, 1798846406123,
                                              4107542400000}));
}

TEST(Spool, KeepsNothingBeyondItsBounds) {
  const std::size_t eventSize = EncodeSpooledEvent(SampleEvent()).size();
  struct BoundCase {
    SpoolBounds bounds;
    std::size_t kept;
  };
  const BoundCase cases[] = {{{3, 1 << 20}, 3}, {{100, 2 * eventSize + eventSize / 2}, 2}};
  for (const BoundCase& bound : cases) {
    const SpoolFolder folder;
    const Spool spool(folder.Wide(), bound.bounds);
    for (std::size_t i = 0; i < bound.kept; ++i) ASSERT_EQ(spool.Keep(SampleEvent()), L"");
    const std::wstring error = spool.Keep(SampleEvent());
    EXPECT_EQ(error.find(L"the spool " + folder.Wide() + L" is full: it holds " +
                         DecimalText(bound.kept) + L" events"),
              0u)
        << WideToUtf8(error);
    EXPECT_NE(error.find(L"keeps at most " + DecimalText(bound.bounds.events) + L" events and " +
                         DecimalText(bound.bounds.bytes) + L" bytes"),
              std::wstring::npos)
        << WideToUtf8(error);
    EXPECT_EQ(FileNames(folder.path).size(), bound.kept);
    EXPECT_TRUE(FileNames(folder.path, ".tmp").empty());
  }
}

// Runs that add at once never take the spool past its bound together: each counts what the
// spool holds and adds its event under the adders' lock.
TEST(Spool, KeepsNothingBeyondItsBoundsWhenManyAddAtOnce) {
  const SpoolFolder folder;
  constexpr std::size_t kBound = 5;
  constexpr int kAdders = 16;
  std::vector<std::wstring> errors(kAdders);
  std::vector<std::thread> adders;
  std::atomic<int> ready{0};
  for (int i = 0; i < kAdders; ++i) {
    adders.emplace_back([&folder, &errors, &ready, i] {
      // All at once, as far as the threads let.
      for (++ready; ready < kAdders;) std::this_thread::yield();
      errors[static_cast<std::size_t>(i)] = Spool(folder.Wide(), {kBound, 1 << 20}).Keep(SampleEvent());
    });
  }
  for (std::thread& adder : adders) adder.join();
  EXPECT_EQ(FileNames(folder.path).size(), kBound);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), L""), static_cast<long>(kBound));
  for (const std::wstring& error : errors) {
    EXPECT_TRUE(error.empty() || error.find(L"the spool " + folder.Wide() + L" is full") == 0)
        << WideToUtf8(error);
  }
  EXPECT_TRUE(FileNames(folder.path, ".tmp").empty());
}

// A folder that appeared since the run looked at it, in a place where other users make folders
// too, may be theirs: the event is not kept there.
TEST(Spool, KeepsNothingInAFolderThatOthersMayWriteTo) {
  const SpoolFolder folder;
  fs::create_directory(folder.path);
  fs::permissions(folder.path, fs::perms::all);
  if (Platform::InspectFolder(folder.Wide()).state != Platform::FolderState::OpenToOthers) {
    GTEST_SKIP() << "this system gives the folder its parent's access, and checks none";
  }
  EXPECT_EQ(Spool(folder.Wide()).Keep(SampleEvent()), L"other users may write to it");
  EXPECT_TRUE(fs::is_empty(folder.path));
}

TEST(Spool, SetsAsideWhatIsNoWholeFileAndNeverListsItAgain) {
  const SpoolFolder folder;
  const Spool spool(folder.Wide());
  ASSERT_EQ(spool.Keep(SampleEvent()), L"");
  const std::wstring name = spool.Waiting().at(0);
  fs::resize_file(folder.path / name, 40);
  std::wstring problem;
  EXPECT_FALSE(spool.Read(name, problem));
  EXPECT_EQ(problem, L"");
  const std::optional<std::wstring> path = spool.SetAside(name, L"damaged", problem);
  ASSERT_TRUE(path) << WideToUtf8(problem);
  EXPECT_TRUE(fs::exists(folder.path / "damaged" / name));
  EXPECT_EQ(fs::path(*path), folder.path / "damaged" / name);
  EXPECT_TRUE(spool.Waiting().empty());
}

// Another process's lock shows the same way: the system's locks on a file are held per handle.
TEST(Spool, LetsOneDrainAtATime) {
  const SpoolFolder folder;
  const Spool spool(folder.Wide());
  ASSERT_EQ(spool.Keep(SampleEvent()), L"");
  std::wstring error;
  std::unique_ptr<Platform::FileLock> first = spool.TryLockForDrain(error);
  ASSERT_TRUE(first) << WideToUtf8(error);
  EXPECT_FALSE(spool.TryLockForDrain(error));
  EXPECT_EQ(error, L"");
  first.reset();
  EXPECT_TRUE(spool.TryLockForDrain(error)) << WideToUtf8(error);
}

// What a writer left when it died before its rename goes once it has not changed for a while;
// a file being written now stays.
TEST(Spool, RemovesAbandonedWritesAlone) {
  const SpoolFolder folder;
  const Spool spool(folder.Wide());
  ASSERT_EQ(spool.Keep(SampleEvent()), L"");
  const fs::path abandoned = folder.path / "20270101T000000000Z-00000000.tmp";
  const fs::path fresh = folder.path / "20270101T000000000Z-00000001.tmp";
  std::ofstream(abandoned) << "quennick-spool 1\n";
  std::ofstream(fresh) << "quennick-spool 1\n";
  fs::last_write_time(abandoned, fs::last_write_time(abandoned) - std::chrono::minutes(2));
  spool.RemoveAbandonedWrites();
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(spool.Waiting().size(), 1u);
}

}  // namespace
}  // namespace Tamsel
