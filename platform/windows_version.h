// The emulated Windows version.
//
// Components that name the operating system or choose a download route ask for the
// Windows version. Like a compatibility layer, this platform reports a fixed one:
// 10.0 build 19045, 64-bit, not a server. The environment overrides it so that the
// version tables can be exercised:
//   TARVEX_WINDOWS_VERSION=major.minor.build   (for example 5.1.2600; "0.0.0" stands
//                                               for a system whose version is unknown)
//   TARVEX_WINDOWS_SERVER_R2=1                 (the "Server 2003 R2" system metric)
// A malformed override is ignored and the default applies.
#pragma once

#include <cstdint>

namespace platform {

struct WindowsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 19045;
  bool is_64bit = true;
  bool server_r2 = false;
};

// Reads the overrides at each call; safe from any thread while nobody changes the
// environment.
WindowsVersion GetWindowsVersion();

}  // namespace platform
