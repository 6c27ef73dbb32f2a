#include "app/usage.h"

#include <gtest/gtest.h>

#include <string>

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
    "             [-hec -tokenfile <file>]\n"
    "             -event <event>\n"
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
    "-hec sends to HTTP Event Collector endpoints (usually port 8088) with the\n"
    "token in the first line of the -tokenfile file; exit code 6 when refused.\n"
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

TEST(PrintUsage, WritesTheHelpScreenWithTheOwnFileVersionToStandardOutput) {
  Testing::RedirectedConsole console;
  PrintUsage();
  console.Stop();
  EXPECT_EQ(console.Output(), ExpectedHelpScreen("1.0.0.0"));
  EXPECT_EQ(console.Error(), "");
}

}  // namespace
}  // namespace Tamsel
