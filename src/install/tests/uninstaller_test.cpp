// UnInstaller: its key set, its command line and runs with real child processes
// (shell-script fixtures and the demo uninstaller).
#include "src/install/uninstaller.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/core/utils.h"
#include "src/install/tests/install_test_support.h"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

// Each case calls Parse directly, without Start, and checks three things: the reports made, the
// returned verdict and the code page left afterwards.
TEST(UnInstallerParseTest, ReducedKeyTable) {
  struct Case {
    const char* name;
    std::wstring text;
    std::vector<Report> reports;
    // verdict and code_page default to 0, so cases with no verdict and no Encode line can leave
    // them out.
    std::int32_t verdict = 0;
    std::int32_t code_page = 0;
  };
  const std::vector<Case> cases = {
      {"progress", L"Progress=0.25", {{5002, 0.25, L""}}},
      {"progress unreadable", L"Progress=later", {{5002, 0.0, L""}}},
      {"error", L"Error=in use", {{5005, 0.0, L"in use"}}, 1000},
      {"overlong error text is empty", L"Error=" + std::wstring(772, L'e'), {{5005, 0.0, L""}}, 1000},
      {"success trimmed", L"State= Success\r", {{5003, 0.0, L""}}, 1},
      {"fail", L"State=Fail", {{5005, 0.0, L"安装包卸载失败"}}, 1000},
      {"other state ignored", L"State=FAIL", {}},
      {"package keys are ignored", L"InstPath=/a\nMessage=hi\nExePath=/b\nStartupStyle=AutoStartup", {}},
      {"encode UTF8", L"Encode=UTF8", {}, 0, 65001},
      {"encode 936 is not taken", L"Encode=UTF8\nEncode=936", {}, 0, 0},
      {"encode ACP", L"Encode=UTF8\nEncode=ACP", {}, 0, 0},
      {"both verdicts, failure last",
       L"State=Success\nProgress=1\nError=late",
       {{5003, 0.0, L""}, {5002, 1.0, L""}, {5005, 0.0, L"late"}},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // The paths need not exist, because neither the constructor nor Parse touches the file.
    UnInstaller uninstaller(recorder.callback(), L"/nowhere/Quillmark_un_asa.exe", L"/nowhere");
    EXPECT_EQ(uninstaller.Parse(c.text), c.verdict);
    EXPECT_EQ(recorder.reports(), c.reports);
    EXPECT_EQ(uninstaller.code_page(), c.code_page);
  }
}

// Each Run builds a fresh UnInstaller but reuses recorder_, so tests that call Run in a loop clear
// it first.
class UnInstallerRunTest : public ::testing::Test {
 protected:
  // Runs the uninstaller `copy` against `old_dir` and returns its reports.
  std::vector<Report> Run(const fs::path& copy, const std::wstring& old_dir,
                          std::chrono::milliseconds poll = kFastPoll) {
    UnInstaller uninstaller(recorder_.callback(), Wide(copy), old_dir, poll);
    uninstaller.Start();
    // Finishes waits for the run to end. The command line is captured before the uninstaller is
    // destroyed at the end of Run.
    EXPECT_TRUE(Finishes(uninstaller));
    command_line_ = uninstaller.command_line();
    return recorder_.reports();
  }

  // An installation of the demo product, made by the demo package itself.
  void InstallDemo(const fs::path& folder) {
    const fs::path package = temp_.path() / "__Package_Quillmark.exe";
    CopyDemoPackage(package);
    fs::permissions(package, fs::perms(0755));
    // The demo package installs silently into `folder`. It must exit with 0 and leave its
    // uninstaller uninst.ep there.
    platform::ChildStart install =
        platform::ChildProcess::Start("\"" + package.string() + "\" /S /D=" + folder.string());
    ASSERT_TRUE(install.process.has_value());
    ASSERT_EQ(install.process->Wait(), 0);
    ASSERT_TRUE(fs::exists(folder / "uninst.ep"));
    // The controller runs the uninstaller from a copy in the temporary folder.
    copy_ = temp_.path() / "tmp" / "Quillmark_un_asa.exe";
    fs::create_directories(copy_.parent_path());
    fs::copy_file(folder / "uninst.ep", copy_);
    // Mode 0644 removes execute permission. The run tests then rely on the uninstaller granting
    // owner execute before the start.
    fs::permissions(copy_, fs::perms(0644));
  }

  TempDir temp_;
  Recorder recorder_;
  fs::path copy_;
  std::wstring command_line_;
};

TEST_F(UnInstallerRunTest, RemovesAnInstallationInAFolderWithBlanks) {
  ScopedLocale locale("C.UTF-8");
  const fs::path folder = temp_.path() / "Old Quill mark";
  InstallDemo(folder);
  WriteFile(folder / "set.ini", "[Install]\n");

  // The first 0.0 comes from Run itself. The 0.1, 0.5 and 1.0 reports come from the demo's
  // Progress lines, and 5003 from its State=Success.
  EXPECT_EQ(
      Run(copy_, Wide(folder)),
      (std::vector<Report>{{5002, 0.0, L""}, {5002, 0.1, L""}, {5002, 0.5, L""}, {5002, 1.0, L""}, {5003, 0.0, L""}}));
  EXPECT_FALSE(fs::exists(folder)) << "the demo product is gone, and its folder with it";

  std::wstring user;
  // The expected switches are computed exactly as Start computes them, so the test holds for any
  // account. The folder stays unquoted despite its blanks, because everything after _?= is the
  // folder.
  const bool admin_account = Utils::GetConsoleUserName(user) && Utils::IsAdminAccount(user);
  const std::wstring expected = Quoted(copy_) + L" /S -adminact=" + (admin_account ? L"true" : L"false") +
                                L" -authorizationact=" + (Utils::IsAdminGroupMember() ? L"true" : L"false") +
                                L" -console=show _?=" + Wide(folder);
  EXPECT_EQ(command_line_, expected);
}

TEST_F(UnInstallerRunTest, MissingCopyIsReportedAlone) {
  // The copy was never created, so the existence check fails and no 5002 precedes the failure.
  EXPECT_EQ(Run(temp_.path() / "Quillmark_un_asa.exe", L"/opt/old"),
            (std::vector<Report>{{5004, 1.0, L"可执行卸载文件不存在"}}));
}

TEST_F(UnInstallerRunTest, CopyThatCannotBeStarted) {
  const fs::path script = temp_.path() / "un.exe";
  WriteScript(script, "echo State=Success\n");
  const fs::path garbage = temp_.path() / "garbage.exe";
  WriteFile(garbage, "MZ not a program here");
  fs::create_directories(temp_.path() / "folder.exe");
  struct Case {
    const char* name;
    fs::path copy;
    std::wstring old_dir;
  };
  // Every path here exists, so each run gets past the existence check and reports 5002 first. Each
  // then fails to start with (5004, 2.0). In the last case, the 1005-character folder alone pushes
  // the command line past 1024 characters.
  const std::vector<Case> cases = {
      {"not a program", garbage, L"/opt/old"},
      {"a folder", temp_.path() / "folder.exe", L"/opt/old"},
      {"command line of 1024 characters or more", script, L"/opt/" + std::wstring(1000, L'o')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.clear();
    EXPECT_EQ(Run(c.copy, c.old_dir), (std::vector<Report>{{5002, 0.0, L""}, {5004, 2.0, L""}}));
  }
}

TEST_F(UnInstallerRunTest, EndingWithoutAVerdictIsSuccessWithTheRealPollInterval) {
  const fs::path script = temp_.path() / "quiet.exe";
  // The script exits with 3 and gives no verdict, which is still reported as (5003, 1.0). Here the
  // run uses the real poll interval.
  WriteScript(script, "echo Progress=0.5\nexit 3\n");
  EXPECT_EQ(Run(script, L"/opt/old", console_protocol::kPollInterval),
            (std::vector<Report>{{5002, 0.0, L""}, {5002, 0.5, L""}, {5003, 1.0, L""}}));
}

TEST_F(UnInstallerRunTest, DemoUninstallerFailures) {
  ScopedLocale locale("C.UTF-8");
  struct Case {
    const char* options;
    Report last;
  };
  const std::vector<Case> cases = {
      {"-demo-fail=state", {5005, 0.0, L"安装包卸载失败"}},
      {"-demo-fail=error", {5005, 0.0, L"演示卸载程序按要求失败 (the demo uninstaller failed on purpose)"}},
  };
  const fs::path folder = temp_.path() / "Old Quill mark";
  InstallDemo(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    recorder_.clear();
    // Each case switches the demo uninstaller into one failure mode through this variable. No 5003
    // follows its 5005.
    ScopedEnv options("QUILLMARK_DEMO_OPTIONS", c.options);
    EXPECT_EQ(Run(copy_, Wide(folder)),
              (std::vector<Report>{{5002, 0.0, L""}, {5002, 0.1, L""}, {5002, 0.5, L""}, c.last}));
  }
  // Checked after both cases: neither failed run removed the installation.
  EXPECT_TRUE(fs::exists(folder / "uninst.ep")) << "a failed uninstall leaves its entry";
}

// The program writes its failure as its last line and ends at once. The run is held
// inside the progress report until the program has ended (a zombie, as nobody has
// reaped it yet), so the line is still waiting in the pipe when the end is seen: it
// must be read, and the uninstall must not be reported as a success.
TEST_F(UnInstallerRunTest, LastFailureLineAfterTheEndIsNotLost) {
  const fs::path pid_file = temp_.path() / "pid";
  struct Case {
    const char* last_line;
    Report last;
  };
  const std::vector<Case> cases = {
      {"State=Fail", {5005, 0.0, L"安装包卸载失败"}},
      {"Error=files in use", {5005, 0.0, L"files in use"}},
      {"State=Success", {5003, 0.0, L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_line);
    recorder_.clear();
    const fs::path script = temp_.path() / "late.exe";
    WriteScript(script,
                "echo $$ > '" + pid_file.string() + "'\necho Progress=0.5\nsleep 0.2\necho " + c.last_line + "\n");
    // The hook runs on the worker inside the 0.5 report and holds the run there until the script
    // is a zombie. So the end is already visible while its last line is still unread in the pipe.
    recorder_.on_report = [&](std::int32_t code, double value) {
      if (code != 5002 || value != 0.5) return;
      Eventually([&] {
        const std::string pid = ReadFile(pid_file).value_or("");
        return !pid.empty() && platform::testing::ProcessState(std::stoi(pid)) == 'Z';
      });
    };
    EXPECT_EQ(Run(script, L"/opt/old"), (std::vector<Report>{{5002, 0.0, L""}, {5002, 0.5, L""}, c.last}));
    recorder_.on_report = nullptr;
    // The pid file is removed so the next case waits on its own script's pid, not on a stale one.
    fs::remove(pid_file);
  }
}

TEST_F(UnInstallerRunTest, Utf8AfterEncodeLine) {
  ScopedLocale locale("C");
  // The Error bytes equal the expected text only when read as UTF-8. Under the C locale, that can
  // only come from the code page set by the Encode line. The long filler line sits between the
  // Encode line and the Error line.
  WriteFile(temp_.path() / "output.txt",
            "Encode=UTF8\n" + std::string(1100, '#') + "\nError=\xE6\x96\x87\xE4\xBB\xB6\xE5\x8D\xA0\xE7\x94\xA8\n");
  const fs::path script = temp_.path() / "utf8.exe";
  WriteScript(script, "cat '" + (temp_.path() / "output.txt").string() + "'\n");
  EXPECT_EQ(Run(script, L"/opt/old"), (std::vector<Report>{{5002, 0.0, L""}, {5005, 0.0, L"文件占用"}}));
}

}  // namespace
