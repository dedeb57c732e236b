/*
 * Makes a P-256 key and a fresh X509, fills in the certificate and signs it with its own key, and
 * writes both as PEM. The deleters free the OpenSSL handles. When the constructor body throws, the
 * members already built are destroyed, so nothing leaks.
 */
#include "testing/self_signed_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace tarvex_test {

void SelfSignedCertificate::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void SelfSignedCertificate::CertificateFree::operator()(X509* certificate) const { X509_free(certificate); }

SelfSignedCertificate::SelfSignedCertificate(const std::string& common_name)
    : key_(EVP_EC_gen("P-256")), certificate_(X509_new()) {
  if (!key_ || !certificate_) throw std::runtime_error("cannot make a key and a certificate");
  X509* certificate = certificate_.get();
  X509_NAME* name = X509_get_subject_name(certificate);
  // Each step runs only if the one before succeeded, by && short-circuit. Version value 2 means
  // X.509 v3, because versions count from 0. Validity runs from 60 s before now to 3600 s after.
  // Using the subject as the issuer makes the certificate self-signed.
  const bool made =
      X509_set_version(certificate, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate), -60) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate), 3600) != nullptr &&
      X509_set_pubkey(certificate, key_.get()) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                 -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate, name) == 1 && X509_sign(certificate, key_.get(), EVP_sha256()) > 0;
  if (!made) throw std::runtime_error("cannot make a self-signed certificate");
}

SelfSignedCertificate::~SelfSignedCertificate() = default;

void SelfSignedCertificate::WritePem(const std::filesystem::path& certificate_path,
                                     const std::filesystem::path& key_path) const {
  struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  // Both files are opened before anything is written, and FileClose closes each opened file on
  // every path, including the throw.
  std::unique_ptr<std::FILE, FileClose> certificate_file(std::fopen(certificate_path.c_str(), "w"));
  std::unique_ptr<std::FILE, FileClose> key_file(std::fopen(key_path.c_str(), "w"));
  // The fflush calls push stdio's buffered bytes out, so a write error surfaces here as an
  // exception.
  if (!certificate_file || !key_file || PEM_write_X509(certificate_file.get(), certificate_.get()) != 1 ||
      PEM_write_PrivateKey(key_file.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fflush(certificate_file.get()) != 0 || std::fflush(key_file.get()) != 0) {
    throw std::runtime_error("cannot write the certificate and key files");
  }
}

}  // namespace tarvex_test
