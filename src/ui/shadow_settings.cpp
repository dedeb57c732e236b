/*
 * Turns a Window element's shadow attributes into ShadowSettings through a caller-supplied lookup.
 * ReadShadowSettings checks "showshadow" first and returns the defaults unless it is true. It then
 * reads the image with its corner and hole insets, three integers, the position pair and the
 * colour, leaving each unset when its text does not parse. Lists go through ReadList, which calls
 * ParseDecimal repeatedly and steps over one separator character each time.
 */
#include "src/ui/shadow_settings.h"

#include <array>

#include "src/ui/number_text.h"

namespace ui {
namespace {

// Reads up to values.size() integers separated by one character each into `values`,
// stopping at the first that does not parse; the rest keep what they held.
template <std::size_t N>
bool ReadList(std::wstring_view text, std::array<std::int32_t, N>& values) {
  bool any = false;
  std::size_t at = 0;
  // at <= size keeps substr in range. For "4,5" (size 3): the first number ends at 1, so at
  // becomes 2; "5" ends at 1, so at becomes 4 and the loop stops.
  for (std::size_t i = 0; i < N && at <= text.size(); ++i) {
    const std::optional<ParsedNumber> number = ParseDecimal(text.substr(at));
    if (!number) break;
    // ParseDecimal already bounds the value to 32 bits, so this narrowing cast keeps it unchanged.
    values[i] = static_cast<std::int32_t>(number->value);
    any = true;
    // The separator character is skipped unchecked, so "4;5" reads like "4,5"; spaces after it are
    // skipped by ParseDecimal.
    at += number->end + 1;  // the number and one separator
  }
  return any;
}

Insets ReadInsets(std::wstring_view text, Insets defaults) {
  // Seeding the array with the defaults is what keeps them for positions that do not parse.
  std::array<std::int32_t, 4> values{defaults.left, defaults.top, defaults.right, defaults.bottom};
  ReadList(text, values);
  return {values[0], values[1], values[2], values[3]};
}

// Trailing text after the digits is ignored: "12px" gives 12.
std::optional<std::int32_t> ReadInteger(const std::optional<std::wstring>& text) {
  if (!text) return std::nullopt;
  const std::optional<ParsedNumber> number = ParseDecimal(*text);
  if (!number) return std::nullopt;
  return static_cast<std::int32_t>(number->value);
}

}  // namespace

bool IsTrueIgnoringCase(std::wstring_view value) {
  constexpr std::wstring_view kTrue = L"true";
  if (value.size() != kTrue.size()) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    const wchar_t lower = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
    if (lower != kTrue[i]) return false;
  }
  return true;
}

ShadowSettings ReadShadowSettings(const AttributeLookup& attribute) {
  ShadowSettings settings;
  const std::optional<std::wstring> show = attribute(L"showshadow");
  // Any other value returns a default ShadowSettings with enabled false, and no other attribute is
  // read.
  if (!show || !IsTrueIgnoringCase(*show)) return settings;
  settings.enabled = true;

  const std::optional<std::wstring> image = attribute(L"shadowimage");
  // An empty or absent image skips the corner and hole attributes, which stay zero.
  if (image && !image->empty()) {
    settings.image = *image;
    if (const auto corner = attribute(L"shadowcorner")) settings.corner = ReadInsets(*corner, {});
    // The hole starts from the corner values, so any shadowholeoffset entry that does not parse
    // falls back to the corner.
    settings.hole = settings.corner;
    if (const auto hole = attribute(L"shadowholeoffset")) settings.hole = ReadInsets(*hole, settings.corner);
  }
  settings.size = ReadInteger(attribute(L"shadowsize"));
  settings.sharpness = ReadInteger(attribute(L"shadowsharpness"));
  settings.darkness = ReadInteger(attribute(L"shadowdarkness"));
  if (const auto position = attribute(L"shadowposition")) {
    std::array<std::int32_t, 2> xy{0, 0};
    // The position is set once x parses; y then stays 0, so "5" gives (5, 0).
    if (ReadList(*position, xy)) settings.position = ShadowOffset{xy[0], xy[1]};
  }
  if (const auto color = attribute(L"shadowcolor")) {
    std::wstring_view digits = *color;
    if (!digits.empty() && digits.front() == L'#') digits.remove_prefix(1);
    // ParseHex32 bounds the value to 32 bits, so the cast is exact; characters after the
    // hexadecimal digits are ignored.
    if (const auto value = ParseHex32(digits)) settings.color = static_cast<std::uint32_t>(value->value);
  }
  return settings;
}

}  // namespace ui
