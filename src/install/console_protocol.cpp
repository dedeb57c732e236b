#include "src/install/console_protocol.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cwchar>

namespace console_protocol {
namespace {

// The C locale, for reading numbers the same way whatever the process locale says
// about the decimal point.
locale_t CLocale() {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

// iconv's name of a code page, by the rules of the platform's code-page service.
std::string CharsetOf(std::uint32_t code_page) {
  if (code_page == 65001) return "UTF-8";
  if (code_page == 0) {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && *codeset != '\0' ? std::string(codeset) : std::string("ANSI_X3.4-1968");
  }
  return "CP" + std::to_string(code_page);
}

class Iconv {
 public:
  explicit Iconv(const std::string& from_code) : descriptor_(::iconv_open("WCHAR_T", from_code.c_str())) {}
  ~Iconv() {
    if (valid()) ::iconv_close(descriptor_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return descriptor_; }

 private:
  iconv_t descriptor_;
};

bool IsKnownCodePage(std::uint32_t code_page) { return Iconv(CharsetOf(code_page)).valid(); }

}  // namespace

std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
  std::vector<std::wstring_view> lines;
  if (text.empty()) return lines;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', begin);
    if (end == std::wstring_view::npos) {
      lines.push_back(text.substr(begin));
      return lines;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::optional<std::wstring_view> ValueOf(std::wstring_view line, std::wstring_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  return line.substr(key.size());
}

std::wstring TextValue(std::wstring_view value) {
  if (const std::size_t nul = value.find(L'\0'); nul != std::wstring_view::npos) value = value.substr(0, nul);
  if (value.size() >= kTextValueCapacity) return {};
  return std::wstring(value);
}

double DoubleValue(std::wstring_view value) {
  const std::wstring text(value);
  return ::wcstod_l(text.c_str(), nullptr, CLocale());
}

std::int32_t IntValue(std::wstring_view value) {
  const std::wstring text(value);
  const long number = ::wcstol_l(text.c_str(), nullptr, 10, CLocale());
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long>(number)));
}

std::wstring_view Trim(std::wstring_view value) {
  while (!value.empty() && ::iswspace(static_cast<wint_t>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && ::iswspace(static_cast<wint_t>(value.back()))) value.remove_suffix(1);
  return value;
}

std::int32_t PackageCodePage(std::wstring_view trimmed_value) {
  if (trimmed_value == L"UTF8") return 65001;
  if (trimmed_value == L"ACP") return 0;
  const std::wstring text(trimmed_value);
  wchar_t* end = nullptr;
  errno = 0;
  const long number = ::wcstol_l(text.c_str(), &end, 10, CLocale());
  if (end == text.c_str() || errno == ERANGE || number <= 0 || number > INT32_MAX) return 0;
  const auto code_page = static_cast<std::uint32_t>(number);
  return IsKnownCodePage(code_page) ? static_cast<std::int32_t>(code_page) : 0;
}

std::int32_t UninstallerCodePage(std::wstring_view trimmed_value) {
  return trimmed_value == L"UTF8" ? 65001 : 0;
}

std::wstring DecodeOutput(std::string_view bytes, std::int32_t code_page) {
  if (bytes.empty()) return {};
  const auto page = static_cast<std::uint32_t>(code_page);
  std::optional<Iconv> converter(std::in_place, CharsetOf(page));
  if (!converter->valid()) converter.emplace(CharsetOf(0));
  if (!converter->valid()) return {};

  std::wstring text(bytes.size() + 1, L'\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  std::size_t produced = 0;
  constexpr wchar_t kReplacement = 0xFFFD;
  auto room = [&](std::size_t needed) {
    if (text.size() - produced < needed) text.resize(text.size() * 2 + needed);
  };
  // A stateful code page (1258, for one) holds back the last character it has read,
  // in case a combining mark follows. Writing the held character out ends it; without
  // that, the last letter of every chunk would be lost ("State=Fail" read as
  // "State=Fai").
  auto flush_state = [&] {
    for (;;) {
      room(8);
      char* out = reinterpret_cast<char*>(text.data() + produced);
      std::size_t out_left = (text.size() - produced) * sizeof(wchar_t);
      const std::size_t out_before = out_left;
      const std::size_t result = ::iconv(converter->get(), nullptr, nullptr, &out, &out_left);
      produced += (out_before - out_left) / sizeof(wchar_t);
      if (result != static_cast<std::size_t>(-1) || errno != E2BIG) return;
      text.resize(text.size() * 2);
    }
  };
  while (in_left > 0) {
    room(1);
    char* out = reinterpret_cast<char*>(text.data() + produced);
    std::size_t out_left = (text.size() - produced) * sizeof(wchar_t);
    const std::size_t out_before = out_left;
    const std::size_t result = ::iconv(converter->get(), &in, &in_left, &out, &out_left);
    produced += (out_before - out_left) / sizeof(wchar_t);
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      room(in_left + 1);
      continue;
    }
    // EILSEQ: a byte that starts no valid character here; EINVAL: a character cut
    // off at the end. Either way one replacement character and on with the next byte,
    // after the character held back before the bad byte.
    flush_state();
    room(1);
    text[produced++] = kReplacement;
    ++in;
    --in_left;
  }
  flush_state();
  text.resize(produced);
  return text;
}

}  // namespace console_protocol
