/*
 * Reads leading integers from wide attribute text. ScanDecimal does the shared decimal work: it
 * skips white space, takes an optional sign and consumes ASCII digits into a 64-bit value with an
 * overflow flag. ParseDecimal rejects overflow while DecimalOrZero clamps it. ParseHex32 scans
 * hexadecimal digits on its own, without a sign.
 */
#include "src/ui/number_text.h"

#include <cwctype>
#include <limits>

namespace ui {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

// end is the index just past the last character consumed; with no digit it still points past any
// white space and sign.
struct Scan {
  std::int64_t value = 0;
  std::size_t end = 0;
  bool digits = false;
  bool overflow = false;
};

Scan ScanDecimal(std::wstring_view text) {
  Scan scan;
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    scan.digits = true;
    if (!scan.overflow) {
      scan.value = scan.value * 10 + (text[i] - L'0');
      // kMax + 1 is allowed so that "-2147483648" fits before negation. "2147483648" passes here
      // but is flagged after negation below. Accumulation stops once the flag is set, so the
      // 64-bit value cannot overflow.
      if (scan.value > kMax + 1) scan.overflow = true;
    }
  }
  if (negative) scan.value = -scan.value;
  if (scan.value > kMax || scan.value < kMin) scan.overflow = true;
  scan.end = i;
  return scan;
}

}  // namespace

std::optional<ParsedNumber> ParseDecimal(std::wstring_view text) {
  const Scan scan = ScanDecimal(text);
  if (!scan.digits || scan.overflow) return std::nullopt;
  return ParsedNumber{scan.value, scan.end};
}

std::optional<ParsedNumber> ParseHex32(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < text.size() && std::iswxdigit(static_cast<wint_t>(text[i])); ++i) {
    const wchar_t c = text[i];
    // c | 0x20 folds 'A'–'F' to lower case; for example 'B' becomes 'b', which gives 11.
    const int digit = c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Leading zeros keep value at 0, so only the ninth significant digit fails; "000FFFFFFFF"
    // parses.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    digits = true;
  }
  if (!digits) return std::nullopt;
  return ParsedNumber{static_cast<std::int64_t>(value), i};
}

std::int32_t DecimalOrZero(std::wstring_view text) {
  const Scan scan = ScanDecimal(text);
  if (!scan.digits) return 0;
  // After overflow the value keeps its sign, because negation runs after the scan stops:
  // "-99999999999" clamps to kMin.
  if (scan.overflow) return scan.value < 0 ? static_cast<std::int32_t>(kMin) : static_cast<std::int32_t>(kMax);
  return static_cast<std::int32_t>(scan.value);
}

}  // namespace ui
