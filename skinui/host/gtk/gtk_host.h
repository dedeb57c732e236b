// The GTK 3 host: each toolkit surface is a real undecorated top-level GtkWindow that
// the toolkit paints entirely with Cairo. Works on X11 and on Wayland; where a
// compositor runs, surfaces get an RGBA visual (round corners, the drop shadow).
//
// This header names no GTK type, so the program's entry point can choose the host
// without seeing GTK; everything GTK stays inside skinui/host/gtk/.
#pragma once

#include <memory>
#include <string>

#include "skinui/host/host.h"

namespace SkinUI::host {

// Initialises GTK (once per process) and returns the host, or null when no display can
// be opened; `error` (when given) then says why. The calling thread becomes the UI
// thread. GTK reads DISPLAY / WAYLAND_DISPLAY and GDK_BACKEND from the environment.
// The caller installs the result with host::Install.
std::unique_ptr<Host> CreateGtkHost(std::string* error = nullptr);

}  // namespace SkinUI::host
