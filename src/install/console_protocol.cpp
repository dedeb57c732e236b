/*
 * Implements the console protocol's line, value and code-page rules on top of the C library's
 * conversion functions, always passing a C locale created once. A line from SplitLines is matched
 * against a key with ValueOf, and its value is converted with TextValue, DoubleValue or IntValue.
 * For the two Encode= rules the value is trimmed first.
 */
#include "src/install/console_protocol.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <cerrno>
#include <climits>
#include <cwchar>

#include "platform/codepage.h"

namespace console_protocol {
namespace {

// The C locale, for reading numbers the same way whatever the process locale says
// about the decimal point.
locale_t CLocale() {
  // As a function-local static, the locale is created once on first use, even with several
  // threads, and is never freed.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
  std::vector<std::wstring_view> lines;
  // Empty text gives no lines at all, not one empty line.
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
  // The NUL cut comes first, then the size test: up to 771 characters are kept, while 772 or more
  // give an empty text.
  if (const std::size_t nul = value.find(L'\0'); nul != std::wstring_view::npos) value = value.substr(0, nul);
  if (value.size() >= kTextValueCapacity) return {};
  return std::wstring(value);
}

double DoubleValue(std::wstring_view value) {
  // The value is copied so that the C function gets a NUL-terminated string, since the view may
  // run on into the rest of the chunk.
  const std::wstring text(value);
  return ::wcstod_l(text.c_str(), nullptr, CLocale());
}

std::int32_t IntValue(std::wstring_view value) {
  const std::wstring text(value);
  const long number = ::wcstol_l(text.c_str(), nullptr, 10, CLocale());
  // Through the unsigned types only the low 32 bits survive: -1 stays -1, and 4294967297 becomes 1
  // where long can hold it.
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
  // No digits, a long overflow, zero, a negative number or a value above INT32_MAX all give 0, so
  // "-5" and "0" give 0. "936abc" reaches the known-code-page check as 936.
  if (end == text.c_str() || errno == ERANGE || number <= 0 || number > INT32_MAX) return 0;
  const auto code_page = static_cast<std::uint32_t>(number);
  return platform::IsKnownCodePage(code_page) ? static_cast<std::int32_t>(code_page) : 0;
}

std::int32_t UninstallerCodePage(std::wstring_view trimmed_value) { return trimmed_value == L"UTF8" ? 65001 : 0; }

std::wstring DecodeOutput(std::string_view bytes, std::int32_t code_page) {
  return platform::MultiByteToWideLenient(bytes, static_cast<std::uint32_t>(code_page));
}

}  // namespace console_protocol
