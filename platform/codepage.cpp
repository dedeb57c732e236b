#include "platform/codepage.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {
namespace {

// glibc's name for the encoding of wchar_t (UTF-32 in host byte order).
constexpr const char* kWideCharset = "WCHAR_T";
constexpr const char* kUtf8Charset = "UTF-8";
// char16_t strings are in host byte order; the plain "UTF-16" charset would add a
// byte-order mark on output.
constexpr const char* kUtf16Charset = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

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
    const std::size_t result = all_read ? ::iconv(descriptor.get(), nullptr, nullptr, &out, &out_left)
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

// The charset that lenient decoding reads `code_page` in: ASCII for a locale that
// names no codeset.
std::string LenientCharsetOf(unsigned code_page) {
  std::string charset = CharsetOf(code_page);
  return charset.empty() ? std::string("ANSI_X3.4-1968") : charset;
}

// glibc's UTF-8 decoder accepts the old forms of up to six bytes, for values that are
// no Unicode code point (above U+10FFFF). The strict conversions fail on them.
constexpr wchar_t kLastCodePoint = 0x10FFFF;

std::wstring OnlyCodePoints(std::wstring text) {
  for (const wchar_t c : text) {
    if (c < 0 || c > kLastCodePoint) return {};
  }
  return text;
}

// In lenient text, such a value stands for as many bad bytes as its form had, each of
// which becomes one U+FFFD like any other byte that starts no valid character.
void ReplaceBeyondCodePoints(std::wstring& text) {
  if (std::none_of(text.begin(), text.end(), [](wchar_t c) { return c < 0 || c > kLastCodePoint; })) return;
  std::wstring replaced;
  replaced.reserve(text.size() + 8);
  for (const wchar_t c : text) {
    if (c >= 0 && c <= kLastCodePoint) {
      replaced.push_back(c);
      continue;
    }
    const auto value = static_cast<std::uint32_t>(c);
    const std::size_t form_bytes = value <= 0x1FFFFF ? 4 : value <= 0x3FFFFFF ? 5 : 6;
    replaced.append(form_bytes, L'\uFFFD');
  }
  text = std::move(replaced);
}

}  // namespace

bool IsKnownCodePage(unsigned code_page) { return IconvDescriptor(kWideCharset, LenientCharsetOf(code_page)).valid(); }

std::wstring MultiByteToWideLenient(std::string_view text, unsigned code_page) {
  if (text.empty()) return {};
  std::optional<IconvDescriptor> converter(std::in_place, kWideCharset, LenientCharsetOf(code_page));
  if (!converter->valid()) converter.emplace(kWideCharset, LenientCharsetOf(kCodePageAnsi));
  if (!converter->valid()) return {};

  std::wstring wide(text.size() + 1, L'\0');
  // iconv's prototype takes a non-const input pointer but never writes through it.
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  std::size_t produced = 0;
  auto room = [&](std::size_t needed) {
    if (wide.size() - produced < needed) wide.resize(wide.size() * 2 + needed);
  };
  // One iconv call writing at the end of `wide`; the result of iconv.
  auto convert = [&](char** input, std::size_t* input_left) {
    char* out = reinterpret_cast<char*>(wide.data() + produced);
    std::size_t out_left = (wide.size() - produced) * sizeof(wchar_t);
    const std::size_t out_before = out_left;
    const std::size_t result = ::iconv(converter->get(), input, input_left, &out, &out_left);
    produced += (out_before - out_left) / sizeof(wchar_t);
    return result;
  };
  // A stateful code page (1258, for one) holds back the last character it has read,
  // in case a combining mark follows. Writing the held character out ends it; without
  // that, the last letter of every chunk would be lost ("State=Fail" read as
  // "State=Fai").
  auto flush_state = [&] {
    for (;;) {
      room(8);
      if (convert(nullptr, nullptr) != static_cast<std::size_t>(-1) || errno != E2BIG) return;
      wide.resize(wide.size() * 2);
    }
  };
  while (in_left > 0) {
    room(1);
    if (convert(&in, &in_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      room(in_left + 1);
      continue;
    }
    // EILSEQ: a byte that starts no valid character here; EINVAL: a character cut
    // off at the end. Either way one replacement character and on with the next byte,
    // after the character held back before the bad byte.
    flush_state();
    room(1);
    wide[produced++] = L'\uFFFD';
    ++in;
    --in_left;
  }
  flush_state();
  wide.resize(produced);
  ReplaceBeyondCodePoints(wide);
  return wide;
}

std::string WideToMultiByte(std::wstring_view text, unsigned code_page) {
  return Convert<char>(CharsetOf(code_page), kWideCharset, text);
}

std::wstring MultiByteToWide(std::string_view text, unsigned code_page) {
  return OnlyCodePoints(Convert<wchar_t>(kWideCharset, CharsetOf(code_page), text));
}

std::string WideToUtf8(std::wstring_view text) { return Convert<char>(kUtf8Charset, kWideCharset, text); }

std::wstring Utf8ToWide(std::string_view text) {
  return OnlyCodePoints(Convert<wchar_t>(kWideCharset, kUtf8Charset, text));
}

std::u16string WideToUtf16(std::wstring_view text) { return Convert<char16_t>(kUtf16Charset, kWideCharset, text); }

std::wstring Utf16ToWide(std::u16string_view text) { return Convert<wchar_t>(kWideCharset, kUtf16Charset, text); }

}  // namespace platform
