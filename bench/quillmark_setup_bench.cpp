// quillmark_setup_bench: the installer executable under a private Xvfb.
//
//  1. First painted frame: from the exec of quillmark-setup to the moment its window
//     on the X server shows page 0 complete (the window's pixels equal those of the
//     settled window, read back with XGetImage every millisecond). Reference, same run
//     and same method: xlogo (x11-apps), a minimal Xt program.
//  2. CPU use of the whole installer process on the progress page, while the
//     animation runs and a throttled download proceeds (/proc/PID/stat, all threads).
//     Reference, same run: tx-download, the same single-stream downloader without a
//     window, fetching the same file from the same throttled server.
//
// Usage: quillmark_setup_bench [ROUNDS] [SECONDS]   (default 15 rounds, 10 s of download)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "skinui/host/gtk/xvfb/xvfb.h"
#include "src/download/server/download_server.h"

// Xlib last: it defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
namespace xvfb = SkinUI::xvfb;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path g_build;  // the build folder (this program is g_build/bench/...)

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// The viewable top-level windows of the server.
std::set<Window> ViewableWindows(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::set<Window> viewable;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return viewable;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
      viewable.insert(children[i]);
  }
  if (children != nullptr) XFree(children);
  return viewable;
}

// A viewable top-level window that is not in `before`, or 0. Only the measured
// program starts windows on the private server, and some programs (Xt ones) do not
// name their process on their windows.
Window NewWindow(Display* display, const std::set<Window>& before) {
  for (const Window window : ViewableWindows(display)) {
    if (before.count(window) == 0) return window;
  }
  return 0;
}

// The window's pixels, or nothing when it cannot be read.
std::optional<std::vector<char>> Pixels(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  ImagePtr image(XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
  if (!image) return std::nullopt;
  const auto size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
  return std::vector<char>(image->data, image->data + size);
}

// Window appearance of a started program (a bare X error is ignored while it runs).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::optional<platform::ChildProcess> Start(const std::string& command) {
  platform::ChildStart started = platform::ChildProcess::Start(command);
  if (!started.process) std::fprintf(stderr, "cannot start %s: errno %d\n", command.c_str(), started.error);
  return std::move(started.process);
}

void Stop(platform::ChildProcess& process) {
  process.Terminate();
  process.Wait();
}

// Waits up to `limit` for a new window; 0 when none appeared.
Window AwaitWindow(Display* display, const std::set<Window>& before, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (const Window window = NewWindow(display, before)) return window;
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

// The settled look of the program's window: started once, given two seconds.
std::optional<std::vector<char>> SettledPixels(Display* display, const std::string& command) {
  const std::set<Window> before = ViewableWindows(display);
  std::optional<platform::ChildProcess> process = Start(command);
  if (!process) return std::nullopt;
  std::optional<std::vector<char>> pixels;
  if (const Window window = AwaitWindow(display, before, 30s)) {
    std::this_thread::sleep_for(2s);
    pixels = Pixels(display, window);
  }
  Stop(*process);
  return pixels;
}

// CPU seconds (user + system, all threads) that process `pid` has used.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // Fields from the third on: state is the first; utime and stime are the 12th and 13th.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct FirstFrame {
  double wall_ms = -1;  // from exec until the window shows `settled`; negative: not within 30 s
  double cpu_ms = 0;    // CPU time the program had used by then (all its threads)
};

FirstFrame MeasureFirstFrame(Display* display, const std::string& command, const std::vector<char>& settled) {
  // The previous round's window is gone before the next one starts.
  std::set<Window> before = ViewableWindows(display);
  const auto started_at = Clock::now();
  std::optional<platform::ChildProcess> process = Start(command);
  FirstFrame frame;
  if (!process) return frame;
  const auto deadline = started_at + 30s;
  Window window = 0;
  while (Clock::now() < deadline) {
    if (window == 0) window = NewWindow(display, before);
    if (window != 0) {
      const std::optional<std::vector<char>> pixels = Pixels(display, window);
      if (pixels && *pixels == settled) {
        frame.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started_at).count();
        frame.cpu_ms = 1000.0 * CpuSeconds(process->pid());
        break;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  Stop(*process);
  return frame;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Share of one core that `pid` uses over `seconds`, in percent.
double CpuPercent(pid_t pid, int seconds) {
  const double cpu_before = CpuSeconds(pid);
  const auto wall_before = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuSeconds(pid) - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  return 100.0 * cpu / wall;
}

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// The centre of `name` in the main window's page 0, from the built skin.
std::optional<std::pair<int, int>> ControlCentre(const std::string& name) {
  const xvfb::ToolResult listed = xvfb::RunTool(
      {(g_build / "tools/skin-preview").string(), (g_build / "res/skin.7z").string(), "mainWnd.xml", "--list"});
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string control, class_name;
    int x = 0, y = 0, width = 0, height = 0;
    if (fields >> control >> class_name >> x >> y >> width >> height && control == name)
      return std::make_pair(x + width / 2, y + height / 2);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  g_build = fs::canonical("/proc/self/exe").parent_path().parent_path();

  std::string error;
  std::optional<xvfb::XvfbServer> server = xvfb::XvfbServer::Start(1024, 768, &error);
  if (!server) {
    std::fprintf(stderr, "Xvfb: %s\n", error.c_str());
    return 1;
  }
  server->ExportDisplay();
  char pattern[] = "/tmp/quillmark-setup-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  for (const char* folder : {"run", "config", "data", "appdata", "tmp"}) {
    fs::create_directories(work / folder);
    ::chmod((work / folder).c_str(), 0700);
  }
  ::setenv("XDG_RUNTIME_DIR", (work / "run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  ::setenv("APPDATA", (work / "appdata").c_str(), 1);
  ::setenv("TMPDIR", (work / "tmp").c_str(), 1);
  ::setenv("TARVEX_ANALYTICS_URL", "http://127.0.0.1:1/sa?project=pc", 1);

  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return 1;
  XSetErrorHandler(&IgnoreXError);

  // The package: the demo program padded to 4 MiB, served throttled so that the
  // download lasts well beyond the measurement.
  std::ifstream program(g_build / "tools/demo/quillmark-demo-package", std::ios::binary);
  std::string package{std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>()};
  package.resize(std::max<std::size_t>(package.size(), 4u << 20), '\0');
  download_server::LoopbackDownloadServer downloads;
  download_server::Behaviour throttled;
  throttled.bytes_per_second = package.size() / static_cast<std::size_t>(seconds + 8);
  const std::string path = "/" + download_server::Md5Hex(package) + "/QuillmarkSetup.exe";
  downloads.AddContent(path, package, throttled);
  downloads.AddRedirect("/software/199", path);

  const std::string setup =
      Quote(g_build / "src/app/quillmark-setup") + " -downloadurl=" + downloads.Url("/software/199");
  std::printf("first painted frame under Xvfb, median of %d rounds:\n", rounds);
  for (const auto& [label, command] : {std::pair<std::string, std::string>{"reference: xlogo", "xlogo"},
                                       std::pair<std::string, std::string>{"quillmark-setup, page 0", setup}}) {
    const std::optional<std::vector<char>> settled = SettledPixels(display.get(), command);
    if (!settled) {
      std::printf("  %-26s no window\n", label.c_str());
      continue;
    }
    std::vector<double> times;
    std::vector<double> cpu_times;
    for (int round = 0; round < rounds; ++round) {
      const FirstFrame frame = MeasureFirstFrame(display.get(), command, *settled);
      if (frame.wall_ms < 0) continue;
      times.push_back(frame.wall_ms);
      cpu_times.push_back(frame.cpu_ms);
    }
    std::printf("  %-26s %7.1f ms  (min %.1f, max %.1f; CPU used by then %.0f ms; %zu of %d rounds)\n", label.c_str(),
                Median(times), times.empty() ? -1 : *std::min_element(times.begin(), times.end()),
                times.empty() ? -1 : *std::max_element(times.begin(), times.end()), Median(cpu_times), times.size(),
                rounds);
  }

  // CPU on the progress page.
  const std::optional<std::pair<int, int>> install_button = ControlCentre("defaultInstallBtn");
  if (!install_button) {
    std::fprintf(stderr, "skin-preview does not list defaultInstallBtn\n");
    return 1;
  }
  std::printf("CPU over %d s of a download throttled to %zu bytes/s, %% of one core:\n", seconds,
              static_cast<std::size_t>(throttled.bytes_per_second));
  {
    downloads.ClearLog();
    std::optional<platform::ChildProcess> reference =
        Start(Quote(g_build / "tools/tx-download") + " " + downloads.Url(path) + " " + Quote(work / "tmp/package.exe"));
    if (reference) {
      while (downloads.Requests("GET", path).empty() && !reference->ExitCode()) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(1s);
      const double xvfb_before = CpuSeconds(server->pid());
      const double percent = CpuPercent(reference->pid(), seconds);
      const double xvfb_percent = 100.0 * (CpuSeconds(server->pid()) - xvfb_before) / seconds;
      std::printf("  reference: tx-download            %6.2f  (Xvfb %.2f)\n", percent, xvfb_percent);
      Stop(*reference);
    }
  }
  {
    downloads.ClearLog();
    const std::set<Window> before = ViewableWindows(display.get());
    std::optional<platform::ChildProcess> installer = Start(setup);
    if (!installer) return 1;
    const Window window = AwaitWindow(display.get(), before, 30s);
    std::this_thread::sleep_for(1s);
    std::ostringstream id;
    id << window;
    xvfb::ClickInWindow(id.str(), install_button->first, install_button->second);
    const auto deadline = Clock::now() + 30s;
    while (downloads.Requests("GET", path).empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    const double xvfb_before = CpuSeconds(server->pid());
    const double percent = CpuPercent(installer->pid(), seconds);
    const double xvfb_percent = 100.0 * (CpuSeconds(server->pid()) - xvfb_before) / seconds;
    std::printf("  quillmark-setup on page 2         %6.2f  (Xvfb %.2f)\n", percent, xvfb_percent);
    Stop(*installer);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
