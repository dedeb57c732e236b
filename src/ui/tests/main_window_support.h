// The main window's flow tests: a headless host, the embedded skin, a loopback download
// server publishing the demo package, a loopback analytics collector, and a private
// registry store, %APPDATA% and temporary folder. The real CMainWnd is driven by control
// name; its dialogs are answered by steps that the dialog's modal loop takes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analytics/collector/loopback_collector.h"
#include "analytics/tracker/installer_analytics.h"
#include "platform/codepage.h"
#include "platform/process_test_helpers.h"
#include "skinui/controls/containers.h"
#include "skinui/controls/controls.h"
#include "skinui/controls/edit.h"
#include "skinui/host/headless/headless_host.h"
#include "src/core/installer_settings.h"
#include "src/download/server/download_server.h"
#include "src/ui/main_wnd.h"
#include "src/ui/message_box_wnd.h"
#include "src/ui/tests/skin_test_support.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace ui_test {

namespace fs = std::filesystem;

inline std::wstring W(const fs::path& path) { return platform::Utf8ToWide(path.string()); }
inline std::string U(std::wstring_view text) { return platform::WideToUtf8(text); }

// Clicks the centre of a control of a window on the headless host.
inline void ClickControl(SkinUI::CNativeWindow& window, SkinUI::CControl* control) {
  ASSERT_NE(control, nullptr);
  window.GetPaintManager().EnsureLayout();
  const SkinUI::Rect& rect = control->GetPos();
  const SkinUI::Edges insets = window.GetPaintManager().GetFrameInsets();
  auto* surface = static_cast<SkinUI::host::HeadlessSurface*>(window.GetSurface());
  ASSERT_NE(surface, nullptr);
  surface->Click((rect.left + rect.right) / 2 + insets.left, (rect.top + rect.bottom) / 2 + insets.top);
}

// What the window showed after handling one pipeline report.
struct Shown {
  StageCode code{};
  int page = -1;
  std::wstring progress_text;
  int bar = -1;
};

// The real window, with a look at the page, the progress text and the bar after every
// report it handled.
class ObservedMainWnd : public ui::CMainWnd {
 public:
  using CMainWnd::CMainWnd;
  std::vector<Shown> shown;
  std::function<void(StageCode code)> after_report;

  std::wstring Text(const wchar_t* name) const {
    SkinUI::CControl* control = FindControl(name);
    return control ? control->GetText() : L"<missing>";
  }
  int Bar() const {
    auto* bar = dynamic_cast<SkinUI::CProgress*>(FindControl(L"installPrg"));
    return bar ? bar->GetValue() : -1;
  }
  void Click(const wchar_t* name) { ClickControl(*this, FindControl(name)); }

 protected:
  void OnPipelineReport(std::unique_ptr<ui::PipelineReport> report) override {
    const StageCode code = report->code;
    CMainWnd::OnPipelineReport(std::move(report));
    if (IsWindow()) shown.push_back({code, CurrentPage(), Text(L"progressLb"), Bar()});
    if (after_report) after_report(code);
  }
};

// A dialog as the user saw it.
struct DialogSeen {
  std::wstring layout;
  std::wstring text;     // textLbl, "" without one
  std::wstring caption;  // captionLbl, "" without one
  bool operator==(const DialogSeen&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const DialogSeen& seen) {
  return out << "{" << U(seen.layout) << ", \"" << U(seen.text) << "\", \"" << U(seen.caption) << "\"}";
}

// A real process of this test's own, running a copy of sleep under the given file name.
class NamedProcess {
 public:
  NamedProcess(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path program = folder / name;
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms(0755));
    std::string seconds = "120";
    std::string argv0 = program.string();
    char* argv[] = {argv0.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, argv0.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  ~NamedProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// The process check the tests give the window: the real process list, restricted to
// this test program's own children, so that copies of the suite (or a demo) running at
// the same time on this machine cannot make a product look "running" here.
inline pid_t OwnChildRunning(std::wstring_view exe_name) {
  const std::string name = U(exe_name);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || !std::all_of(pid_text.begin(), pid_text.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent != ::getpid() || state == 'Z') continue;
    std::error_code link_error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    if (!link_error && exe.filename() == name) return static_cast<pid_t>(std::stol(pid_text));
  }
  return 0;
}

class MainWndFlow : public ui::testing::HeadlessSkinTest {
 protected:
  MainWndFlow() {
    fs::create_directories(root_.path() / "tmp");
    package_ = root_.path() / "QuillmarkSetup.exe";
    fs::copy_file(DEMO_PACKAGE_PATH, package_);
    // The downloaders refuse packages under 1 MiB.
    fs::resize_file(package_, std::max<std::uintmax_t>(fs::file_size(package_), 2 * 1024 * 1024));
    std::ifstream in(package_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string md5 = download_server::Md5Hex(bytes);
    package_path_ = "/" + md5 + "/QuillmarkSetup.exe";
    server_.AddFile(package_path_, package_);
    server_.AddRedirect("/software/199", package_path_);
  }

  void SetUp() override {
    // The package's console output is read in the locale's code set, as the installer
    // reads it after setlocale(LC_ALL, "").
    saved_locale_ = ::setlocale(LC_ALL, nullptr);
    ::setlocale(LC_ALL, "C.UTF-8");
    HeadlessSkinTest::SetUp();
    host_ = &headless();
    InstallerSettings& settings = InstallerSettings::Instance();
    settings.DownloadUrl = platform::Utf8ToWide(server_.Url("/software/199"));
    settings.DownloadType = 1;
    settings.DownloadScale = 0.7;
    settings.IsCheckNet = false;
    settings.IsEnableAppAnalytics = true;
    settings.AbGroup = L"B7";
    settings.LanguageIndex = 0;
    tarvex::analytics::InitAnalytics();
  }

  void TearDown() override {
    window_.reset();
    tarvex::analytics::ShutdownAnalytics();
    InstallerSettings::Instance() = saved_settings_;
    HeadlessSkinTest::TearDown();
    ::setlocale(LC_ALL, saved_locale_.c_str());
  }

  ui::MainWndServices Services() {
    ui::MainWndServices services;
    services.check_network = [this] { return network_result_.load(); };
    services.free_space = [this](std::wstring_view folder) -> std::optional<std::uint64_t> {
      if (free_bytes_) return free_bytes_;
      return ui::AvailableBytes(folder);
    };
    services.process_running = &OwnChildRunning;
    // An administrator in an elevated installer: the default folder is then
    // %APPDATA%/corvana/Quillmark, inside this test's private folder.
    services.privileges = [] { return ui::InstallPrivileges{true, true}; };
    return services;
  }

  ObservedMainWnd& Open() {
    window_ = std::make_unique<ObservedMainWnd>(Services());
    window_->Create(nullptr, L"Quillmark", SkinUI::host::style::kVisible, 0);
    host_->RunPending();
    return *window_;
  }

  // Runs the UI thread's tasks (without moving the virtual clock) until `done`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      host_->RunPending();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool RunUntilPage(int page) {
    return RunUntil([&] { return !window_->IsWindow() || window_->CurrentPage() == page; }) && window_->IsWindow();
  }
  bool RunUntilClosed() {
    return RunUntil([&] { return !window_->IsWindow(); });
  }

  // The next dialog is answered by clicking `button` ("okBtn", "cancelBtn", "closebtn").
  void Answer(const wchar_t* button) {
    host_->QueueStep([this, name = std::wstring(button)] {
      ui::CMessageBoxWnd* dialog = ui::CMessageBoxWnd::Active();
      ASSERT_NE(dialog, nullptr) << "no dialog for " << U(name);
      auto text_of = [dialog](const wchar_t* control) {
        SkinUI::CControl* label = dialog->FindControl(control);
        return label ? label->GetText() : std::wstring();
      };
      dialogs_.push_back({dialog->GetDescriptor().skin_file, text_of(L"textLbl"), text_of(L"captionLbl")});
      ClickControl(*dialog, dialog->FindControl(name));
    });
  }

  fs::path AppData() const { return root_.path() / "appdata"; }
  fs::path DefaultFolder() const { return AppData() / "corvana" / "Quillmark"; }

  // The funnel the collector received: "event:name@AB" for every record.
  std::vector<std::string> Funnel(std::size_t expected) {
    tarvex::analytics::ShutdownAnalytics();
    EXPECT_TRUE(collector_.WaitForRecords(expected, std::chrono::seconds(20)));
    std::vector<std::string> funnel;
    for (const auto& record : collector_.Records()) {
      const Json::Value& properties = record.value["properties"];
      std::string name = properties.isMember("tx_task_name") ? properties["tx_task_name"].asString()
                                                             : properties["tx_name"].asString();
      funnel.push_back(record.value["event"].asString() + ":" + name + "@" + properties["txc_ab"].asString());
    }
    return funnel;
  }

  tarvex_test::TempDir root_;
  tarvex_test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (root_.path() / "config").c_str()};
  tarvex_test::ScopedEnv app_data_{"APPDATA", (root_.path() / "appdata").c_str()};
  tarvex_test::ScopedEnv data_home_{"XDG_DATA_HOME", (root_.path() / "data").c_str()};
  tarvex_test::ScopedEnv tmpdir_{"TMPDIR", (root_.path() / "tmp").c_str()};
  tarvex_test::ScopedEnv demo_options_{"QUILLMARK_DEMO_OPTIONS", nullptr};
  analytics_collector::LoopbackCollector collector_;
  tarvex_test::ScopedEnv analytics_url_{"TARVEX_ANALYTICS_URL", collector_.Url().c_str()};
  download_server::LoopbackDownloadServer server_;
  fs::path package_;
  std::string package_path_;
  const InstallerSettings saved_settings_ = InstallerSettings::Instance();
  SkinUI::host::HeadlessHost* host_ = nullptr;
  std::unique_ptr<ObservedMainWnd> window_;
  std::vector<DialogSeen> dialogs_;
  std::atomic<std::uint32_t> network_result_{0x40};
  std::optional<std::uint64_t> free_bytes_;
  std::string saved_locale_;
};

}  // namespace ui_test
