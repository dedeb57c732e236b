// A private X server for the GTK host's tests and benchmarks, and the X command-line
// tools they drive it with (xdotool for input, ImageMagick's import for screenshots).
//
// Each XvfbServer picks a free display number itself (Xvfb -displayfd), so several
// copies of a suite can run at once without colliding. Nothing here names GTK: the
// caller points GTK at the server by exporting DISPLAY (ExportDisplay) before
// gtk_init, and the tools inherit it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace SkinUI::xvfb {

// True when an executable named `program` is on PATH.
bool ProgramOnPath(const std::string& program);

class XvfbServer {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits and waits until it
  // accepts clients (it writes its display number only then). On failure the result
  // is empty and `error` (when given) says why, with Xvfb's own messages. Blocks for
  // at most about ten seconds. Any thread; the server belongs to the caller.
  static std::optional<XvfbServer> Start(int width, int height, std::string* error = nullptr);

  // Stops the server (SIGTERM, then waits for it) and removes its log folder.
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // A moved-from server owns nothing; destroying it does nothing.
  XvfbServer(XvfbServer&& other) noexcept;
  XvfbServer& operator=(XvfbServer&&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  // The server's process id (to read its CPU time, for instance).
  pid_t pid() const { return pid_; }
  // Sets DISPLAY in this process's environment (children inherit it) and removes
  // WAYLAND_DISPLAY (and sets GDK_BACKEND=x11), so GDK opens this server. Call before
  // any thread reads the environment, i.e. before gtk_init.
  //
  // It also points DBUS_SESSION_BUS_ADDRESS at a socket that does not exist. Without
  // a session bus GIO would otherwise autolaunch one tied to this server (dbus-launch
  // --autolaunch), which outlives the server and sends SIGTERM to this process when
  // the server goes away. NO_AT_BRIDGE=1 keeps GTK's accessibility bridge from
  // looking for that bus as well (it leaks when it finds none).
  void ExportDisplay() const;

 private:
  XvfbServer(pid_t pid, std::string display, std::filesystem::path folder)
      : pid_(pid), display_(std::move(display)), folder_(std::move(folder)) {}

  pid_t pid_ = -1;
  std::string display_;
  std::filesystem::path folder_;
};

// The outcome of one tool run.
struct ToolResult {
  int exit_code = -1;  // 0-255, 128 + signal, or -1 when it could not be started
  std::string output;  // standard output
  std::string error;   // standard error (or why it could not be started)
  bool ok() const { return exit_code == 0; }
};

// Runs `argv` (argv[0] looked up on PATH) to its end with the current environment
// and collects its output. Blocks; safe from any thread.
ToolResult RunTool(const std::vector<std::string>& argv);

// An RGB picture read back from the X server.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row

  // The pixel at (x, y); 0xFF000000 (no colour) outside the picture.
  std::uint32_t At(int x, int y) const;
  // Writes the picture as PNG (to look at it); false on failure.
  bool SavePng(const std::filesystem::path& path) const;
};

// Grabs the contents of X window `window_id` (as xdotool prints it) with import.
// Empty, with `error` set, when the grab or the decoding fails.
std::optional<Screenshot> CaptureWindow(const std::string& window_id, std::string* error = nullptr);

// The id of the first mapped top-level window whose title is exactly `title`, waiting
// up to `timeout_ms` for it to appear. Empty when none appeared.
std::optional<std::string> FindWindowByTitle(const std::string& title, int timeout_ms = 5000);

// Moves the pointer to (x, y) inside `window_id` and clicks `button` there.
ToolResult ClickInWindow(const std::string& window_id, int x, int y, int button = 1);

}  // namespace SkinUI::xvfb
