#include "app/event_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temporary_file.h"
#include "util/text_conversion.h"

namespace Tamsel {
namespace {

using Testing::TemporaryFile;

EventFileText ReadFile(const TemporaryFile& file) { return ReadEventFile(Utf8ToWide(file.Path())); }

TEST(ReadEventFile, GivesTheContentWithoutItsFinalLineEnd) {
  const struct {
    std::string bytes;
    std::wstring event;
  } cases[] = {
      {"one\r\ntwo\n\tthree  \r\n", L"one\r\ntwo\n\tthree  "},
      {"last empty line kept\n\n", L"last empty line kept\n"},
      {"\xef\xbb\xbf\xc3\x84nderung\n", L"\u00c4nderung"},
      {std::string("\xff\xfe" "a\0\r\0\n\0", 8), L"a"},
      {std::string("\xfe\xff\0a\xd8\x3d\xde\x00\0\n", 10), L"a\U0001F600"},
  };
  for (const auto& c : cases) {
    const TemporaryFile file(c.bytes);
    const EventFileText text = ReadFile(file);
    EXPECT_EQ(text.problem, L"") << testing::PrintToString(c.bytes);
    EXPECT_EQ(text.event, WideToUtf8(c.event)) << testing::PrintToString(c.bytes);
  }
}

// A file that holds no event, or whose byte order mark names a form that its content does not
// have: read in another encoding, the mark would go out in the event and the rest garbled.
TEST(ReadEventFile, RefusesAFileWithoutAnEventOrNotInTheFormOfItsMark) {
  const struct {
    std::string bytes;
    std::wstring problem;
  } cases[] = {
      {"", L" is empty"},
      {"\n", L" is empty"},
      {"\r\n", L" is empty"},
      {"\xef\xbb\xbf", L" is empty"},
      {"\xfe\xff", L" is empty"},
      {std::string("\xff\xfe\r\0\n\0", 6), L" is empty"},
      {"\xef\xbb\xbf\xff", L" is not valid UTF-8 after its byte order mark"},
      {"\xef\xbb\xbf\xed\xa0\x80", L" is not valid UTF-8 after its byte order mark"},
      {"\xff\xfe" "a", L" is not valid UTF-16LE after its byte order mark"},
      {std::string("\xff\xfe" "\x00\xd8", 4), L" is not valid UTF-16LE after its byte order mark"},
      {std::string("\xff\xfe" "\x00\xdc" "a\0", 6),
       L" is not valid UTF-16LE after its byte order mark"},
      {std::string("\xfe\xff" "\0a\0", 5), L" is not valid UTF-16BE after its byte order mark"},
      {std::string("\xfe\xff" "\xd8\x00\0a", 6),
       L" is not valid UTF-16BE after its byte order mark"},
  };
  for (const auto& c : cases) {
    const TemporaryFile file(c.bytes);
    const EventFileText text = ReadFile(file);
    EXPECT_EQ(text.problem, L"The event file " + Utf8ToWide(file.Path()) + c.problem)
        << testing::PrintToString(c.bytes);
    EXPECT_EQ(text.kind, EventFileProblem::Unusable) << testing::PrintToString(c.bytes);
    EXPECT_EQ(text.event, "") << testing::PrintToString(c.bytes);
  }
}

TEST(ReadEventFile, TakesSixteenMebibytesAndNoByteMore) {
  std::string bytes(kLargestEventFile, 'x');
  bytes.back() = 'y';
  {
    const TemporaryFile file(bytes);
    const EventFileText text = ReadFile(file);
    EXPECT_EQ(text.problem, L"");
    ASSERT_EQ(text.event.size(), kLargestEventFile);
    EXPECT_EQ(text.event.back(), 'y');
  }
  bytes.push_back('\n');  // even a line end that would be dropped counts
  const TemporaryFile file(bytes);
  const EventFileText text = ReadFile(file);
  EXPECT_EQ(text.problem, L"The event file " + Utf8ToWide(file.Path()) + L" is larger than 16 MiB");
  EXPECT_EQ(text.event, "");
}

TEST(ReadEventFile, ReportsAFileThatCannotBeReadWithTheSystemsReason) {
  std::wstring path;
  {
    const TemporaryFile file("");
    path = Utf8ToWide(file.Path());
  }
  const EventFileText text = ReadEventFile(path);
  const std::wstring prefix = L"Cannot read the event file " + path + L": ";
  ASSERT_EQ(text.problem.substr(0, prefix.size()), prefix) << testing::PrintToString(text.problem);
  EXPECT_GT(text.problem.size(), prefix.size() + 3) << testing::PrintToString(text.problem);
  EXPECT_EQ(text.problem.find(L'\n'), std::wstring::npos);
}

}  // namespace
}  // namespace Tamsel
