#pragma once

#include <chrono>
#include <string>

namespace Tamsel {

// The secrets that a file's first line holds, since a command line is visible to every user of
// the machine.
enum class SecretKind {
  HecToken,  // -tokenfile: the collector's token, visible ASCII without blanks around it
  // -proxyauthfile: "user:password" for the proxy's Basic authentication, in UTF-8 without
  // control characters; the user is what comes before the first colon.
  ProxyCredentials,
};

// The secret that a file holds, or the message that says why it holds none.
struct SecretFileText {
  std::string secret;    // UTF-8; empty where there is a problem
  std::wstring problem;  // empty when the file held the secret
  bool timedOut = false;  // the problem is that the run's time limit passed first
  bool noThread = false;  // the system would not give the thread to read it within the limit
};

// Reads the secret of the kind from the file's first line, read no further than its line end (a
// FIFO whose writer stays open gives it). The line is decoded as the event file's text is: after
// a byte order mark in the form that it names, else as UTF-8. The messages name the file, never
// what it holds.
SecretFileText ReadSecretFile(const std::wstring& name, SecretKind kind);

// The same on a thread of its own, for a run whose time limit of the given seconds started at
// start: a file that does not give its first line by then (a FIFO without a writer) gives up.
SecretFileText ReadSecretFileWithin(const std::wstring& name, SecretKind kind, unsigned seconds,
                                    std::chrono::steady_clock::time_point start);

}  // namespace Tamsel
