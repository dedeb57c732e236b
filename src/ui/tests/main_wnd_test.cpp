// The installer's main window, driven by control name on the headless host against a
// loopback download server (the demo package) and a loopback analytics collector.
#include "src/ui/main_wnd.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <regex>

#include "platform/profile_file.h"
#include "src/core/utils.h"
#include "src/ui/tests/main_window_support.h"

namespace ui_test {
namespace {

using ui::CMainWnd;

// The running-product text the one-button message box shows; it is compared against the dialog's
// textLbl when a product process is found, and is also used to paint that dialog.
constexpr wchar_t kRunning[] = L"安装程序检测到Quillmark\r\n正在运行，请退出程序后再安装";

// Builds the progress label expected for a bar value. For example, a download report of 0.5 with
// DownloadScale 0.7 gives bar 35, so the label is WaitText(35).
std::wstring WaitText(int percent) { return L"正在安装中:" + std::to_wstring(percent) + L"%，请稍候..."; }

// Reads one key with an empty default, so an absent key compares as "" in the assertions rather
// than failing the read.
std::string ReadIni(const fs::path& file, const char* section, const char* key) {
  return platform::ProfileFile(file).GetStringA(section, key, "", 1024);
}

std::wstring RegistryValue(const wchar_t* name) {
  std::uint32_t type = 0;
  std::wstring text;
  return Utils::ReadRegString(name, type, text) ? text : L"<none>";
}

TEST_F(MainWndFlow, OneClickInstallShowsEveryReportsProgressAndEndsOnTheFinishedPage) {
  // About two seconds of download, so that it reports its progress.
  download_server::Behaviour throttled;
  // At 1 MiB per second against a package padded to at least 2 MiB, the download lasts about two
  // seconds. That is long enough for several DL_CODE_PROGRESS reports to reach the window.
  throttled.bytes_per_second = 1024 * 1024;
  server_.SetBehaviour(package_path_, throttled);
  ObservedMainWnd& window = Open();
  ASSERT_TRUE(window.IsWindow());
  EXPECT_EQ(window.CurrentPage(), 0);
  // The default folder comes from the elevated-administrator privileges that Services() hands the
  // window.
  EXPECT_EQ(window.Text(L"installDirEdit"), W(DefaultFolder()));

  window.Click(L"defaultInstallBtn");
  // The whole pipeline runs here: download, package run and finish, with the UI thread's tasks
  // pumped until page 3 or until the window closes.
  ASSERT_TRUE(RunUntilPage(3)) << "page " << window.CurrentPage();

  // Download reports fill 0 to 70, install reports 70 to 100; the page was the progress
  // page throughout, and the finished page came with 2003.
  std::vector<int> install_bars;
  // Download bars must never go backwards; each report is compared with the one before it.
  int last_download_bar = 0;
  int download_reports = 0;
  bool finished = false;
  // Each entry was recorded after the base handler ran, so it shows the page, label and bar the
  // report left behind.
  for (const Shown& shown : window.shown) {
    SCOPED_TRACE(CodeNumber(shown.code));
    if (shown.code == StageCode::DL_CODE_PROGRESS) {
      EXPECT_EQ(shown.page, 2);
      EXPECT_GE(shown.bar, last_download_bar);
      // The download share ends at 70 because DownloadScale is 0.7: a download fraction f shows as
      // a bar of f times 70.
      EXPECT_LE(shown.bar, 70);
      EXPECT_EQ(shown.progress_text, WaitText(shown.bar));
      last_download_bar = shown.bar;
      ++download_reports;
    } else if (shown.code == StageCode::IST_CODE_PROGRESS) {
      EXPECT_EQ(shown.page, 2);
      EXPECT_EQ(shown.progress_text, WaitText(shown.bar));
      install_bars.push_back(shown.bar);
    } else if (shown.code == StageCode::IST_CODE_SUCCESS) {
      EXPECT_EQ(shown.page, 3);
      EXPECT_EQ(shown.bar, 100);
      finished = true;
    }
  }
  EXPECT_GT(download_reports, 0);
  // The runner reports 0 when the package starts; the demo package then reports 0.05,
  // 0.35, 0.6, 0.8 and 1. Small values still move the bar by 15 % of the install share.
  EXPECT_EQ(install_bars, (std::vector<int>{74, 78, 83, 88, 94, 100}));
  EXPECT_TRUE(finished);

  // The records of the installation.
  const fs::path folder = DefaultFolder();
  EXPECT_TRUE(fs::exists(folder / "quillmarkapp.exe"));
  // The package is copied into the install folder under this name to run, and must be gone once
  // the installation succeeds.
  EXPECT_FALSE(fs::exists(folder / "__Package_Quillmark.exe")) << "the package is removed after installing";
  EXPECT_EQ(RegistryValue(L"InstallPath"), W(folder));
  EXPECT_EQ(RegistryValue(L"UnInstallEp"), W(folder / "uninst.ep"));
  EXPECT_EQ(ReadIni(folder / "set.ini", "Install", "AppName"), "Quillmark");
  // The device ID differs on every run, so only its 32-character length is checked.
  EXPECT_EQ(ReadIni(folder / "set.ini", "Install", "DeviceID").size(), 32u);
  const fs::path state_file = AppData() / "TarvexData" / "Quillmark" / "TXAnalytics.ini";
  // The analytics state file sits under the private APPDATA folder that the fixture set, not under
  // the install folder.
  EXPECT_EQ(ReadIni(folder / "set.ini", "Install", "TXAnalyticsIni"), state_file.string());
  // Only the timestamp's shape is checked: a four-digit year, then two-digit fields separated by
  // dashes, a space and colons. Its value depends on when the test runs.
  EXPECT_TRUE(
      std::regex_match(ReadIni(state_file, "Init", "UpdateTime"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

  // The demo asks for "UserStartup": the product opens with "立即体验", which closes.
  EXPECT_EQ(window.startup_style(), 2);
  // No dialog step is queued, so the close after this click must happen without any question; the
  // empty dialogs_ list confirms none appeared.
  window.Click(L"openProduceBtn");
  ASSERT_TRUE(RunUntilClosed());
  EXPECT_TRUE(dialogs_.empty());

  // The funnel, in order. The events before the download carry the window's initial
  // group; from "下载器启动" on they carry the configured one.
  EXPECT_EQ(Funnel(7), (std::vector<std::string>{
                           "TxEventClick:立即安装@IN",
                           "TxEventView:安装中@IN",
                           "TxEventTask:下载器启动@B7",
                           "TxEventTask:开始下载大包@B7",
                           "TxEventTask:大包下载完毕@B7",
                           "TxEventTask:安装成功@B7",
                           "TxEventClick:立即体验@B7",
                       }));
}

// Hands a report to the window as the pipeline does: a heap record with message 2024.
void Deliver(CMainWnd& window, StageCode code, double value = 0.0, std::wstring text = L"") {
  // The report is released into the message parameter, so the window takes ownership and frees it.
  // Keeping the unique_ptr would free it twice. The window handles the report inside SendMessage,
  // which is why tests read the bar straight after Deliver.
  auto report = std::make_unique<ui::PipelineReport>(ui::PipelineReport{code, value, std::move(text)});
  window.SendMessage(ui::kPipelineReportMessage, 0, reinterpret_cast<std::intptr_t>(report.release()));
}

TEST_F(MainWndFlow, TheCustomPageInstallsIntoAQuillmarkFolderOfThePickedOneWithTheChosenShortcuts) {
  ObservedMainWnd& window = Open();
  window.Click(L"customeBtn");
  // The page switch is synchronous: no pumping is needed before checking page 1, its focused
  // button and the visible back button.
  EXPECT_EQ(window.CurrentPage(), 1);
  EXPECT_TRUE(window.FindControl(L"customeInstallBtn")->IsFocused());
  EXPECT_TRUE(window.FindControl(L"backBtn")->IsVisible());

  // The folder chooser's answer lands in the edit box.
  const fs::path picked = root_.path() / "Apps";
  // The headless host hands this path to the next folder chooser instead of asking anyone. The
  // recorded titles then show the chooser was opened exactly once.
  host_->SetFolderAnswer(picked.string());
  window.Click(L"chDirBtn");
  EXPECT_EQ(host_->folder_titles(), (std::vector<std::string>{"选择一个文件夹"}));
  EXPECT_EQ(window.Text(L"installDirEdit"), W(picked));

  // Both shortcut boxes start checked; each click clears one, which config.ini later records as
  // "false".
  window.Click(L"createDSCb");
  window.Click(L"createQSCb");
  window.Click(L"customeInstallBtn");
  ASSERT_TRUE(RunUntilPage(3));

  // The product's own folder name is appended to whatever folder was picked.
  const fs::path folder = picked / "Quillmark";
  EXPECT_EQ(window.install_dir(), W(folder));
  EXPECT_EQ(ReadIni(folder / "config.ini", "Install", "DesktopShortcut"), "false");
  EXPECT_EQ(ReadIni(folder / "config.ini", "Install", "QuickLaunchShortcut"), "false");
  EXPECT_EQ(RegistryValue(L"InstallPath"), W(folder));
  const std::vector<std::string> funnel = Funnel(7);
  // Guards the indexing below, so a short funnel fails cleanly instead of reading past the end.
  ASSERT_GE(funnel.size(), 3u);
  EXPECT_EQ(funnel[0], "TxEventClick:自定义安装@IN");
  EXPECT_EQ(funnel[1], "TxEventClick:自定义安装_立即安装@IN");
  EXPECT_EQ(funnel[2], "TxEventView:安装中@IN");
}

TEST_F(MainWndFlow, EachPageSetsItsBackgroundTitleBarAndButtons) {
  ObservedMainWnd& window = Open();
  auto* pages = dynamic_cast<SkinUI::CTabLayout*>(window.FindControl(L"mainTabLt"));
  auto* title = dynamic_cast<SkinUI::CTabLayout*>(window.FindControl(L"titleTabLt"));
  ASSERT_TRUE(pages && title);
  // The cases end on page 0, so the return to the start page is checked too. Page 2 expects title
  // variant 1 only because page 1's case ran just before it.
  const struct {
    int page;
    const wchar_t* background;
    int title_variant;
    bool title_buttons;
    bool back;
  } cases[] = {
      {1, L"res\\mainWnd\\bg2.png", 1, true, true},
      {2, L"res\\mainWnd\\bg3.png", 1, false, false},  // the title bar stays as it was
      {3, L"res\\mainWnd\\bg4.png", 2, true, false},
      {0, L"res\\mainWnd\\bg1.png", 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The tab layout is switched directly, without installing, so only the window's page-change
    // handling is exercised.
    pages->SelectItem(c.page);
    EXPECT_EQ(window.FindControl(L"winCtn")->GetBkImage(), c.background);
    EXPECT_EQ(title->GetCurSel(), c.title_variant);
    EXPECT_EQ(window.FindControl(L"titleGrpCtn")->IsVisible(), c.title_buttons);
    EXPECT_EQ(window.FindControl(L"backBtn")->IsVisible(), c.back);
  }
}

TEST_F(MainWndFlow, TheAgreementBoxGuardsTheInstallButtons) {
  ObservedMainWnd& window = Open();
  auto* agreed = dynamic_cast<SkinUI::CCheckBox*>(window.FindControl(L"treatyCb"));
  auto* link = dynamic_cast<SkinUI::CCheckBox*>(window.FindControl(L"treatyBtn"));
  ASSERT_TRUE(agreed && link);
  // Unchecking the box also unselects the link control, and disables the custom-install button.
  agreed->SetCheck(false);
  EXPECT_FALSE(link->IsSelected()) << "the link follows the box";
  EXPECT_FALSE(window.FindControl(L"customeBtn")->IsEnabled());
  // The button is enabled by hand only to show that the agreement box, not the button's state, is
  // what re-enables it below.
  window.FindControl(L"customeBtn")->SetEnabled(true);  // the button is in a hidden row; reach it anyway
  // SetCheck on the link leaves its selection unchanged; the link's state follows treatyCb alone.
  link->SetCheck(true);
  EXPECT_FALSE(link->IsSelected()) << "the link never changes by itself";

  // With the box unchecked, the click shows tipLbl and does not leave page 0, even after pending
  // tasks run.
  window.Click(L"defaultInstallBtn");
  host_->RunPending();
  EXPECT_EQ(window.CurrentPage(), 0) << "no installation without the agreement";
  EXPECT_TRUE(window.FindControl(L"tipLbl")->IsVisible());
  // Rechecking the box undoes all three effects at once: it hides the tip, enables the button and
  // selects the link.
  agreed->SetCheck(true);
  EXPECT_FALSE(window.FindControl(L"tipLbl")->IsVisible());
  EXPECT_TRUE(window.FindControl(L"customeBtn")->IsEnabled());
  EXPECT_TRUE(link->IsSelected());
}

// An earlier installation in the registry store, with the demo's uninstaller and a
// product that notes when it is opened.
class ExistingInstallFlow : public MainWndFlow {
 protected:
  // The demo package doubles as the old uninstaller. The fake product is a shell script that
  // touches opened_, so a test can tell whether the installer launched it.
  void SetUp() override {
    MainWndFlow::SetUp();
    fs::create_directories(existing_);
    fs::copy_file(DEMO_PACKAGE_PATH, existing_ / "uninst.ep");
    std::ofstream(existing_ / "quillmarkapp.exe") << "#!/bin/sh\ntouch \"" << opened_.string() << "\"\n";
    fs::permissions(existing_ / "quillmarkapp.exe", fs::perms(0755));
    // A failed registry write ends the test at once, since every flow here depends on finding the
    // earlier installation.
    ASSERT_TRUE(Utils::WriteRegString(L"InstallPath", W(existing_)));
  }
  // Rewrites set.ini as a whole, so each call leaves only this one IsOverride value.
  void SetOverride(const char* value) {
    std::ofstream(existing_ / "set.ini") << "[Uninstall]\nIsOverride=" << value << "\n";
  }
  // Counts as uninstalled when any handled report was UNIST_CODE_SUCCESS, wherever in the sequence
  // it came.
  bool Uninstalled(const ObservedMainWnd& window) const {
    return std::any_of(window.shown.begin(), window.shown.end(),
                       [](const Shown& shown) { return shown.code == StageCode::UNIST_CODE_SUCCESS; });
  }

  const fs::path existing_ = root_.path() / "old" / "Quillmark";
  const fs::path opened_ = root_.path() / "product-opened";
};

TEST_F(ExistingInstallFlow, TheDialogsThreeAnswers) {
  const DialogSeen question{L"InstalledPathTipWnd.xml", L"", L""};
  {
    SCOPED_TRACE("close button: leave");
    // The answer is queued before Open because the question dialog appears while the window is
    // being opened. Its modal loop then takes the queued step.
    Answer(L"closebtn");
    // Each Open replaces window_, destroying the window from the block before it.
    Open();
    EXPECT_TRUE(RunUntilClosed());
    EXPECT_EQ(dialogs_, std::vector<DialogSeen>{question});
    EXPECT_FALSE(fs::exists(opened_));
  }
  {
    SCOPED_TRACE("open button: open the installed product and leave");
    dialogs_.clear();
    Answer(L"cancelBtn");
    Open();
    EXPECT_TRUE(RunUntilClosed());
    EXPECT_EQ(dialogs_, std::vector<DialogSeen>{question});
    // The product is a separate process, so its marker file is polled for rather than expected at
    // once.
    EXPECT_TRUE(platform::testing::Eventually([&] { return fs::exists(opened_); }));
  }
  {
    SCOPED_TRACE("update button: the old version is removed, the new one installed there");
    dialogs_.clear();
    Answer(L"okBtn");
    ObservedMainWnd& window = Open();
    EXPECT_TRUE(window.existing_install_found());
    ASSERT_TRUE(RunUntilPage(3));
    ASSERT_FALSE(window.shown.empty());
    // The uninstaller must report before any download report, so the first recorded entry is its
    // progress.
    EXPECT_EQ(window.shown.front().code, StageCode::UNIST_CODE_PROGRESS) << "the uninstaller runs first";
    EXPECT_TRUE(Uninstalled(window));
    // Updating installs into the existing folder rather than the default one.
    EXPECT_EQ(window.install_dir(), W(existing_));
    EXPECT_TRUE(fs::exists(existing_ / "quillmarkapp.exe"));
  }
}

TEST_F(ExistingInstallFlow, OnlyIsOverrideFalseInLowerCaseKeepsTheOldVersionInPlace) {
  const struct {
    const char* value;
    bool uninstalled;
  } cases[] = {{"false", false}, {"False", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SetOverride(c.value);
    Answer(L"okBtn");
    ObservedMainWnd& window = Open();
    ASSERT_TRUE(RunUntilPage(3));
    EXPECT_EQ(Uninstalled(window), c.uninstalled);
    // The window is destroyed before the folder is rebuilt, so nothing it started is still using
    // the folder.
    window_.reset();
    // The uninstaller removes the folder; the next case needs it again.
    fs::create_directories(existing_);
    // copy_file without overwrite would fail if uninst.ep survived, hence the existence check.
    if (!fs::exists(existing_ / "uninst.ep")) fs::copy_file(DEMO_PACKAGE_PATH, existing_ / "uninst.ep");
  }
}

TEST_F(ExistingInstallFlow, ARunningProductEndsTheInstallerAtStart) {
  NamedProcess product(root_.path() / "bin", "quillmarkapp.exe");
  // Waits until the child appears in /proc under the copied name; posix_spawn returns before the
  // process exists there.
  ASSERT_TRUE(platform::testing::Eventually([] { return OwnChildRunning(L"quillmarkapp.exe") != 0; }));
  Answer(L"okBtn");
  Open();
  EXPECT_TRUE(RunUntilClosed());
  // Only one dialog is expected, the running-product message. The queued okBtn answers it and the
  // installer closes.
  EXPECT_EQ(dialogs_, (std::vector<DialogSeen>{{L"MessageBox1Wnd.xml", kRunning, L"温馨提示"}}));
}

TEST_F(MainWndFlow, ARunningProductOrOldUninstallerRefusesTheInstallation) {
  const struct {
    const char* process;
    bool closes;
  } cases[] = {
      {"quillmarkapp.exe", true},       // the product: the installer always ends
      {"Quillmark_un_asa.exe", false},  // the old uninstaller: it ends only over an existing installation
      {"QuillmarkApp.exe", false},      // another program (names are case-sensitive): no refusal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.process);
    dialogs_.clear();
    // Created inside the loop, so each copy is killed and reaped at the end of its case and cannot
    // be seen by the next case.
    NamedProcess running(root_.path() / "bin", c.process);
    const std::string name = c.process;
    ASSERT_TRUE(platform::testing::Eventually([&] { return OwnChildRunning(platform::Utf8ToWide(name)) != 0; }));
    ObservedMainWnd& window = Open();
    // "QuillmarkApp.exe" differs only in case, and the /proc check compares names exactly, so it
    // is not treated as running.
    const bool refused = name != "QuillmarkApp.exe";
    // Without a refusal the installation would start; a full disk stops it right after
    // the process checks.
    if (!refused) free_bytes_ = 0;
    Answer(refused ? L"okBtn" : L"closebtn");
    window.Click(L"defaultInstallBtn");
    host_->RunPending();
    EXPECT_EQ(!window.IsWindow(), c.closes);
    const DialogSeen expected = refused ? DialogSeen{L"MessageBox1Wnd.xml", kRunning, L"温馨提示"}
                                        : DialogSeen{L"MessageBox2Wnd.xml", ui::kLowDiskFallbackText, L"温馨提示"};
    EXPECT_EQ(dialogs_, std::vector<DialogSeen>{expected});
    if (window.IsWindow()) {
      EXPECT_EQ(window.CurrentPage(), 0);
    }
    // Pending tasks run after the window goes, and the disk override is cleared, so the next case
    // starts from the real free space.
    window_.reset();
    host_->RunPending();
    free_bytes_.reset();
  }
}

TEST_F(MainWndFlow, AFolderThatCannotBeMadeOrALowDiskKeepsTheUserOnThePage) {
  std::ofstream(root_.path() / "a-file") << "not a folder";
  const struct {
    const char* name;
    std::wstring typed;
    std::optional<std::uint64_t> free_bytes;
    std::wstring message;
  } cases[] = {
      {"below a file", W(root_.path() / "a-file" / "x"), std::nullopt, L"无效路径"},
      {"relative", L"relative/folder", std::nullopt, L"无效路径"},
      {"one byte short of 1 GiB", W(root_.path() / "disk"), (std::uint64_t{1} << 30) - 1, ui::kLowDiskFallbackText},
      {"free space unknown", W(root_.path() / "disk"), std::uint64_t{0}, ui::kLowDiskFallbackText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.clear();
    // With nullopt, the services fall back to ui::AvailableBytes for the real disk.
    free_bytes_ = c.free_bytes;
    ObservedMainWnd& window = Open();
    window.Click(L"customeBtn");
    // The folder is typed straight into the edit box, bypassing the chooser.
    window.FindControl(L"installDirEdit")->SetText(c.typed);
    Answer(L"closebtn");
    window.Click(L"customeInstallBtn");
    host_->RunPending();
    EXPECT_EQ(dialogs_, (std::vector<DialogSeen>{{L"MessageBox2Wnd.xml", c.message, L"温馨提示"}}));
    EXPECT_EQ(window.CurrentPage(), 1);
    // After the refusal the button is enabled again, so the user can correct the folder and retry.
    EXPECT_TRUE(window.FindControl(L"customeInstallBtn")->IsEnabled());
  }
}

TEST_F(MainWndFlow, TheNetworkCheckRunsOnItsOwnThreadBeforeThePageChanges) {
  InstallerSettings::Instance().IsCheckNet = true;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::string thread_name;
  std::wstring check_page_seen;
  ui::MainWndServices services = Services();
  // The check blocks until the test releases it, which lets the test look at the window while the
  // check is still pending. It also records which thread ran it.
  services.check_network = [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(mutex);
    thread_name = name;
    changed.wait(lock, [&] { return release; });
    return network_result_.load();
  };
  const struct {
    const char* name;
    std::uint32_t result;
    int start_page;
  } cases[] = {
      {"no internet, from the custom page", 0x20000 | 0x20, 1},
      {"disconnected, from the first page", 0x10000, 0},
      {"good", 0x40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network_result_ = c.result;
    {
      std::lock_guard lock(mutex);
      // release is reset under the lock before each case, so a check from an earlier window cannot
      // slip through.
      release = false;
    }
    dialogs_.clear();
    // The window is built by hand with the blocking services, instead of through Open, which would
    // use the non-blocking ones.
    window_ = std::make_unique<ObservedMainWnd>(services);
    ObservedMainWnd& window = *window_;
    window.Create(nullptr, L"Quillmark", SkinUI::host::style::kVisible, 0);
    if (c.start_page == 1) window.Click(L"customeBtn");
    window.Click(c.start_page == 1 ? L"customeInstallBtn" : L"defaultInstallBtn");
    host_->RunPending();
    EXPECT_EQ(window.CurrentPage(), c.start_page) << "the page waits for the check";
    // The install button stays disabled until the check's result arrives.
    EXPECT_FALSE(window.FindControl(L"customeInstallBtn")->IsEnabled());
    // The test treats any result below 0x10000 as a good network.
    const bool good = c.result < 0x10000;
    // The dialog step is queued only for bad results, since a good result shows no dialog.
    if (!good) Answer(L"closebtn");
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    if (good) {
      ASSERT_TRUE(RunUntilPage(3));
      EXPECT_TRUE(dialogs_.empty());
    } else {
      ASSERT_TRUE(RunUntil([&] { return !dialogs_.empty(); }));
      // Once the step has answered the dialog, the remaining tasks run so that the page and button
      // state settle.
      host_->RunPending();
      EXPECT_EQ(
          dialogs_,
          (std::vector<DialogSeen>{{L"MessageBox2Wnd.xml", L"当前网络环境较差，请在网络通畅时进行安装", L"温馨提示"}}));
      EXPECT_EQ(window.CurrentPage(), c.start_page);
      EXPECT_TRUE(window.FindControl(L"customeInstallBtn")->IsEnabled());
    }
    // pthread names fit in 16 bytes including the terminator, which is why the buffer above has 16
    // bytes.
    EXPECT_EQ(thread_name, "ABDEF");
  }
}

// Every GET of the package fails until a test mends the server: the downloader spends
// its retries, then reports the failure, and the network dialog follows.
class DownloadFailureFlow : public MainWndFlow {
 protected:
  void SetUp() override {
    MainWndFlow::SetUp();
    download_server::Behaviour failing;
    // Every GET answers 503 until SetBehaviour is called again with a default Behaviour.
    failing.get_status = 503;
    server_.SetBehaviour(package_path_, failing);
  }
};

TEST_F(DownloadFailureFlow, RetryInstallsCancelAndCloseGoBackToTheStartPage) {
  const struct {
    const wchar_t* button;
    int start_page;
    int end_page;
  } cases[] = {
      {L"cancelBtn", 1, 1}, {L"closebtn", 0, 0}, {L"okBtn", 0, 3},  // retry, with the server mended meanwhile
  };
  // Failures are summed over all three cases and later compared with the reason events from the
  // whole run.
  long failure_reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.button));
    dialogs_.clear();
    ObservedMainWnd& window = Open();
    // Queued ahead of the answer, so that in the okBtn case the server works again before the
    // retry starts. In the other cases the step does nothing.
    host_->QueueStep([this, &c] {
      if (std::wstring(c.button) == L"okBtn") server_.SetBehaviour(package_path_, {});
    });
    Answer(c.button);
    if (c.start_page == 1) window.Click(L"customeBtn");
    window.Click(c.start_page == 1 ? L"customeInstallBtn" : L"defaultInstallBtn");
    ASSERT_TRUE(RunUntil([&] { return dialogs_.size() == 1 && window.CurrentPage() == c.end_page; }));
    EXPECT_EQ(dialogs_, (std::vector<DialogSeen>{{L"NetworkTipWnd.xml", L"", L""}}));
    EXPECT_TRUE(window.IsWindow());
    EXPECT_EQ(window.CurrentPage(), c.end_page);
    for (const Shown& shown : window.shown) {
      if (shown.code == StageCode::DL_CODE_FAIL || shown.code == StageCode::DL_CODE_MESSAGE) ++failure_reports;
    }
    window_.reset();
  }
  // Every failure became one reason event.
  EXPECT_GE(failure_reports, 3);
  const std::vector<std::string> funnel = Funnel(12);
  const auto reasons = std::count(funnel.begin(), funnel.end(), "TxEventTask:下载失败原因@B7");
  // Each handled DL_CODE_FAIL or DL_CODE_MESSAGE report must have produced exactly one reason
  // event.
  EXPECT_EQ(reasons, failure_reports);
}

TEST_F(MainWndFlow, APackageFailureGoesBackToTheFirstPageAndResetsABarPast69) {
  const struct {
    const char* options;
    std::wstring message;
  } cases[] = {
      {"-demo-fail=state", L"安装包安装失败"},  // the runner's text for "State=Fail"
      {"-demo-fail=error", L"演示安装包按要求失败 (the demo package failed on purpose)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    dialogs_.clear();
    // Scoped to one loop pass, so the demo option is cleared before the next case runs.
    tarvex_test::ScopedEnv options("QUILLMARK_DEMO_OPTIONS", c.options);
    ObservedMainWnd& window = Open();
    Answer(L"closebtn");
    window.Click(L"defaultInstallBtn");
    ASSERT_TRUE(RunUntil([&] { return !dialogs_.empty() && window.CurrentPage() == 0; }));
    EXPECT_EQ(dialogs_, (std::vector<DialogSeen>{{L"MessageBox2Wnd.xml", c.message, L"温馨提示"}}));
    // The failure came after the install share had started at 70, so the bar and label are reset
    // to 0.
    EXPECT_EQ(window.Bar(), 0);
    EXPECT_EQ(window.Text(L"progressLb"), L"正在安装中:0%，请稍候...");
    window_.reset();
  }
}

TEST_F(MainWndFlow, APackageFailureBeforeTheBarPassed69KeepsTheBar) {
  ObservedMainWnd& window = Open();
  Deliver(window, StageCode::DL_CODE_PROGRESS, 0.5);
  // 0.5 of the 70-point download share gives 35.
  EXPECT_EQ(window.Bar(), 35);
  Answer(L"closebtn");
  // A failure reported with an empty text shows the window's own generic message.
  Deliver(window, StageCode::IST_CODE_FAIL, 3, L"");
  EXPECT_EQ(window.Bar(), 35);
  EXPECT_EQ(window.Text(L"progressLb"), WaitText(35));
  EXPECT_EQ(window.CurrentPage(), 0);
  EXPECT_EQ(dialogs_, (std::vector<DialogSeen>{{L"MessageBox2Wnd.xml", L"安装失败", L"温馨提示"}}));
}

TEST_F(MainWndFlow, CloseAsksFirstOnPagesZeroAndOneIsIgnoredOnTwoAndClosesOnThree) {
  const struct {
    int page;
    const wchar_t* answer;  // nullptr: no dialog expected
    bool closes;
  } cases[] = {
      {0, L"cancelBtn", false}, {0, L"closebtn", false}, {0, L"okBtn", true},
      {1, L"cancelBtn", false}, {1, L"okBtn", true},     {3, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    dialogs_.clear();
    ObservedMainWnd& window = Open();
    // The page is selected directly, so the close handling is tested on each page without running
    // an installation.
    dynamic_cast<SkinUI::CTabLayout*>(window.FindControl(L"mainTabLt"))->SelectItem(c.page);
    if (c.answer) Answer(c.answer);
    window.Click(L"closebtn");
    host_->RunPending();
    EXPECT_EQ(!window.IsWindow(), c.closes);
    if (c.answer) {
      EXPECT_EQ(dialogs_, (std::vector<DialogSeen>{{L"ExitTipWnd.xml", L"", L""}}));
    } else {
      EXPECT_TRUE(dialogs_.empty());
    }
  }

  // Page 2 has no title buttons, and a close request (Alt+F4) is swallowed.
  ObservedMainWnd& window = Open();
  dynamic_cast<SkinUI::CTabLayout*>(window.FindControl(L"mainTabLt"))->SelectItem(2);
  // Page 2 hides the close button, so the test sends a close request and WM_CLOSE instead; the
  // window ignores both.
  EXPECT_FALSE(window.FindControl(L"closebtn")->IsVisible());
  static_cast<SkinUI::host::HeadlessSurface*>(window.GetSurface())->RequestClose();
  window.SendMessage(SkinUI::WM_CLOSE);
  host_->RunPending();
  EXPECT_TRUE(window.IsWindow());
  EXPECT_EQ(window.CurrentPage(), 2);
}

TEST_F(MainWndFlow, TimersBringTheWindowForwardOnceAndCloseItWhenThePackageAsks) {
  const fs::path folder = root_.path() / "done";
  fs::create_directories(folder);
  {
    SCOPED_TRACE("the built-in delays: forward after 3 s, never closed");
    ObservedMainWnd& window = Open();
    Deliver(window, StageCode::IST_CODE_INST_PATH, 0, W(folder));
    Deliver(window, StageCode::IST_CODE_SUCCESS);
    EXPECT_EQ(window.CurrentPage(), 3);
    auto& surface = *static_cast<SkinUI::host::HeadlessSurface*>(window.GetSurface());
    const int presents = surface.present_count();
    // The virtual clock moves only through AdvanceClock. One millisecond short of 3 s shows
    // nothing; the next millisecond shows exactly one present.
    host_->AdvanceClock(2999);
    EXPECT_EQ(surface.present_count(), presents);
    host_->AdvanceClock(1);
    EXPECT_EQ(surface.present_count(), presents + 1);
    // Ten more minutes bring no second present and no close.
    host_->AdvanceClock(10 * 60 * 1000);
    EXPECT_EQ(surface.present_count(), presents + 1) << "timer 10 is one-shot";
    EXPECT_TRUE(window.IsWindow()) << "0xFFFFFFFF ms is held at the longest period, which is never reached here";
    EXPECT_EQ(RegistryValue(L"InstallPath"), W(folder));
  }
  {
    SCOPED_TRACE("the package's delays: never forward, closed after 1.5 s");
    // The first window recorded an installation; this one starts without.
    fs::remove_all(root_.path() / "config");
    ObservedMainWnd& window = Open();
    Deliver(window, StageCode::IST_CODE_INST_PATH, 0, W(folder));
    // A value of 0 for the top-show delay means the window is never brought forward, as the
    // present count below confirms.
    Deliver(window, StageCode::IST_CODE_TOP_SHOW_DETENTION, 0);
    // The package asks for a close 1500 ms after the finish.
    Deliver(window, StageCode::IST_CODE_FINISH_CLOSE_DETENTION, 1500);
    Deliver(window, StageCode::IST_CODE_SUCCESS);
    auto& surface = *static_cast<SkinUI::host::HeadlessSurface*>(window.GetSurface());
    const int presents = surface.present_count();
    host_->AdvanceClock(1499);
    EXPECT_TRUE(window.IsWindow());
    // The surface goes with the window: its count is read while the window is open.
    EXPECT_EQ(surface.present_count(), presents) << "never brought forward";
    host_->AdvanceClock(1);
    // The close only takes effect after the pending tasks run once the timer has fired.
    host_->RunPending();
    EXPECT_FALSE(window.IsWindow());
  }
}

TEST_F(MainWndFlow, TheDownloaderStartedEventGoesOnlyOnceWhateverTriggersIt) {
  ObservedMainWnd& window = Open();
  // Two start messages plus the click produce a single "downloader started" event, and it comes
  // first.
  window.SendMessage(ui::kDownloaderStartMessage);
  window.SendMessage(ui::kDownloaderStartMessage);
  window.Click(L"defaultInstallBtn");
  ASSERT_TRUE(RunUntilPage(3));
  EXPECT_EQ(window.ab_group(), L"IN") << "1224 does not copy the group, and the 1001 after it no longer does";
  EXPECT_EQ(Funnel(6), (std::vector<std::string>{
                           "TxEventTask:下载器启动@IN",
                           "TxEventClick:立即安装@IN",
                           "TxEventView:安装中@IN",
                           "TxEventTask:开始下载大包@IN",
                           "TxEventTask:大包下载完毕@IN",
                           "TxEventTask:安装成功@IN",
                       }));
}

TEST_F(MainWndFlow, ReportsStillInFlightWhenTheWindowGoesAreFreedWithoutBeingHandled) {
  download_server::Behaviour slow;
  // At 512 KiB per second the 2 MiB package takes at least four seconds, so destroying the window
  // after two reports lands mid-download.
  slow.bytes_per_second = 512 * 1024;
  server_.SetBehaviour(package_path_, slow);
  ObservedMainWnd& window = Open();
  window.Click(L"defaultInstallBtn");
  ASSERT_TRUE(RunUntil([&] { return window.reports_handled() >= 2; }));
  // Destroyed in the middle of the download: the controller waits for its worker,
  // whose reports find the window gone. The sanitizer build checks that every record
  // was freed once.
  window_.reset();
  host_->RunPending();
  // No modal loop may be left open after the window and its worker are gone.
  EXPECT_EQ(host_->loop_depth(), 0);
}

TEST_F(MainWndFlow, TheProgressLabelsUserDataReplacesTheProgressFormat) {
  ObservedMainWnd& window = Open();
  Deliver(window, StageCode::DL_CODE_PROGRESS, 0.5);
  EXPECT_EQ(window.Text(L"progressLb"), WaitText(35));
  // A format in the label's user data replaces the built-in text, and %d takes the bar value.
  window.FindControl(L"progressLb")->SetUserData(L"Fetching %d%%");
  Deliver(window, StageCode::DL_CODE_PROGRESS, 0.6);
  // 0.6 times 70 gives 42.
  EXPECT_EQ(window.Text(L"progressLb"), L"Fetching 42%");
  Deliver(window, StageCode::IST_CODE_PROGRESS, 0.0);
  // The first install report of 0 moves the bar to 74, as in the one-click test.
  EXPECT_EQ(window.Text(L"progressLb"), L"Fetching 74%");
  EXPECT_EQ(window.Bar(), 74);
}

// Every page and dialog as the headless host paints it, saved as PNG into
// $TARVEX_WINDOW_SHOTS when set (for people to look at), else into the test's folder.
TEST_F(MainWndFlow, EveryPageAndDialogPaints) {
  const char* shots_env = std::getenv("TARVEX_WINDOW_SHOTS");
  const fs::path shots = shots_env ? fs::path(shots_env) : root_.path() / "shots";
  fs::create_directories(shots);
  // Pending paints are flushed before saving. The size check rejects an empty or blank image.
  auto save = [&](SkinUI::CNativeWindow& window, const std::string& name) {
    auto* surface = static_cast<SkinUI::host::HeadlessSurface*>(window.GetSurface());
    ASSERT_NE(surface, nullptr);
    surface->PaintPending();
    EXPECT_TRUE(surface->SavePng((shots / name).string())) << name;
    EXPECT_GT(fs::file_size(shots / name), 1000u) << name;
  };

  download_server::Behaviour throttled;
  throttled.bytes_per_second = 1024 * 1024;
  server_.SetBehaviour(package_path_, throttled);
  ObservedMainWnd& window = Open();
  save(window, "page0-one-click.png");
  window.Click(L"customeBtn");
  save(window, "page1-custom.png");
  // Going back to page 0 lets the one-click button start the download below.
  window.Click(L"backBtn");

  // Mid-download the bar is filled on its left and empty on its right.
  std::uint32_t filled = 0, empty = 0;
  bool saved = false;
  window.after_report = [&](StageCode code) {
    // Only the first download report with a bar of 20 or more is captured, so the bar is partly
    // filled when the image is taken.
    if (saved || code != StageCode::DL_CODE_PROGRESS || window.Bar() < 20) return;
    saved = true;
    save(window, "page2-progress.png");
    SkinUI::CControl* bar = window.FindControl(L"installPrg");
    const SkinUI::Rect& rect = bar->GetPos();
    const SkinUI::Edges insets = window.GetPaintManager().GetFrameInsets();
    auto* surface = static_cast<SkinUI::host::HeadlessSurface*>(window.GetSurface());
    const int y = (rect.top + rect.bottom) / 2 + insets.top;
    // Samples the vertical centre 3 pixels inside each end of the bar, offset by the frame insets
    // as ClickControl does.
    filled = surface->PixelAt(rect.left + 3 + insets.left, y);
    empty = surface->PixelAt(rect.right - 3 + insets.left, y);
  };
  window.Click(L"defaultInstallBtn");
  ASSERT_TRUE(RunUntilPage(3));
  // Cleared so that later reports no longer call a handler holding references to this test's
  // locals.
  window.after_report = nullptr;
  EXPECT_TRUE(saved) << "no download progress of 20 % or more";
  EXPECT_NE(filled, empty);
  save(window, "page3-finished.png");

  const struct {
    const wchar_t* layout;
    std::optional<std::wstring> text;
    const char* file;
  } dialogs[] = {
      {ui::kMessageBoxWithButton, std::wstring(kRunning), "dialog-running.png"},
      {ui::kMessageBoxWithoutButtons, std::wstring(L"无效路径"), "dialog-invalid-path.png"},
      {ui::kExitTipLayout, std::nullopt, "dialog-exit.png"},
      {ui::kInstalledPathTipLayout, std::nullopt, "dialog-installed.png"},
      {ui::kNetworkTipLayout, std::nullopt, "dialog-network.png"},
  };
  for (const auto& d : dialogs) {
    // The step captures d by reference; this is safe because it runs inside ShowMessageBox's modal
    // loop, while d is still alive.
    host_->QueueStep([&] {
      ui::CMessageBoxWnd* dialog = ui::CMessageBoxWnd::Active();
      ASSERT_NE(dialog, nullptr);
      save(*dialog, d.file);
      ClickControl(*dialog, dialog->FindControl(L"closebtn"));
    });
    // A caption is passed only with a text. Closing through closebtn must return kDialogOther.
    EXPECT_EQ(ui::ShowMessageBox(&window, ui::DescriptorForLayout(d.layout), d.text,
                                 d.text ? std::optional<std::wstring>(L"温馨提示") : std::nullopt),
              ui::kDialogOther);
  }
}
}  // namespace
}  // namespace ui_test
