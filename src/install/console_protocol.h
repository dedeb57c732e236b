// The package console protocol: one key, an equals sign and a value per line on the
// program's standard output. These helpers hold the rules that the package runner
// (CInstaller) and the uninstaller (UnInstaller) share; each keeps its own key table.
//
//  - Lines end at a line feed, which is not part of the line; a carriage return
//    before it stays part of the line and of any text value.
//  - A line belongs to a key when it begins with the key including its "=" (exact,
//    case-sensitive); a key elsewhere in the line does not count.
//  - Text values are everything after the "=": a value of 772 characters or more, or
//    an empty one, is an empty text (the value is read into a 772-character buffer).
//  - Numbers are read as the C formats "%lf" and "%d" read them (leading white space
//    skipped, then as much of a number as there is); 0 when there is none. They are
//    read the same in every process locale.
//
// Every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console_protocol {

// Size of the buffer a text value is read into, terminating NUL included.
inline constexpr std::size_t kTextValueCapacity = 772;

// The lines of one decoded chunk, in order. "a\nb" gives "a" and "b"; a final line
// feed leaves an empty last line, which matches no key.
std::vector<std::wstring_view> SplitLines(std::wstring_view text);

// The value after `key` (which includes its "=") when `line` begins with it.
std::optional<std::wstring_view> ValueOf(std::wstring_view line, std::wstring_view key);

// A text value by the 772-character rule. A NUL inside the value ends it, as it ends
// the text that the receiver of a report sees.
std::wstring TextValue(std::wstring_view value);

// "%lf": the number at the start of `value`, or 0.0.
double DoubleValue(std::wstring_view value);

// "%d": the number at the start of `value`, or 0. A number outside 32 bits wraps
// modulo 2^32 as the C library stores it into an int.
std::int32_t IntValue(std::wstring_view value);

// `value` without white space at both ends.
std::wstring_view Trim(std::wstring_view value);

// The package's "Encode=" rule for a trimmed value: "UTF8" gives 65001, "ACP" gives 0,
// anything else is read as a decimal code-page number by the C library's string-to-
// integer rules ("936abc" is 936). A value that is no number at all, lies outside
// the positive 32-bit range, or names a code page that this system cannot decode
// gives 0 (the ANSI code page), so that a package's later lines stay readable.
std::int32_t PackageCodePage(std::wstring_view trimmed_value);

// The uninstaller's "Encode=" rule: "UTF8" gives 65001, every other value 0.
std::int32_t UninstallerCodePage(std::wstring_view trimmed_value);

// Decodes program output from `code_page` (0 the ANSI code page, 65001 UTF-8, n the
// code page CPn), as the Windows code-page service does without its strict flag: a
// byte sequence that is not valid in the code page becomes U+FFFD and the rest of the
// text is kept, so one bad character never hides a line. An unknown code page
// decodes as the ANSI code page. Each call decodes a whole chunk: a stateful code
// page (1258) gives up the character it holds back at the end of `bytes`.
std::wstring DecodeOutput(std::string_view bytes, std::int32_t code_page);

}  // namespace console_protocol
