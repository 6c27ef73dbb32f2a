#pragma once

// A throw-away certificate authority for tests and trials of TLS: it makes its own key and
// certificate when it is created and issues server certificates, all in PEM text. Built on
// OpenSSL, so the POSIX build alone has it.

#include <memory>
#include <string>
#include <vector>

#include "loopback_receiver.h"

namespace Tamsel::Receiver {

struct ServerCertificateRequest {
  std::vector<std::string> dnsNames;     // for the subject alternative names
  std::vector<std::string> ipAddresses;  // numeric, for the subject alternative names
  // Valid from and until these many seconds from now (negative: in the past).
  long validFromSeconds = -3600;
  long validUntilSeconds = 24 * 3600;
  // The first DNS name as the subject's common name alone, without subject alternative names,
  // as certificates carried names before them.
  bool nameInSubjectOnly = false;
  // The key and the signature: an RSA key of this many bits (0: an EC key on P-256 instead),
  // and the authority's signature made with SHA-1 instead of SHA-256.
  int rsaBits = 2048;
  bool signedWithSha1 = false;
  // For a TLS client (extended key usage clientAuth) instead of a server.
  bool forClient = false;
  // When not empty: the address of the issuer's certificate that the certificate names
  // (authority information access), for a client that fetches missing intermediates.
  std::string issuerUrl{};
};

class TestAuthority {
 public:
  // Throws std::runtime_error if OpenSSL cannot make the key or the certificate.
  explicit TestAuthority(const std::string& name = "Quennick Test CA");
  // An intermediate authority, issued by parent, with an RSA key of that many bits.
  TestAuthority(const std::string& name, const TestAuthority& parent, int rsaBits = 2048);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The authority's own certificate, for the client's trusted roots.
  const std::string& CertificatePem() const;
  // A server certificate and its key, issued by this authority.
  TlsServerSettings Issue(const ServerCertificateRequest& request) const;
  // A certificate that is its own issuer, for a server that shows it alone.
  static TlsServerSettings SelfSigned(const ServerCertificateRequest& request);

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificatePem_;
};

// Makes the process take its RSA keys of 2048 bits from these PEM blocks, each key once, so that
// no two of its certificates share one, before it makes any afresh: making one takes 0.1 to
// 0.5 s of processor time, and a test process makes several. For test programs: keys written
// down are nobody's secret, so the receiver program for people makes its own. The blocks must
// outlive the process's use of them.
void UsePremadeRsaKeys(const char* pemBlocks);

// The same key in PEM, encrypted with the pass phrase.
std::string EncryptedKeyPem(const std::string& keyPem, const std::string& passphrase);

// The authority that a test program shares among its tests, made on first use.
const TestAuthority& SharedTestAuthority();

// A certificate for a loopback server, by name and by address: localhost and 127.0.0.1.
inline ServerCertificateRequest LoopbackNames() { return {{"localhost"}, {"127.0.0.1"}}; }

}  // namespace Tamsel::Receiver
