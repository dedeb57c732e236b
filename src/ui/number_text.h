// Reading numbers out of layout attribute text, the way the installer's windows read
// them: leading white space is skipped, an optional sign is taken, and as many digits as
// follow are read. The caller learns where the number ended, so lists such as "1,2,3,4"
// are read one number at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ui {

struct ParsedNumber {
  std::int64_t value;
  std::size_t end;  // index just past the last character read
};

// A decimal integer at the start of `text` (after white space), or nullopt when no digit
// is there or the value does not fit in 32 bits (signed).
std::optional<ParsedNumber> ParseDecimal(std::wstring_view text);

// Hexadecimal digits at the start of `text` read as one unsigned 32-bit value, or nullopt
// when no digit is there or more than 8 significant digits follow.
std::optional<ParsedNumber> ParseHex32(std::wstring_view text);

// The standard string-to-integer rule of the layouts: the decimal number at the start,
// 0 when there is none; out-of-range values are clamped to the 32-bit range.
std::int32_t DecimalOrZero(std::wstring_view text);

}  // namespace ui
