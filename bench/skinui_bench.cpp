// skinui_bench: the UI toolkit's cost on its two hosts.
//
//  1. Time from creating a 600x400 window from a layout of 43 controls to the end of
//     its first paint, on the headless host and on the GTK host under a private Xvfb.
//     The same for the installer's main window, "mainWnd.xml" of the skin archive
//     embedded in this program as the installer embeds it (CSkinFrame with the
//     sequence controls and the drop shadow; the archive is opened and the page's
//     entries unpacked and decoded again each round, as in a fresh installer process).
//     Reference: unpacking the whole archive, without a window.
//     Reference, same run: a bare surface of the same size whose client fills it with
//     one colour (on GTK: a bare undecorated GtkWindow).
//  2. CPU use (this process and the X server) while a control swaps its background
//     image every 30 ms under Xvfb. Reference, same run: the same window left idle
//     for the same time.
//
// Usage: skinui_bench [ROUNDS] [SECONDS]   (default 30 rounds, 10 s of animation)
#include <sys/resource.h>
#include <unistd.h>

#include <cairo.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing_host.h"
#include "platform/resource.h"
#include "skinui/host/gtk/gtk_host.h"
#include "skinui/host/gtk/xvfb/xvfb.h"
#include "skinui/host/headless/headless_host.h"
#include "skinui/skin/skin_source.h"
#include "skinui/window/layout_window.h"
#include "src/ui/sequence_controls.h"
#include "src/ui/skin_frame.h"

namespace {

using SkinUI::bench::TimingHost;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kLayout = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="600,400" caption="0,0,0,40" roundcorner="4,4">
  <Font id="0" name="微软雅黑" size="13" default="true"/>
  <Font id="1" name="微软雅黑" size="16" bold="true"/>
  <Default name="Button" value="textcolor=&quot;#FFFFFFFF&quot;"/>
  <VerticalLayout name="root" bkcolor="#FFF4F6FA">
    <HorizontalLayout name="titleRow" height="40" bkcolor="#FF2B5797">
      <Label name="titleLbl" text="Quillmark 安装程序" font="1" textcolor="#FFFFFFFF" textpadding="12,0,0,0"/>
      <Control name="spacer"/>
      <Button name="minbtn" width="40" text="_" hotbkcolor="#FF3A6BB0"/>
      <Button name="closebtn" width="40" text="×" hotbkcolor="#FFE81123"/>
    </HorizontalLayout>
    <HorizontalLayout name="body" inset="12,12,12,12" childpadding="12">
      <VerticalLayout name="side" width="180" childpadding="6">
        <Control name="anim" width="64" height="64" bkimage="frame0.png"/>
        <Label name="side1" height="24" text="快速安装" textcolor="#FF333333"/>
        <Label name="side2" height="24" text="自定义安装" textcolor="#FF333333"/>
        <Label name="side3" height="24" text="Install folder" textcolor="#FF333333"/>
        <Label name="side4" height="24" text="Shortcuts" textcolor="#FF333333"/>
        <Label name="side5" height="24" text="安装进度 0%" textcolor="#FF333333"/>
        <Label name="side6" height="24" text="完成" textcolor="#FF333333"/>
      </VerticalLayout>
      <VerticalLayout name="rows" childpadding="8">
        @ROWS@
      </VerticalLayout>
    </HorizontalLayout>
    <HorizontalLayout name="footer" height="50" inset="12,10,12,10" childpadding="12">
      <Progress name="bar" value="40" bkcolor="#FFDDDDDD" foreimage="file='fore.png' corner='2,2,2,2'"
                isstretchfore="false"/>
      <Button name="installBtn" width="120" text="立即安装" normalimage="btn.png" hotimage="btn_hot.png"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>
)";

constexpr const char* kRow = R"(<HorizontalLayout name="row@N@" height="30" childpadding="8">
          <Label name="rowLbl@N@" text="选项 @N@ option" textcolor="#FF333333"/>
          <CheckBox name="rowCb@N@" width="90" text="启用" textcolor="#FF333333" textpadding="22,0,0,0"
                    normalimage="file='check0.png' dest='0,7,16,23'" selectedimage="file='check1.png' dest='0,7,16,23'"/>
          <Button name="rowBtn@N@" width="80" text="更改" normalimage="btn.png" hotimage="btn_hot.png"/>
        </HorizontalLayout>
        )";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void WritePng(const fs::path& path, int width, int height, double r, double g, double b) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1 - r, 1 - g, 1 - b);
  cairo_arc(cr, width / 2.0, height / 2.0, std::min(width, height) / 3.0, 0, 6.2832);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(image, path.c_str());
  cairo_surface_destroy(image);
}

// The bench's skin in a private folder, removed at the end.
class BenchSkin {
 public:
  BenchSkin() {
    std::string pattern = (fs::temp_directory_path() / "skinui-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::string rows;
    for (int n = 1; n <= 6; ++n) rows += Replace(kRow, "@N@", std::to_string(n));
    std::ofstream(path_ / "bench.xml", std::ios::binary) << Replace(kLayout, "@ROWS@", rows);
    WritePng(path_ / "frame0.png", 64, 64, 0.9, 0.2, 0.2);
    WritePng(path_ / "frame1.png", 64, 64, 0.2, 0.3, 0.9);
    WritePng(path_ / "btn.png", 120, 30, 0.0, 0.4, 1.0);
    WritePng(path_ / "btn_hot.png", 120, 30, 0.3, 0.6, 1.0);
    WritePng(path_ / "check0.png", 16, 16, 0.9, 0.9, 0.9);
    WritePng(path_ / "check1.png", 16, 16, 0.1, 0.6, 0.2);
    WritePng(path_ / "fore.png", 40, 8, 0.1, 0.7, 0.3);
  }
  ~BenchSkin() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class BenchWindow : public SkinUI::CLayoutWindow {
 public:
  explicit BenchWindow(fs::path folder) : folder_(std::move(folder)) {}
  std::wstring GetWindowClassName() const override { return L"SkinUIBench"; }
  std::wstring GetSkinFile() override { return L"bench.xml"; }
  std::wstring GetSkinFolder() override { return SkinUI::Widen(folder_.string()); }
  int GetResourceType() const override { return 1; }

  // Swaps the animation's image on every tick of its timer.
  void Notify(SkinUI::TNotify& msg) override {
    if (msg.type == L"timer" && msg.sender != nullptr && msg.sender->GetName() == L"anim") {
      frame_ ^= 1;
      msg.sender->SetBkImage(frame_ != 0 ? L"frame1.png" : L"frame0.png");
      ++swaps;
      return;
    }
    CLayoutWindow::Notify(msg);
  }
  int swaps = 0;

 private:
  fs::path folder_;
  int frame_ = 0;
};

// The installer's main window as the installer builds it: the embedded skin, the
// frame's shadow and the factory of the sequence controls.
class MainWindow final : public SkinUI::CSkinFrame {
 public:
  MainWindow() : CSkinFrame(ui::DescriptorForLayout(L"MainWnd.xml")) {}
  std::unique_ptr<SkinUI::CControl> CreateControl(std::wstring_view class_name) override {
    return SkinUI::CreateSequenceControl(class_name);
  }
};

// Fills the surface with one colour: the reference of a bare window.
class BareClient final : public SkinUI::host::SurfaceClient {
 public:
  void OnPaint(cairo_t* cr, const SkinUI::host::Rect&) override {
    cairo_set_source_rgb(cr, 0.95, 0.96, 0.98);
    cairo_paint(cr);
  }
  void OnMouseMove(int, int, unsigned) override {}
  void OnMouseDown(SkinUI::host::MouseButton, int, int, unsigned, int) override {}
  void OnMouseUp(SkinUI::host::MouseButton, int, int, unsigned) override {}
  void OnMouseLeave() override {}
  void OnScroll(int, int, double, double) override {}
  void OnKeyDown(unsigned, unsigned) override {}
  void OnKeyUp(unsigned, unsigned) override {}
  void OnTextInput(const std::string&) override {}
  void OnPreedit(const std::string&, int) override {}
  void OnFocusChanged(bool) override {}
  void OnCloseRequest() override {}
  void OnScaleChanged(int) override {}
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Makes the next window (`open`) and reports milliseconds to the end of its first
// paint.
// `paint` drives the host until that paint happened.
template <typename Open, typename Paint>
double TimeFirstPaint(TimingHost& timing, Open open, Paint paint) {
  const Clock::time_point start = Clock::now();
  open();
  paint();
  return timing.first_paint() ? Ms(*timing.first_paint() - start) : -1;
}

// Process CPU seconds (user + system) of this process.
double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
  return seconds + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user + system) of another process, from /proc.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct FirstFrame {
  double bare_ms = 0;
  double layout_ms = 0;
  double main_ms = 0;  // mainWnd.xml from the embedded archive
};

// Times the first paint of `window` (created, centred, shown) and destroys it.
double TimeWindow(TimingHost& timing, SkinUI::CLayoutWindow& window, bool report_errors,
                  const std::function<void(SkinUI::host::Surface&)>& paint) {
  const double ms = TimeFirstPaint(
      timing,
      [&] {
        window.Create(nullptr, L"bench", 0, 0);
        window.CenterWindow();
        window.ShowWindow(true);
      },
      [&] { paint(*window.GetSurface()); });
  if (report_errors && !window.GetLayoutErrors().empty()) {
    std::fprintf(stderr, "skinui_bench: layout errors: %s\n", window.GetLayoutErrors().front().c_str());
  }
  window.DestroyWindow();
  timing.Pump(20);
  return ms;
}

// Medians over `rounds` of the first paint of a bare surface and of the bench window
// on the installed host; `paint` drives that host until the surface's first paint.
FirstFrame MeasureFirstFrames(TimingHost& timing, const BenchSkin& skin, int rounds,
                              const std::function<void(SkinUI::host::Surface&)>& paint) {
  std::vector<double> bare, layout, installer;
  for (int round = 0; round < rounds; ++round) {
    BareClient client;
    std::unique_ptr<SkinUI::host::Surface> surface;
    bare.push_back(TimeFirstPaint(
        timing,
        [&] {
          SkinUI::host::SurfaceOptions options;
          options.width = 600;
          options.height = 400;
          options.title = "bare";
          surface = timing.CreateSurface(options, client);
          surface->CenterOnScreen();
          surface->Show(true);
          surface->Invalidate({0, 0, 600, 400});
        },
        [&] { paint(*surface); }));
    surface.reset();
    timing.Pump(20);
    BenchWindow window(skin.path());
    layout.push_back(TimeWindow(timing, window, round == 0, paint));
    MainWindow main_window;
    installer.push_back(TimeWindow(timing, main_window, round == 0, paint));
  }
  return {Median(bare), Median(layout), Median(installer)};
}

// Median milliseconds to unpack the whole embedded skin archive alone (open it, then
// read its last entry, the last animation frame), without any window.
double MeasureArchiveUnpack(int rounds) {
  const std::optional<platform::Resource> resource = platform::Resource::Find("SKINRES", 147);
  if (!resource) return -1;
  const SkinUI::Bytes bytes(resource->bytes().begin(), resource->bytes().end());
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    const std::unique_ptr<SkinUI::ArchiveSkinSource> source = SkinUI::ArchiveSkinSource::Open(bytes);
    if (!source || !source->Read("res/mainWnd/installBtnAnimate/099.png")) return -1;
    times.push_back(Ms(Clock::now() - start));
  }
  return Median(times);
}

int Run(int rounds, int seconds) {
  const BenchSkin skin;
  SkinUI::UseEmbeddedSkin();
  const double archive_ms = MeasureArchiveUnpack(rounds);

  auto headless_host = std::make_unique<SkinUI::host::HeadlessHost>();
  auto headless_timing = std::make_unique<TimingHost>(*headless_host);
  TimingHost& headless_ref = *headless_timing;
  SkinUI::host::Install(std::move(headless_timing));
  const FirstFrame headless = MeasureFirstFrames(headless_ref, skin, rounds, [](SkinUI::host::Surface& surface) {
    static_cast<SkinUI::host::HeadlessSurface&>(surface).PaintPending();
  });
  SkinUI::host::Install(nullptr);
  headless_host.reset();

  std::string error;
  std::optional<SkinUI::xvfb::XvfbServer> server = SkinUI::xvfb::XvfbServer::Start(1280, 800, &error);
  if (!server) {
    std::fprintf(stderr, "skinui_bench: %s\n", error.c_str());
    return 1;
  }
  server->ExportDisplay();
  std::unique_ptr<SkinUI::host::Host> gtk = SkinUI::host::CreateGtkHost(&error);
  if (!gtk) {
    std::fprintf(stderr, "skinui_bench: %s\n", error.c_str());
    return 1;
  }
  auto timing_owner = std::make_unique<TimingHost>(*gtk);
  TimingHost& timing = *timing_owner;
  SkinUI::host::Install(std::move(timing_owner));
  auto pump_until_painted = [&] {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    while (!timing.first_paint() && Clock::now() < limit) timing.Pump(1);
  };
  const FirstFrame xvfb =
      MeasureFirstFrames(timing, skin, rounds, [&](SkinUI::host::Surface&) { pump_until_painted(); });

  // CPU while the animation runs, against the same window idle.
  auto measure_cpu = [&](bool animate, int* swaps, int* paints, int* largest_damage) {
    BenchWindow window(skin.path());
    window.Create(nullptr, L"bench", 0, 0);
    window.CenterWindow();
    window.ShowWindow(true);
    pump_until_painted();
    timing.Pump(200);
    SkinUI::CControl* anim = window.FindControl(L"anim");
    if (animate && anim != nullptr) anim->SetTimer(1, 30);
    const int paints_before = timing.paints();
    timing.ResetLargestDamage();
    const double own_before = OwnCpuSeconds();
    const double server_before = ProcessCpuSeconds(server->pid());
    const Clock::time_point start = Clock::now();
    timing.Pump(static_cast<std::uint32_t>(seconds) * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double own = (OwnCpuSeconds() - own_before) / wall * 100;
    const double x_server = (ProcessCpuSeconds(server->pid()) - server_before) / wall * 100;
    *swaps = window.swaps;
    *paints = timing.paints() - paints_before;
    *largest_damage = timing.largest_damage();
    if (anim != nullptr) anim->KillTimer(1);
    return std::pair<double, double>(own, x_server);
  };
  int idle_swaps = 0, idle_paints = 0, idle_damage = 0, swaps = 0, paints = 0, damage = 0;
  const auto [idle_own, idle_server] = measure_cpu(false, &idle_swaps, &idle_paints, &idle_damage);
  const auto [anim_own, anim_server] = measure_cpu(true, &swaps, &paints, &damage);

  SkinUI::host::Install(nullptr);
  gtk.reset();

  std::printf("skinui_bench: %d rounds, medians; %d s of animation\n\n", rounds, seconds);
  std::printf("| first painted frame, 600x400 | headless | Xvfb (GTK host) |\n|---|---|---|\n");
  std::printf("| reference: bare surface, one fill | %.2f ms | %.2f ms |\n", headless.bare_ms, xvfb.bare_ms);
  std::printf("| layout of 43 controls | %.2f ms | %.2f ms |\n", headless.layout_ms, xvfb.layout_ms);
  std::printf("| ratio layout / bare | %.1f | %.1f |\n", headless.layout_ms / headless.bare_ms,
              xvfb.layout_ms / xvfb.bare_ms);
  std::printf("| mainWnd.xml from the embedded archive | %.2f ms | %.2f ms |\n", headless.main_ms, xvfb.main_ms);
  std::printf("| reference: unpacking the whole archive (no window) | %.2f ms | |\n", archive_ms);
  std::printf("| ratio mainWnd.xml / bare | %.1f | %.1f |\n\n", headless.main_ms / headless.bare_ms,
              xvfb.main_ms / xvfb.bare_ms);
  std::printf(
      "| CPU, %% of one core | this process | Xvfb | swaps | paints | largest damage |\n"
      "|---|---|---|---|---|---|\n");
  std::printf("| reference: window idle | %.2f | %.2f | %d | %d | %d px |\n", idle_own, idle_server, idle_swaps,
              idle_paints, idle_damage);
  std::printf("| image swapped every 30 ms | %.2f | %.2f | %d | %d | %d px |\n", anim_own, anim_server, swaps, paints,
              damage);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  return Run(rounds, seconds);
}
