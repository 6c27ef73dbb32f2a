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
      {"\n", L""},
  };
  for (const auto& c : cases) {
    const TemporaryFile file(c.bytes);
    const EventFileText text = ReadFile(file);
    EXPECT_EQ(text.problem, L"") << testing::PrintToString(c.bytes);
    EXPECT_EQ(text.event, WideToUtf8(c.event)) << testing::PrintToString(c.bytes);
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
