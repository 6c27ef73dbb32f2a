#include "app/cmdline.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <iterator>
#include <optional>
#include <utility>

#include "app/secret_file.h"
#include "app/usage.h"
#include "logging/logger.h"
#include "network/event_framing.h"
#include "network/port_number.h"
#include "platform/file_input.h"
#include "platform/text_case.h"
#include "platform/tls.h"
#include "util/quantity_text.h"
#include "util/text_conversion.h"

namespace Tamsel {

namespace {

// Option words match whole, in any case of their ASCII letters: no abbreviations, no "=value".
bool Matches(const std::wstring& argument, const wchar_t* word) {
  return Platform::EqualsIgnoringCase(argument, word);
}

// The help words of the first help screen, and those that other programs have taught people.
bool IsHelpWord(const std::wstring& argument) {
  for (const wchar_t* word : {L"-help", L"-?", L"/help", L"/?", L"--help", L"-h", L"/h"}) {
    if (Matches(argument, word)) return true;
  }
  return false;
}

bool IsVersionWord(const std::wstring& argument) {
  return Matches(argument, L"-version") || Matches(argument, L"--version");
}

// The metadata values, which go into the header line of the frame. The event is an option of
// its own: it is kept in UTF-8 and may hold line breaks.
struct TextOption {
  const wchar_t* word;
  std::wstring CmdLineConfig::*field;
};

constexpr TextOption kTextOptions[] = {
    {L"-host", &CmdLineConfig::host},
    {L"-index", &CmdLineConfig::index},
    {L"-source", &CmdLineConfig::source},
    {L"-sourcetype", &CmdLineConfig::sourcetype},
};

// The options without a value.
struct SwitchOption {
  const wchar_t* word;
  bool CmdLineConfig::*field;
};

constexpr SwitchOption kSwitches[] = {
    {L"-tls", &CmdLineConfig::tls},
    {L"-hec", &CmdLineConfig::hec},
    {L"-quiet", &CmdLineConfig::quiet},
    {L"-dryrun", &CmdLineConfig::dryRun},
};

const SwitchOption* FindSwitch(const std::wstring& argument) {
  for (const SwitchOption& option : kSwitches) {
    if (Matches(argument, option.word)) return &option;
  }
  return nullptr;
}

// Every option word the parser takes: an argument in an option's place that is none of them is
// an unknown parameter, whatever the branches below know. An option added without its word here
// is refused, and the help screen's test reads this list, so no option goes unlisted there.
constexpr const wchar_t* kOptionWords[] = {
    L"-server", L"-host", L"-index", L"-source", L"-sourcetype", L"-event",
    L"-eventfile", L"-timeout", L"-tls", L"-cafile", L"-certfile", L"-keyfile", L"-hec",
    L"-tokenfile", L"-quiet", L"-spool", L"-dryrun", L"-proxy", L"-proxyauthfile",
};

bool IsOptionWord(const std::wstring& argument) {
  for (const wchar_t* word : kOptionWords) {
    if (Matches(argument, word)) return true;
  }
  return false;
}

const TextOption* FindTextOption(const std::wstring& argument) {
  for (const TextOption& option : kTextOptions) {
    if (Matches(argument, option.word)) return &option;
  }
  return nullptr;
}

bool HasLineBreak(const std::wstring& value) {
  return value.find_first_of(L"\r\n") != std::wstring::npos;
}

// The value of text written in ASCII digits only (leading zeros allowed), when it is no larger
// than limit.
std::optional<unsigned long> NumberUpTo(const std::wstring& text, unsigned long limit) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (wchar_t character : text) {
    if (character < L'0' || character > L'9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(character - L'0');
    if (value > limit) return std::nullopt;
  }
  return value;
}

// A day: the longest run that -timeout allows.
constexpr unsigned long kLongestTimeout = 86400;

// A server or proxy of host:port: exactly one colon, a host that is not empty, and a port that
// PortNumber takes. An empty host would be this machine, which nothing on the line asked for; a
// port that names none (nothing, blanks, a CR left from a CRLF file, a signed number) could never
// be connected to, and would only be retried for ever.
std::optional<ServerEndpoint> HostAndPort(const std::wstring& value) {
  std::vector<std::wstring> pieces;
  boost::algorithm::split(pieces, value, boost::algorithm::is_any_of(L":"),
                          boost::algorithm::token_compress_off);
  if (pieces.size() != 2 || pieces[0].empty() || !Network::PortNumber(pieces[1])) return std::nullopt;
  return ServerEndpoint{std::move(pieces[0]), std::move(pieces[1])};
}

int Invalid(const std::wstring& message) {
  LogMessage(LogLevel::Error, message);
  return kCommandLineInvalid;
}

// A CA file larger than this is no file of CA certificates (the system's whole bundle is a few
// hundred KiB).
constexpr std::size_t kLargestCaFile = 16 * 1024 * 1024;

// Reads the CA certificates of -cafile into config; 0 when it holds at least one.
int ReadCaFile(const std::wstring& name, CmdLineConfig& config) {
  Platform::InputBytes file = Platform::ReadFileStart(name, kLargestCaFile + 1);
  if (!file.error.empty()) return Invalid(L"Cannot read the CA file " + name + L": " + file.error);
  if (file.bytes.size() > kLargestCaFile) {
    return Invalid(L"Cannot read the CA file " + name + L": it is larger than " +
                   SizeText(kLargestCaFile));
  }
  // Without a TLS stack no certificate can be read: the run ends for that reason, not for the file.
  if (Platform::TlsSupportAvailable() && Platform::CountCaCertificates(file.bytes) == 0) {
    return Invalid(L"The CA file " + name + L" holds no certificates");
  }
  config.caCertificates = std::move(file.bytes);
  return kCommandLineComplete;
}

// Reads the secret of -tokenfile or -proxyauthfile into secret, within the run's time limit; 0
// when the file's first line is one.
int ReadSecretFileOf(const std::wstring& name, SecretKind kind, const CmdLineConfig& config,
                     std::string& secret) {
  SecretFileText file =
      config.timeoutSeconds == 0
          ? ReadSecretFile(name, kind)
          : ReadSecretFileWithin(name, kind, config.timeoutSeconds, config.start);
  if (file.problem.empty()) {
    secret = std::move(file.secret);
    return kCommandLineComplete;
  }
  LogMessage(LogLevel::Error, file.problem);
  if (file.noThread) return kDeliveryNotStarted;
  return file.timedOut ? kDeliveryGaveUp : kCommandLineInvalid;
}

// A client certificate or key file is no larger than this.
constexpr std::size_t kLargestIdentityFile = 1024 * 1024;

// Reads one file of the client's identity; 0 when it could be read.
int ReadIdentityFile(const std::wstring& what, const std::wstring& name, std::string& text) {
  Platform::InputBytes file = Platform::ReadFileStart(name, kLargestIdentityFile + 1);
  if (!file.error.empty()) {
    return Invalid(L"Cannot read the " + what + L" file " + name + L": " + file.error);
  }
  if (file.bytes.size() > kLargestIdentityFile) {
    return Invalid(L"Cannot read the " + what + L" file " + name + L": it is larger than " +
                   SizeText(kLargestIdentityFile));
  }
  text = std::move(file.bytes);
  return kCommandLineComplete;
}

// Reads -certfile and -keyfile into config and checks that they make an identity.
int ReadClientIdentity(const std::wstring& certificateFile, const std::wstring& keyFile,
                       CmdLineConfig& config) {
  Platform::TlsClientIdentity identity;
  if (const int result = ReadIdentityFile(L"certificate", certificateFile,
                                          identity.certificatePem)) {
    return result;
  }
  if (const int result = ReadIdentityFile(L"key", keyFile, identity.keyPem)) return result;
  switch (Platform::CheckClientIdentity(identity)) {
    case Platform::TlsIdentityProblem::None:
      break;
    case Platform::TlsIdentityProblem::NoCertificate:
      return Invalid(L"The certificate file " + certificateFile + L" holds no certificate");
    case Platform::TlsIdentityProblem::NoKey:
      return Invalid(L"The key file " + keyFile + L" holds no private key");
    case Platform::TlsIdentityProblem::EncryptedKey:
      return Invalid(L"The key file " + keyFile +
                     L" is encrypted; give it unencrypted, readable by its owner only");
    case Platform::TlsIdentityProblem::KeyMismatch:
      return Invalid(L"The key file " + keyFile + L" does not belong to the certificate in " +
                     certificateFile);
    case Platform::TlsIdentityProblem::UnsupportedKey:
      return Invalid(L"The key file " + keyFile +
                     L" holds a kind of key that this system's TLS cannot use; give an RSA key");
  }
  config.clientIdentity = std::move(identity);
  return kCommandLineComplete;
}

// Options that go only with others. They are checked before any file is read, so that a line
// that cannot run says so at once, not after an event file (standard input, say) has been read.
int CheckCombinations(const CmdLineConfig& config, bool caFile, bool certificateFile,
                      bool keyFile, bool tokenFile, bool proxyAuthFile) {
  if (caFile && !config.tls) return Invalid(L"The parameter -cafile applies only with -tls");
  if ((certificateFile || keyFile) && !config.tls) {
    return Invalid(std::wstring(L"The parameter ") +
                   (certificateFile ? L"-certfile" : L"-keyfile") + L" applies only with -tls");
  }
  if (certificateFile != keyFile) {
    return Invalid(L"The parameters -certfile and -keyfile are given together or not at all");
  }
  if (config.hec && !tokenFile) return Invalid(L"The parameter -hec needs -tokenfile <file>");
  if (tokenFile && !config.hec) return Invalid(L"The parameter -tokenfile applies only with -hec");
  if (proxyAuthFile && !config.proxy) {
    return Invalid(L"The parameter -proxyauthfile applies only with -proxy");
  }
  return kCommandLineComplete;
}

int Parse(const Platform::ProgramArguments& arguments, CmdLineConfig& config,
          const EventFileReader& readEventFile) {
  const int argc = arguments.Count();
  if (argc == 1) {
    PrintUsage();
    return kUsageShown;
  }
  // The event file that a later -event has not replaced; it is read once the line is complete.
  std::optional<std::wstring> eventFile;
  std::optional<std::wstring> caFile;  // read once the line is complete, too
  std::optional<std::wstring> tokenFile;  // the same
  std::optional<std::wstring> proxyAuthFile;  // the same
  std::optional<std::wstring> certificateFile;
  std::optional<std::wstring> keyFile;
  bool eventGiven = false;  // -event, and no -eventfile after it
  for (int i = 1; i < argc; i += 2) {
    const std::wstring argument = arguments.Text(i);
    if (IsHelpWord(argument)) {
      PrintUsage();
      return kUsageShown;
    }
    if (IsVersionWord(argument)) {
      PrintVersion();
      config.versionShown = true;
      return kCommandLineComplete;
    }
    if (!IsOptionWord(argument)) return Invalid(L"Unknown parameter <" + argument + L">");
    // Switches, without a value: the next argument is an option word again.
    if (const SwitchOption* option = FindSwitch(argument)) {
      config.*option->field = true;
      --i;
      continue;
    }
    const bool isServer = Matches(argument, L"-server");
    const bool isTimeout = Matches(argument, L"-timeout");
    const bool isEventFile = Matches(argument, L"-eventfile");
    const bool isEvent = Matches(argument, L"-event");
    const bool isCaFile = Matches(argument, L"-cafile");
    const bool isCertificateFile = Matches(argument, L"-certfile");
    const bool isKeyFile = Matches(argument, L"-keyfile");
    const bool isTokenFile = Matches(argument, L"-tokenfile");
    const bool isSpool = Matches(argument, L"-spool");
    const bool isProxy = Matches(argument, L"-proxy");
    const bool isProxyAuthFile = Matches(argument, L"-proxyauthfile");
    const bool isOther = isServer || isTimeout || isEventFile || isEvent || isCaFile ||
                         isCertificateFile || isKeyFile || isTokenFile || isSpool || isProxy ||
                         isProxyAuthFile;
    const TextOption* option = isOther ? nullptr : FindTextOption(argument);
    if (!isOther && !option) {
      return Invalid(L"Unknown parameter <" + argument + L">");
    }
    if (i == argc - 1) {
      return Invalid(L"Missing argument missing for parameter '" + argument + L"'");
    }
    if (isEvent) {
      // Straight from the argument into UTF-8, never wide text, and with room for the rest of
      // the frame, which is then made around it.
      config.event = arguments.Utf8(i + 1, Network::kRoomForTheFrame);
      eventFile.reset();
      eventGiven = true;
      continue;
    }
    std::wstring value = arguments.Text(i + 1);
    if (option) {
      std::wstring& field = config.*option->field;
      field = std::move(value);
      if (HasLineBreak(field)) {
        return Invalid(L"The parameter " + argument + L" must not contain a line break");
      }
    } else if (isEventFile) {
      eventFile = std::move(value);
      eventGiven = false;
    } else if (isSpool) {
      if (value.empty()) return Invalid(L"The parameter -spool expects the name of a folder");
      config.spoolFolder = std::move(value);
    } else if (isCaFile) {
      caFile = std::move(value);
    } else if (isTokenFile) {
      tokenFile = std::move(value);
    } else if (isProxyAuthFile) {
      proxyAuthFile = std::move(value);
    } else if (isCertificateFile) {
      certificateFile = std::move(value);
    } else if (isKeyFile) {
      keyFile = std::move(value);
    } else if (isTimeout) {
      const std::optional<unsigned long> seconds = NumberUpTo(value, kLongestTimeout);
      if (!seconds || *seconds == 0) {
        return Invalid(L"The parameter -timeout expects a whole number of seconds from 1 to " +
                       DecimalText(kLongestTimeout));
      }
      config.timeoutSeconds = static_cast<unsigned>(*seconds);
    } else if (isProxy) {
      // The proxy takes every connection of the run, so the one given last is the run's.
      config.proxy = HostAndPort(value);
      if (!config.proxy) {
        return Invalid(L"The parameter " + argument +
                       L" does not have the expected format 'proxyname:port'");
      }
    } else {
      std::optional<ServerEndpoint> server = HostAndPort(value);
      if (!server) {
        return Invalid(L"The parameter " + argument +
                       L" does not have the expected format 'servername:port'");
      }
      config.servers.push_back(std::move(*server));
    }
  }
  if (config.servers.empty()) return Invalid(L"No server specified!");
  // With a spool and no event the run delivers what the spool holds.
  config.drainOnly = !config.spoolFolder.empty() && !eventFile && !eventGiven;
  if (!eventFile && config.event.empty() && !config.drainOnly) {
    return Invalid(L"Event not specified!");
  }
  if (const int result = CheckCombinations(config, caFile.has_value(), certificateFile.has_value(),
                                           keyFile.has_value(), tokenFile.has_value(),
                                           proxyAuthFile.has_value())) {
    return result;
  }
  if (eventFile) {
    EventFileText file = readEventFile(*eventFile);
    if (!file.problem.empty()) {
      LogMessage(LogLevel::Error, file.problem);
      switch (file.kind) {
        case EventFileProblem::OutOfMemory:
        case EventFileProblem::NoDescriptor:
        case EventFileProblem::NoThread:
          return kDeliveryNotStarted;
        case EventFileProblem::TimedOut:
          return kDeliveryGaveUp;
        case EventFileProblem::Unusable:
          break;
      }
      return kCommandLineInvalid;
    }
    config.event = std::move(file.event);
  }
  if (config.event.empty() && !config.drainOnly) return Invalid(L"Event not specified!");
  if (caFile) {
    if (const int result = ReadCaFile(*caFile, config)) return result;
  }
  if (certificateFile) {
    if (const int result = ReadClientIdentity(*certificateFile, *keyFile, config)) return result;
  }
  if (tokenFile) {
    config.tokenFile = *tokenFile;
    if (const int result =
            ReadSecretFileOf(*tokenFile, SecretKind::HecToken, config, config.hecToken)) {
      return result;
    }
  }
  if (proxyAuthFile) {
    config.proxyAuthFile = *proxyAuthFile;
    return ReadSecretFileOf(*proxyAuthFile, SecretKind::ProxyCredentials, config,
                            config.proxyCredentials);
  }
  return kCommandLineComplete;
}

}  // namespace

std::vector<std::wstring> OptionWords() {
  return std::vector<std::wstring>(std::begin(kOptionWords), std::end(kOptionWords));
}

int ProcessCmdLine(int argc, const wchar_t* const* argv, CmdLineConfig& config) {
  return ProcessCmdLine(argc, argv, config, ReadEventFile);
}

int ProcessCmdLine(int argc, const wchar_t* const* argv, CmdLineConfig& config,
                   const EventFileReader& readEventFile) {
  if (!argv) return kCommandLineInvalid;
  return Parse(Platform::WideArguments(argc, argv), config, readEventFile);
}

int ProcessCmdLine(const Platform::ProgramArguments& arguments, CmdLineConfig& config) {
  return Parse(arguments, config, ReadEventFile);
}

int ProcessCmdLine(const Platform::ProgramArguments& arguments, CmdLineConfig& config,
                   const EventFileReader& readEventFile) {
  return Parse(arguments, config, readEventFile);
}

}  // namespace Tamsel
