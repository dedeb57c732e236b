/*
 * Rewrites LD_LIBRARY_PATH so that only absolute entries remain.
 */
#include "platform/library_path.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> CleanLibrarySearchPath(std::string_view value) {
  std::string cleaned;
  while (true) {
    // Each pass takes the text up to the next ':' or ';'. On the last entry find gives npos and
    // substr takes the rest. Example: ":/a::b/c:/d/" keeps "/a" and "/d/", which gives "/a:/d/".
    const std::size_t end = value.find_first_of(":;");
    const std::string_view entry = value.substr(0, end);
    if (entry.starts_with('/')) {
      if (!cleaned.empty()) cleaned += ':';
      cleaned += entry;
    }
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

void HardenLibrarySearchPath() {
  const char* current = std::getenv("LD_LIBRARY_PATH");
  if (current == nullptr) return;
  const std::optional<std::string> cleaned = CleanLibrarySearchPath(current);
  // setenv runs only when cleaning changed the value, so a variable that is already clean is left
  // as it is.
  if (!cleaned) {
    ::unsetenv("LD_LIBRARY_PATH");
  } else if (*cleaned != current) {
    ::setenv("LD_LIBRARY_PATH", cleaned->c_str(), 1);
  }
}

}  // namespace platform
