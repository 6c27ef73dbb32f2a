#include "app/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "logging/logger.h"
#include "util/text_conversion.h"

#include "support/redirected_console.h"

namespace Tamsel {
namespace {

// The help screen as a person reads it, split at the version text.
const char kBeforeVersion[] =
    "\n"
    "Quennick by Orrindal\n"
    "Sends arbitrary text data to a Splunk TCP port\n"
    "\n"
    "Homepage:  https://quennick.example.org/\n"
    "Version:   ";
const char kAfterVersion[] =
    "\n"
    "Copyright: Orrindal\n"
    "\n"
    "Syntax:\n"
    "=======\n"
    "\n"
    "Quennick [-help] -server <server1:port1> [-server <server2:port2>]\n"
    "             [-host <host>] [-index <index>] [-source <source>]\n"
    "             [-sourcetype <sourcetype>]\n"
    "             [-timeout <seconds>]\n"
    "             [-tls] [-cafile <file>]\n"
    "             [-certfile <file> -keyfile <file>]\n"
    "             [-hec -tokenfile <file>]\n"
    "             [-quiet]\n"
    "             [-spool <folder>]\n"
    "             [-dryrun]\n"
    "             [-proxy <proxyname:port>]\n"
    "             [-proxyauthfile <file>]  (with -proxy)\n"
    "             -event <event>\n"
    "             -eventfile <file>  (in place of -event)\n"
    "Quennick -version\n"
    "\n"
    "Notes:\n"
    "======\n"
    "Before using this tool make sure that the specified port is enabled as a\n"
    "TCP data input in Splunk.\n"
    "\n"
    "If multiple servers are specified, load balancing and fault tolerance\n"
    "are enabled automatically. Data is distributed evenly amongst all\n"
    "servers that can be reached.\n"
    "\n"
    "To specify a custom event timestamp prepend the event parameter with\n"
    "any timestamp recognized by Splunk.\n"
    "\n"
    "-eventfile sends the content of a file as the event; \"-\" reads it from\n"
    "standard input.\n"
    "\n"
    "-timeout gives up after that many seconds, with exit code 5.\n"
    "\n"
    "-tls sends over TLS, to servers whose certificate has been verified.\n"
    "\n"
    "-cafile names a PEM file of the only CA certificates that -tls trusts.\n"
    "\n"
    "-certfile and -keyfile name the client certificate and its unencrypted\n"
    "key (PEM) for TLS servers that require one.\n"
    "\n"
    "-hec sends to HTTP Event Collector endpoints (usually port 8088) with the\n"
    "token in the first line of the -tokenfile file; exit code 6 when refused.\n"
    "\n"
    "-quiet writes nothing on success, and a server's repeated failure once,\n"
    "with a count of the repeats when it changes and at the end.\n"
    "\n"
    "-dryrun sends nothing: it checks the command line and its files and\n"
    "writes the bytes that the first server would get to standard output.\n"
    "\n"
    "-version writes the version on one line. --help, -h and /h show this\n"
    "screen, as -help does.\n"
    "\n"
    "-spool keeps an event that no server took within -timeout in the folder\n"
    "for a later run (exit code 7); a run first delivers what the folder holds,\n"
    "and without -event and -eventfile it does only that.\n"
    "\n"
    "-proxy sends through the HTTP proxy at proxyname:port (a tunnel by CONNECT);\n"
    "no environment variable or system setting chooses a proxy.\n"
    "\n"
    "-proxyauthfile names the file whose first line is user:password for the\n"
    "proxy's Basic authentication.\n"
    "\n"
    "Examples:\n"
    "=========\n"
    "Quennick -server indexer1:19500 -index myindex\n"
    "             -event \"usercount=4 processcount=35\"\n"
    "Quennick -server indexer1:19500 -server indexer2:19500 -server indexer3:19500\n"
    "             -index myindex -host myhost -source mysource\n"
    "             -event \"usercount=4 processcount=35\"\n"
    "\n";

std::string ExpectedHelpScreen(const std::string& version) {
  return kBeforeVersion + version + kAfterVersion;
}

std::wstring WidenAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class UsageTextWithVersion : public testing::TestWithParam<const char*> {};

TEST_P(UsageTextWithVersion, IsTheHelpScreenWithThatVersionLine) {
  const std::string version = GetParam();
  EXPECT_EQ(UsageText(WidenAscii(version)), WidenAscii(ExpectedHelpScreen(version)));
}

INSTANTIATE_TEST_SUITE_P(Versions, UsageTextWithVersion,
                         testing::Values("1.0.0.0", "", "10.20.300.4000", "1.0%s%d%n%%"));

// The part of the help screen between two headings.
std::wstring Block(const std::wstring& screen, const std::wstring& heading,
                   const std::wstring& next) {
  const std::size_t start = screen.find(heading);
  const std::size_t end = screen.find(next, start);
  if (start == std::wstring::npos || end == std::wstring::npos) return {};
  return screen.substr(start, end - start);
}

// Whether word stands in text as a word of its own: not as the start of a longer option
// ("-event" in "-eventfile") nor as the end of one.
bool HasWord(const std::wstring& text, const std::wstring& word) {
  const auto isWordCharacter = [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-';
  };
  for (std::size_t at = text.find(word); at != std::wstring::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !isWordCharacter(text[at - 1])) &&
        (end == text.size() || !isWordCharacter(text[end]))) {
      return true;
    }
  }
  return false;
}

// The parser's own list of option words, so that an option added to it without a line on the
// help screen fails here. The options the first help screen had carry no note of their own.
TEST(UsageText, NamesEveryOptionOfTheParserInItsSyntaxAndTheNewerOnesInItsNotes) {
  const std::wstring screen = UsageText(L"1.0.0.0");
  const std::wstring syntax = Block(screen, L"Syntax:", L"Notes:");
  const std::wstring notes = Block(screen, L"Notes:", L"Examples:");
  const std::vector<std::wstring> words = OptionWords();
  ASSERT_FALSE(words.empty());
  const std::vector<std::wstring> firstScreensWords = {L"-server", L"-host",       L"-index",
                                                       L"-source", L"-sourcetype", L"-event"};
  for (const std::wstring& word : words) {
    EXPECT_TRUE(HasWord(syntax, word)) << testing::PrintToString(word);
    const bool noteNeeded = std::find(firstScreensWords.begin(), firstScreensWords.end(), word) ==
                            firstScreensWords.end();
    if (noteNeeded) {
      EXPECT_TRUE(HasWord(notes, word)) << testing::PrintToString(word);
    }
  }
}

// The parser takes every word of its list: the list above is the one that decides.
TEST(OptionWords, AreTheWordsTheParserTakes) {
  for (const std::wstring& word : OptionWords()) {
    Testing::RedirectedConsole console;
    LoggerInit();
    const std::wstring unknown = L"-not" + word;
    std::vector<const wchar_t*> argv{L"quennick", word.c_str()};
    CmdLineConfig config;
    ProcessCmdLine(static_cast<int>(argv.size()), argv.data(), config);
    argv[1] = unknown.c_str();
    EXPECT_EQ(ProcessCmdLine(static_cast<int>(argv.size()), argv.data(), config), 3);
    LoggerShutdown();
    console.Stop();
    EXPECT_EQ(console.Error().find("Unknown parameter <" + WideToUtf8(word) + ">"),
              std::string::npos)
        << console.Error();
    EXPECT_NE(console.Error().find("Unknown parameter <" + WideToUtf8(unknown) + ">"),
              std::string::npos)
        << console.Error();
  }
}

TEST(PrintVersion, WritesTheProductNameAndTheOwnFileVersionOnOneLine) {
  Testing::RedirectedConsole console;
  PrintVersion();
  console.Stop();
  EXPECT_EQ(console.Output(), "Quennick 1.0.0.0\n");
  EXPECT_EQ(console.Error(), "");
}

TEST(PrintUsage, WritesTheHelpScreenWithTheOwnFileVersionToStandardOutput) {
  Testing::RedirectedConsole console;
  PrintUsage();
  console.Stop();
  EXPECT_EQ(console.Output(), ExpectedHelpScreen("1.0.0.0"));
  EXPECT_EQ(console.Error(), "");
}

}  // namespace
}  // namespace Tamsel
