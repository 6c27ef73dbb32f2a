// Fuzzes ProcessCmdLine with argument vectors built from the input: the bytes are split at every
// zero byte (an argument of a real command line cannot hold one), and each piece becomes one
// argument after the program path. A piece that is UTF-8 (overlong forms included) is decoded as
// such; any other piece gives one wide unit per byte, so that every input is some command line.
//
// Checked for every input: no crash or sanitizer report, a result of 0, 1 or 3, and for 0 either
// the version shown, with nothing to deliver, or a configuration that can be delivered: at least one server, each split at its one colon with a
// port number (when the port is digits) from 1 to 65535 or a name without blanks, signs or line
// ends, a proxy (if any) of the same form, metadata on one line, and a non-empty event, or with -spool and no event option a run
// that drains the spool alone.
//
// The event files of -eventfile are stood in for (see ReadNamedEventFile).
//
// The logger is never started here, and until LoggerInit every LogMessage is dropped after its
// level check, so the parser's error messages cost nothing. The help screen is printed on
// standard output, which is sent to /dev/null; libFuzzer reports on standard error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "fuzz_support.h"
#include "util/text_conversion.h"

namespace {

using Tamsel::Fuzzing::Require;

std::vector<std::wstring> ArgumentsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::wstring> arguments{L"quennick"};
  if (size == 0) return arguments;
  std::string piece;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(Tamsel::Fuzzing::DecodeLeniently(piece));
      piece.clear();
    } else {
      piece.push_back(static_cast<char>(data[i]));
    }
  }
  arguments.push_back(Tamsel::Fuzzing::DecodeLeniently(piece));
  return arguments;
}

// A port in ASCII digits names a port number from 1 to 65535; any other port is a service name
// that the system knows (never empty, never with a blank, a sign or a line end).
bool PortNumberInRange(const std::wstring& port) {
  if (port.empty() || port.find_first_of(L" \t\r\n+") != std::wstring::npos) return false;
  if (port.find_first_not_of(L"0123456789") != std::wstring::npos) return true;
  const std::size_t first = port.find_first_not_of(L'0');
  if (first == std::wstring::npos || port.size() - first > 5) return false;
  return std::stoul(port.substr(first)) <= 65535;
}

bool DeliverableServers(const std::vector<Tamsel::ServerEndpoint>& servers) {
  if (servers.empty()) return false;
  for (const Tamsel::ServerEndpoint& server : servers) {
    if (server.host.find(L':') != std::wstring::npos) return false;
    if (server.port.find(L':') != std::wstring::npos) return false;
    if (!PortNumberInRange(server.port)) return false;
  }
  return true;
}

bool OneLine(const std::wstring& value) { return value.find_first_of(L"\r\n") == std::wstring::npos; }

// Stands in for the files of -eventfile, so that no input makes the target read a file or its
// standard input: a name holds itself as the event, or a problem when it starts with "?".
Tamsel::EventFileText ReadNamedEventFile(const std::wstring& name) {
  if (!name.empty() && name[0] == L'?') return {"", L"Cannot read the event file " + name};
  return {Tamsel::WideToUtf8(name), L""};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::wstring> arguments = ArgumentsOf(data, size);
  std::vector<const wchar_t*> argv;
  for (const std::wstring& argument : arguments) argv.push_back(argument.c_str());

  Tamsel::CmdLineConfig config;
  const int result = Tamsel::ProcessCmdLine(static_cast<int>(argv.size()), argv.data(), config,
                                            ReadNamedEventFile);

  Require(result == Tamsel::kCommandLineComplete || result == Tamsel::kUsageShown ||
              result == Tamsel::kCommandLineInvalid,
          "the result is 0, 1 or 3");
  if (result == Tamsel::kCommandLineComplete && !config.versionShown) {
    Require(DeliverableServers(config.servers), "result 0 has servers without a colon inside");
    Require(config.drainOnly ? config.event.empty() && !config.spoolFolder.empty()
                             : !config.event.empty(),
            "result 0 has a non-empty event, or none and a spool to drain");
    Require(OneLine(config.host) && OneLine(config.index) && OneLine(config.source) &&
                OneLine(config.sourcetype),
            "result 0 has metadata without line breaks");
    Require(!config.proxy || DeliverableServers({*config.proxy}),
            "result 0 has a proxy that is split at its one colon with a port in range");
    Require(config.proxyCredentials.empty() || config.proxy,
            "result 0 has proxy credentials only with a proxy");
    // Every server and the event (or the spool it drains) each came with an option word before
    // it.
    Require(2 * (config.servers.size() + 1) <= arguments.size() - 1,
            "result 0 used two arguments per server and for the event");
  }
  return 0;
}
