// The TLS client on OpenSSL. The session runs over two memory buffers instead of the socket:
// OpenSSL reads the server's bytes from one and writes what it sends into the other.

#include "platform/tls.h"
#include "util/pem_text.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <climits>

namespace Tamsel::Platform {

namespace {

// OpenSSL is loaded with the first TLS session instead of at every start: a plain delivery
// never pays for mapping and relocating libcrypto, which doubled the time of a whole run.
#define QUENNICK_OPENSSL_FUNCTIONS(X)                                                       \
  X(BIO_ctrl) X(BIO_free) X(BIO_new) X(BIO_new_mem_buf) X(BIO_s_mem) X(BIO_write)          \
  X(ERR_clear_error) X(ERR_peek_error) X(PEM_read_bio_X509) X(SSL_CTX_ctrl)                 \
  X(SSL_CTX_free) X(SSL_CTX_get_cert_store) X(SSL_CTX_new) X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_set_verify) X(SSL_ctrl) X(SSL_do_handshake) X(SSL_free) X(SSL_get0_param)       \
  X(SSL_get_error) X(SSL_get_verify_result) X(SSL_new) X(SSL_read) X(SSL_set1_host)         \
  X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_set_hostflags) X(SSL_shutdown) X(SSL_write) \
  X(TLS_client_method) X(X509_STORE_add_cert) X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_free)     \
  X(EVP_PKEY_free) X(EVP_PKEY_get_base_id) X(EVP_PKEY_get_bits) X(OBJ_find_sigid_algs)         \
  X(OPENSSL_sk_num) X(OPENSSL_sk_value) X(PEM_read_bio_PrivateKey) X(SSL_CTX_check_private_key) \
  X(SSL_CTX_get0_param) X(SSL_CTX_set_client_cert_cb) X(SSL_CTX_set_security_level)            \
  X(SSL_CTX_use_PrivateKey) X(SSL_CTX_use_certificate) X(SSL_get0_verified_chain)              \
  X(SSL_get_ex_data) X(SSL_in_init) X(SSL_set_ex_data) X(X509_VERIFY_PARAM_set_flags)           \
  X(X509_check_private_key) X(X509_get0_pubkey) X(X509_get_signature_nid)

struct OpenSslLibrary {
#define QUENNICK_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
  QUENNICK_OPENSSL_FUNCTIONS(QUENNICK_OPENSSL_POINTER)
#undef QUENNICK_OPENSSL_POINTER
  bool loaded = false;
};

OpenSslLibrary LoadOpenSsl() {
  OpenSslLibrary library;
  // libssl brings libcrypto with it, and dlsym looks in both.
  void* handle = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return library;
  bool complete = true;
#define QUENNICK_OPENSSL_RESOLVE(name)                                        \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, #name)); \
  complete = complete && library.name;
  QUENNICK_OPENSSL_FUNCTIONS(QUENNICK_OPENSSL_RESOLVE)
#undef QUENNICK_OPENSSL_RESOLVE
  library.loaded = complete;
  return library;
}

const OpenSslLibrary& OpenSsl() {
  static const OpenSslLibrary library = LoadOpenSsl();
  return library;
}

// From here on every OpenSSL call, also those inside OpenSSL's own macros, goes through the
// loaded library.
#define QUENNICK_OPENSSL_CALL(name) (OpenSsl().name)
#define BIO_ctrl QUENNICK_OPENSSL_CALL(BIO_ctrl)
#define BIO_free QUENNICK_OPENSSL_CALL(BIO_free)
#define BIO_new QUENNICK_OPENSSL_CALL(BIO_new)
#define BIO_new_mem_buf QUENNICK_OPENSSL_CALL(BIO_new_mem_buf)
#define BIO_s_mem QUENNICK_OPENSSL_CALL(BIO_s_mem)
#define BIO_write QUENNICK_OPENSSL_CALL(BIO_write)
#define ERR_clear_error QUENNICK_OPENSSL_CALL(ERR_clear_error)
#define ERR_peek_error QUENNICK_OPENSSL_CALL(ERR_peek_error)
#define PEM_read_bio_X509 QUENNICK_OPENSSL_CALL(PEM_read_bio_X509)
#define SSL_CTX_ctrl QUENNICK_OPENSSL_CALL(SSL_CTX_ctrl)
#define SSL_CTX_free QUENNICK_OPENSSL_CALL(SSL_CTX_free)
#define SSL_CTX_get_cert_store QUENNICK_OPENSSL_CALL(SSL_CTX_get_cert_store)
#define SSL_CTX_new QUENNICK_OPENSSL_CALL(SSL_CTX_new)
#define SSL_CTX_set_default_verify_paths QUENNICK_OPENSSL_CALL(SSL_CTX_set_default_verify_paths)
#define SSL_CTX_set_verify QUENNICK_OPENSSL_CALL(SSL_CTX_set_verify)
#define SSL_ctrl QUENNICK_OPENSSL_CALL(SSL_ctrl)
#define SSL_do_handshake QUENNICK_OPENSSL_CALL(SSL_do_handshake)
#define SSL_free QUENNICK_OPENSSL_CALL(SSL_free)
#define SSL_get0_param QUENNICK_OPENSSL_CALL(SSL_get0_param)
#define SSL_get_error QUENNICK_OPENSSL_CALL(SSL_get_error)
#define SSL_get_verify_result QUENNICK_OPENSSL_CALL(SSL_get_verify_result)
#define SSL_new QUENNICK_OPENSSL_CALL(SSL_new)
#define SSL_read QUENNICK_OPENSSL_CALL(SSL_read)
#define SSL_set1_host QUENNICK_OPENSSL_CALL(SSL_set1_host)
#define SSL_set_bio QUENNICK_OPENSSL_CALL(SSL_set_bio)
#define SSL_set_connect_state QUENNICK_OPENSSL_CALL(SSL_set_connect_state)
#define SSL_set_hostflags QUENNICK_OPENSSL_CALL(SSL_set_hostflags)
#define SSL_shutdown QUENNICK_OPENSSL_CALL(SSL_shutdown)
#define SSL_write QUENNICK_OPENSSL_CALL(SSL_write)
#define TLS_client_method QUENNICK_OPENSSL_CALL(TLS_client_method)
#define X509_STORE_add_cert QUENNICK_OPENSSL_CALL(X509_STORE_add_cert)
#define X509_VERIFY_PARAM_set1_ip_asc QUENNICK_OPENSSL_CALL(X509_VERIFY_PARAM_set1_ip_asc)
#define X509_free QUENNICK_OPENSSL_CALL(X509_free)
#define EVP_PKEY_free QUENNICK_OPENSSL_CALL(EVP_PKEY_free)
#define EVP_PKEY_get_base_id QUENNICK_OPENSSL_CALL(EVP_PKEY_get_base_id)
#define EVP_PKEY_get_bits QUENNICK_OPENSSL_CALL(EVP_PKEY_get_bits)
#define OBJ_find_sigid_algs QUENNICK_OPENSSL_CALL(OBJ_find_sigid_algs)
#define OPENSSL_sk_num QUENNICK_OPENSSL_CALL(OPENSSL_sk_num)
#define OPENSSL_sk_value QUENNICK_OPENSSL_CALL(OPENSSL_sk_value)
#define PEM_read_bio_PrivateKey QUENNICK_OPENSSL_CALL(PEM_read_bio_PrivateKey)
#define SSL_CTX_check_private_key QUENNICK_OPENSSL_CALL(SSL_CTX_check_private_key)
#define SSL_CTX_get0_param QUENNICK_OPENSSL_CALL(SSL_CTX_get0_param)
#define SSL_CTX_set_client_cert_cb QUENNICK_OPENSSL_CALL(SSL_CTX_set_client_cert_cb)
#define SSL_CTX_set_security_level QUENNICK_OPENSSL_CALL(SSL_CTX_set_security_level)
#define SSL_CTX_use_PrivateKey QUENNICK_OPENSSL_CALL(SSL_CTX_use_PrivateKey)
#define SSL_CTX_use_certificate QUENNICK_OPENSSL_CALL(SSL_CTX_use_certificate)
#define SSL_get0_verified_chain QUENNICK_OPENSSL_CALL(SSL_get0_verified_chain)
#define SSL_get_ex_data QUENNICK_OPENSSL_CALL(SSL_get_ex_data)
#define SSL_in_init QUENNICK_OPENSSL_CALL(SSL_in_init)
#define SSL_set_ex_data QUENNICK_OPENSSL_CALL(SSL_set_ex_data)
#define X509_VERIFY_PARAM_set_flags QUENNICK_OPENSSL_CALL(X509_VERIFY_PARAM_set_flags)
#define X509_check_private_key QUENNICK_OPENSSL_CALL(X509_check_private_key)
#define X509_get0_pubkey QUENNICK_OPENSSL_CALL(X509_get0_pubkey)
#define X509_get_signature_nid QUENNICK_OPENSSL_CALL(X509_get_signature_nid)

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Calls fn with each certificate of the PEM text, in order. Each block is read on its own, so
// that one that does not parse is passed over instead of ending the text; other PEM blocks are
// skipped.
template <typename Fn>
void ForEachCertificate(const std::string& pem, Fn fn) {
  if (pem.size() > INT_MAX || !OpenSsl().loaded) return;
  for (const std::string_view block : PemBlocks(pem, "CERTIFICATE")) {
    BIO* text = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (!text) return;
    if (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
      fn(certificate);
      X509_free(certificate);
    }
    ERR_clear_error();
    BIO_free(text);
  }
}

// A pass phrase callback that gives none: an encrypted key fails to read instead of asking on
// the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The first private key of the PEM text, or null.
EVP_PKEY* ReadKey(const std::string& pem) {
  if (pem.empty() || pem.size() > INT_MAX) return nullptr;
  BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!text) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(text, nullptr, NoPassphrase, nullptr);
  ERR_clear_error();
  BIO_free(text);
  return key;
}

// Refuses what the platforms refuse alike, whatever OpenSSL's security level would: RSA and DSA
// keys under kLeastKeyBits anywhere in the chain, and MD5 or SHA-1 signatures on every
// certificate but the trust anchor, whose own signature nobody checks.
bool WeakChain(SSL* ssl, TlsFailure& failure) {
  const auto* chain = reinterpret_cast<const OPENSSL_STACK*>(SSL_get0_verified_chain(ssl));
  if (!chain) return false;
  const int count = OPENSSL_sk_num(chain);
  for (int i = 0; i < count; ++i) {
    auto* certificate = static_cast<X509*>(OPENSSL_sk_value(chain, i));
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    const int type = key ? EVP_PKEY_get_base_id(key) : 0;
    if ((type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS || type == EVP_PKEY_DSA) &&
        EVP_PKEY_get_bits(key) < static_cast<int>(kLeastKeyBits)) {
      failure = TlsFailure::WeakKey;
      return true;
    }
    int digest = NID_undef;
    int keyType = NID_undef;
    if (i + 1 < count &&
        OBJ_find_sigid_algs(X509_get_signature_nid(certificate), &digest, &keyType) &&
        (digest == NID_md5 || digest == NID_sha1 || digest == NID_md5_sha1 ||
         digest == NID_md4 || digest == NID_md2)) {
      failure = TlsFailure::WeakSignature;
      return true;
    }
  }
  return false;
}

TlsFailure VerifyFailure(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::NameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::Expired;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TlsFailure::UntrustedIssuer;
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return TlsFailure::WeakSignature;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return TlsFailure::WeakKey;
    default:
      return TlsFailure::CertificateRejected;
  }
}

// Set on the session when the server has asked for a client certificate.
constexpr int kAskedForCertificate = 0;

// OpenSSL's reason for an alert that came from the server is the alert's number past this.
constexpr int kAlertReasonOffset = SSL_AD_REASON_OFFSET;

// The failure that an alert from the server stands for.
TlsFailure AlertFailure(int alert, bool certificateAsked, bool certificateGiven) {
  switch (alert) {
    case SSL_AD_PROTOCOL_VERSION:
      return TlsFailure::ProtocolVersion;
    case SSL_AD_CERTIFICATE_REQUIRED:
      return TlsFailure::ClientCertificateRequired;
    case SSL_AD_HANDSHAKE_FAILURE:
    case SSL_AD_INSUFFICIENT_SECURITY:
      // Before TLS 1.3 a server that wants a certificate and gets none says only this.
      if (certificateAsked && !certificateGiven) return TlsFailure::ClientCertificateRequired;
      return TlsFailure::NoSharedCipher;
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
      return certificateGiven ? TlsFailure::ClientCertificateRefused
                              : certificateAsked ? TlsFailure::ClientCertificateRequired
                                                 : TlsFailure::ServerAlert;
    default:
      return TlsFailure::ServerAlert;
  }
}

// The failure behind an SSL call's error, read before the thread's error queue is cleared. An
// alert from the server names the failure in either phase: in TLS 1.3 the server judges the
// client's certificate after the client's side of the handshake is over.
TlsFailure CallFailure(SSL* ssl, bool handshaking, bool certificateGiven) {
  const unsigned long error = ERR_peek_error();
  ERR_clear_error();
  if (handshaking) {
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) return VerifyFailure(verified);
  }
  if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
    const int reason = ERR_GET_REASON(error);
    switch (reason) {
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
        if (handshaking) return TlsFailure::ProtocolVersion;
        break;
      default:
        break;
    }
    if (reason > kAlertReasonOffset && reason <= kAlertReasonOffset + 255) {
      const bool asked = SSL_get_ex_data(ssl, kAskedForCertificate) != nullptr;
      const TlsFailure failure = AlertFailure(reason - kAlertReasonOffset, asked, certificateGiven);
      if (handshaking || failure != TlsFailure::ServerAlert) return failure;
    }
  }
  return handshaking ? TlsFailure::HandshakeFailure : TlsFailure::ProtocolError;
}

// Called when the server asks for a certificate and none is configured: the handshake goes on
// without one, and the request is noted for the message should the server then refuse.
int NoteCertificateRequest(SSL* ssl, X509**, EVP_PKEY**) {
  static char asked;
  SSL_set_ex_data(ssl, kAskedForCertificate, &asked);
  return 0;
}

// Loads the client's certificate, its chain and its key into the context.
bool UseIdentity(SSL_CTX* context, const TlsClientIdentity& identity) {
  bool first = true;
  bool loaded = true;
  ForEachCertificate(identity.certificatePem, [&](X509* certificate) {
    if (first) {
      loaded = loaded && SSL_CTX_use_certificate(context, certificate) == 1;
      first = false;
    } else {
      loaded = loaded && SSL_CTX_add1_chain_cert(context, certificate) == 1;
    }
  });
  EVP_PKEY* key = ReadKey(identity.keyPem);
  loaded = loaded && !first && key && SSL_CTX_use_PrivateKey(context, key) == 1 &&
           SSL_CTX_check_private_key(context) == 1;
  EVP_PKEY_free(key);
  return loaded;
}

class OpenSslSession : public TlsSession {
 public:
  ~OpenSslSession() override {
    SSL_free(ssl);  // frees both buffers too
    SSL_CTX_free(context);
  }

  bool Start(const std::string& host, const std::string& caPem,
             const TlsClientIdentity& identity) {
    context = SSL_CTX_new(TLS_client_method());
    if (!context || !SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION)) return false;
    // Level 1 keeps OpenSSL's floor for the handshake (no MD5 MACs, no tiny DH groups) and lets
    // RSA-1024 through, which WeakChain refuses as every platform does; the SHA-1 signatures
    // that level 1 refuses are told by the same reason.
    SSL_CTX_set_security_level(context, 1);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (caPem.empty()) {
      if (!SSL_CTX_set_default_verify_paths(context)) return false;
    } else {
      X509_STORE* roots = SSL_CTX_get_cert_store(context);
      ForEachCertificate(caPem, [roots](X509* certificate) {
        X509_STORE_add_cert(roots, certificate);
      });
      // The given certificates are anchors wherever they stand in the chain: an administrator
      // may give the intermediate CA that issued the server's certificate, or that one itself.
      X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_PARTIAL_CHAIN);
    }
    haveIdentity = !identity.certificatePem.empty();
    if (haveIdentity) {
      if (!UseIdentity(context, identity)) return false;
    } else {
      SSL_CTX_set_client_cert_cb(context, NoteCertificateRequest);
    }
    ssl = SSL_new(context);
    if (!ssl) return false;
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!in || !out) {
      BIO_free(in);
      BIO_free(out);
      return false;
    }
    // At the end of the buffered bytes, a read wants more instead of meeting the end.
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    fromServer = in;
    toServer = out;
    SSL_set_connect_state(ssl);
    if (IsAddress(host)) {
      if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str())) return false;
    } else {
      // The name must be among the subject alternative names; the subject's common name does
      // not count.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS |
                                 X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      if (!SSL_set_tlsext_host_name(ssl, host.c_str()) || !SSL_set1_host(ssl, host.c_str())) {
        return false;
      }
    }
    ERR_clear_error();
    return true;
  }

  TlsStatus Handshake(std::string& incoming, std::string& outgoing,
                      TlsFailure& failure) override {
    Feed(incoming);
    const int result = SSL_do_handshake(ssl);
    TlsStatus status = Outcome(result, true, failure);
    if (status == TlsStatus::Done && WeakChain(ssl, failure)) status = TlsStatus::Failed;
    Collect(outgoing);
    return status;
  }

  bool Encrypt(const char* data, std::size_t size, std::string& outgoing,
               TlsFailure& failure) override {
    while (size > 0) {
      const int chunk = static_cast<int>(size < kChunk ? size : kChunk);
      const int written = SSL_write(ssl, data, chunk);
      if (written <= 0) {
        failure = CallFailure(ssl, false, haveIdentity);
        Collect(outgoing);
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
      Collect(outgoing);
    }
    return !WeakChain(ssl, failure);
  }

  void Shutdown(std::string& outgoing) override {
    SSL_shutdown(ssl);
    ERR_clear_error();
    Collect(outgoing);
  }

  // A renegotiation runs inside SSL_read, which puts the client's part of it out. The chain it
  // brings is held to the same rules as the first one's: the chain in use is checked after
  // every read and write, wherever a new handshake may have ended.
  TlsStatus Decrypt(std::string& incoming, std::string& data, std::string& outgoing,
                    TlsFailure& failure) override {
    Feed(incoming);
    char buffer[16 * 1024];
    TlsStatus status;
    for (;;) {
      const int result = SSL_read(ssl, buffer, sizeof buffer);
      if (WeakChain(ssl, failure)) {
        status = TlsStatus::Failed;
        break;
      }
      if (result > 0) {
        data.append(buffer, static_cast<std::size_t>(result));
        continue;
      }
      if (SSL_get_error(ssl, result) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        status = TlsStatus::Done;
      } else {
        status = Outcome(result, false, failure);
      }
      break;
    }
    Collect(outgoing);
    return status;
  }

  bool Renegotiating() const override { return SSL_in_init(ssl) == 1; }

 private:
  static constexpr std::size_t kChunk = 16 * 1024;

  void Feed(std::string& incoming) {
    if (!incoming.empty()) {
      BIO_write(fromServer, incoming.data(), static_cast<int>(incoming.size()));
      incoming.clear();
    }
  }

  void Collect(std::string& outgoing) {
    char* bytes = nullptr;
    const long count = BIO_get_mem_data(toServer, &bytes);
    if (count > 0) outgoing.append(bytes, static_cast<std::size_t>(count));
    (void)BIO_reset(toServer);
  }

  TlsStatus Outcome(int result, bool handshaking, TlsFailure& failure) {
    if (result == 1 && handshaking) return TlsStatus::Done;
    if (SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      return TlsStatus::WantRead;
    }
    failure = CallFailure(ssl, handshaking, haveIdentity);
    return TlsStatus::Failed;
  }

  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  BIO* fromServer = nullptr;
  BIO* toServer = nullptr;
  bool haveIdentity = false;
};

}  // namespace

std::unique_ptr<TlsSession> StartTlsSession(const std::string& host, const std::string& caPem,
                                            const TlsClientIdentity& identity,
                                            TlsFailure& failure) {
  failure = TlsFailure::Unavailable;
  if (!OpenSsl().loaded) return nullptr;
  auto session = std::make_unique<OpenSslSession>();
  if (session->Start(host, caPem, identity)) return session;
  ERR_clear_error();
  failure = TlsFailure::Unavailable;
  return nullptr;
}

TlsIdentityProblem CheckClientIdentity(const TlsClientIdentity& identity) {
  if (!OpenSsl().loaded) return TlsIdentityProblem::None;  // the session will say why
  bool first = true;
  TlsIdentityProblem problem = TlsIdentityProblem::NoCertificate;
  ForEachCertificate(identity.certificatePem, [&](X509* certificate) {
    if (!first) return;
    first = false;
    EVP_PKEY* key = nullptr;
    if (IsEncryptedKey(identity.keyPem)) {
      problem = TlsIdentityProblem::EncryptedKey;
    } else if (!(key = ReadKey(identity.keyPem))) {
      problem = TlsIdentityProblem::NoKey;
    } else {
      problem = X509_check_private_key(certificate, key) == 1 ? TlsIdentityProblem::None
                                                              : TlsIdentityProblem::KeyMismatch;
    }
    ERR_clear_error();
    EVP_PKEY_free(key);
  });
  return problem;
}

bool TlsSupportAvailable() { return OpenSsl().loaded; }

std::size_t CountCaCertificates(const std::string& caPem) {
  std::size_t count = 0;
  ForEachCertificate(caPem, [&count](X509*) { ++count; });
  return count;
}

}  // namespace Tamsel::Platform
