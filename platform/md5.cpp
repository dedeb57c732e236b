/*
 * Wraps OpenSSL's EVP MD5 digest. A null context_ marks failure, after which Update returns false
 * and HexDigest returns an empty string.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <array>

namespace platform {

struct Md5::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp;
};

Md5::Md5() : context_(std::make_unique<Context>()) {
  context_->evp.reset(EVP_MD_CTX_new());
  // A failed allocation or init resets context_, so the object starts in the failed state.
  if (!context_->evp || EVP_DigestInit_ex(context_->evp.get(), EVP_md5(), nullptr) != 1) context_.reset();
}

Md5::~Md5() = default;

bool Md5::Update(std::string_view data) {
  if (context_ && EVP_DigestUpdate(context_->evp.get(), data.data(), data.size()) != 1) context_.reset();
  return context_ != nullptr;
}

std::string Md5::HexDigest() {
  if (!context_) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) == 1;
  // The context is dropped after finalizing, so a second HexDigest or a later Update returns "" or
  // false.
  context_.reset();
  if (!done) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high nibble first: 0xA7 gives "a7".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

std::string Md5Hex(std::string_view data) {
  Md5 md5;
  md5.Update(data);
  return md5.HexDigest();
}

}  // namespace platform
