// The POSIX program in locales other than C.UTF-8: a translated language, an encoding other
// than UTF-8, and the C locale. The locales are made with localedef in a directory of their own
// (LOCPATH), so that the test needs none installed: the one that QUENNICK_TEST_LOCALES names,
// made once for all the cases that ctest runs, or else one the suite makes for itself.

#include <gtest/gtest.h>

#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "loopback_receiver.h"
#include "program_runner.h"

namespace Tamsel::Testing {
namespace {

namespace fs = std::filesystem;

struct LocaleCase {
  const char* name;
  std::vector<std::string> environment;  // besides LOCPATH
  const char* ctype;                     // the locale each category comes from
  const char* messages;
  friend void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }
};

class InLocale : public Quennick, public testing::WithParamInterface<LocaleCase> {
 protected:
  static void SetUpTestSuite() {
    if (ProgramUnderTest::FromEnvironment().windows) return;  // no locales to make for Windows
    if (const char* made = std::getenv("QUENNICK_TEST_LOCALES"); made != nullptr && *made != 0) {
      directory = made;
      return;
    }
    directory = fs::temp_directory_path() / ("quennick-locales-" + std::to_string(getpid()));
    ownDirectory = true;
    fs::create_directories(directory);
    for (const char* charmap : {"UTF-8", "ISO-8859-1"}) {
      const std::string target = (directory / (std::string("fr_FR.") + charmap)).string();
      const pid_t child = fork();
      if (child == 0) {
        execl("/usr/bin/localedef", "localedef", "-i", "fr_FR", "-f", charmap, target.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(child, &status, 0);
    }
  }
  static void TearDownTestSuite() {
    if (ownDirectory) fs::remove_all(directory);
  }

  // scripts/test installs what the suite needs, so there it fails where elsewhere it would skip.
  static bool LocalesRequired() {
    const char* required = std::getenv("QUENNICK_REQUIRE_LOCALES");
    return required != nullptr && std::string(required) == "1";
  }

  void SetUp() override {
    if (program.windows) GTEST_SKIP() << "Windows takes its language and code page elsewhere";
    for (const char* charmap : {"UTF-8", "ISO-8859-1"}) {
      if (!fs::exists(directory / (std::string("fr_FR.") + charmap) / "LC_CTYPE")) {
        const std::string missing = "localedef could not make fr_FR." + std::string(charmap) +
                                    " in " + directory.string();
        if (LocalesRequired()) FAIL() << missing;
        GTEST_SKIP() << missing;
      }
    }
  }

  // What the C library says for the error number in a locale of these two categories, with the
  // case's LANGUAGE. Asked in a child process of its own: the library keeps the texts it has
  // translated for the process, and one asked before in another encoding would come back
  // unconverted.
  static std::string SystemText(int errorNumber, const char* ctype, const char* messages) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      setenv("LOCPATH", directory.c_str(), 1);
      unsetenv("LANGUAGE");
      for (const std::string& setting : GetParam().environment) {
        if (setting.rfind("LANGUAGE=", 0) == 0) setenv("LANGUAGE", setting.c_str() + 9, 1);
      }
      locale_t locale = newlocale(LC_CTYPE_MASK, ctype, static_cast<locale_t>(nullptr));
      if (locale == nullptr) _exit(1);
      if (locale_t both = newlocale(LC_MESSAGES_MASK, messages, locale)) locale = both;
      const char* text = strerror_l(errorNumber, locale);
      const bool written = write(pipeEnds[1], text, std::strlen(text)) ==
                           static_cast<ssize_t>(std::strlen(text));
      _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
  }

  ProgramResult RunIn(const std::vector<std::string>& arguments) const {
    std::vector<std::string> environment = GetParam().environment;
    // Empty, a variable counts as unset: none of the test's own environment takes part.
    for (const std::string name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"}) {
      bool set = false;
      for (const std::string& setting : environment) set = set || setting.rfind(name + "=", 0) == 0;
      if (!set) environment.push_back(name + "=");
    }
    environment.push_back("LOCPATH=" + directory.string());
    return Run(arguments, environment);
  }

  // Whether the case's encoding is Latin-1, and é in that encoding.
  static bool Latin1() {
    return std::string(GetParam().ctype).find("ISO-8859-1") != std::string::npos;
  }
  static std::string LetterE() { return Latin1() ? "\xe9" : "\xc3\xa9"; }

  static fs::path directory;
  static bool ownDirectory;
};

fs::path InLocale::directory;
bool InLocale::ownDirectory = false;

// The failure line of a refused connection carries the system's text in the user's language
// and encoding, as the C library gives it in that locale.
TEST_P(InLocale, ReportsARefusalInTheUsersLanguageAndEncoding) {
  const std::string expected = SystemText(ECONNREFUSED, GetParam().ctype, GetParam().messages);
  ASSERT_FALSE(expected.empty());
  if (std::string(GetParam().messages) != "C") {
    if (expected == SystemText(ECONNREFUSED, "C", "C")) {
      if (LocalesRequired()) FAIL() << "the C library has no French text for ECONNREFUSED here";
      GTEST_SKIP() << "the C library has no French text for ECONNREFUSED here";
    }
  }
  const Receiver::ReservedLoopbackPort refusing;
  const unsigned short port = refusing.Port();
  const ProgramResult result = RunIn({"-timeout", "1", "-server", Server(port), "-event", "x"});
  EXPECT_EQ(result.exitCode, 5);
  const std::string line = "Connecting to " + Server(port) + " failed with: " + expected + "\n";
  EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
}

// The system's reason for an unreadable event file comes the same way.
TEST_P(InLocale, ReportsAnUnreadableEventFileInTheUsersLanguageAndEncoding) {
  const std::string expected = SystemText(ENOENT, GetParam().ctype, GetParam().messages);
  ASSERT_FALSE(expected.empty());
  const std::string missing = (directory / "no-such-event.txt").string();
  const ProgramResult result = RunIn({"-server", "127.0.0.1:9", "-eventfile", missing});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "Cannot read the event file " + missing + ": " + expected + "\n");
}

// Arguments are read and messages written in the locale's encoding: é is one byte in Latin-1
// and two in UTF-8, and a lone Latin-1 é is no UTF-8.
TEST_P(InLocale, ReadsAndWritesArgumentsInTheLocalesEncoding) {
  const bool latin1 = Latin1();
  const std::string e = LetterE();
  const ProgramResult ok = RunIn({"-x" + e});
  EXPECT_EQ(ok.exitCode, 3);
  EXPECT_EQ(ok.err, "Unknown parameter <-x" + e + ">\n");
  if (!latin1) {
    const ProgramResult bad = RunIn({"-x\xe9"});
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_EQ(bad.err, "Argument 1 is not valid text in the current locale\n");
  }
}

// Whatever the locale's encoding, the event and the metadata go out in UTF-8.
TEST_P(InLocale, DeliversTheEventAndMetadataInUtf8) {
  const std::string e = LetterE();
  Receiver::LoopbackReceiver receiver;
  const ProgramResult result =
      RunIn({"-server", Server(receiver.Port()), "-host", "h" + e, "-event", e + "t" + e});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(Received(receiver, 1));
  EXPECT_EQ(receiver.Connections()[0].bytes,
            "***SPLUNK*** host=h\xc3\xa9 \n\xc3\xa9t\xc3\xa9\n");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, InLocale,
    testing::Values(
        LocaleCase{"FrenchUtf8", {"LANG=fr_FR.UTF-8"}, "fr_FR.UTF-8", "fr_FR.UTF-8"},
        LocaleCase{"FrenchLatin1", {"LANG=fr_FR.ISO-8859-1"}, "fr_FR.ISO-8859-1",
                   "fr_FR.ISO-8859-1"},
        // The language from one locale, converted to the encoding of another.
        LocaleCase{"FrenchInLatin1",
                   {"LC_CTYPE=fr_FR.ISO-8859-1", "LC_MESSAGES=fr_FR.UTF-8", "LANG=C"},
                   "fr_FR.ISO-8859-1", "fr_FR.UTF-8"},
        // An encoding known by its name, with the language of a locale in another encoding.
        LocaleCase{"FrenchInUtf8ByName",
                   {"LC_CTYPE=C.UTF-8", "LC_MESSAGES=fr_FR.ISO-8859-1", "LANG=C"}, "C.UTF-8",
                   "fr_FR.ISO-8859-1"},
        LocaleCase{"FrenchOverriddenByLcAll", {"LC_ALL=C", "LANG=fr_FR.UTF-8"}, "C", "C"},
        LocaleCase{"C", {"LANG=C"}, "C", "C"},
        // LANGUAGE picks the language of every locale but C: C.UTF-8 heeds it.
        LocaleCase{"LanguageUnheededInC", {"LANG=C", "LANGUAGE=fr"}, "C", "C"},
        LocaleCase{"LanguageInCUtf8", {"LANG=C.UTF-8", "LANGUAGE=fr"}, "C.UTF-8", "C.UTF-8"}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Tamsel::Testing
