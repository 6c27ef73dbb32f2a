#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/usage.h"
#include "logging/logger.h"
#include "support/redirected_console.h"
#include "support/temporary_file.h"
#include "util/text_conversion.h"

namespace Tamsel {

// Lets a failed comparison of server lists show the servers.
static void PrintTo(const ServerEndpoint& server, std::ostream* out) {
  *out << testing::PrintToString(server.host) << ":" << testing::PrintToString(server.port);
}

namespace {

using Testing::RedirectedConsole;

const std::wstring kProgramPath = L"C:\\Program Files\\Quennick\\quennick.exe";

struct ParseOutcome {
  int result = -1;
  CmdLineConfig config;
  std::string output;
  std::string error;
};

// Runs the parser as the program entry does, with the process-wide logger started at level Info
// and shut down afterwards, so that every message it logged has reached the console.
ParseOutcome ParseWithCount(int argc, const wchar_t* const* argv,
                            const EventFileReader* readEventFile = nullptr) {
  ParseOutcome outcome;
  RedirectedConsole console;
  LoggerInit();
  SetLogMinLevel(LogLevel::Info);
  outcome.result = readEventFile ? ProcessCmdLine(argc, argv, outcome.config, *readEventFile)
                                 : ProcessCmdLine(argc, argv, outcome.config);
  LoggerShutdown();
  console.Stop();
  outcome.output = console.Output();
  outcome.error = console.Error();
  return outcome;
}

// The arguments after the program path.
ParseOutcome Parse(const std::vector<std::wstring>& arguments,
                   const EventFileReader* readEventFile = nullptr) {
  std::vector<const wchar_t*> argv{kProgramPath.c_str()};
  for (const std::wstring& argument : arguments) argv.push_back(argument.c_str());
  return ParseWithCount(static_cast<int>(argv.size()), argv.data(), readEventFile);
}

std::string HelpScreen() { return WideToUtf8(UsageText(L"1.0.0.0")); }

// A configuration as the cases write it: all text wide, the event too.
struct Expected {
  std::wstring event, host, index, source, sourcetype;
  std::vector<ServerEndpoint> servers;
  unsigned timeoutSeconds = 0;
  bool tls = false;
  std::string caCertificates{};
};

void ExpectConfig(const CmdLineConfig& actual, const Expected& expected) {
  EXPECT_EQ(actual.event, WideToUtf8(expected.event));
  EXPECT_EQ(actual.host, expected.host);
  EXPECT_EQ(actual.index, expected.index);
  EXPECT_EQ(actual.source, expected.source);
  EXPECT_EQ(actual.sourcetype, expected.sourcetype);
  EXPECT_EQ(actual.servers, expected.servers);
  EXPECT_EQ(actual.timeoutSeconds, expected.timeoutSeconds);
  EXPECT_EQ(actual.tls, expected.tls);
  EXPECT_EQ(actual.caCertificates, expected.caCertificates);
}

struct ValidCase {
  const char* name;
  std::vector<std::wstring> arguments;
  Expected expected;  // event, host, index, source, sourcetype, servers, timeoutSeconds, tls
  friend void PrintTo(const ValidCase& c, std::ostream* out) { *out << c.name; }
};

class CompleteCommandLine : public testing::TestWithParam<ValidCase> {};

TEST_P(CompleteCommandLine, FillsTheConfigurationSilently) {
  const ParseOutcome outcome = Parse(GetParam().arguments);
  EXPECT_EQ(outcome.result, 0);
  ExpectConfig(outcome.config, GetParam().expected);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteCommandLine,
    testing::Values(
        ValidCase{"TwoServersInOrder",
                  {L"-server", L"a:19500", L"-server", L"b:19500", L"-event", L"hello"},
                  {L"hello", L"", L"", L"", L"", {{L"a", L"19500"}, {L"b", L"19500"}}}},
        ValidCase{"EveryTextOption",
                  {L"-server", L"splunk01:9997", L"-host", L"web01", L"-index", L"main",
                   L"-source", L"/var/log/app.log", L"-sourcetype", L"app_log", L"-event",
                   L"usercount=4 processcount=35"},
                  {L"usercount=4 processcount=35", L"web01", L"main", L"/var/log/app.log",
                   L"app_log", {{L"splunk01", L"9997"}}}},
        ValidCase{"OptionsInAnyOrder",
                  {L"-event", L"e", L"-sourcetype", L"st", L"-server", L"s:1", L"-source", L"so"},
                  {L"e", L"", L"", L"so", L"st", {{L"s", L"1"}}}},
        ValidCase{"RepeatedServersStayInOrderWithDuplicates",
                  {L"-server", L"a:1", L"-server", L"b:2", L"-server", L"a:1", L"-event", L"x"},
                  {L"x", L"", L"", L"", L"", {{L"a", L"1"}, {L"b", L"2"}, {L"a", L"1"}}}},
        ValidCase{"LaterTextOptionsReplaceEarlierOnes",
                  {L"-host", L"a", L"-index", L"i1", L"-source", L"s1", L"-sourcetype", L"t1",
                   L"-event", L"e1", L"-server", L"x:1", L"-host", L"b", L"-index", L"i2",
                   L"-source", L"s2", L"-sourcetype", L"t2", L"-event", L"e2"},
                  {L"e2", L"b", L"i2", L"s2", L"t2", {{L"x", L"1"}}}},
        ValidCase{"OptionWordsInAnyLetterCase",
                  {L"-SERVER", L"a:1", L"-Server", L"b:2", L"-HoSt", L"h", L"-INDEX", L"i",
                   L"-Source", L"s", L"-SOURCETYPE", L"t", L"-EVENT", L"e"},
                  {L"e", L"h", L"i", L"s", L"t", {{L"a", L"1"}, {L"b", L"2"}}}},
        ValidCase{"HelpWordAsAValueIsText",
                  {L"-event", L"-help", L"-server", L"a:1", L"-host", L"/?"},
                  {L"-help", L"/?", L"", L"", L"", {{L"a", L"1"}}}},
        ValidCase{"OptionWordAsAValueIsText",
                  {L"-host", L"-server", L"-server", L"a:1", L"-event", L"-event"},
                  {L"-event", L"-server", L"", L"", L"", {{L"a", L"1"}}}},
        ValidCase{"HostIsNotTrimmedNorChecked",
                  {L"-server", L" my host :http", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L" my host ", L"http"}}}},
        ValidCase{"EmptyMetadataValuesPass",
                  {L"-server", L"a:1", L"-host", L"", L"-index", L"", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}}}},
        ValidCase{"PortNumbersFromOneTo65535",
                  {L"-server", L"a:1", L"-server", L"b:65535", L"-server", L"c:0019500",
                   L"-server", L"d:000000000000000000001", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}, {L"b", L"65535"}, {L"c", L"0019500"},
                                              {L"d", L"000000000000000000001"}}}},
        ValidCase{"PortsNotAllDigitsAreServiceNamesTheSystemKnows",
                  {L"-server", L"a:http", L"-server", L"b:smtp", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"http"}, {L"b", L"smtp"}}}},
        ValidCase{"TheEventKeepsItsLineBreaks",
                  {L"-server", L"a:1", L"-host", L"h", L"-event", L"one\r\ntwo\nthree\r"},
                  {L"one\r\ntwo\nthree\r", L"h", L"", L"", L"", {{L"a", L"1"}}}},
        ValidCase{"ShortestTimeout", {L"-server", L"a:1", L"-timeout", L"1", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}}, 1}},
        ValidCase{"LongestTimeoutInAnyCase",
                  {L"-TimeOut", L"86400", L"-server", L"a:1", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}}, 86400}},
        ValidCase{"LaterTimeoutWinsAndLeadingZerosAreFine",
                  {L"-timeout", L"5", L"-server", L"a:1", L"-timeout", L"0003600", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}}, 3600}},
        ValidCase{"TlsIsASwitchWithoutValue",
                  {L"-tls", L"-server", L"a:1", L"-event", L"e"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}}, 0, true}},
        ValidCase{"TlsInAnyCaseAnywhereAndTwice",
                  {L"-server", L"a:1", L"-TLS", L"-event", L"e", L"-Tls"},
                  {L"e", L"", L"", L"", L"", {{L"a", L"1"}}, 0, true}},
        ValidCase{"TlsAsAValueIsText", {L"-event", L"-tls", L"-server", L"a:1"},
                  {L"-tls", L"", L"", L"", L"", {{L"a", L"1"}}, 0, false}},
        ValidCase{"ValuesAreTakenVerbatim",
                  {L"-server", L"Z\u00fcrich:19500", L"-event",
                   L"  line one\nline two %s \u20ac \U0001F600  ", L"-host", L"h\u00f6st"},
                  {L"  line one\nline two %s \u20ac \U0001F600  ", L"h\u00f6st", L"", L"", L"",
                   {{L"Z\u00fcrich", L"19500"}}}}),
    [](const testing::TestParamInfo<ValidCase>& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::wstring> arguments;
  friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

class UsageRequest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageRequest, PrintsTheHelpScreenAndReturnsOne) {
  const ParseOutcome outcome = Parse(GetParam().arguments);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.output, HelpScreen());
  EXPECT_EQ(outcome.error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageRequest,
    testing::Values(UsageCase{"NoArguments", {}},
                    UsageCase{"DashHelp", {L"-help"}},
                    UsageCase{"DashQuestionMark", {L"-?"}},
                    UsageCase{"SlashHelp", {L"/help"}},
                    UsageCase{"SlashQuestionMark", {L"/?"}},
                    UsageCase{"DashHelpUpperCase", {L"-HELP"}},
                    UsageCase{"SlashHelpMixedCase", {L"/Help"}},
                    UsageCase{"AfterAValidServer", {L"-server", L"a:1", L"-help"}},
                    UsageCase{"AfterACompleteCommandLine",
                              {L"-server", L"a:1", L"-event", L"e", L"/?"}},
                    UsageCase{"BeforeAnUnknownWord", {L"-?", L"-port", L"19500"}},
                    UsageCase{"BeforeABadServer", {L"/HELP", L"-server", L"nocolon"}},
                    UsageCase{"DoubleDashHelp", {L"--help"}},
                    UsageCase{"DashH", {L"-h"}},
                    UsageCase{"SlashH", {L"/h"}},
                    UsageCase{"DashHUpperCaseAfterAServer", {L"-server", L"a:1", L"-H"}},
                    UsageCase{"DoubleDashHelpMixedCase", {L"--Help", L"-event", L"e"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

class VersionRequest : public testing::TestWithParam<UsageCase> {};

// The version ends the run as the help screen does, but as a request fulfilled: 0, with nothing
// to deliver, whatever came before it.
TEST_P(VersionRequest, PrintsTheVersionLineAndReturnsZeroWithNothingToDeliver) {
  const ParseOutcome outcome = Parse(GetParam().arguments);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(outcome.config.versionShown);
  EXPECT_EQ(outcome.output, "Quennick 1.0.0.0\n");
  EXPECT_EQ(outcome.error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionRequest,
    testing::Values(UsageCase{"DashVersion", {L"-version"}},
                    UsageCase{"DoubleDashVersion", {L"--version"}},
                    UsageCase{"UpperCase", {L"-VERSION"}},
                    UsageCase{"AfterACompleteCommandLine",
                              {L"-server", L"a:1", L"-event", L"e", L"--Version"}},
                    UsageCase{"BeforeAnUnknownWord", {L"-version", L"-port", L"19500"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(VersionWord, AsAValueIsText) {
  const ParseOutcome outcome = Parse({L"-server", L"a:1", L"-event", L"--version"});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_FALSE(outcome.config.versionShown);
  EXPECT_EQ(outcome.config.event, "--version");
  EXPECT_EQ(outcome.output, "");
}

struct InvalidCase {
  const char* name;
  std::vector<std::wstring> arguments;
  std::string message;
  friend void PrintTo(const InvalidCase& c, std::ostream* out) { *out << c.name; }
};

class InvalidCommandLine : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidCommandLine, LogsTheFirstProblemAsAnErrorAndReturnsThree) {
  const ParseOutcome outcome = Parse(GetParam().arguments);
  EXPECT_EQ(outcome.result, 3);
  EXPECT_EQ(outcome.error, GetParam().message + "\n");
  EXPECT_EQ(outcome.output, "");
}

const char kBadServerFormat[] = " does not have the expected format 'servername:port'";
const char kBadProxyFormat[] = " does not have the expected format 'proxyname:port'";
const char kBadTimeout[] =
    "The parameter -timeout expects a whole number of seconds from 1 to 86400";

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidCommandLine,
    testing::Values(
        InvalidCase{"EmptySpoolFolder", {L"-server", L"a:1", L"-spool", L"", L"-event", L"e"},
                    "The parameter -spool expects the name of a folder"},
        InvalidCase{"SpoolWithAnEmptyEvent", {L"-server", L"a:1", L"-spool", L"d", L"-event", L""},
                    "Event not specified!"},
        InvalidCase{"ServerWithoutColon", {L"-server", L"host", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"ServerWithThreePieces", {L"-server", L"a:b:c", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"ServerOfTwoColons", {L"-server", L"::", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"EmptyServer", {L"-server", L"", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"EmptyHost", {L"-server", L":7801", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"Ipv6Server", {L"-server", L"::1", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"BadServerNamesTheWordAsTyped", {L"-SeRvEr", L"x"},
                    std::string("The parameter -SeRvEr") + kBadServerFormat},
        InvalidCase{"BadSecondServer", {L"-server", L"a:1", L"-server", L"b", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"PortZero", {L"-server", L"a:0", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"PortZeroWithLeadingZeros", {L"-server", L"a:00000", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"PortOneAbove65535", {L"-server", L"a:65536", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"PortThatWrapsAround", {L"-server", L"a:69726", L"-event", L"e"},
                    std::string("The parameter -server") + kBadServerFormat},
        InvalidCase{"PortBeyondAnyInteger",
                    {L"-server", L"a:1", L"-Server", L"b:99999999999999999999999", L"-event", L"e"},
                    std::string("The parameter -Server") + kBadServerFormat},
        InvalidCase{"LineFeedInHost", {L"-server", L"a:1", L"-host", L"h\nindex=x", L"-event", L"e"},
                    "The parameter -host must not contain a line break"},
        InvalidCase{"CarriageReturnInIndex", {L"-server", L"a:1", L"-INDEX", L"\rmain"},
                    "The parameter -INDEX must not contain a line break"},
        InvalidCase{"LineFeedInSource", {L"-Source", L"\n", L"-server", L"a:1"},
                    "The parameter -Source must not contain a line break"},
        InvalidCase{"CrLfInSourcetype", {L"-event", L"e", L"-sourcetype", L"a\r\nb"},
                    "The parameter -sourcetype must not contain a line break"},
        InvalidCase{"LineBreakBeforeALaterGoodValue",
                    {L"-server", L"a:1", L"-host", L"a\nb", L"-host", L"ok", L"-event", L"e"},
                    "The parameter -host must not contain a line break"},
        InvalidCase{"TimeoutWordLast", {L"-server", L"a:1", L"-event", L"e", L"-Timeout"},
                    "Missing argument missing for parameter '-Timeout'"},
        InvalidCase{"BadTimeoutBeforeAMissingServer", {L"-TIMEOUT", L"0"}, kBadTimeout},
        InvalidCase{"BadTimeoutAfterAGoodOne",
                    {L"-server", L"a:1", L"-timeout", L"10", L"-timeout", L"86401", L"-event", L"e"},
                    kBadTimeout},
        InvalidCase{"CafileWordLast", {L"-tls", L"-server", L"a:1", L"-event", L"e", L"-CAFILE"},
                    "Missing argument missing for parameter '-CAFILE'"},
        InvalidCase{"CafileWithoutTls", {L"-server", L"a:1", L"-event", L"e", L"-cafile", L"ca"},
                    "The parameter -cafile applies only with -tls"},
        InvalidCase{"HecWithoutTokenfile", {L"-hec", L"-server", L"a:1", L"-event", L"e"},
                    "The parameter -hec needs -tokenfile <file>"},
        InvalidCase{"TokenfileWithoutHec", {L"-server", L"a:1", L"-event", L"e", L"-tokenfile",
                                            L"token"},
                    "The parameter -tokenfile applies only with -hec"},
        InvalidCase{"TlsAloneNamesNoServer", {L"-tls"}, "No server specified!"},
        InvalidCase{"ServerWordLast", {L"-SERVER"},
                    "Missing argument missing for parameter '-SERVER'"},
        InvalidCase{"EventWordLast", {L"-server", L"a:1", L"-event"},
                    "Missing argument missing for parameter '-event'"},
        InvalidCase{"HostWordLastAfterACompleteLine",
                    {L"-server", L"a:1", L"-event", L"e", L"-Host"},
                    "Missing argument missing for parameter '-Host'"},
        InvalidCase{"LoneEventWord", {L"-event"},
                    "Missing argument missing for parameter '-event'"},
        InvalidCase{"UnknownWord", {L"-port", L"19500"}, "Unknown parameter <-port>"},
        InvalidCase{"EmptyArgument", {L""}, "Unknown parameter <>"},
        InvalidCase{"Abbreviation", {L"-serv", L"a:1"}, "Unknown parameter <-serv>"},
        InvalidCase{"EqualsForm", {L"-server=a:1", L"-event", L"e"},
                    "Unknown parameter <-server=a:1>"},
        InvalidCase{"DoubleDash", {L"--server", L"a:1"}, "Unknown parameter <--server>"},
        InvalidCase{"SlashForAnOption", {L"/server", L"a:1"}, "Unknown parameter </server>"},
        InvalidCase{"HelpWithoutPrefix", {L"help"}, "Unknown parameter <help>"},
        InvalidCase{"HelpWordWithMore", {L"-help2"}, "Unknown parameter <-help2>"},
        InvalidCase{"TripleDashHelp", {L"---help"}, "Unknown parameter <---help>"},
        InvalidCase{"AbbreviatedVersion", {L"-v"}, "Unknown parameter <-v>"},
        InvalidCase{"SlashVersion", {L"/version"}, "Unknown parameter </version>"},
        InvalidCase{"ExtraArgumentAfterACompleteLine",
                    {L"-server", L"a:1", L"-event", L"e", L"extra"}, "Unknown parameter <extra>"},
        InvalidCase{"OnlyTheFirstProblem", {L"-Port", L"1", L"-bogus", L"2"},
                    "Unknown parameter <-Port>"},
        InvalidCase{"OnlyEvent", {L"-event", L"x"}, "No server specified!"},
        InvalidCase{"NeitherServerNorEvent", {L"-host", L"h"}, "No server specified!"},
        InvalidCase{"NoEvent", {L"-server", L"a:1"}, "Event not specified!"},
        InvalidCase{"EmptyEvent", {L"-server", L"a:1", L"-event", L""}, "Event not specified!"}),
    [](const testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

// Every port that no connection could ever use: neither a number from 1 to 65535 in ASCII digits
// nor a name in the system's services database. The resolver would refuse each of them on every
// attempt, and the run would retry for ever. A proxy's port is read as a server's.
TEST(ProcessCmdLine, RefusesEveryPortThatCanNeverWork) {
  const std::pair<const wchar_t*, std::string> options[] = {
      {L"-server", std::string("The parameter -server") + kBadServerFormat + "\n"},
      {L"-proxy", std::string("The parameter -proxy") + kBadProxyFormat + "\n"}};
  for (const auto& [option, message] : options) {
    for (const wchar_t* port :
         {L"", L" ", L"19500 ", L" 19500", L"19500\r", L"http\r", L" http ", L"+19500",
          L"+104439", L"-1", L"+80", L"0x50", L"19\u00a0500", L"\u0661\u0662", L"\uff11\uff19",
          L"no-such-service-here", L"http\t", L"0", L"65536"}) {
      const std::wstring value = L"indexer1:" + std::wstring(port);
      const ParseOutcome outcome = Parse({L"-server", L"a:1", option, value, L"-event", L"e"});
      EXPECT_EQ(outcome.result, 3) << testing::PrintToString(value);
      EXPECT_EQ(outcome.error, message) << testing::PrintToString(value);
    }
  }
}

struct ProxyCase {
  const char* name;
  std::vector<std::wstring> arguments;  // after "-server a:1 -event e"
  std::optional<ServerEndpoint> proxy;  // what the run goes through; none for no proxy
  std::string error;                    // for a line that is refused, with exit code 3
  friend void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }
};

class ProxyOption : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyOption, TakesOneHostAndPortAsTheServersAreTaken) {
  std::vector<std::wstring> arguments = {L"-server", L"a:1", L"-event", L"e"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ParseOutcome outcome = Parse(arguments);
  EXPECT_EQ(outcome.output, "");
  if (!GetParam().error.empty()) {
    EXPECT_EQ(outcome.result, 3);
    EXPECT_EQ(outcome.error, GetParam().error + "\n");
    return;
  }
  EXPECT_EQ(outcome.result, 0) << outcome.error;
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.config.proxy, GetParam().proxy);
  EXPECT_EQ(outcome.config.servers, (std::vector<ServerEndpoint>{{L"a", L"1"}}));
  EXPECT_EQ(outcome.config.proxyCredentials, "");
}

const std::string kProxyFormatError = std::string("The parameter -proxy") + kBadProxyFormat;

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyOption,
    testing::Values(
        ProxyCase{"NoneWithoutTheOption", {}, std::nullopt, ""},
        ProxyCase{"NameAndPort", {L"-proxy", L"proxy.example.com:3128"},
                  ServerEndpoint{L"proxy.example.com", L"3128"}, ""},
        ProxyCase{"AddressWithLeadingZerosKeptAsGiven", {L"-proxy", L"127.0.0.1:08080"},
                  ServerEndpoint{L"127.0.0.1", L"08080"}, ""},
        ProxyCase{"ServiceName", {L"-proxy", L"gateway:http"}, ServerEndpoint{L"gateway", L"http"},
                  ""},
        ProxyCase{"NonAsciiName", {L"-Proxy", L"Z\u00fcrich:3128"},
                  ServerEndpoint{L"Z\u00fcrich", L"3128"}, ""},
        ProxyCase{"TheLastOneCounts", {L"-proxy", L"a:1", L"-PROXY", L"b:2"},
                  ServerEndpoint{L"b", L"2"}, ""},
        ProxyCase{"WordAsAValueIsText", {L"-host", L"-proxy"}, std::nullopt, ""},
        ProxyCase{"Empty", {L"-proxy", L""}, std::nullopt, kProxyFormatError},
        ProxyCase{"EmptyHost", {L"-proxy", L":3128"}, std::nullopt, kProxyFormatError},
        ProxyCase{"EmptyPort", {L"-proxy", L"proxy:"}, std::nullopt, kProxyFormatError},
        ProxyCase{"NoColon", {L"-proxy", L"proxy"}, std::nullopt, kProxyFormatError},
        ProxyCase{"ThreePieces", {L"-proxy", L"a:b:c"}, std::nullopt, kProxyFormatError},
        ProxyCase{"Ipv6", {L"-proxy", L"::1"}, std::nullopt, kProxyFormatError},
        ProxyCase{"Ipv6InBrackets", {L"-proxy", L"[::1]:3128"}, std::nullopt, kProxyFormatError},
        ProxyCase{"UrlForm", {L"-proxy", L"http://proxy:3128"}, std::nullopt, kProxyFormatError},
        ProxyCase{"NamesTheWordAsTyped", {L"-PrOxY", L"proxy"}, std::nullopt,
                  std::string("The parameter -PrOxY") + kBadProxyFormat},
        ProxyCase{"BadAfterAGoodOne", {L"-proxy", L"a:1", L"-proxy", L"b"}, std::nullopt,
                  kProxyFormatError},
        ProxyCase{"WordLast", {L"-proxy"}, std::nullopt,
                  "Missing argument missing for parameter '-proxy'"},
        ProxyCase{"AuthFileWithoutProxy", {L"-proxyauthfile", L"credentials"}, std::nullopt,
                  "The parameter -proxyauthfile applies only with -proxy"},
        ProxyCase{"AuthFileWordLast", {L"-proxy", L"a:1", L"-ProxyAuthFile"}, std::nullopt,
                  "Missing argument missing for parameter '-ProxyAuthFile'"}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// Text in UTF-16LE after its byte order mark, as PowerShell 5.1 writes a file.
std::string Utf16LeWithMark(const std::wstring& text) {
  std::string bytes = "\xff\xfe";
  for (const wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>((unit >> 8) & 0xFF);
  }
  return bytes;
}

struct CredentialsCase {
  const char* name;
  std::string fileBytes;
  std::string credentials;  // the secret that the run takes; empty where the file is refused
  std::string error;        // FILE stands for the file's path
  friend void PrintTo(const CredentialsCase& c, std::ostream* out) { *out << c.name; }
};

class ProxyCredentialsFile : public testing::TestWithParam<CredentialsCase> {};

// The first line is user:password, taken as it stands but for its line end, with and without a
// time limit (which reads it on a thread of its own); what it holds never shows in a message,
// whose every case has "s3cret" in the file.
TEST_P(ProxyCredentialsFile, GivesTheFirstLineAsCredentialsOrSaysWhatIsWrongWithIt) {
  const Testing::TemporaryFile file(GetParam().fileBytes);
  std::string error = GetParam().error;
  if (const std::size_t at = error.find("FILE"); at != std::string::npos) {
    error.replace(at, 4, file.Path());
  }
  for (const bool timeLimit : {false, true}) {
    std::vector<std::wstring> arguments = {L"-server", L"a:1", L"-event", L"e", L"-proxy",
                                           L"p:3128", L"-proxyauthfile", Utf8ToWide(file.Path())};
    if (timeLimit) arguments.insert(arguments.end(), {L"-timeout", L"20"});
    const ParseOutcome outcome = Parse(arguments);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.error.find("s3cret"), std::string::npos) << outcome.error;
    if (GetParam().credentials.empty()) {
      EXPECT_EQ(outcome.result, 3) << "time limit " << timeLimit;
      EXPECT_EQ(outcome.error, error + "\n") << "time limit " << timeLimit;
      EXPECT_EQ(outcome.config.proxyCredentials, "");
    } else {
      EXPECT_EQ(outcome.result, 0) << outcome.error;
      EXPECT_EQ(outcome.config.proxyCredentials, GetParam().credentials)
          << "time limit " << timeLimit;
      EXPECT_EQ(outcome.config.proxyAuthFile, Utf8ToWide(file.Path()));
    }
  }
}

const char kNoCredentials[] = "The proxy credentials file FILE holds no credentials";
const char kNotUserAndPassword[] =
    "The proxy credentials in FILE are not in the form user:password";
const char kControlCharacter[] = "The proxy credentials in FILE hold a control character";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyCredentialsFile,
    testing::Values(
        CredentialsCase{"UserAndPassword", "alice:s3cret\n", "alice:s3cret", ""},
        CredentialsCase{"WithoutALineEnd", "alice:s3cret", "alice:s3cret", ""},
        CredentialsCase{"OnlyTheFirstLineOfCrLfLines", "alice:s3cret\r\nbob:other\r\n",
                        "alice:s3cret", ""},
        CredentialsCase{"BlanksAndColonsBelongToThePassword", " alice:s3 cret:x \n",
                        " alice:s3 cret:x ", ""},
        CredentialsCase{"EmptyUserOrPassword", ":s3cret\n", ":s3cret", ""},
        CredentialsCase{"Utf8WithItsMark", "\xef\xbb\xbfj\xc3\xbcrg:s3cret\xe2\x82\xac\r\n",
                        "j\xc3\xbcrg:s3cret\xe2\x82\xac", ""},
        CredentialsCase{"Utf16LeWithItsMark", Utf16LeWithMark(L"j\u00fcrg:s3cret\r\nnext"),
                        "j\xc3\xbcrg:s3cret", ""},
        CredentialsCase{"Utf16BeWithItsMark",
                        std::string("\xfe\xff\0a\0:\0s\0\x33\0c\0r\0e\0t\0\n", 20),
                        "a:s3cret", ""},
        CredentialsCase{"Empty", "", "", kNoCredentials},
        CredentialsCase{"EmptyFirstLine", "\r\nalice:s3cret\n", "", kNoCredentials},
        CredentialsCase{"NoColon", "alice s3cret\n", "", kNotUserAndPassword},
        CredentialsCase{"ColonOnlyOnTheSecondLine", "alices3cret\nx:y\n", "", kNotUserAndPassword},
        CredentialsCase{"Tab", "alice:s3cret\t\n", "", kControlCharacter},
        CredentialsCase{"LoneCarriageReturnInside", "alice:s3\rcret\n", "", kControlCharacter},
        CredentialsCase{"Delete", "alice\x7f:s3cret\n", "", kControlCharacter},
        CredentialsCase{"C1ControlNextLine", "alice:s3cret\xc2\x85\n", "", kControlCharacter},
        CredentialsCase{"NulInTheLine", std::string("alice:s3\0cret\n", 13), "", kControlCharacter},
        CredentialsCase{"NotUtf8", "alice:s3cret\xff\n", "",
                        "The proxy credentials file FILE is not valid UTF-8"},
        CredentialsCase{"NotUtf16LeAfterItsMark",
                        std::string("\xff\xfe" "a\0:\0s\0\x00\xdc\n\0", 12), "",
                        "The proxy credentials file FILE is not valid UTF-16LE after its byte "
                        "order mark"},
        CredentialsCase{"FirstLineWithoutAnEndWithin4KiB", "a:s3cret" + std::string(4096, 'x'),
                        "",
                        "The first line of the proxy credentials file FILE does not end within "
                        "4 KiB"},
        CredentialsCase{"LongSecondLineDoesNoHarm", "a:s3cret\n" + std::string(8192, 'x'),
                        "a:s3cret", ""}),
    [](const testing::TestParamInfo<CredentialsCase>& info) {
      return std::string(info.param.name);
    });

// The token and the credentials are both read, each from its own file, in one run.
TEST(ProcessCmdLine, ReadsTheTokenFileAndTheProxyCredentialsFileBoth) {
  const Testing::TemporaryFile token("token-1234\n");
  const Testing::TemporaryFile credentials("alice:pw\n");
  const ParseOutcome outcome =
      Parse({L"-proxyauthfile", Utf8ToWide(credentials.Path()), L"-hec", L"-tokenfile",
             Utf8ToWide(token.Path()), L"-proxy", L"p:3128", L"-server", L"a:1", L"-event", L"e"});
  EXPECT_EQ(outcome.result, 0) << outcome.error;
  EXPECT_EQ(outcome.config.hecToken, "token-1234");
  EXPECT_EQ(outcome.config.proxyCredentials, "alice:pw");
  EXPECT_EQ(outcome.config.proxy, (ServerEndpoint{L"p", L"3128"}));
}

// Every value that is not a whole number from 1 to 86400 in ASCII digits.
TEST(ProcessCmdLine, RefusesEveryOtherTimeout) {
  for (const wchar_t* value :
       {L"0", L"00", L"86401", L"0086401", L"4294967297", L"99999999999999999999999", L"-1",
        L"+5", L" 5", L"5 ", L"1.5", L"1e3", L"10s", L"", L"abc", L"0x10", L"\uff15",
        L"\u0665"}) {
    const ParseOutcome outcome =
        Parse({L"-server", L"a:1", L"-event", L"e", L"-timeout", value});
    EXPECT_EQ(outcome.result, 3) << testing::PrintToString(std::wstring(value));
    EXPECT_EQ(outcome.error, std::string(kBadTimeout) + "\n")
        << testing::PrintToString(std::wstring(value));
  }
}

// Event files as a table of names: the reader gives "text of <name>", and records every name it
// was asked for. A name that starts with "bad" gives a problem, "empty" an empty event.
struct EventFileCase {
  const char* name;
  std::vector<std::wstring> arguments;
  int result;
  std::wstring event;
  std::string error;
  std::vector<std::wstring> namesRead;
  friend void PrintTo(const EventFileCase& c, std::ostream* out) { *out << c.name; }
};

class EventFileOption : public testing::TestWithParam<EventFileCase> {};

TEST_P(EventFileOption, ReadsTheFileThatTheLineEndsWithOnceTheLineIsGood) {
  std::vector<std::wstring> namesRead;
  const EventFileReader reader = [&namesRead](const std::wstring& name) {
    namesRead.push_back(name);
    if (name.rfind(L"bad", 0) == 0) return EventFileText{"", L"Cannot read " + name};
    if (name == L"empty") return EventFileText{"", L""};
    if (name == L"nomemory") {
      return EventFileText{"", L"Could not hold " + name, EventFileProblem::OutOfMemory};
    }
    if (name == L"late") return EventFileText{"", L"Gave up on " + name, EventFileProblem::TimedOut};
    return EventFileText{WideToUtf8(L"text of " + name), L""};
  };
  const ParseOutcome outcome = Parse(GetParam().arguments, &reader);
  EXPECT_EQ(outcome.result, GetParam().result);
  EXPECT_EQ(outcome.error, GetParam().error);
  EXPECT_EQ(namesRead, GetParam().namesRead);
  if (GetParam().result == 0) {
    EXPECT_EQ(outcome.config.event, WideToUtf8(GetParam().event));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventFileOption,
    testing::Values(
        EventFileCase{"FileAlone", {L"-server", L"a:1", L"-eventfile", L"f"}, 0, L"text of f", "",
                      {L"f"}},
        EventFileCase{"StandardInput", {L"-eventfile", L"-", L"-server", L"a:1"}, 0, L"text of -",
                      "", {L"-"}},
        EventFileCase{"AnyLetterCase", {L"-server", L"a:1", L"-EventFile", L"f"}, 0, L"text of f",
                      "", {L"f"}},
        EventFileCase{"FileAfterEvent", {L"-event", L"e", L"-server", L"a:1", L"-eventfile", L"f"},
                      0, L"text of f", "", {L"f"}},
        EventFileCase{"EventAfterFileIsNotEvenRead",
                      {L"-eventfile", L"bad", L"-server", L"a:1", L"-event", L"e"}, 0, L"e", "",
                      {}},
        EventFileCase{"OnlyTheLastFileIsRead",
                      {L"-eventfile", L"bad1", L"-server", L"a:1", L"-eventfile", L"f2"}, 0,
                      L"text of f2", "", {L"f2"}},
        EventFileCase{"FileAgainAfterEvent",
                      {L"-eventfile", L"f1", L"-event", L"e", L"-eventfile", L"f2", L"-server",
                       L"a:1"},
                      0, L"text of f2", "", {L"f2"}},
        EventFileCase{"OptionWordAsTheName", {L"-server", L"a:1", L"-eventfile", L"-event"}, 0,
                      L"text of -event", "", {L"-event"}},
        EventFileCase{"ProblemEndsTheRun", {L"-server", L"a:1", L"-eventfile", L"bad"}, 3, L"",
                      "Cannot read bad\n", {L"bad"}},
        EventFileCase{"EmptyFileIsNoEvent", {L"-server", L"a:1", L"-eventfile", L"empty"}, 3, L"",
                      "Event not specified!\n", {L"empty"}},
        EventFileCase{"EmptyFileAfterAnEvent",
                      {L"-event", L"e", L"-server", L"a:1", L"-eventfile", L"empty"}, 3, L"",
                      "Event not specified!\n", {L"empty"}},
        EventFileCase{"WordLast", {L"-server", L"a:1", L"-eventfile"}, 3, L"",
                      "Missing argument missing for parameter '-eventfile'\n", {}},
        EventFileCase{"NotReadWithoutAServer", {L"-eventfile", L"f"}, 3, L"",
                      "No server specified!\n", {}},
        EventFileCase{"NotReadWhenALaterArgumentIsBad",
                      {L"-eventfile", L"f", L"-server", L"a:1", L"-bogus", L"x"}, 3, L"",
                      "Unknown parameter <-bogus>\n", {}},
        // A line whose options do not go together is told at once, before any reading.
        EventFileCase{"NotReadWithACafileWithoutTls",
                      {L"-server", L"a:1", L"-eventfile", L"-", L"-cafile", L"ca"}, 3, L"",
                      "The parameter -cafile applies only with -tls\n", {}},
        EventFileCase{"NotReadWithACertfileWithoutAKeyfile",
                      {L"-tls", L"-server", L"a:1", L"-eventfile", L"-", L"-certfile", L"c"}, 3,
                      L"",
                      "The parameters -certfile and -keyfile are given together or not at all\n",
                      {}},
        EventFileCase{"NotReadWithHecWithoutATokenfile",
                      {L"-hec", L"-server", L"a:1", L"-eventfile", L"-"}, 3, L"",
                      "The parameter -hec needs -tokenfile <file>\n", {}},
        EventFileCase{"NotReadWithATokenfileWithoutHec",
                      {L"-server", L"a:1", L"-eventfile", L"-", L"-tokenfile", L"t"}, 3, L"",
                      "The parameter -tokenfile applies only with -hec\n", {}},
        EventFileCase{"NotReadWithAProxyauthfileWithoutProxy",
                      {L"-server", L"a:1", L"-eventfile", L"-", L"-proxyauthfile", L"c"}, 3, L"",
                      "The parameter -proxyauthfile applies only with -proxy\n", {}},
        EventFileCase{"NoMemoryForTheFileEndsAsADeliveryThatCannotStart",
                      {L"-server", L"a:1", L"-eventfile", L"nomemory"}, 4, L"",
                      "Could not hold nomemory\n", {L"nomemory"}},
        EventFileCase{"ReadingThatOutlastsTheLimitEndsAsAGivenUpDelivery",
                      {L"-server", L"a:1", L"-timeout", L"3", L"-eventfile", L"late"}, 5, L"",
                      "Gave up on late\n", {L"late"}},
        EventFileCase{"HelpWordAfterwardsShowsHelpWithoutReading",
                      {L"-server", L"a:1", L"-eventfile", L"f", L"-?"}, 1, L"", "", {}}),
    [](const testing::TestParamInfo<EventFileCase>& info) { return std::string(info.param.name); });

// A CA file is read once the line is complete; one that cannot serve as trust ends the run.
TEST(ProcessCmdLine, RefusesACaFileWithoutCertificates) {
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIHf6S1N5n3tRzZ1d3FoGwjCqY2qZ8VvKj1g2p0yW4a9t\n"
      "-----END PRIVATE KEY-----\n";
  const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n"
                             "-----END CERTIFICATE-----\n";
  for (const std::string& content : {std::string(), std::string("just text\n"), key, broken}) {
    const Testing::TemporaryFile file(content, ".pem");
    const ParseOutcome outcome = Parse({L"-tls", L"-server", L"a:1", L"-event", L"e", L"-cafile",
                                        Utf8ToWide(file.Path())});
    EXPECT_EQ(outcome.result, 3) << content;
    EXPECT_EQ(outcome.error, "The CA file " + file.Path() + " holds no certificates\n") << content;
  }
}

// A CA file or a proxy credentials file that cannot be opened ends the run with the system's
// reason.
TEST(ProcessCmdLine, RefusesACaOrProxyCredentialsFileThatCannotBeRead) {
  const std::string missing = Testing::TemporaryFile("").Path() + ".missing";
  const struct {
    std::vector<std::wstring> arguments;
    std::string file;  // what the message calls it
  } cases[] = {
      {{L"-cafile", Utf8ToWide(missing), L"-tls"}, "CA file"},
      {{L"-proxyauthfile", Utf8ToWide(missing), L"-proxy", L"p:1"}, "proxy credentials file"},
  };
  for (const auto& test : cases) {
    std::vector<std::wstring> arguments = test.arguments;
    arguments.insert(arguments.end(), {L"-server", L"a:1", L"-event", L"e"});
    const ParseOutcome outcome = Parse(arguments);
    EXPECT_EQ(outcome.result, 3) << test.file;
    const std::string prefix = "Cannot read the " + test.file + " " + missing + ": ";
    EXPECT_EQ(outcome.error.rfind(prefix, 0), 0u) << outcome.error;
    EXPECT_GT(outcome.error.size(), prefix.size() + 1) << "no reason in: " << outcome.error;
  }
}

// The token file is read once the line is complete; -hec is a switch in any letter case.
TEST(ProcessCmdLine, TakesTheTokenFromTheTokenFilesFirstLine) {
  const Testing::TemporaryFile file("  12345678-abcd \r\nsecond line\n");
  const ParseOutcome outcome = Parse({L"-tokenfile", Utf8ToWide(file.Path()), L"-HEC",
                                      L"-server", L"a:1", L"-event", L"e"});
  EXPECT_EQ(outcome.result, 0) << outcome.error;
  EXPECT_TRUE(outcome.config.hec);
  EXPECT_EQ(outcome.config.hecToken, "12345678-abcd");
  EXPECT_EQ(outcome.config.servers, (std::vector<ServerEndpoint>{{L"a", L"1"}}));
}

// A first line that does not end within 4 KiB is no token; a long second line does no harm.
TEST(ProcessCmdLine, RefusesATokenLineOfFourKiB) {
  const Testing::TemporaryFile longLine(std::string(4096, 'a'));
  const ParseOutcome refused =
      Parse({L"-hec", L"-tokenfile", Utf8ToWide(longLine.Path()), L"-server", L"a:1", L"-event",
             L"e"});
  EXPECT_EQ(refused.result, 3);
  EXPECT_EQ(refused.error, "The token in " + longLine.Path() + " is not a valid token\n");
  EXPECT_EQ(refused.config.hecToken, "");
  const Testing::TemporaryFile longSecondLine("token\n" + std::string(8192, 'b'));
  const ParseOutcome taken =
      Parse({L"-hec", L"-tokenfile", Utf8ToWide(longSecondLine.Path()), L"-server", L"a:1",
             L"-event", L"e"});
  EXPECT_EQ(taken.result, 0) << taken.error;
  EXPECT_EQ(taken.config.hecToken, "token");
}

// The client certificate's two files: both or neither, with -tls only, and read like the CA
// file once the line is complete. What they hold is checked end to end, on both platforms.
TEST(ProcessCmdLine, RefusesAClientCertificateWithoutItsKeyOrWithoutTls) {
  const Testing::TemporaryFile file("x", ".pem");
  const std::wstring path = Utf8ToWide(file.Path());
  const std::string kTogether =
      "The parameters -certfile and -keyfile are given together or not at all\n";
  const struct {
    std::vector<std::wstring> arguments;
    std::string error;
  } cases[] = {
      {{L"-tls", L"-certfile", path}, kTogether},
      {{L"-tls", L"-KeyFile", path}, kTogether},
      {{L"-certfile", path, L"-keyfile", path}, "The parameter -certfile applies only with -tls\n"},
      {{L"-keyfile", path}, "The parameter -keyfile applies only with -tls\n"},
      {{L"-tls", L"-keyfile", path, L"-certfile"},
       "Missing argument missing for parameter '-certfile'\n"},
  };
  for (const auto& test : cases) {
    std::vector<std::wstring> arguments = {L"-server", L"a:1", L"-event", L"e"};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    const ParseOutcome outcome = Parse(arguments);
    EXPECT_EQ(outcome.result, 3) << test.error;
    EXPECT_EQ(outcome.error, test.error);
  }
}

TEST(ProcessCmdLine, RefusesAClientCertificateOrKeyFileThatCannotBeRead) {
  const std::string missing = Testing::TemporaryFile("").Path() + ".missing";
  const Testing::TemporaryFile present("x", ".pem");
  for (const bool keyMissing : {false, true}) {
    const std::string certificate = keyMissing ? present.Path() : missing;
    const std::string key = keyMissing ? missing : present.Path();
    const ParseOutcome outcome =
        Parse({L"-tls", L"-server", L"a:1", L"-event", L"e", L"-certfile", Utf8ToWide(certificate),
               L"-keyfile", Utf8ToWide(key)});
    EXPECT_EQ(outcome.result, 3);
    const std::string prefix =
        (keyMissing ? "Cannot read the key file " : "Cannot read the certificate file ") +
        missing + ": ";
    EXPECT_EQ(outcome.error.rfind(prefix, 0), 0u) << outcome.error;
    EXPECT_GT(outcome.error.size(), prefix.size() + 1) << "no reason in: " << outcome.error;
  }
}

TEST(ProcessCmdLine, WithoutAnArgumentVectorReturnsThreeAndLogsNothing) {
  for (int argc : {1, 3}) {
    const ParseOutcome outcome = ParseWithCount(argc, nullptr);
    EXPECT_EQ(outcome.result, 3) << "argc " << argc;
    EXPECT_EQ(outcome.output, "") << "argc " << argc;
    EXPECT_EQ(outcome.error, "") << "argc " << argc;
    ExpectConfig(outcome.config, Expected{});
  }
}

// A count below one reads no argument at all, not even a help word, and finds no server.
TEST(ProcessCmdLine, WithACountBelowOneReportsNoServer) {
  const wchar_t* const argv[] = {kProgramPath.c_str(), L"-help", nullptr};
  for (int argc : {0, -1, INT_MIN}) {
    const ParseOutcome outcome = ParseWithCount(argc, argv);
    EXPECT_EQ(outcome.result, 3) << "argc " << argc;
    EXPECT_EQ(outcome.error, "No server specified!\n") << "argc " << argc;
    EXPECT_EQ(outcome.output, "") << "argc " << argc;
  }
}

// A spool without an event is a run that drains the spool; with one, the event is the run's own.
TEST(ProcessCmdLine, ASpoolWithoutAnEventDrainsIt) {
  struct SpoolCase {
    std::vector<std::wstring> arguments;
    bool drainOnly;
  };
  const SpoolCase cases[] = {
      {{L"-server", L"a:1", L"-spool", L"/var/spool/q"}, true},
      {{L"-SPOOL", L"/var/spool/q", L"-server", L"a:1", L"-event", L"e"}, false},
  };
  for (const SpoolCase& spoolCase : cases) {
    const ParseOutcome outcome = Parse(spoolCase.arguments);
    EXPECT_EQ(outcome.result, 0) << outcome.error;
    EXPECT_EQ(outcome.config.spoolFolder, L"/var/spool/q");
    EXPECT_EQ(outcome.config.drainOnly, spoolCase.drainOnly);
    EXPECT_EQ(outcome.config.event, spoolCase.drainOnly ? "" : "e");
  }
}

TEST(ProcessCmdLine, NeverLooksAtTheProgramPath) {
  const wchar_t* const argv[] = {L"-help", L"-server", L"a:1", L"-event", L"e"};
  const ParseOutcome outcome = ParseWithCount(5, argv);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.output, "");
}

}  // namespace
}  // namespace Tamsel
