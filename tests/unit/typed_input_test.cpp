// Windows only (the build leaves it out elsewhere): text typed at a console, which ReadConsoleW
// gives in pieces of at most the room it is given.

#include "platform/typed_input.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace Tamsel::Platform {
namespace {

// A console that gives each of its pieces (a line, as a console gives it) in reads of at most
// the room asked for, then the end of the input.
struct TypedPieces {
  std::deque<std::wstring> pieces;

  ConsoleReader Reader() {
    return [this](wchar_t* units, unsigned long room, unsigned long* count) {
      *count = 0;
      if (pieces.empty()) return true;
      std::wstring& piece = pieces.front();
      const std::size_t taken = std::min<std::size_t>(room, piece.size());
      std::copy_n(piece.data(), taken, units);
      *count = static_cast<unsigned long>(taken);
      piece.erase(0, taken);
      if (piece.empty()) pieces.pop_front();
      return true;
    };
  }
};

const std::string kGrinningFace = "\xf0\x9f\x98\x80";  // U+1F600 in UTF-8
const std::string kLoneHighHalf = "\xed\xa0\xbd";      // D83D on its own, as WideToUtf8 writes it

TEST(ReadTypedText, ConvertsThePiecesAsOneText) {
  const std::wstring longLine = std::wstring(4095, L'a') + L"\U0001F600\u00e9\r\n";
  const struct {
    const char* name;
    std::vector<std::wstring> pieces;
    std::string bytes;
  } cases[] = {
      // The console's read of 4096 units ends between the halves of the pair.
      {"PairAtTheEndOfAFullRead", {longLine, L"\x1A\r\n"},
       std::string(4095, 'a') + kGrinningFace + "\xc3\xa9\r\n"},
      {"PairSplitBetweenLines", {L"ab\xD83D", L"\xDE00\u00e9\r\n", L"\x1A\r\n"},
       "ab" + kGrinningFace + "\xc3\xa9\r\n"},
      {"CtrlZEndsTheInputInAPiece", {L"one\r\n", L"two\x1Athree\r\n", L"four\r\n"},
       "one\r\ntwo"},
      {"EndAfterTheFirstHalf", {L"a\xD83D"}, "a" + kLoneHighHalf},
      {"CtrlZAfterTheFirstHalf", {L"a\xD83D", L"\x1A\r\n"}, "a" + kLoneHighHalf},
      {"LowHalfAloneStaysAlone", {L"\xDE00" L"b"}, "\xed\xb8\x80" "b"},
      {"Nothing", {}, ""},
  };
  for (const auto& c : cases) {
    TypedPieces console{std::deque<std::wstring>(c.pieces.begin(), c.pieces.end())};
    const std::optional<std::string> typed = ReadTypedText(1 << 20, console.Reader());
    ASSERT_TRUE(typed) << c.name;
    EXPECT_EQ(*typed, c.bytes) << c.name;
  }
}

TEST(ReadTypedText, StopsAtTheLimitAndTellsAFailedRead) {
  TypedPieces console{{std::wstring(10000, L'x'), L"more\r\n"}};
  const std::optional<std::string> typed = ReadTypedText(5000, console.Reader());
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, std::string(5000, 'x'));

  const std::optional<std::string> failed =
      ReadTypedText(100, [](wchar_t*, unsigned long, unsigned long* count) {
        *count = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
      });
  EXPECT_FALSE(failed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace Tamsel::Platform
