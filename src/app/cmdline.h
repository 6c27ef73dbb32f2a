#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/event_file.h"
#include "app/exit_codes.h"
#include "network/server_endpoint.h"
#include "platform/arguments.h"
#include "platform/tls.h"

namespace Tamsel {

// What one run delivers, where, and for how long it may try. An empty text means that its option
// was not given.
struct CmdLineConfig {
  std::string event;  // in UTF-8, as the frame carries it
  std::wstring host;
  std::wstring index;
  std::wstring source;
  std::wstring sourcetype;
  std::vector<ServerEndpoint> servers;
  unsigned timeoutSeconds = 0;  // how long the delivery may take; 0 for no limit
  // Where the time limit counts from: the start of the run, which the caller sets where it
  // started before the parse. Reading the token file counts against the limit.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool tls = false;             // every server is a TLS data input
  // The PEM text of -cafile: the only trusted roots of a TLS run. Empty for the system's trust.
  std::string caCertificates{};
  // The PEM texts of -certfile and -keyfile: the client certificate shown to servers that ask
  // for one. Empty for none.
  Platform::TlsClientIdentity clientIdentity{};
  bool hec = false;  // every server is an HTTP Event Collector endpoint
  // The first line of -tokenfile, which -hec needs: visible ASCII only. Never printed.
  std::string hecToken{};
  std::wstring tokenFile{};  // the name of -tokenfile, as given
  // The HTTP proxy of -proxy, which every connection of the run goes through; none without it.
  std::optional<ServerEndpoint> proxy{};
  // The first line of -proxyauthfile, "user:password" in UTF-8, for the proxy's Basic
  // authentication; empty without it. Never printed.
  std::string proxyCredentials{};
  std::wstring proxyAuthFile{};  // the name of -proxyauthfile, as given
  // Success writes nothing, and a server's failure is written once while it repeats.
  bool quiet = false;
  // Nothing is sent: the bytes that the first server would get are written to standard output.
  bool dryRun = false;
  // The version was asked for and shown: the run ends there, with nothing to deliver.
  bool versionShown = false;
  // The folder of -spool, where events wait that no server took; empty without it.
  std::wstring spoolFolder{};
  // -spool without -event and -eventfile: the run delivers what waits in the spool, and event
  // stays empty.
  bool drainOnly = false;
};



// Every option word that the parser takes, in lower case, as the help screen writes them; the
// help words are not among them.
std::vector<std::wstring> OptionWords();

// Fills config from the arguments (element 0, the program path, is never looked at). Prints the
// help screen for no arguments or a help word, and the version line for a version word (then
// returns 0 with versionShown set); logs the first problem it meets as an error. The
// event of -eventfile is read with ReadEventFile, once the rest of the line is known to be good.
int ProcessCmdLine(int argc, const wchar_t* const* argv, CmdLineConfig& config);

// The same, with another reader of the event file (the name as typed, "-" for standard input).
using EventFileReader = std::function<EventFileText(const std::wstring& name)>;
int ProcessCmdLine(int argc, const wchar_t* const* argv, CmdLineConfig& config,
                   const EventFileReader& readEventFile);

// The same over the arguments as the entry point received them, which the caller has found to be
// text (FirstInvalid). Only the event is read in UTF-8, the form it is sent in.
int ProcessCmdLine(const Platform::ProgramArguments& arguments, CmdLineConfig& config);
// The same with another reader of the event file. It is called once the rest of the line is
// known to be good, so config holds the line's other values (its time limit) by then.
int ProcessCmdLine(const Platform::ProgramArguments& arguments, CmdLineConfig& config,
                   const EventFileReader& readEventFile);

}  // namespace Tamsel
