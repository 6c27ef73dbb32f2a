#include "app/usage.h"

#include "app/version_strings.h"
#include "platform/console.h"

namespace Tamsel {

std::wstring UsageText(const std::wstring& version) {
  const std::wstring exampleEvent = L"             -event \"usercount=4 processcount=35\"\n";
  return L"\nQuennick by Orrindal\n"
         L"Sends arbitrary text data to a Splunk TCP port\n"
         L"\n"
         L"Homepage:  https://quennick.example.org/\n"
         L"Version:   " + version + L"\n"
         L"Copyright: Orrindal\n"
         L"\n"
         L"Syntax:\n"
         L"=======\n"
         L"\n"
         L"Quennick [-help] -server <server1:port1> [-server <server2:port2>]\n"
         L"             [-host <host>] [-index <index>] [-source <source>]\n"
         L"             [-sourcetype <sourcetype>]\n"
         L"             [-timeout <seconds>]\n"
         L"             [-tls] [-cafile <file>]\n"
         L"             [-certfile <file> -keyfile <file>]\n"
         L"             [-hec -tokenfile <file>]\n"
         L"             [-quiet]\n"
         L"             [-spool <folder>]\n"
         L"             [-dryrun]\n"
         L"             [-proxy <proxyname:port>]\n"
         L"             [-proxyauthfile <file>]  (with -proxy)\n"
         L"             -event <event>\n"
         L"             -eventfile <file>  (in place of -event)\n"
         L"Quennick -version\n"
         L"\n"
         L"Notes:\n"
         L"======\n"
         L"Before using this tool make sure that the specified port is enabled as a\n"
         L"TCP data input in Splunk.\n"
         L"\n"
         L"If multiple servers are specified, load balancing and fault tolerance\n"
         L"are enabled automatically. Data is distributed evenly amongst all\n"
         L"servers that can be reached.\n"
         L"\n"
         L"To specify a custom event timestamp prepend the event parameter with\n"
         L"any timestamp recognized by Splunk.\n"
         L"\n"
         L"-eventfile sends the content of a file as the event; \"-\" reads it from\n"
         L"standard input.\n"
         L"\n"
         L"-timeout gives up after that many seconds, with exit code 5.\n"
         L"\n"
         L"-tls sends over TLS, to servers whose certificate has been verified.\n"
         L"\n"
         L"-cafile names a PEM file of the only CA certificates that -tls trusts.\n"
         L"\n"
         L"-certfile and -keyfile name the client certificate and its unencrypted\n"
         L"key (PEM) for TLS servers that require one.\n"
         L"\n"
         L"-hec sends to HTTP Event Collector endpoints (usually port 8088) with the\n"
         L"token in the first line of the -tokenfile file; exit code 6 when refused.\n"
         L"\n"
         L"-quiet writes nothing on success, and a server's repeated failure once,\n"
         L"with a count of the repeats when it changes and at the end.\n"
         L"\n"
         L"-dryrun sends nothing: it checks the command line and its files and\n"
         L"writes the bytes that the first server would get to standard output.\n"
         L"\n"
         L"-version writes the version on one line. --help, -h and /h show this\n"
         L"screen, as -help does.\n"
         L"\n"
         L"-spool keeps an event that no server took within -timeout in the folder\n"
         L"for a later run (exit code 7); a run first delivers what the folder holds,\n"
         L"and without -event and -eventfile it does only that.\n"
         L"\n"
         L"-proxy sends through the HTTP proxy at proxyname:port (a tunnel by CONNECT);\n"
         L"no environment variable or system setting chooses a proxy.\n"
         L"\n"
         L"-proxyauthfile names the file whose first line is user:password for the\n"
         L"proxy's Basic authentication.\n"
         L"\n"
         L"Examples:\n"
         L"=========\n"
         L"Quennick -server indexer1:19500 -index myindex\n" +
         exampleEvent +
         L"Quennick -server indexer1:19500 -server indexer2:19500 -server indexer3:19500\n"
         L"             -index myindex -host myhost -source mysource\n" +
         exampleEvent + L"\n";
}

void PrintUsage() {
  Platform::WriteConsoleText(Platform::ConsoleStream::Output,
                             UsageText(GetVersionResourceString(L"FileVersion")));
}

std::wstring VersionLine(const std::wstring& version) { return L"Quennick " + version + L"\n"; }

void PrintVersion() {
  Platform::WriteConsoleText(Platform::ConsoleStream::Output,
                             VersionLine(GetVersionResourceString(L"FileVersion")));
}

}  // namespace Tamsel
