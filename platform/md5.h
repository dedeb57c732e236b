// MD5 digests as the installer writes them: 32 lower-case hexadecimal digits. They
// name packages on the download server and check a download against its URL; they
// are no protection against a forged package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A digest computed over data given in pieces. One thread at a time.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Adds the next piece. False (and the digest is lost) when the library fails.
  bool Update(std::string_view data);
  // The digest of every piece added; "" when the library failed. Ends the digest.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;  // null when the library failed
};

// The digest of `data`; "" when the library fails.
std::string Md5Hex(std::string_view data);

}  // namespace platform
