#include "test_certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

namespace Tamsel::Receiver {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TestAuthority: cannot ") + what);
}

// The keys that UsePremadeRsaKeys gave, read one by one.
struct PremadeKeys {
  std::mutex mutex;
  BIO* rest = nullptr;
};

PremadeKeys& Premade() {
  static PremadeKeys keys;
  return keys;
}

// The next premade key, or null once they are all taken (or none were given).
EVP_PKEY* PremadeRsaKey() {
  PremadeKeys& premade = Premade();
  const std::lock_guard<std::mutex> lock(premade.mutex);
  if (!premade.rest) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(premade.rest, nullptr, nullptr, nullptr);
  if (!key) {
    BIO_free(premade.rest);
    premade.rest = nullptr;
    ERR_clear_error();  // the end of the keys is no error of the next TLS call
  }
  return key;
}

// RSA unless asked otherwise: every TLS stack the tests meet verifies RSA signatures.
EVP_PKEY* NewKey(int rsaBits = 2048) {
  EVP_PKEY* key = rsaBits == 2048 ? PremadeRsaKey() : nullptr;
  if (!key) {
    key = rsaBits > 0 ? EVP_RSA_gen(static_cast<unsigned>(rsaBits)) : EVP_EC_gen("P-256");
  }
  Check(key != nullptr, "make a key");
  return key;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* out = BIO_new(BIO_s_mem());
  Check(out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr),
        "write a key");
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  std::string pem(bytes, static_cast<std::size_t>(size));
  BIO_free(out);
  return pem;
}

std::string CertificatePem(X509* certificate) {
  BIO* out = BIO_new(BIO_s_mem());
  Check(out && PEM_write_bio_X509(out, certificate), "write a certificate");
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  std::string pem(bytes, static_cast<std::size_t>(size));
  BIO_free(out);
  return pem;
}

void AddExtension(X509* certificate, X509* issuer, int id, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value.c_str());
  Check(extension && X509_add_ext(certificate, extension, -1), "add an extension");
  X509_EXTENSION_free(extension);
}

// A certificate for the subject key, unsigned yet, from the issuer; a null issuer makes it its
// own issuer.
X509* NewCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                     long validFrom, long validUntil, long serial) {
  X509* certificate = X509_new();
  Check(certificate != nullptr, "make a certificate");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), validFrom);
  X509_gmtime_adj(X509_getm_notAfter(certificate), validUntil);
  X509_set_pubkey(certificate, subjectKey);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quennick tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  return certificate;
}

void Sign(X509* certificate, EVP_PKEY* key, bool withSha1 = false) {
  Check(X509_sign(certificate, key, withSha1 ? EVP_sha1() : EVP_sha256()) > 0,
        "sign a certificate");
}

void AddCaExtensions(X509* certificate, X509* issuer) {
  AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
}

// The extensions of a server's or a client's certificate. issuer is the certificate itself
// for one that is its own issuer.
void AddEndEntityExtensions(X509* certificate, X509* issuer,
                            const ServerCertificateRequest& request) {
  std::string names;
  for (const std::string& dns : request.dnsNames) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : request.ipAddresses) names += (names.empty() ? "" : ",") + ("IP:" + ip);
  AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(certificate, issuer, NID_ext_key_usage,
               request.forClient ? "clientAuth" : "serverAuth");
  AddExtension(certificate, issuer, NID_subject_key_identifier, "hash");
  if (certificate != issuer) {
    AddExtension(certificate, issuer, NID_authority_key_identifier, "keyid");
  }
  if (!names.empty() && !request.nameInSubjectOnly) {
    AddExtension(certificate, issuer, NID_subject_alt_name, names);
  }
  if (!request.issuerUrl.empty()) {
    AddExtension(certificate, issuer, NID_info_access, "caIssuers;URI:" + request.issuerUrl);
  }
}

std::string CommonName(const ServerCertificateRequest& request) {
  return !request.dnsNames.empty()      ? request.dnsNames.front()
         : !request.ipAddresses.empty() ? request.ipAddresses.front()
         : request.forClient            ? "client"
                                        : "server";
}

// The server's settings in PEM; certificate and key are freed.
TlsServerSettings TakeIntoSettings(X509* certificate, EVP_PKEY* key) {
  TlsServerSettings settings;
  settings.certificatePem = Receiver::CertificatePem(certificate);
  settings.privateKeyPem = KeyPem(key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return settings;
}

}  // namespace

struct TestAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  mutable long serial = 1;
  ~Keys() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

TestAuthority::TestAuthority(const std::string& name) : keys_(std::make_unique<Keys>()) {
  keys_->key = NewKey();
  keys_->certificate =
      NewCertificate(name, keys_->key, nullptr, -30L * 24 * 3600, 30L * 24 * 3600, 1);
  X509* self = keys_->certificate;
  AddCaExtensions(self, self);
  Sign(self, keys_->key);
  certificatePem_ = Receiver::CertificatePem(self);
}

TestAuthority::TestAuthority(const std::string& name, const TestAuthority& parent, int rsaBits)
    : keys_(std::make_unique<Keys>()) {
  keys_->key = NewKey(rsaBits);
  keys_->certificate = NewCertificate(name, keys_->key, parent.keys_->certificate,
                                      -30L * 24 * 3600, 30L * 24 * 3600, ++parent.keys_->serial);
  X509* self = keys_->certificate;
  AddCaExtensions(self, parent.keys_->certificate);
  AddExtension(self, parent.keys_->certificate, NID_authority_key_identifier, "keyid");
  Sign(self, parent.keys_->key);
  certificatePem_ = Receiver::CertificatePem(self);
}

TestAuthority::~TestAuthority() = default;

const std::string& TestAuthority::CertificatePem() const { return certificatePem_; }

TlsServerSettings TestAuthority::Issue(const ServerCertificateRequest& request) const {
  EVP_PKEY* key = NewKey(request.rsaBits);
  X509* certificate =
      NewCertificate(CommonName(request), key, keys_->certificate, request.validFromSeconds,
                     request.validUntilSeconds, ++keys_->serial);
  AddEndEntityExtensions(certificate, keys_->certificate, request);
  Sign(certificate, keys_->key, request.signedWithSha1);
  return TakeIntoSettings(certificate, key);
}

TlsServerSettings TestAuthority::SelfSigned(const ServerCertificateRequest& request) {
  EVP_PKEY* key = NewKey(request.rsaBits);
  X509* certificate = NewCertificate(CommonName(request), key, nullptr, request.validFromSeconds,
                                     request.validUntilSeconds, 1);
  AddEndEntityExtensions(certificate, certificate, request);
  Sign(certificate, key, request.signedWithSha1);
  return TakeIntoSettings(certificate, key);
}

std::string EncryptedKeyPem(const std::string& keyPem, const std::string& passphrase) {
  BIO* in = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  Check(key != nullptr, "read a key");
  BIO* out = BIO_new(BIO_s_mem());
  Check(out && PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), passphrase.data(),
                                             static_cast<int>(passphrase.size()), nullptr,
                                             nullptr),
        "encrypt a key");
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  std::string pem(bytes, static_cast<std::size_t>(size));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

void UsePremadeRsaKeys(const char* pemBlocks) {
  PremadeKeys& premade = Premade();
  const std::lock_guard<std::mutex> lock(premade.mutex);
  BIO_free(premade.rest);
  premade.rest = BIO_new_mem_buf(pemBlocks, -1);
}

const TestAuthority& SharedTestAuthority() {
  static const TestAuthority authority;
  return authority;
}

}  // namespace Tamsel::Receiver
