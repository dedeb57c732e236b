#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <bit>
#include <cerrno>
#include <cstddef>

namespace platform {
namespace {

// glibc's name for the encoding of wchar_t (UTF-32 in host byte order).
constexpr const char* kWideCharset = "WCHAR_T";
constexpr const char* kUtf8Charset = "UTF-8";
// char16_t strings are in host byte order; the plain "UTF-16" charset would add a
// byte-order mark on output.
constexpr const char* kUtf16Charset =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The one owner of an iconv conversion descriptor. Neither copyable nor movable:
// it lives for one conversion on the caller's stack.
class IconvDescriptor {
 public:
  IconvDescriptor(const std::string& to_code, const std::string& from_code)
      : descriptor_(::iconv_open(to_code.c_str(), from_code.c_str())) {}
  ~IconvDescriptor() {
    if (valid()) ::iconv_close(descriptor_);
  }

  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;

  bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return descriptor_; }

 private:
  iconv_t descriptor_;
};

// iconv's name for a code page number; empty when the locale reports no codeset.
std::string CharsetOf(unsigned code_page) {
  if (code_page == kCodePageUtf8) return kUtf8Charset;
  if (code_page == kCodePageAnsi) {
    // nl_langinfo's buffer may change with the next setlocale(); copy it at once.
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr ? std::string(codeset) : std::string();
  }
  return "CP" + std::to_string(code_page);
}

// Converts all of `input` from `from_code` to `to_code`. Returns the whole result,
// or an empty string on any failure: an unknown charset, invalid or truncated
// input (EILSEQ, EINVAL) or a character the target cannot hold (EILSEQ).
template <typename OutChar, typename InChar>
std::basic_string<OutChar> Convert(const std::string& to_code, const std::string& from_code,
                                   std::basic_string_view<InChar> input) {
  if (input.empty() || to_code.empty() || from_code.empty()) return {};
  IconvDescriptor descriptor(to_code, from_code);
  if (!descriptor.valid()) return {};

  // iconv's prototype takes a non-const input pointer but never writes through it.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
  std::size_t in_left = input.size() * sizeof(InChar);

  // Room for two bytes of output per input byte to start with; E2BIG grows it.
  std::basic_string<OutChar> output(in_left * 2 / sizeof(OutChar) + 8, OutChar{});
  std::size_t used_bytes = 0;
  bool flushed = false;
  while (!flushed) {
    char* const out_begin = reinterpret_cast<char*>(output.data());
    char* out = out_begin + used_bytes;
    std::size_t out_left = output.size() * sizeof(OutChar) - used_bytes;
    // Once the input is used up, a call without input writes any closing shift
    // sequence that a stateful target (such as ISO-2022) needs.
    const bool all_read = in_left == 0;
    const std::size_t result = all_read
                                   ? ::iconv(descriptor.get(), nullptr, nullptr, &out, &out_left)
                                   : ::iconv(descriptor.get(), &in, &in_left, &out, &out_left);
    used_bytes = static_cast<std::size_t>(out - out_begin);
    if (result == static_cast<std::size_t>(-1)) {
      if (errno != E2BIG) return {};
      output.resize(output.size() * 2);
      continue;
    }
    flushed = all_read;
  }
  if (used_bytes % sizeof(OutChar) != 0) return {};
  output.resize(used_bytes / sizeof(OutChar));
  return output;
}

}  // namespace

std::string WideToMultiByte(std::wstring_view text, unsigned code_page) {
  return Convert<char>(CharsetOf(code_page), kWideCharset, text);
}

std::wstring MultiByteToWide(std::string_view text, unsigned code_page) {
  return Convert<wchar_t>(kWideCharset, CharsetOf(code_page), text);
}

std::string WideToUtf8(std::wstring_view text) {
  return Convert<char>(kUtf8Charset, kWideCharset, text);
}

std::wstring Utf8ToWide(std::string_view text) {
  return Convert<wchar_t>(kWideCharset, kUtf8Charset, text);
}

std::u16string WideToUtf16(std::wstring_view text) {
  return Convert<char16_t>(kUtf16Charset, kWideCharset, text);
}

std::wstring Utf16ToWide(std::u16string_view text) {
  return Convert<wchar_t>(kWideCharset, kUtf16Charset, text);
}

}  // namespace platform
