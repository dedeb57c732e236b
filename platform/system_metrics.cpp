/*
 * Finds the primary screen's size by listing the connector folders under a DRM root, sorting them
 * by path, and taking the first whose status reads "connected" and whose modes file starts with a
 * valid "WIDTHxHEIGHT". Any unreadable folder, missing file or bad mode is skipped, and no match
 * gives 0 x 0.
 */
#include "platform/system_metrics.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// A missing or unreadable file gives an empty line, which later matches neither "connected" nor a
// mode.
std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// "1920x1080" (a mode name may carry a suffix such as "i" for interlaced).
bool ParseMode(const std::string& mode, ScreenSize& size) {
  const auto x = mode.find('x');
  if (x == std::string::npos) return false;
  const char* begin = mode.data();
  const char* end = begin + mode.size();
  auto [after_width, width_error] = std::from_chars(begin, begin + x, size.width);
  if (width_error != std::errc() || after_width != begin + x) return false;
  auto [after_height, height_error] = std::from_chars(begin + x + 1, end, size.height);
  // Text after the height, such as "i", is accepted; an empty height or a zero size fails.
  return height_error == std::errc() && after_height != begin + x + 1 && size.width > 0 && size.height > 0;
}

}  // namespace

ScreenSize PrimaryScreenSize(const std::filesystem::path& drm_root) {
  std::error_code error;
  std::vector<std::filesystem::path> connectors;
  for (std::filesystem::directory_iterator it(drm_root, error), end; !error && it != end; it.increment(error)) {
    // Connectors are named "<card>-<connector>", e.g. "card0-HDMI-A-1".
    if (it->path().filename().string().find('-') != std::string::npos) connectors.push_back(it->path());
  }
  // The sort makes the choice stable: "card0-HDMI-A-2" comes before "card1-eDP-1".
  std::sort(connectors.begin(), connectors.end());
  for (const auto& connector : connectors) {
    if (FirstLine(connector / "status") != "connected") continue;
    ScreenSize size;
    if (ParseMode(FirstLine(connector / "modes"), size)) return size;
  }
  return {};
}

}  // namespace platform
