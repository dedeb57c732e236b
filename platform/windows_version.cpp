/*
 * Builds the reported version from the struct's defaults, taking major, minor and build from
 * TARVEX_WINDOWS_VERSION only when the whole value parses, and server_r2 from its own variable.
 */
#include "platform/windows_version.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace platform {
namespace {

// Parses "major.minor.build" with nothing else around it.
bool ParseVersion(std::string_view text, WindowsVersion& version) {
  std::uint32_t parts[3] = {};
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  for (int index = 0; index < 3; ++index) {
    if (index > 0) {
      if (cursor == end || *cursor != '.') return false;
      ++cursor;
    }
    auto [next, error] = std::from_chars(cursor, end, parts[index]);
    // from_chars accepts no sign and no leading spaces, and reports values above 32 bits as out of
    // range, so "5.-1.2600" or "4294967296.0.0" is rejected.
    if (error != std::errc() || next == cursor) return false;
    cursor = next;
  }
  // Trailing text such as "5.1.2600 SP3" rejects the whole override.
  if (cursor != end) return false;
  version.major = parts[0];
  version.minor = parts[1];
  version.build = parts[2];
  return true;
}

}  // namespace

WindowsVersion GetWindowsVersion() {
  WindowsVersion version;
  if (const char* text = std::getenv("TARVEX_WINDOWS_VERSION")) {
    WindowsVersion overridden;
    if (ParseVersion(text, overridden)) version = overridden;
  }
  const char* r2 = std::getenv("TARVEX_WINDOWS_SERVER_R2");
  // Only the exact string "1" sets the flag; "true" or "01" leave it false. is_64bit has no
  // override and keeps its default.
  version.server_r2 = r2 != nullptr && std::strcmp(r2, "1") == 0;
  return version;
}

}  // namespace platform
