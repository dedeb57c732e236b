// Screen metrics of the system.
//
// Without a window-system connection the size of the primary screen is read from the
// kernel's display connectors: the first connected connector's preferred mode
// (/sys/class/drm/<card>-<connector>/modes, first line "WIDTHxHEIGHT"). A machine with
// no connected display reports 0 x 0, as the Windows metric does when it cannot tell.
#pragma once

#include <filesystem>

namespace platform {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Reads the size at each call. Safe from any thread. `drm_root` lets tests point the
// lookup at a fixture tree.
ScreenSize PrimaryScreenSize(const std::filesystem::path& drm_root = "/sys/class/drm");

}  // namespace platform
