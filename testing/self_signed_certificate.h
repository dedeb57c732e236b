// A certificate that no trust store holds, for the tests that check that TLS peers are
// verified.
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tarvex_test {

// A fresh P-256 key and a certificate for `common_name` signed with it (SHA-256), valid
// from a minute ago for an hour. Throws std::runtime_error when OpenSSL fails. The
// handles stay owned by the object. Not copyable.
class SelfSignedCertificate {
 public:
  explicit SelfSignedCertificate(const std::string& common_name = "127.0.0.1");
  ~SelfSignedCertificate();
  SelfSignedCertificate(const SelfSignedCertificate&) = delete;
  SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

  // Writes the certificate and the unencrypted private key as PEM files. Throws
  // std::runtime_error when a file cannot be written.
  void WritePem(const std::filesystem::path& certificate_path, const std::filesystem::path& key_path) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  struct CertificateFree {
    void operator()(X509* certificate) const;
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertificateFree> certificate_;
};

}  // namespace tarvex_test
