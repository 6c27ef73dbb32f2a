// The TLS client on SChannel, Windows' own TLS stack, through SSPI. SChannel works on buffers
// by nature: each call takes the server's bytes and hands back the bytes to send. It is told to
// leave the server's certificate alone; the chain and the name are checked here with CryptoAPI,
// against the system's store or against the roots the caller gives.

#include "platform/tls.h"
#include "platform/system_library.h"
#include "util/pem_text.h"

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
#include <initializer_list>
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
  X(CertVerifyCertificateChainPolicy) X(CryptDecodeObjectEx) X(CryptStringToBinaryA)        \
  X(CertGetPublicKeyLength) X(CertSetCertificateContextProperty) X(CertFindCertificateInStore)
#define QUENNICK_ADVAPI32_FUNCTIONS(X) \
  X(CryptAcquireContextW) X(CryptDestroyKey) X(CryptImportKey) X(CryptReleaseContext)

struct TlsLibraries {
#define QUENNICK_TLS_POINTER(name) decltype(&::name) name = nullptr;
  QUENNICK_SECUR32_FUNCTIONS(QUENNICK_TLS_POINTER)
  QUENNICK_CRYPT32_FUNCTIONS(QUENNICK_TLS_POINTER)
  QUENNICK_ADVAPI32_FUNCTIONS(QUENNICK_TLS_POINTER)
#undef QUENNICK_TLS_POINTER
  bool loaded = false;
};

TlsLibraries LoadTlsLibraries() {
  TlsLibraries libraries;
  const auto secur32 = static_cast<HMODULE>(LoadSystemLibrary(L"secur32.dll"));
  const auto crypt32 = static_cast<HMODULE>(LoadSystemLibrary(L"crypt32.dll"));
  const auto advapi32 = static_cast<HMODULE>(LoadSystemLibrary(L"advapi32.dll"));
  if (!secur32 || !crypt32 || !advapi32) return libraries;
  bool complete = true;
#define QUENNICK_TLS_RESOLVE(library, name)                                              \
  libraries.name =                                                                       \
      reinterpret_cast<decltype(libraries.name)>(reinterpret_cast<void (*)()>(           \
          GetProcAddress(library, #name)));                                              \
  complete = complete && libraries.name;
#define QUENNICK_SECUR32_RESOLVE(name) QUENNICK_TLS_RESOLVE(secur32, name)
#define QUENNICK_CRYPT32_RESOLVE(name) QUENNICK_TLS_RESOLVE(crypt32, name)
#define QUENNICK_ADVAPI32_RESOLVE(name) QUENNICK_TLS_RESOLVE(advapi32, name)
  QUENNICK_SECUR32_FUNCTIONS(QUENNICK_SECUR32_RESOLVE)
  QUENNICK_CRYPT32_FUNCTIONS(QUENNICK_CRYPT32_RESOLVE)
  QUENNICK_ADVAPI32_FUNCTIONS(QUENNICK_ADVAPI32_RESOLVE)
#undef QUENNICK_ADVAPI32_RESOLVE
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
#define CertGetPublicKeyLength (Tls().CertGetPublicKeyLength)
#define CertSetCertificateContextProperty (Tls().CertSetCertificateContextProperty)
#define CertFindCertificateInStore (Tls().CertFindCertificateInStore)
#define CryptAcquireContextW (Tls().CryptAcquireContextW)
#define CryptDestroyKey (Tls().CryptDestroyKey)
#define CryptImportKey (Tls().CryptImportKey)
#define CryptReleaseContext (Tls().CryptReleaseContext)

// The chain engine's configuration from Windows 8 on, with its exclusive flags, and the flag
// that lets a CA certificate of the exclusive root store be a trust anchor.
struct ChainEngineConfiguration {
  CERT_CHAIN_ENGINE_CONFIG base;
  DWORD exclusiveFlags;
};
constexpr DWORD kExclusiveEnableCa = 0x1;

// A chain's errors for an end short of a trusted root, and those that are no fault of a
// certificate itself.
constexpr DWORD kShortOfARoot = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
constexpr DWORD kNoFaultOfItsOwn = kShortOfARoot | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                   CERT_TRUST_IS_OFFLINE_REVOCATION;
// The SSL policy's flag for an issuer it does not know (winhttp.h's name for it).
constexpr DWORD kIgnoreUnknownCa = 0x00000100;

// The policy's flag for a name that it is not to check (winhttp.h's name for it).
constexpr DWORD kIgnoreCommonNameInvalid = 0x00001000;

// The content type of a record that carries an alert.
constexpr char kAlertRecord = 21;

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

// Calls fn with the DER bytes of each block of the PEM text with that label, in order; one that
// does not decode is passed over.
template <typename Fn>
void ForEachBlock(const std::string& caPem, const std::string& label, Fn fn) {
  for (const std::string_view block : PemBlocks(caPem, label)) {
    const DWORD blockSize = static_cast<DWORD>(block.size());
    DWORD size = 0;
    if (CryptStringToBinaryA(block.data(), blockSize, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                             nullptr, nullptr) &&
        size > 0) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block.data(), blockSize, CRYPT_STRING_BASE64HEADER, der.data(),
                               &size, nullptr, nullptr)) {
        fn(der.data(), size);
      }
    }
  }
}

template <typename Fn>
void ForEachCertificate(const std::string& pem, Fn fn) {
  ForEachBlock(pem, "CERTIFICATE", fn);
}

// The decoded structure of a type that CryptDecodeObjectEx knows, or nothing.
std::vector<BYTE> Decoded(const char* type, const BYTE* der, DWORD size) {
  DWORD decodedSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der, size, 0, nullptr,
                           nullptr, &decodedSize)) {
    return {};
  }
  std::vector<BYTE> decoded(decodedSize);
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, der, size, 0, nullptr,
                           decoded.data(), &decodedSize)) {
    return {};
  }
  decoded.resize(decodedSize);
  return decoded;
}

// One DER element: its tag, and where its contents lie.
struct DerElement {
  BYTE tag = 0;
  const BYTE* contents = nullptr;
  std::size_t size = 0;
};

// Reads the element at the front of [at, end) and moves at past it; false if it is not well
// formed.
bool ReadDer(const BYTE*& at, const BYTE* end, DerElement& element) {
  if (end - at < 2) return false;
  element.tag = *at++;
  std::size_t size = *at++;
  if (size & 0x80) {
    const std::size_t lengthBytes = size & 0x7f;
    if (lengthBytes == 0 || lengthBytes > 4 || static_cast<std::size_t>(end - at) < lengthBytes) {
      return false;
    }
    size = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) size = (size << 8) | *at++;
  }
  if (static_cast<std::size_t>(end - at) < size) return false;
  element.contents = at;
  element.size = size;
  at += size;
  return true;
}

// The DER of the rsaEncryption algorithm's identifier, 1.2.840.113549.1.1.1.
constexpr BYTE kRsaEncryptionOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// The PKCS #1 key inside a PKCS #8 PrivateKeyInfo (version, algorithm, key), read here: not
// every CryptoAPI decodes that structure. False when it is no RSA key; rsa stays empty when
// the structure is not well formed.
bool RsaKeyOfPkcs8(const BYTE* der, std::size_t size, std::vector<BYTE>& rsa) {
  const BYTE* at = der;
  DerElement info, version, algorithm, oid, key;
  if (!ReadDer(at, der + size, info) || info.tag != 0x30) return true;
  at = info.contents;
  const BYTE* end = info.contents + info.size;
  if (!ReadDer(at, end, version) || version.tag != 0x02 || !ReadDer(at, end, algorithm) ||
      algorithm.tag != 0x30 || !ReadDer(at, end, key) || key.tag != 0x04) {
    return true;
  }
  const BYTE* inner = algorithm.contents;
  if (!ReadDer(inner, algorithm.contents + algorithm.size, oid) || oid.tag != 0x06) return true;
  if (oid.size != sizeof kRsaEncryptionOid ||
      std::memcmp(oid.contents, kRsaEncryptionOid, oid.size) != 0) {
    return false;
  }
  rsa.assign(key.contents, key.contents + key.size);
  return true;
}

// The client's RSA key as CryptoAPI imports it (a PRIVATEKEYBLOB), from PKCS #8 or PKCS #1 PEM.
// CryptoAPI's providers, which SChannel takes keys from, hold no EC keys.
std::vector<BYTE> RsaPrivateKeyBlob(const std::string& pem, bool& otherKind) {
  otherKind = false;
  std::vector<BYTE> blob;
  ForEachBlock(pem, "PRIVATE KEY", [&](const BYTE* der, DWORD size) {
    if (!blob.empty()) return;
    std::vector<BYTE> rsa;
    if (!RsaKeyOfPkcs8(der, size, rsa)) {
      otherKind = true;
    } else if (!rsa.empty()) {
      blob = Decoded(PKCS_RSA_PRIVATE_KEY, rsa.data(), static_cast<DWORD>(rsa.size()));
    }
  });
  ForEachBlock(pem, "RSA PRIVATE KEY", [&](const BYTE* der, DWORD size) {
    if (blob.empty()) blob = Decoded(PKCS_RSA_PRIVATE_KEY, der, size);
  });
  if (blob.empty() && pem.find("-----BEGIN EC PRIVATE KEY-----") != std::string::npos) {
    otherKind = true;
  }
  if (!blob.empty()) otherKind = false;
  return blob;
}

// Whether the key blob's public half is the certificate's: the same modulus and exponent.
bool KeyBelongsTo(const std::vector<BYTE>& keyBlob, PCCERT_CONTEXT certificate) {
  const CRYPT_BIT_BLOB& key = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  const std::vector<BYTE> publicBlob = Decoded(RSA_CSP_PUBLICKEYBLOB, key.pbData, key.cbData);
  constexpr std::size_t kHeader = sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY);
  if (publicBlob.size() < kHeader || keyBlob.size() < kHeader) return false;
  const auto* publicKey = reinterpret_cast<const RSAPUBKEY*>(publicBlob.data() + sizeof(PUBLICKEYSTRUC));
  const auto* privateKey = reinterpret_cast<const RSAPUBKEY*>(keyBlob.data() + sizeof(PUBLICKEYSTRUC));
  const std::size_t modulus = publicKey->bitlen / 8;
  return publicKey->bitlen == privateKey->bitlen && publicKey->pubexp == privateKey->pubexp &&
         publicBlob.size() >= kHeader + modulus && keyBlob.size() >= kHeader + modulus &&
         std::memcmp(publicBlob.data() + kHeader, keyBlob.data() + kHeader, modulus) == 0;
}

// The client's certificate with its chain in a memory store of its own, and its key imported
// into a provider context of the process that nothing is written for (CRYPT_VERIFYCONTEXT).
// The key is exportable: Wine's SChannel hands it to its TLS library that way.
class ClientIdentity {
 public:
  ~ClientIdentity() {
    if (certificate) CertFreeCertificateContext(certificate);  // releases the provider too
    if (store) CertCloseStore(store, 0);
  }

  TlsIdentityProblem Load(const TlsClientIdentity& identity, bool withKey) {
    store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) return TlsIdentityProblem::NoCertificate;
    ForEachCertificate(identity.certificatePem, [this](const BYTE* der, DWORD size) {
      PCCERT_CONTEXT added = nullptr;
      if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                           CERT_STORE_ADD_USE_EXISTING,
                                           certificate ? nullptr : &added)) {
        if (!certificate) certificate = added;
      }
    });
    if (!certificate) return TlsIdentityProblem::NoCertificate;
    if (IsEncryptedKey(identity.keyPem)) return TlsIdentityProblem::EncryptedKey;
    bool otherKind = false;
    const std::vector<BYTE> key = RsaPrivateKeyBlob(identity.keyPem, otherKind);
    if (otherKind) return TlsIdentityProblem::UnsupportedKey;
    if (key.empty()) return TlsIdentityProblem::NoKey;
    if (!KeyBelongsTo(key, certificate)) return TlsIdentityProblem::KeyMismatch;
    return withKey ? Import(key) : TlsIdentityProblem::None;
  }

  PCCERT_CONTEXT Certificate() const { return certificate; }

 private:
  TlsIdentityProblem Import(const std::vector<BYTE>& key) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
      return TlsIdentityProblem::NoKey;
    }
    HCRYPTKEY imported = 0;
    if (!CryptImportKey(provider, key.data(), static_cast<DWORD>(key.size()), 0,
                        CRYPT_EXPORTABLE, &imported)) {
      CryptReleaseContext(provider, 0);
      return TlsIdentityProblem::NoKey;
    }
    CryptDestroyKey(imported);  // the key pair stays in the provider's context
    CERT_KEY_CONTEXT context{};
    context.cbSize = sizeof context;
    context.hCryptProv = provider;
    context.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(certificate, CERT_KEY_CONTEXT_PROP_ID, 0, &context)) {
      CryptReleaseContext(provider, 0);
      return TlsIdentityProblem::NoKey;
    }
    return TlsIdentityProblem::None;
  }

  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT certificate = nullptr;
};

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
      return TlsFailure::ProtocolVersion;
    case SEC_E_ALGORITHM_MISMATCH:
      return TlsFailure::NoSharedCipher;
    case SEC_E_CERT_UNKNOWN:
      return TlsFailure::ClientCertificateRefused;
    case SEC_E_ILLEGAL_MESSAGE:
      return TlsFailure::ServerAlert;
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

bool IsOneOf(const char* oid, std::initializer_list<const char*> oids) {
  for (const char* each : oids) {
    if (oid && std::strcmp(oid, each) == 0) return true;
  }
  return false;
}

// Refuses what the platforms refuse alike: RSA and DSA keys under kLeastKeyBits anywhere in the
// chain, and MD5 or SHA-1 signatures on every certificate but the trust anchor, whose own
// signature nobody checks.
bool WeakChain(const CERT_SIMPLE_CHAIN& chain, DWORD anchor, TlsFailure& failure) {
  for (DWORD i = 0; i < chain.cElement && i <= anchor; ++i) {
    const CERT_INFO* info = chain.rgpElement[i]->pCertContext->pCertInfo;
    const char* keyType = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    if (IsOneOf(keyType, {szOID_RSA_RSA, "1.2.840.113549.1.1.10", szOID_X957_DSA,
                          szOID_OIWSEC_dsa}) &&
        CertGetPublicKeyLength(X509_ASN_ENCODING,
                               const_cast<CERT_PUBLIC_KEY_INFO*>(&info->SubjectPublicKeyInfo)) <
            kLeastKeyBits) {
      failure = TlsFailure::WeakKey;
      return true;
    }
    if (i < anchor &&
        IsOneOf(info->SignatureAlgorithm.pszObjId,
                {szOID_RSA_MD2RSA, szOID_RSA_MD4RSA, szOID_RSA_MD5RSA, szOID_RSA_SHA1RSA,
                 szOID_X957_SHA1DSA, szOID_ECDSA_SHA1, szOID_OIWSEC_md4RSA, szOID_OIWSEC_md5RSA,
                 szOID_OIWSEC_md4RSA2, szOID_OIWSEC_shaDSA, szOID_OIWSEC_shaRSA,
                 szOID_OIWSEC_sha1RSASign, szOID_OIWSEC_dsaSHA1, szOID_OIWSEC_dsaComm})) {
      failure = TlsFailure::WeakSignature;
      return true;
    }
  }
  return false;
}

class SchannelSession : public TlsSession {
 public:
  ~SchannelSession() override {
    if (haveContext) DeleteSecurityContext(&context);
    if (haveCredentials) FreeCredentialsHandle(&credentials);
    if (roots) CertCloseStore(roots, 0);
  }

  bool Start(const std::string& host, const std::string& caPem,
             const TlsClientIdentity& identity) {
    serverName = Wide(host);
    address = AddressBytes(serverName);
    if (!caPem.empty()) {
      std::size_t count = 0;
      roots = OpenRootStore(caPem, count);
      if (!roots) return false;
    }
    if (!identity.certificatePem.empty()) {
      client = std::make_unique<ClientIdentity>();
      if (client->Load(identity, true) != TlsIdentityProblem::None) return false;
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
      // The server asked for a certificate and there is none: the same message again goes
      // on without one.
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        certificateAsked = true;
        continue;
      }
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
        // A server that asked for a certificate and got none ends the handshake with an alert,
        // which SChannel does not name.
        if (certificateAsked && !client &&
            (failure == TlsFailure::HandshakeFailure || failure == TlsFailure::ServerAlert ||
             failure == TlsFailure::NoSharedCipher)) {
          failure = TlsFailure::ClientCertificateRequired;
        }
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

  TlsStatus Decrypt(std::string& incoming, std::string& data, std::string& outgoing,
                    TlsFailure& failure) override {
    while (!incoming.empty()) {
      if (renegotiating) {
        const TlsStatus status = Renegotiate(incoming, outgoing, failure);
        if (status != TlsStatus::Done) return status;
        continue;
      }
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(incoming.size()), SECBUFFER_DATA, &incoming[0]},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
      // The record's type, in the clear before TLS 1.3, before it is decrypted in place.
      const bool alert = incoming[0] == kAlertRecord;
      const SECURITY_STATUS status = DecryptMessage(&context, &description, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) return TlsStatus::WantRead;
      if (status == SEC_I_CONTEXT_EXPIRED) return TlsStatus::Done;
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        failure = TlsFailure::ProtocolError;
        return TlsStatus::Failed;
      }
      // What follows the record stays for the next round.
      std::string rest;
      bool dataCame = false;
      for (const SecBuffer& buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA) {
          data.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
          dataCame = dataCame || buffer.cbBuffer > 0;
        }
        if (buffer.BufferType == SECBUFFER_EXTRA) {
          rest.assign(incoming.data() + incoming.size() - buffer.cbBuffer, buffer.cbBuffer);
        }
      }
      incoming.swap(rest);
      // Wine's SChannel hands the server's close_notify on as an alert record with no data,
      // where Windows' says SEC_I_CONTEXT_EXPIRED; any other alert fails the call.
      if (status == SEC_E_OK && alert && !dataCame) return TlsStatus::Done;
      if (status == SEC_I_RENEGOTIATE) {
        // A handshake message after the handshake: TLS 1.3's session tickets, which the
        // context call takes with nothing to answer, or a TLS 1.2 server's request for a new
        // handshake, which it answers with a new hello that must reach the server.
        // Without handshake bytes after the request, the call has no input at all, as the
        // first one of a handshake: Wine's SChannel starts the new hello only then.
        const SECURITY_STATUS step = Step(incoming.empty() ? nullptr : &incoming, outgoing);
        if (step == SEC_I_CONTINUE_NEEDED) {
          renegotiating = true;
        } else if (step == SEC_E_INCOMPLETE_MESSAGE && incoming.empty()) {
          // No new hello to send: this SChannel does not renegotiate (Wine's), and waiting for
          // the server would only end in the time-out. The session fails once, here.
          failure = TlsFailure::ProtocolError;
          return TlsStatus::Failed;
        } else if (step == SEC_E_INCOMPLETE_MESSAGE) {
          renegotiating = true;
          return TlsStatus::WantRead;
        } else if (step != SEC_E_OK) {
          failure = TlsFailure::ProtocolError;
          return TlsStatus::Failed;
        }
      }
    }
    return TlsStatus::WantRead;
  }

  bool Renegotiating() const override { return renegotiating; }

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
    PCCERT_CONTEXT certificates[1] = {client ? client->Certificate() : nullptr};
    if (client) {
      current.cCreds = 1;
      current.paCred = certificates;
    }
    if (Acquire(&current)) return true;
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = flags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    if (client) {
      older.cCreds = 1;
      older.paCred = certificates;
    }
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
        &credentials, haveContext ? &context : nullptr, target, ContextFlags(), 0, 0,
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
    // An incomplete message, or credentials that the server asked for, leave the input whole
    // for the next call.
    if (incoming && status != SEC_E_INCOMPLETE_MESSAGE && status != SEC_I_INCOMPLETE_CREDENTIALS) {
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

  // The chain is built from the server's certificates, the system's stores or the given roots,
  // and what is cached, never from the network: a missing intermediate's address (AIA) is not
  // fetched, so that both platforms accept the same chains and the check keeps the deadline.
  bool VerifyCertificate(PCCERT_CONTEXT certificate, TlsFailure& failure) {
    HCERTCHAINENGINE engine = nullptr;
    ChainEngineConfiguration configuration{};
    configuration.base.cbSize = sizeof configuration;
    configuration.base.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    if (roots) {
      configuration.base.hExclusiveRoot = roots;
      // The given certificates are anchors wherever they stand in a chain, a CA's too.
      configuration.exclusiveFlags = kExclusiveEnableCa;
    }
    // Windows 7 knows the configuration without the exclusive flags only.
    if (!CertCreateCertificateChainEngine(&configuration.base, &engine)) {
      configuration.base.cbSize = sizeof configuration.base;
      if (!CertCreateCertificateChainEngine(&configuration.base, &engine)) {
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
                                &parameters,
                                CERT_CHAIN_DISABLE_AIA | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL,
                                nullptr, &chain) &&
        chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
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
      const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
      DWORD errors = chain->TrustStatus.dwErrorStatus;
      DWORD anchor = simple.cElement - 1;
      const bool givenAnchor = roots && (errors & kShortOfARoot) && GivenAnchor(simple, anchor);
      if (givenAnchor) {
        // What the policy would say of the chain's end is settled: it ends at a given anchor.
        errors &= ~kShortOfARoot;
        ssl.fdwChecks |= kIgnoreUnknownCa;
        policy.dwFlags |= CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
      }
      if (ChainFailure(errors, failure)) {
        // the chain's error says it all
      } else if (WeakChain(simple, anchor, failure)) {
        // nor does a weak key or signature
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
      if (chain) CertFreeCertificateChain(chain);
      failure = TlsFailure::CertificateRejected;
    }
    if (engine) CertFreeCertificateChainEngine(engine);
    return verified;
  }

  // The server's handshake records of a renegotiation go to the context call, which hands back
  // the client's; Done once it is complete and the server verified again.
  TlsStatus Renegotiate(std::string& incoming, std::string& outgoing, TlsFailure& failure) {
    const SECURITY_STATUS status = Step(&incoming, outgoing);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return TlsStatus::WantRead;
    if (status == SEC_I_CONTINUE_NEEDED) return incoming.empty() ? TlsStatus::WantRead
                                                                 : TlsStatus::Done;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) return TlsStatus::Done;  // again, without one
    if (status != SEC_E_OK) {
      failure = TlsFailure::ProtocolError;
      return TlsStatus::Failed;
    }
    renegotiating = false;
    if (!Verify(failure) ||
        QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK) {
      if (failure == TlsFailure{}) failure = TlsFailure::ProtocolError;
      return TlsStatus::Failed;
    }
    return TlsStatus::Done;
  }

  // With -cafile, a chain that ends short of a root, or at a root not given, is still trusted
  // where it passes through a given certificate with no fault of its own up to there: Windows
  // before 8, and Wine, take no CA of the exclusive store for an anchor. anchor becomes the
  // index of that certificate.
  bool GivenAnchor(const CERT_SIMPLE_CHAIN& chain, DWORD& anchor) const {
    for (DWORD i = 0; i < chain.cElement; ++i) {
      const CERT_CHAIN_ELEMENT* element = chain.rgpElement[i];
      if (element->TrustStatus.dwErrorStatus & ~kNoFaultOfItsOwn) return false;
      PCCERT_CONTEXT given = CertFindCertificateInStore(
          roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, element->pCertContext, nullptr);
      if (given) {
        CertFreeCertificateContext(given);
        anchor = i;
        return true;
      }
    }
    return false;
  }

  // With a certificate of its own, SChannel is told to show it and no other; without one, it
  // says when the server asks for one (SEC_I_INCOMPLETE_CREDENTIALS), and is then told to go on
  // without: SChannel never looks for a certificate in the user's store.
  unsigned long ContextFlags() const {
    return kContextFlags | (client || certificateAsked ? ISC_REQ_USE_SUPPLIED_CREDS : 0);
  }

  std::wstring serverName;
  std::string address;
  bool renegotiating = false;
  bool certificateAsked = false;
  HCERTSTORE roots = nullptr;
  std::unique_ptr<ClientIdentity> client;
  CredHandle credentials{};
  bool haveCredentials = false;
  CtxtHandle context{};
  bool haveContext = false;
  SecPkgContext_StreamSizes sizes{};
};

}  // namespace

std::unique_ptr<TlsSession> StartTlsSession(const std::string& host, const std::string& caPem,
                                            const TlsClientIdentity& identity,
                                            TlsFailure& failure) {
  failure = TlsFailure::Unavailable;
  if (!Tls().loaded) return nullptr;
  auto session = std::make_unique<SchannelSession>();
  if (session->Start(host, caPem, identity)) return session;
  return nullptr;
}

TlsIdentityProblem CheckClientIdentity(const TlsClientIdentity& identity) {
  if (!Tls().loaded) return TlsIdentityProblem::None;  // the session will say why
  ClientIdentity loaded;
  return loaded.Load(identity, false);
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
