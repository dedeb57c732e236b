// The user's locale: ISO 639 language and ISO 3166 country names.
//
// The locale comes from the environment as the C library reads it for messages:
// LC_ALL, then LC_MESSAGES, then LANG, the first that is set and not empty. A name of
// the form language_COUNTRY[.codeset][@modifier] gives its two parts ("zh_CN.UTF-8"
// gives "zh" and "CN"). "C", "POSIX", a name without a country, or no setting at all
// gives nothing, the way the Windows query fails when it has no answer.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct LocaleNames {
  std::string language;  // "en"
  std::string country;   // "US"
};

// Reads the environment at each call; safe from any thread while nobody changes it.
std::optional<LocaleNames> UserLocaleNames();

}  // namespace platform
