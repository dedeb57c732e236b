// What the tracker says about the system it runs on: the operating-system name and
// version name, the 64-bit test, the user-agent text, the system locale and the
// screen size. Read from the platform layer (the emulated Windows version).
// Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/windows_version.h"

namespace tarvex::analytics {

// Always "Windows".
std::string OsName();

// The version name of `version`: "2K", "XP", "XP64", "Server 2003", "Server 2003 R2",
// "XP+", "Vista64", "Vista", "7", "7-32", "8", "8-32", "8.1", "8.1+", "10", "11",
// "11+", "major.minor.build" for other versions above 4, "XP-" for 0 to 4. Only the
// low 16 bits of the build count.
std::string OsVersionName(const platform::WindowsVersion& version);
std::string OsVersionName();

bool Is64BitSystem();

// "Mozilla/5.0(" + OS name + " " + version name + "; Win64;)" (or "Win32;)").
std::string UserAgent();

struct LocaleTriple {
  std::string locale;    // "en_US"
  std::string language;  // "en"
  std::string country;   // "US"
};

// The triple of `locale` when it holds "_" (split at the first one), else the system
// locale's; all empty when neither gives an answer.
LocaleTriple ComputeLocaleTriple(const std::string& locale);

}  // namespace tarvex::analytics
