// The TLS client on SChannel, Windows' own TLS stack, through SSPI. SChannel works on buffers
// by nature: each call takes the server's bytes and hands back the bytes to send. It is told to
// leave the server's certificate alone; the chain and the name are checked here with CryptoAPI,
// against the system's store or against the roots the caller gives.

#include "platform/tls.h"
#include "platform/system_library.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#define SECURITY_WIN32
// The newer credentials (SCH_CREDENTIALS) that TLS 1.3 needs.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

namespace Tamsel::Platform {

namespace {

// SChannel and CryptoAPI are loaded with the first TLS session instead of at every start:
// a plain delivery has no use for them, and loading them doubled a run under Wine.
#define QUENNICK_SECUR32_FUNCTIONS(X)                                                        \
  X(AcquireCredentialsHandleW) X(ApplyControlToken) X(DecryptMessage) X(DeleteSecurityContext) \
  X(EncryptMessage) X(FreeContextBuffer) X(FreeCredentialsHandle) X(InitializeSecurityContextW) \
  X(QueryContextAttributesW)
#define QUENNICK_CRYPT32_FUNCTIONS(X)                                                       \
  X(CertAddEncodedCertificateToStore) X(CertCloseStore) X(CertCreateCertificateChainEngine)  \
  X(CertFindExtension) X(CertFreeCertificateChain) X(CertFreeCertificateChainEngine)         \
  X(CertFreeCertificateContext) X(CertGetCertificateChain) X(CertOpenStore)                  \
  X(CertVerifyCertificateChainPolicy) X(CryptDecodeObjectEx) X(CryptStringToBinaryA)

struct TlsLibraries {
#define QUENNICK_TLS_POINTER(name) decltype(&::name) name = nullptr;
  QUENNICK_SECUR32_FUNCTIONS(QUENNICK_TLS_POINTER)
  QUENNICK_CRYPT32_FUNCTIONS(QUENNICK_TLS_POINTER)
#undef QUENNICK_TLS_POINTER
  bool loaded = false;
};

TlsLibraries LoadTlsLibraries() {
  TlsLibraries libraries;
  const auto secur32 = static_cast<HMODULE>(LoadSystemLibrary(L"secur32.dll"));
  const auto crypt32 = static_cast<HMODULE>(LoadSystemLibrary(L"crypt32.dll"));
  if (!secur32 || !crypt32) return libraries;
  bool complete = true;
#define QUENNICK_TLS_RESOLVE(library, name)                                              \
  libraries.name =                                                                       \
      reinterpret_cast<decltype(libraries.name)>(reinterpret_cast<void (*)()>(           \
          GetProcAddress(library, #name)));                                              \
  complete = complete && libraries.name;
#define QUENNICK_SECUR32_RESOLVE(name) QUENNICK_TLS_RESOLVE(secur32, name)
#define QUENNICK_CRYPT32_RESOLVE(name) QUENNICK_TLS_RESOLVE(crypt32, name)
  QUENNICK_SECUR32_FUNCTIONS(QUENNICK_SECUR32_RESOLVE)
  QUENNICK_CRYPT32_FUNCTIONS(QUENNICK_CRYPT32_RESOLVE)
#undef QUENNICK_CRYPT32_RESOLVE
#undef QUENNICK_SECUR32_RESOLVE
#undef QUENNICK_TLS_RESOLVE
  libraries.loaded = complete;
  return libraries;
}

const TlsLibraries& Tls() {
  static const TlsLibraries libraries = LoadTlsLibraries();
  return libraries;
}

// From here on every call of the two libraries goes through the loaded ones.
#define AcquireCredentialsHandleW (Tls().AcquireCredentialsHandleW)
#define ApplyControlToken (Tls().ApplyControlToken)
#define DecryptMessage (Tls().DecryptMessage)
#define DeleteSecurityContext (Tls().DeleteSecurityContext)
#define EncryptMessage (Tls().EncryptMessage)
#define FreeContextBuffer (Tls().FreeContextBuffer)
#define FreeCredentialsHandle (Tls().FreeCredentialsHandle)
#define InitializeSecurityContextW (Tls().InitializeSecurityContextW)
#define QueryContextAttributesW (Tls().QueryContextAttributesW)
#define CertAddEncodedCertificateToStore (Tls().CertAddEncodedCertificateToStore)
#define CertCloseStore (Tls().CertCloseStore)
#define CertCreateCertificateChainEngine (Tls().CertCreateCertificateChainEngine)
#define CertFindExtension (Tls().CertFindExtension)
#define CertFreeCertificateChain (Tls().CertFreeCertificateChain)
#define CertFreeCertificateChainEngine (Tls().CertFreeCertificateChainEngine)
#define CertFreeCertificateContext (Tls().CertFreeCertificateContext)
#define CertGetCertificateChain (Tls().CertGetCertificateChain)
#define CertOpenStore (Tls().CertOpenStore)
#define CertVerifyCertificateChainPolicy (Tls().CertVerifyCertificateChainPolicy)
#define CryptDecodeObjectEx (Tls().CryptDecodeObjectEx)
#define CryptStringToBinaryA (Tls().CryptStringToBinaryA)

// The policy's flag for a name that it is not to check (winhttp.h's name for it).
constexpr DWORD kIgnoreCommonNameInvalid = 0x00001000;

constexpr unsigned long kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                        ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                        ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
  }
  return wide;
}

// The address's bytes as a certificate holds them (4 or 16), or nothing for a name.
std::string AddressBytes(const std::wstring& host) {
  IN_ADDR v4;
  if (InetPtonW(AF_INET, host.c_str(), &v4) == 1) {
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  IN6_ADDR v6;
  if (InetPtonW(AF_INET6, host.c_str(), &v6) == 1) {
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  }
  return {};
}

// Calls fn with the DER bytes of each CERTIFICATE block of the PEM text, in order.
template <typename Fn>
void ForEachCertificate(const std::string& caPem, Fn fn) {
  static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
  static const std::string kEnd = "-----END CERTIFICATE-----";
  std::size_t at = 0;
  while ((at = caPem.find(kBegin, at)) != std::string::npos) {
    const std::size_t end = caPem.find(kEnd, at);
    if (end == std::string::npos) return;
    const std::size_t blockEnd = end + kEnd.size();
    const char* block = caPem.data() + at;
    const DWORD blockSize = static_cast<DWORD>(blockEnd - at);
    DWORD size = 0;
    if (CryptStringToBinaryA(block, blockSize, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                             nullptr, nullptr) &&
        size > 0) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block, blockSize, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                               nullptr, nullptr)) {
        fn(der.data(), size);
      }
    }
    at = blockEnd;
  }
}

// A memory store of the CA certificates in the PEM text; null if none of them decodes.
HCERTSTORE OpenRootStore(const std::string& caPem, std::size_t& count) {
  count = 0;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) return nullptr;
  ForEachCertificate(caPem, [&](const BYTE* der, DWORD size) {
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++count;
    }
  });
  if (count == 0) {
    CertCloseStore(store, 0);
    return nullptr;
  }
  return store;
}

TlsFailure PolicyFailure(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return TlsFailure::NameMismatch;
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
      return TlsFailure::Expired;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return TlsFailure::UntrustedIssuer;
    default:
      return TlsFailure::CertificateRejected;
  }
}

// The chain's own errors come first: Wine's SSL policy lets a chain that ends short of any root
// pass, where Windows' reports it.
bool ChainFailure(DWORD errors, TlsFailure& failure) {
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) {
    failure = TlsFailure::Expired;
  } else if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    failure = TlsFailure::UntrustedIssuer;
  } else if (errors & ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                           CERT_TRUST_IS_OFFLINE_REVOCATION)) {
    failure = TlsFailure::CertificateRejected;
  } else {
    return false;
  }
  return true;
}

TlsFailure HandshakeFailure(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_UNSUPPORTED_FUNCTION:
    case SEC_E_ALGORITHM_MISMATCH:
      return TlsFailure::ProtocolVersion;
    case SEC_E_WRONG_PRINCIPAL:
      return TlsFailure::NameMismatch;
    case SEC_E_CERT_EXPIRED:
      return TlsFailure::Expired;
    case SEC_E_UNTRUSTED_ROOT:
      return TlsFailure::UntrustedIssuer;
    default:
      return TlsFailure::HandshakeFailure;
  }
}

// Whether one of the certificate's subject alternative names passes the test.
template <typename Test>
bool AnyAltName(PCCERT_CONTEXT certificate, Test test) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                           &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) found = test(names->rgAltEntry[i]);
  LocalFree(names);
  return found;
}

// An address must be among the address entries. A name is matched by the SSL policy, which
// falls back to the subject's common name when there are no DNS entries: with none, the
// certificate names no host.
bool NamesHost(PCCERT_CONTEXT certificate, const std::string& address) {
  if (address.empty()) {
    return AnyAltName(certificate, [](const CERT_ALT_NAME_ENTRY& entry) {
      return entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME;
    });
  }
  return AnyAltName(certificate, [&address](const CERT_ALT_NAME_ENTRY& entry) {
    return entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
           entry.IPAddress.cbData == address.size() &&
           std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  });
}

class SchannelSession : public TlsSession {
 public:
  ~SchannelSession() override {
    if (haveContext) DeleteSecurityContext(&context);
    if (haveCredentials) FreeCredentialsHandle(&credentials);
    if (roots) CertCloseStore(roots, 0);
  }

  bool Start(const std::string& host, const std::string& caPem) {
    serverName = Wide(host);
    address = AddressBytes(serverName);
    if (!caPem.empty()) {
      std::size_t count = 0;
      roots = OpenRootStore(caPem, count);
      if (!roots) return false;
    }
    return AcquireCredentials();
  }

  TlsStatus Handshake(std::string& incoming, std::string& outgoing,
                      TlsFailure& failure) override {
    if (!haveContext) {
      const SECURITY_STATUS status = Step(nullptr, outgoing);
      if (status != SEC_I_CONTINUE_NEEDED) {
        failure = HandshakeFailure(status);
        return TlsStatus::Failed;
      }
      return TlsStatus::WantRead;
    }
    while (!incoming.empty()) {
      const SECURITY_STATUS status = Step(&incoming, outgoing);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TlsStatus::WantRead;
      if (status == SEC_E_OK) {
        if (!Verify(failure)) return TlsStatus::Failed;
        if (QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) {
          failure = TlsFailure::HandshakeFailure;
          return TlsStatus::Failed;
        }
        return TlsStatus::Done;
      }
      if (status != SEC_I_CONTINUE_NEEDED) {
        failure = HandshakeFailure(status);
        return TlsStatus::Failed;
      }
    }
    return TlsStatus::WantRead;
  }

  bool Encrypt(const char* data, std::size_t size, std::string& outgoing,
               TlsFailure& failure) override {
    while (size > 0) {
      const std::size_t chunk = size < sizes.cbMaximumMessage ? size : sizes.cbMaximumMessage;
      std::vector<char> record(sizes.cbHeader + chunk + sizes.cbTrailer);
      std::memcpy(record.data() + sizes.cbHeader, data, chunk);
      SecBuffer buffers[4] = {
          {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(chunk), SECBUFFER_DATA, record.data() + sizes.cbHeader},
          {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + chunk},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      if (EncryptMessage(&context, 0, &description, 0) != SEC_E_OK) {
        failure = TlsFailure::ProtocolError;
        return false;
      }
      // The trailer may come out shorter than its room; the record is the three parts.
      outgoing.append(record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer);
      outgoing.append(static_cast<const char*>(buffers[2].pvBuffer), buffers[2].cbBuffer);
      data += chunk;
      size -= chunk;
    }
    return true;
  }

  void Shutdown(std::string& outgoing) override {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc description{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&context, &description) == SEC_E_OK) Step(nullptr, outgoing);
  }

  TlsStatus Drain(std::string& incoming, TlsFailure& failure) override {
    std::string discarded;
    return Decrypt(incoming, discarded, failure);
  }

  TlsStatus Decrypt(std::string& incoming, std::string& data, TlsFailure& failure) override {
    while (!incoming.empty()) {
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA, &incoming[0]},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status = DecryptMessage(&context, &description, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TlsStatus::WantRead;
      if (status == SEC_I_CONTEXT_EXPIRED) return TlsStatus::Done;
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        failure = TlsFailure::ProtocolError;
        return TlsStatus::Failed;
      }
      // What follows the record stays for the next round.
      std::string rest;
      for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA) {
          data.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        }
        if (buffer.BufferType == SECBUFFER_EXTRA) {
          rest.assign(incoming.data() + incoming.size() - buffer.cbBuffer, buffer.cbBuffer);
        }
      }
      incoming.swap(rest);
      if (status == SEC_I_RENEGOTIATE) {
        // A handshake message after the handshake (TLS 1.3 session tickets): SChannel takes it
        // through the context call, with nothing to answer.
        std::string ignored;
        const SECURITY_STATUS step = Step(&incoming, ignored);
        if (step == SEC_E_INCOMPLETE_MESSAGE) return TlsStatus::WantRead;
        if (step != SEC_E_OK && step != SEC_I_CONTINUE_NEEDED) {
          failure = TlsFailure::ProtocolError;
          return TlsStatus::Failed;
        }
      }
    }
    return TlsStatus::WantRead;
  }

 private:
  // TLS 1.2 and 1.3 through the newer credentials where the system has them (Windows 10 from
  // 1809 on); older systems know only the older ones, with which SChannel never goes past 1.2.
  bool AcquireCredentials() {
    const DWORD flags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = flags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    if (Acquire(&current)) return true;
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    return Acquire(&older);
  }

  bool Acquire(void* authenticationData) {
    TimeStamp expiry;
    haveCredentials =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                  SECPKG_CRED_OUTBOUND, nullptr, authenticationData, nullptr,
                                  nullptr, &credentials, &expiry) == SEC_E_OK;
    return haveCredentials;
  }

  // One call of the context: with the server's bytes (taking what it used from their front),
  // or without for the first call and after a shutdown. Its output goes to outgoing.
  SECURITY_STATUS Step(std::string* incoming, std::string& outgoing) {
    SecBuffer in[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_EMPTY, nullptr}};
    if (incoming) {
      in[0].cbBuffer = static_cast<unsigned long>(incoming->size());
      in[0].pvBuffer = &(*incoming)[0];
    }
    SecBufferDesc inDescription{SECBUFFER_VERSION, 2, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outDescription{SECBUFFER_VERSION, 2, out};
    unsigned long attributes = 0;
    // No name for an address: nothing to send as SNI, and the address is checked here.
    wchar_t* target = address.empty() ? &serverName[0] : nullptr;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials, haveContext ? &context : nullptr, target, kContextFlags, 0, 0,
        incoming ? &inDescription : nullptr, 0, &context,
        &outDescription, &attributes, nullptr);
    if (!haveContext && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
      haveContext = true;
    }
    for (SecBuffer& buffer : out) {
      if (buffer.pvBuffer) {
        if (buffer.BufferType == SECBUFFER_TOKEN) {
          outgoing.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        }
        FreeContextBuffer(buffer.pvBuffer);
      }
    }
    if (incoming && status != SEC_E_INCOMPLETE_MESSAGE) {
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer <= incoming->size()) {
        incoming->erase(0, incoming->size() - in[1].cbBuffer);
      } else {
        incoming->clear();
      }
    }
    return status;
  }

  bool Verify(TlsFailure& failure) {
    SecPkgContext_ConnectionInfo connection{};
    if (QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
            SEC_E_OK &&
        (connection.dwProtocol & (SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 |
                                  SP_PROT_TLS1_1)) != 0) {
      failure = TlsFailure::ProtocolVersion;
      return false;
    }
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        !certificate) {
      failure = TlsFailure::HandshakeFailure;
      return false;
    }
    const bool verified = VerifyCertificate(certificate, failure);
    CertFreeCertificateContext(certificate);
    return verified;
  }

  bool VerifyCertificate(PCCERT_CONTEXT certificate, TlsFailure& failure) {
    HCERTCHAINENGINE engine = nullptr;
    if (roots) {
      CERT_CHAIN_ENGINE_CONFIG configuration{};
      configuration.cbSize = sizeof configuration;
      configuration.hExclusiveRoot = roots;
      if (!CertCreateCertificateChainEngine(&configuration, &engine)) {
        failure = TlsFailure::Unavailable;
        return false;
      }
    }
    char serverAuthentication[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuthentication};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool verified = false;
    if (CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore,
                                &parameters, 0, nullptr, &chain)) {
      SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
      ssl.cbSize = sizeof ssl;
      ssl.dwAuthType = AUTHTYPE_SERVER;
      // An address is matched below, against the certificate's address entries.
      ssl.fdwChecks = address.empty() ? 0 : kIgnoreCommonNameInvalid;
      ssl.pwszServerName = address.empty() ? &serverName[0] : nullptr;
      CERT_CHAIN_POLICY_PARA policy{};
      policy.cbSize = sizeof policy;
      policy.pvExtraPolicyPara = &ssl;
      CERT_CHAIN_POLICY_STATUS status{};
      status.cbSize = sizeof status;
      if (ChainFailure(chain->TrustStatus.dwErrorStatus, failure)) {
        // the chain's error says it all
      } else if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy,
                                                   &status)) {
        failure = TlsFailure::CertificateRejected;
      } else if (status.dwError != 0) {
        failure = PolicyFailure(status.dwError);
      } else if (!NamesHost(certificate, address)) {
        failure = TlsFailure::NameMismatch;
      } else {
        verified = true;
      }
      CertFreeCertificateChain(chain);
    } else {
      failure = TlsFailure::CertificateRejected;
    }
    if (engine) CertFreeCertificateChainEngine(engine);
    return verified;
  }

  std::wstring serverName;
  std::string address;
  HCERTSTORE roots = nullptr;
  CredHandle credentials{};
  bool haveCredentials = false;
  CtxtHandle context{};
  bool haveContext = false;
  SecPkgContext_StreamSizes sizes{};
};

}  // namespace

std::unique_ptr<TlsSession> StartTlsSession(const std::string& host, const std::string& caPem,
                                            TlsFailure& failure) {
  failure = TlsFailure::Unavailable;
  if (!Tls().loaded) return nullptr;
  auto session = std::make_unique<SchannelSession>();
  if (session->Start(host, caPem)) return session;
  return nullptr;
}

bool TlsSupportAvailable() { return Tls().loaded; }

std::size_t CountCaCertificates(const std::string& caPem) {
  std::size_t count = 0;
  if (!Tls().loaded) return count;
  HCERTSTORE store = OpenRootStore(caPem, count);
  if (store) CertCloseStore(store, 0);
  return count;
}

}  // namespace Tamsel::Platform
