// The TLS client on OpenSSL. The session runs over two memory buffers instead of the socket:
// OpenSSL reads the server's bytes from one and writes what it sends into the other.

#include "platform/tls.h"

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
  X(TLS_client_method) X(X509_STORE_add_cert) X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_free)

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

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Calls fn with each certificate of the PEM text, in order; other PEM blocks are skipped.
template <typename Fn>
void ForEachCertificate(const std::string& caPem, Fn fn) {
  if (caPem.empty() || caPem.size() > INT_MAX || !OpenSsl().loaded) return;
  BIO* text = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
  if (!text) return;
  while (X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
    fn(certificate);
    X509_free(certificate);
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(text);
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
    default:
      return TlsFailure::CertificateRejected;
  }
}

// The failure behind an SSL call's error, read before the thread's error queue is cleared.
TlsFailure CallFailure(SSL* ssl, bool handshaking) {
  const unsigned long error = ERR_peek_error();
  ERR_clear_error();
  if (handshaking) {
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) return VerifyFailure(verified);
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
      switch (ERR_GET_REASON(error)) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
          return TlsFailure::ProtocolVersion;
        default:
          break;
      }
    }
    return TlsFailure::HandshakeFailure;
  }
  return TlsFailure::ProtocolError;
}

class OpenSslSession : public TlsSession {
 public:
  ~OpenSslSession() override {
    SSL_free(ssl);  // frees both buffers too
    SSL_CTX_free(context);
  }

  bool Start(const std::string& host, const std::string& caPem) {
    context = SSL_CTX_new(TLS_client_method());
    if (!context || !SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION)) return false;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (caPem.empty()) {
      if (!SSL_CTX_set_default_verify_paths(context)) return false;
    } else {
      X509_STORE* roots = SSL_CTX_get_cert_store(context);
      ForEachCertificate(caPem, [roots](X509* certificate) {
        X509_STORE_add_cert(roots, certificate);
      });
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
    const TlsStatus status = Outcome(result, true, failure);
    Collect(outgoing);
    return status;
  }

  bool Encrypt(const char* data, std::size_t size, std::string& outgoing,
               TlsFailure& failure) override {
    while (size > 0) {
      const int chunk = static_cast<int>(size < kChunk ? size : kChunk);
      const int written = SSL_write(ssl, data, chunk);
      if (written <= 0) {
        failure = CallFailure(ssl, false);
        Collect(outgoing);
        return false;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
      Collect(outgoing);
    }
    return true;
  }

  void Shutdown(std::string& outgoing) override {
    SSL_shutdown(ssl);
    ERR_clear_error();
    Collect(outgoing);
  }

  TlsStatus Drain(std::string& incoming, TlsFailure& failure) override {
    std::string discarded;
    return Decrypt(incoming, discarded, failure);
  }

  TlsStatus Decrypt(std::string& incoming, std::string& data, TlsFailure& failure) override {
    Feed(incoming);
    char buffer[16 * 1024];
    for (;;) {
      const int result = SSL_read(ssl, buffer, sizeof buffer);
      if (result > 0) {
        data.append(buffer, static_cast<std::size_t>(result));
        continue;
      }
      if (SSL_get_error(ssl, result) == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        return TlsStatus::Done;
      }
      return Outcome(result, false, failure);
    }
  }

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
    failure = CallFailure(ssl, handshaking);
    return TlsStatus::Failed;
  }

  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  BIO* fromServer = nullptr;
  BIO* toServer = nullptr;
};

}  // namespace

std::unique_ptr<TlsSession> StartTlsSession(const std::string& host, const std::string& caPem,
                                            TlsFailure& failure) {
  failure = TlsFailure::Unavailable;
  if (!OpenSsl().loaded) return nullptr;
  auto session = std::make_unique<OpenSslSession>();
  if (session->Start(host, caPem)) return session;
  ERR_clear_error();
  failure = TlsFailure::Unavailable;
  return nullptr;
}

bool TlsSupportAvailable() { return OpenSsl().loaded; }

std::size_t CountCaCertificates(const std::string& caPem) {
  std::size_t count = 0;
  ForEachCertificate(caPem, [&count](X509*) { ++count; });
  return count;
}

}  // namespace Tamsel::Platform
