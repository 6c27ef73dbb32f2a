#include "app/cmdline.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <locale>

#include "app/usage.h"
#include "logging/logger.h"

namespace Tamsel {

namespace {

// Option words match whole, in any case of their ASCII letters: no abbreviations, no "=value".
bool Matches(const std::wstring& argument, const wchar_t* word) {
  return boost::algorithm::iequals(argument, word, std::locale::classic());
}

bool IsHelpWord(const std::wstring& argument) {
  for (const wchar_t* word : {L"-help", L"-?", L"/help", L"/?"}) {
    if (Matches(argument, word)) return true;
  }
  return false;
}

struct TextOption {
  const wchar_t* word;
  std::wstring CmdLineConfig::*field;
};

constexpr TextOption kTextOptions[] = {
    {L"-host", &CmdLineConfig::host},
    {L"-index", &CmdLineConfig::index},
    {L"-source", &CmdLineConfig::source},
    {L"-sourcetype", &CmdLineConfig::sourcetype},
    {L"-event", &CmdLineConfig::event},
};

std::wstring* TextField(const std::wstring& argument, CmdLineConfig& config) {
  for (const TextOption& option : kTextOptions) {
    if (Matches(argument, option.word)) return &(config.*option.field);
  }
  return nullptr;
}

int Invalid(const std::wstring& message) {
  LogMessage(LogLevel::Error, message);
  return kCommandLineInvalid;
}

}  // namespace

int ProcessCmdLine(int argc, const wchar_t* const* argv, CmdLineConfig& config) {
  if (!argv) return kCommandLineInvalid;
  if (argc == 1) {
    PrintUsage();
    return kUsageShown;
  }
  for (int i = 1; i < argc; i += 2) {
    const std::wstring argument = argv[i];
    if (IsHelpWord(argument)) {
      PrintUsage();
      return kUsageShown;
    }
    const bool isServer = Matches(argument, L"-server");
    std::wstring* field = isServer ? nullptr : TextField(argument, config);
    if (!isServer && !field) return Invalid(L"Unknown parameter <" + argument + L">");
    if (i == argc - 1) {
      return Invalid(L"Missing argument missing for parameter '" + argument + L"'");
    }
    if (!isServer) {
      *field = argv[i + 1];
      continue;
    }
    const std::wstring value = argv[i + 1];
    std::vector<std::wstring> pieces;
    boost::algorithm::split(pieces, value, boost::algorithm::is_any_of(L":"),
                            boost::algorithm::token_compress_off);
    if (pieces.size() != 2) {
      return Invalid(L"The parameter " + argument +
                     L" does not have the expected format 'servername:port'");
    }
    config.servers.push_back(ServerEndpoint{pieces[0], pieces[1]});
  }
  if (config.servers.empty()) return Invalid(L"No server specified!");
  if (config.event.empty()) return Invalid(L"Event not specified!");
  return kCommandLineComplete;
}

}  // namespace Tamsel
