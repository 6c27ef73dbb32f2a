// The tests' certificate authority: its keys, premade or not, are never shared.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "test_certificates.h"

namespace {

using Tamsel::Receiver::TestAuthority;

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate ReadCertificate(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Certificate certificate(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
  BIO_free(in);
  return certificate;
}

// More authorities than there are premade keys, so that the last ones make their own.
TEST(TestAuthority, NoTwoOfAProcessShareAKeyAlsoPastThePremadeOnes) {
  constexpr int kAuthorities = 20;
  std::vector<Certificate> certificates;
  for (int i = 0; i < kAuthorities; ++i) {
    const TestAuthority authority("Authority " + std::to_string(i));
    certificates.push_back(ReadCertificate(authority.CertificatePem()));
    ASSERT_NE(certificates.back(), nullptr) << i;
  }
  for (int i = 0; i < kAuthorities; ++i) {
    for (int j = i + 1; j < kAuthorities; ++j) {
      EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(certificates[i].get()),
                            X509_get0_pubkey(certificates[j].get())),
                1)
          << "authorities " << i << " and " << j << " share a key";
    }
  }
}

}  // namespace
