/*
 * Builds the system description texts from the platform layer's Windows version record.
 * OsVersionName maps major, minor, build and the 64-bit flag to a name, and UserAgent joins that
 * name with the OS name and the word size. ComputeLocaleTriple splits a locale text, or falls back
 * to the platform's user locale. Each call reads the version afresh through GetWindowsVersion.
 */
#include "analytics/tracker/tx_system_info.h"

#include "platform/locale_info.h"

namespace tarvex::analytics {

std::string OsName() { return "Windows"; }

std::string OsVersionName(const platform::WindowsVersion& version) {
  const std::uint32_t major = version.major;
  const std::uint32_t minor = version.minor;
  const std::uint32_t build = version.build & 0xFFFF;
  const bool is_64bit = version.is_64bit;
  switch (major) {
    case 5:
      if (minor == 0) return "2K";
      if (minor == 1) return "XP";
      if (minor == 2) {
        if (is_64bit) return "XP64";
        return version.server_r2 ? "Server 2003 R2" : "Server 2003";
      }
      return "XP+";
    case 6:
      if (minor == 0) return is_64bit ? "Vista64" : "Vista";
      if (minor == 1) return is_64bit ? "7" : "7-32";
      if (minor == 2) return is_64bit ? "8" : "8-32";
      if (minor == 3) return "8.1";
      return "8.1+";
    case 10:
      // Major 10 with minor 0 splits on the masked build: 19045 gives "10" and 22631 gives "11".
      if (minor == 0) return build < 22000 ? "10" : "11";
      return "11+";
    default: break;
  }
  // A major above 4 that the switch does not name is spelled out, so major 7, minor 2, build 100
  // gives "7.2.100".
  if (major > 4) return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
  return "XP-";
}

std::string OsVersionName() { return OsVersionName(platform::GetWindowsVersion()); }

bool Is64BitSystem() { return platform::GetWindowsVersion().is_64bit; }

std::string UserAgent() {
  return "Mozilla/5.0(" + OsName() + " " + OsVersionName() + "; Win" + (Is64BitSystem() ? "64;)" : "32;)");
}

LocaleTriple ComputeLocaleTriple(const std::string& locale) {
  LocaleTriple triple;
  if (const auto underscore = locale.find('_'); underscore != std::string::npos) {
    triple.language = locale.substr(0, underscore);
    triple.country = locale.substr(underscore + 1);
    triple.locale = locale;
  }
  // An empty language, from a text with no underscore or with a leading one as in "_US", brings in
  // the system locale, which then replaces country and locale too. When the platform gives
  // nothing, the triple is returned as it stands.
  if (triple.language.empty()) {
    if (const auto system = platform::UserLocaleNames()) {
      triple.language = system->language;
      triple.country = system->country;
      triple.locale = triple.language + "_" + triple.country;
    }
  }
  return triple;
}

}  // namespace tarvex::analytics
