// End-to-end runs of the real quillmark-setup: each test starts its own Xvfb, a
// loopback download server publishing the demo package and a loopback analytics
// collector, runs the installer as a child process with a private runtime folder,
// registry store, APPDATA and temporary folder, and clicks it with xdotool where a
// person would click.
//
// Where to click comes from the skin itself (skin-preview --list on the built skin
// archive), so the tests follow the layout. Every wait is for a condition, with time
// limits generous enough for a loaded machine; no test measures a duration.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analytics/collector/loopback_collector.h"
#include "platform/child_process.h"
#include "skinui/host/gtk/xvfb/xvfb.h"
#include "src/core/utils.h"
#include "src/download/server/download_server.h"

namespace {

namespace fs = std::filesystem;
namespace xvfb = SkinUI::xvfb;
using namespace std::chrono_literals;

fs::path BinaryDir() {
  const char* dir = std::getenv("TARVEX_TEST_BINARY_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(".");
}

// Waits for `condition` up to `limit`; true when it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

struct Point {
  int x = 0;
  int y = 0;
};

// The centres of the named controls of a layout page, as skin-preview lists them
// ("name class x y width height"). The preview knows only the toolkit's own classes
// and leaves the installer's animated controls out (saying so on standard error and
// in its exit status); the controls clicked here are the toolkit's.
std::map<std::string, Point> ControlCentres(const std::string& layout, const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv{(BinaryDir() / "tools/skin-preview").string(), (BinaryDir() / "res/skin.7z").string(),
                                layout, "--list"};
  argv.insert(argv.end(), options.begin(), options.end());
  const xvfb::ToolResult listed = xvfb::RunTool(argv);
  EXPECT_FALSE(listed.output.empty()) << listed.error;
  std::map<std::string, Point> centres;
  std::istringstream lines(listed.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, class_name;
    int x = 0, y = 0, width = 0, height = 0;
    if (fields >> name >> class_name >> x >> y >> width >> height) centres[name] = {x + width / 2, y + height / 2};
  }
  return centres;
}

// The visible top-level windows of process `pid`, as xdotool names them.
std::vector<std::string> WindowsOf(pid_t pid) {
  const xvfb::ToolResult found = xvfb::RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<std::string> ids;
  std::istringstream lines(found.output);
  std::string id;
  while (std::getline(lines, id)) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// True when some record at the collector is the event `event` whose properties
// carry `name` as a value.
bool HasEvent(const std::vector<analytics_collector::Record>& records, const std::string& event,
              const std::string& name) {
  for (const auto& record : records) {
    if (record.value.get("event", "").asString() != event) continue;
    const Json::Value& properties = record.value["properties"];
    for (const auto& key : properties.getMemberNames()) {
      if (properties[key].isString() && properties[key].asString() == name) return true;
    }
  }
  return false;
}

class QuillmarkSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb::ProgramOnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    std::string error;
    std::optional<xvfb::XvfbServer> started = xvfb::XvfbServer::Start(1024, 768, &error);
    ASSERT_TRUE(started) << error;
    server_.emplace(std::move(*started));
    server_->ExportDisplay();

    char pattern[] = "/tmp/quillmark-setup-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
    for (const char* folder : {"run", "config", "data", "appdata", "tmp"}) {
      fs::create_directories(work_ / folder);
      ::chmod((work_ / folder).c_str(), 0700);
    }
    // Everything the installer keeps per user goes into this test's own folders, so
    // parallel runs never share a guard, a registry store or an installation.
    SetEnvironment("XDG_RUNTIME_DIR", (work_ / "run").string());
    SetEnvironment("XDG_CONFIG_HOME", (work_ / "config").string());
    SetEnvironment("XDG_DATA_HOME", (work_ / "data").string());
    SetEnvironment("APPDATA", (work_ / "appdata").string());
    SetEnvironment("TMPDIR", (work_ / "tmp").string());
    SetEnvironment("TARVEX_DEBUG_CHANNEL", "quillmark-setup-test-" + std::to_string(::getpid()));
    SetEnvironment("TARVEX_ANALYTICS_URL", collector_.Url());
    SetEnvironment("GTK_IM_MODULE", "gtk-im-context-simple");
    SetEnvironment("SUDO_USER", std::nullopt);

    // The downloaders refuse a package under 1 MiB; the padding after the program's
    // image does not change how it runs.
    std::ifstream program(BinaryDir() / "tools/demo/quillmark-demo-package", std::ios::binary);
    ASSERT_TRUE(program) << "the demo package is not built";
    std::string package{std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>()};
    if (package.size() < 2u << 20) package.resize(2u << 20, '\0');
    const std::string path = "/" + download_server::Md5Hex(package) + "/QuillmarkSetup.exe";
    downloads_.AddContent(path, std::move(package));
    downloads_.AddRedirect("/software/199", path);
  }

  void TearDown() override {
    for (auto& process : processes_) {
      if (!process.ExitCode()) {
        process.Terminate();
        process.Wait();
      }
    }
    processes_.clear();
    server_.reset();
    // The next test of this program starts from the environment it was given.
    for (const auto& [name, value] : saved_environment_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    if (!work_.empty()) fs::remove_all(work_, ignored);
  }

  // Sets (or with nothing, removes) a variable for this test, keeping its old value.
  void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
    if (saved_environment_.count(name) == 0) {
      const char* old = std::getenv(name.c_str());
      saved_environment_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  // Starts the installer (`program`, or the built one) with the download URL of the
  // loopback server and `options`.
  platform::ChildProcess& Launch(const std::string& options = "", const fs::path& program = {}) {
    const fs::path setup = program.empty() ? BinaryDir() / "src/app/quillmark-setup" : program;
    std::string command = "\"" + setup.string() + "\" -downloadurl=" + downloads_.Url("/software/199");
    if (!options.empty()) command += " " + options;
    platform::ChildStart started = platform::ChildProcess::Start(command);
    EXPECT_TRUE(started.process) << "errno " << started.error;
    processes_.push_back(std::move(*started.process));
    return processes_.back();
  }

  // The one visible window of `process`, once it has appeared.
  std::string MainWindowOf(platform::ChildProcess& process) {
    std::vector<std::string> windows;
    EXPECT_TRUE(WaitFor([&] { return (windows = WindowsOf(process.pid())).size() == 1 || process.ExitCode(); }, 30s))
        << "no window appeared";
    return windows.empty() ? std::string() : windows.front();
  }

  // Waits for a second window of `process` (a dialog over `main_window`).
  std::string DialogOf(platform::ChildProcess& process, const std::string& main_window) {
    std::string dialog;
    EXPECT_TRUE(WaitFor(
        [&] {
          for (const auto& id : WindowsOf(process.pid())) {
            if (id != main_window) dialog = id;
          }
          return !dialog.empty();
        },
        30s))
        << "no dialog appeared";
    return dialog;
  }

  void Click(const std::string& window, Point point) {
    const xvfb::ToolResult clicked = xvfb::ClickInWindow(window, point.x, point.y);
    EXPECT_TRUE(clicked.ok()) << clicked.error;
  }

  static std::optional<int> WaitForExit(platform::ChildProcess& process, std::chrono::milliseconds limit) {
    std::optional<int> code;
    WaitFor([&] { return (code = process.ExitCode()).has_value(); }, limit);
    return code;
  }

  std::optional<xvfb::XvfbServer> server_;
  std::map<std::string, std::optional<std::string>> saved_environment_;
  fs::path work_;
  download_server::LoopbackDownloadServer downloads_;
  analytics_collector::LoopbackCollector collector_;
  std::deque<platform::ChildProcess> processes_;  // a deque keeps references valid
};

TEST_F(QuillmarkSetup, OneClickInstallInstallsTheProductAndExitsZero) {
  // The one-click folder is $APPDATA/corvana/Quillmark only for an administrator in an
  // elevated installer; anyone else is offered the program-files folder, /opt.
  if (::geteuid() != 0) GTEST_SKIP() << "the one-click folder of a user without root is /opt/Quillmark";
  platform::ChildProcess& installer = Launch();
  const std::string window = MainWindowOf(installer);
  ASSERT_FALSE(window.empty());
  const auto page0 = ControlCentres("mainWnd.xml");
  ASSERT_TRUE(page0.count("defaultInstallBtn"));
  Click(window, page0.at("defaultInstallBtn"));

  // The finished page records the installation; the registry value is written there.
  const fs::path product = work_ / "appdata/corvana/Quillmark";
  std::uint32_t type = 0;
  std::wstring recorded;
  ASSERT_TRUE(WaitFor([&] { return Utils::ReadRegString(L"InstallPath", type, recorded); }, 120s))
      << "the installation was not recorded; installer exit " << installer.ExitCode().value_or(-1000);
  EXPECT_EQ(fs::path(recorded), product);
  EXPECT_TRUE(fs::exists(product / "quillmarkapp.exe"));
  EXPECT_TRUE(fs::exists(product / "set.ini"));
  EXPECT_FALSE(fs::exists(product / "__Package_Quillmark.exe"));
  EXPECT_FALSE(installer.ExitCode()) << "the window closed by itself after the installation";

  // On the finished page the close button closes without asking.
  const auto page3 = ControlCentres("mainWnd.xml", {"--select", "mainTabLt=3", "--select", "titleTabLt=2"});
  ASSERT_TRUE(page3.count("closebtn"));
  Click(window, page3.at("closebtn"));
  EXPECT_EQ(WaitForExit(installer, 60s), 0);

  // The shutdown flushed the funnel, the finished installation included.
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto records = collector_.Records();
        return HasEvent(records, "TxEventClick", "立即安装") && HasEvent(records, "TxEventTask", "安装成功");
      },
      30s))
      << collector_.Records().size() << " records reached the collector";
}

TEST_F(QuillmarkSetup, ASecondInstanceExitsAtOnceWhileTheFirstRuns) {
  platform::ChildProcess& first = Launch();
  const std::string window = MainWindowOf(first);
  ASSERT_FALSE(window.empty());

  platform::ChildProcess& second = Launch();
  EXPECT_EQ(second.Wait(), 255);  // -1
  EXPECT_FALSE(first.ExitCode());
  EXPECT_EQ(WindowsOf(first.pid()), std::vector<std::string>{window});

  // Once the first has gone, the name is free again.
  first.Terminate();
  first.Wait();
  platform::ChildProcess& third = Launch();
  EXPECT_FALSE(MainWindowOf(third).empty());
  EXPECT_FALSE(third.ExitCode());
}

TEST_F(QuillmarkSetup, TheExitDialogKeepsTheWindowOnCancelAndClosesItOnOk) {
  platform::ChildProcess& installer = Launch();
  const std::string window = MainWindowOf(installer);
  ASSERT_FALSE(window.empty());
  const auto page0 = ControlCentres("mainWnd.xml");
  const auto dialog_controls = ControlCentres("exitTipWnd.xml");
  ASSERT_TRUE(page0.count("closebtn"));
  ASSERT_TRUE(dialog_controls.count("okBtn") && dialog_controls.count("cancelBtn"));

  Click(window, page0.at("closebtn"));
  std::string dialog = DialogOf(installer, window);
  ASSERT_FALSE(dialog.empty());
  Click(dialog, dialog_controls.at("cancelBtn"));
  EXPECT_TRUE(WaitFor([&] { return WindowsOf(installer.pid()) == std::vector<std::string>{window}; }, 30s))
      << "the dialog stayed";
  EXPECT_FALSE(installer.ExitCode());

  // The window still answers: the close button asks again, and OK leaves.
  Click(window, page0.at("closebtn"));
  dialog = DialogOf(installer, window);
  ASSERT_FALSE(dialog.empty());
  Click(dialog, dialog_controls.at("okBtn"));
  EXPECT_EQ(WaitForExit(installer, 60s), 0);
}

TEST_F(QuillmarkSetup, ACrashEndsTheProcessAsItWouldHaveAndTheNextRunReportsIt) {
  platform::ChildProcess& crashed = Launch();
  ASSERT_FALSE(MainWindowOf(crashed).empty());
  ASSERT_EQ(::kill(crashed.pid(), SIGSEGV), 0);
  EXPECT_EQ(crashed.Wait(), 128 + SIGSEGV);
  EXPECT_TRUE(collector_.Records().empty()) << "a crashing process has no time to upload";

  // The next run sends the staged crash, at the latest with its final flush.
  platform::ChildProcess& next = Launch();
  const std::string window = MainWindowOf(next);
  ASSERT_FALSE(window.empty());
  const auto page0 = ControlCentres("mainWnd.xml");
  Click(window, page0.at("customeBtn"));
  Click(window, page0.at("closebtn"));
  const std::string dialog = DialogOf(next, window);
  ASSERT_FALSE(dialog.empty());
  Click(dialog, ControlCentres("exitTipWnd.xml").at("okBtn"));
  ASSERT_EQ(WaitForExit(next, 60s), 0);
  const auto records = collector_.Records();
  EXPECT_TRUE(HasEvent(records, "TxEventTask", "崩溃退出")) << records.size() << " records";
  EXPECT_TRUE(HasEvent(records, "TxEventClick", "自定义安装")) << records.size() << " records";
}

// Whether analytics run is decided twice: before the command line for the tracker's
// start, after it for the final flush. The installer is copied beside a configuration
// file of its own; the user opens the custom page (a click event) and leaves.
struct AnalyticsCase {
  const char* name;
  const char* file_value;
  const char* option;
  bool events_expected;
};

class QuillmarkSetupAnalytics : public QuillmarkSetup, public ::testing::WithParamInterface<AnalyticsCase> {};

TEST_P(QuillmarkSetupAnalytics, TheFileDecidesTheStartAndTheCommandLineTheEvents) {
  const AnalyticsCase& row = GetParam();
  const fs::path program = work_ / "bin/quillmark-setup";
  fs::create_directories(program.parent_path());
  fs::copy_file(BinaryDir() / "src/app/quillmark-setup", program);
  std::ofstream(program.parent_path() / "TarvexInstallerConfig.ini")
      << "[Install]\nIsCheckNet=false\nIsEnableAppAnalytics=" << row.file_value << "\n";

  platform::ChildProcess& installer = Launch(row.option, program);
  const std::string window = MainWindowOf(installer);
  ASSERT_FALSE(window.empty());
  const auto page0 = ControlCentres("mainWnd.xml");
  const auto dialog_controls = ControlCentres("exitTipWnd.xml");
  Click(window, page0.at("customeBtn"));
  Click(window, page0.at("closebtn"));
  const std::string dialog = DialogOf(installer, window);
  ASSERT_FALSE(dialog.empty());
  Click(dialog, dialog_controls.at("okBtn"));
  ASSERT_EQ(WaitForExit(installer, 60s), 0);

  // Nothing is sent once the process has gone, so the collector has all it will get.
  EXPECT_EQ(HasEvent(collector_.Records(), "TxEventClick", "自定义安装"), row.events_expected)
      << collector_.Records().size() << " records";
  if (!row.events_expected) {
    EXPECT_TRUE(collector_.Records().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileAndCommandLine, QuillmarkSetupAnalytics,
    ::testing::Values(AnalyticsCase{"OnInTheFile", "true", "", true},
                      // The tracker never starts: the command line comes after its start.
                      AnalyticsCase{"OffInTheFileOnTheCommandLine", "false", "-isenableappanalytics=true", false},
                      // The tracker starts, but every report and the final flush are off.
                      AnalyticsCase{"OnInTheFileOffOnTheCommandLine", "true", "-isenableappanalytics=false", false}),
    [](const ::testing::TestParamInfo<AnalyticsCase>& row) { return std::string(row.param.name); });

}  // namespace
