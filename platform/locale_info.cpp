/*
 * Splits the first non-empty locale variable into language and country, refusing anything but
 * ASCII letters in either part.
 */
#include "platform/locale_info.h"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

bool IsAsciiLetters(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

std::optional<LocaleNames> UserLocaleNames() {
  std::string_view name;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // Cutting at the first '.' or '@' drops the codeset and modifier: "de_DE@euro" becomes "de_DE".
  // With no variable set, name stays empty and the missing '_' returns nothing.
  name = name.substr(0, name.find_first_of(".@"));
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const std::string_view language = name.substr(0, underscore);
  const std::string_view country = name.substr(underscore + 1);
  // An empty part, as in "en_" or "_US", fails here.
  if (!IsAsciiLetters(language) || !IsAsciiLetters(country)) return std::nullopt;
  return LocaleNames{std::string(language), std::string(country)};
}

}  // namespace platform
