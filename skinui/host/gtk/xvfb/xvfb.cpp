/*
 * Starts and stops a private Xvfb process and drives the X command-line tools against it.
 * XvfbServer::Start makes a temporary folder for the server's log, spawns Xvfb with a pipe on
 * descriptor 3 and waits for the display number written there; the destructor stops the server and
 * removes that folder. RunTool is the one place tools are started: it joins the arguments into a
 * single quoted command line for ChildProcess and collects both output streams. FindWindowByTitle,
 * ClickInWindow and CaptureWindow all go through RunTool, and CaptureWindow decodes import's PNG
 * with cairo into a Screenshot that SavePng can write back out.
 */
#include "skinui/host/gtk/xvfb/xvfb.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

// The process environment, passed whole to posix_spawnp so Xvfb sees the same variables as this
// process.
extern char** environ;

namespace SkinUI::xvfb {
namespace {

// The descriptor on which Xvfb writes its display number; 3 is the first one free
// after the standard streams.
constexpr int kDisplayFd = 3;

// Returns an empty string when the file cannot be opened, so a failure message still forms when
// Xvfb wrote no log.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Example: the argument a\"b (a, backslash, quote, b) becomes "a\\\"b": the backslash before the
// quote is doubled and the quote gets one more; a trailing backslash, as in c:\, is doubled to
// give "c:\\" so it cannot escape the closing quote.
std::string QuoteArgument(const std::string& argument) {
  // The command line of ChildProcess is split by the Windows rules: quote every
  // argument and double the backslashes that precede a quote.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      quoted.append(backslashes * 2 + 1, '\\');
    else
      quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

// Lets unique_ptr destroy cairo surfaces on every return path, including error surfaces cairo
// returns when creation or decoding fails.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

}  // namespace

// Empty PATH entries are skipped rather than taken as the current folder; an unset PATH falls back
// to /usr/bin and /bin.
bool ProgramOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::optional<XvfbServer> XvfbServer::Start(int width, int height, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<XvfbServer> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/skinui-xvfb-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern then holds the real folder name; no
  // folder exists yet, hence plain fail.
  if (::mkdtemp(pattern.data()) == nullptr) return fail("mkdtemp: " + std::string(std::strerror(errno)));
  const std::filesystem::path folder = pattern;
  const std::filesystem::path log = folder / "xvfb.log";
  auto fail_and_clean = [&](std::string why) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return fail(std::move(why));
  };

  int ends[2];
  // O_CLOEXEC keeps both ends out of Xvfb; only the dup2 onto descriptor 3 below gives it a copy
  // of the write end, and that copy does not carry the flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail_and_clean("pipe: " + std::string(std::strerror(errno)));
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, and standard output and error both go to the log, which the
  // failure message quotes.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), kDisplayFd);

  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string display_fd = std::to_string(kDisplayFd);
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", display_fd, "-screen", "0",
                                        screen, "-nolisten",  "tcp",      "-noreset"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end: while it stays open the read below never reaches end
  // of file, and a crashed Xvfb would only be noticed at the ten-second deadline.
  write_end.reset();
  if (spawn_error != 0) return fail_and_clean("cannot start Xvfb: " + std::string(std::strerror(spawn_error)));

  // Xvfb writes "N\n" once it listens; the pipe reports end of file when it dies first.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool complete = false;
  // Polls in 100 ms slices so the deadline is checked even when nothing arrives; EINTR just
  // retries.
  while (!complete && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[32];
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    // Zero means end of file (Xvfb exited or closed the pipe), negative a read error; either way
    // no number will come.
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
    complete = number.find('\n') != std::string::npos;
  }
  if (!complete) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail_and_clean("Xvfb did not report a display: " + ReadWholeFile(log));
  }
  // Example: "5\n" leaves "5", giving display ":5".
  number.erase(number.find('\n'));
  return XvfbServer(pid, ":" + number, folder);
}

XvfbServer::XvfbServer(XvfbServer&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)), folder_(std::move(other.folder_)) {
  // A moved-from path is only valid, not guaranteed empty; clearing it makes the destructor of the
  // moved-from object skip remove_all, just as the pid of -1 makes it skip kill.
  other.folder_.clear();
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Retries only on EINTR; any other error, such as the child already having been reaped, ends
    // the wait.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void XvfbServer::ExportDisplay() const {
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  // Names a path inside the server's folder that nothing here creates, so connecting to the
  // session bus fails at once.
  const std::string no_bus = "unix:path=" + (folder_ / "no-session-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

ToolResult RunTool(const std::vector<std::string>& argv) {
  ToolResult result;
  std::string command_line;
  for (const std::string& argument : argv) {
    if (!command_line.empty()) command_line += ' ';
    command_line += QuoteArgument(argument);
  }
  // ChildProcess takes one command line rather than an argument vector, hence the quoting above.
  platform::ChildStart start = platform::ChildProcess::Start(command_line);
  if (!start.process) {
    // exit_code stays -1 here, so ok() is false.
    result.error = "cannot start " + (argv.empty() ? std::string() : argv[0]) + ": " + std::strerror(start.error);
    return result;
  }
  platform::ChildProcess& child = *start.process;
  // Closing input gives a tool that reads standard input end of file at once instead of waiting.
  child.CloseFd(platform::ChildStream::kInput);
  // Standard error is drained on a second thread so that neither pipe can fill up.
  std::thread error_reader([&child, &result] {
    char buffer[4096];
    for (;;) {
      const platform::PipeRead read = child.Read(platform::ChildStream::kError, buffer);
      if (read.status != platform::PipeRead::Status::kData) break;
      result.error.append(buffer, read.size);
    }
  });
  char buffer[4096];
  for (;;) {
    const platform::PipeRead read = child.Read(platform::ChildStream::kOutput, buffer);
    if (read.status != platform::PipeRead::Status::kData) break;
    result.output.append(buffer, read.size);
  }
  // Both streams are read to their end before Wait, so the exit code is collected after all output
  // has been taken.
  error_reader.join();
  result.exit_code = child.Wait();
  return result;
}

std::uint32_t Screenshot::At(int x, int y) const {
  // Every pixel CaptureWindow stores has its top byte cleared, so this value never equals a pixel
  // from inside the picture.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000u;
  return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

bool Screenshot::SavePng(const std::filesystem::path& path) const {
  // RGB24 ignores the top byte, so the 0xRRGGBB values are written as they are.
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  // Cairo requires flush before writing its data directly and mark_dirty afterwards; the stride
  // may exceed width times four, hence one row pointer per line.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) row[x] = At(x, y);
  }
  cairo_surface_mark_dirty(surface.get());
  return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::optional<Screenshot> CaptureWindow(const std::string& window_id, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<Screenshot> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  const char* tmp = std::getenv("TMPDIR");
  std::string folder_pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/skinui-shot-XXXXXX";
  if (::mkdtemp(folder_pattern.data()) == nullptr) return fail("mkdtemp failed");
  const std::filesystem::path folder = folder_pattern;
  const std::filesystem::path file = folder / "shot.png";
  // PNG24 keeps the file in RGB even when the picture has one colour, which import
  // would otherwise store as a 1-bit grey image.
  const ToolResult grab = RunTool({"import", "-window", window_id, "PNG24:" + file.string()});
  // Decoded before the folder is removed; a missing or broken file yields an error surface that
  // the status check below catches.
  SurfacePtr surface(cairo_image_surface_create_from_png(file.c_str()));
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  // The import result is checked only after cleanup, so the folder goes away on every path.
  if (!grab.ok()) return fail("import failed: " + grab.error);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return fail("cannot decode the screenshot");

  Screenshot shot;
  shot.width = cairo_image_surface_get_width(surface.get());
  shot.height = cairo_image_surface_get_height(surface.get());
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    // The mask drops the alpha or unused byte of cairo's format, leaving 0xRRGGBB.
    for (int x = 0; x < shot.width; ++x) shot.pixels.push_back(row[x] & 0xFFFFFFu);
  }
  return shot;
}

std::optional<std::string> FindWindowByTitle(const std::string& title, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Runs at least once even with a zero timeout, then retries every 20 ms; a failed search or
  // empty output counts as not yet found, and only the first id is returned.
  for (;;) {
    // The anchors make the name match exact; xdotool takes a regular expression.
    const ToolResult found = RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (found.ok()) {
      std::istringstream lines(found.output);
      std::string first;
      if (std::getline(lines, first) && !first.empty()) return first;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ToolResult ClickInWindow(const std::string& window_id, int x, int y, int button) {
  // No --sync: it waits for the pointer to move and so hangs when the pointer is
  // already there. The server handles the fake events in order anyway.
  return RunTool({"xdotool", "mousemove", "--window", window_id, std::to_string(x), std::to_string(y), "click",
                  std::to_string(button)});
}

}  // namespace SkinUI::xvfb
