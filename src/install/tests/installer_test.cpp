// CInstaller runs with real child processes: shell-script fixtures for exact output,
// and the demo package for whole installations.
#include "src/install/installer.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "src/install/tests/install_test_support.h"

namespace {

using namespace install_test;
namespace fs = std::filesystem;

// A script that writes its arguments, one a line, into `args_file` and exits.
std::string ArgumentDump(const fs::path& args_file) {
  // The loop writes each argument on its own line. The whole loop's output is redirected once into
  // the single-quoted path, so a temporary path with blanks still works.
  return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file.string() + "'\n";
}

// Splits on line feeds. A trailing line feed yields no empty last element, because getline stops
// at the end of the stream.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs `package` once with the given install folder and fast polling; the run must end.
std::vector<Report> RunOnce(const fs::path& package, const std::wstring& install_dir = L"") {
  Recorder recorder;
  // The three flags are on and polling is fast. EXPECT rather than ASSERT is used because the
  // helper returns a value, so the reports are returned even when the run did not end.
  CInstaller runner(recorder.callback(), Quoted(package), install_dir, true, true, true, kFastPoll);
  runner.Start();
  EXPECT_TRUE(Finishes(runner));
  return recorder.reports();
}

TEST(CInstallerTest, CommandLineCarriesTheChoicesInOrderWithTheFolderLast) {
  TempDir temp;
  // The blank in "pkg dir" makes the package path need its quotes for the command line to start
  // the right file.
  const fs::path package = temp.path() / "pkg dir" / "__Package_Quillmark.exe";
  const fs::path args_file = temp.path() / "args.txt";
  WriteScript(package, ArgumentDump(args_file));
  // The folder holds a blank. Inside -instdir it is quoted, but after /D= it is not, so the
  // package receives "/D=<temp>/Quill" and "Mark" as two arguments, as every expected tail shows.
  const std::wstring folder = Wide(temp.path() / "Quill Mark");

  struct Case {
    const char* name;
    std::function<void(CInstaller&)> configure;
    std::wstring inst_cmd;
    std::wstring expected_tail;
    std::vector<std::string> expected_arguments_tail;
  };
  const std::string folder_utf8 = platform::WideToUtf8(folder);
  const std::vector<Case> cases = {
      {"elevated administrator, both shortcuts, no language",
       [](CInstaller&) {},
       L"",
       L" /S -console=show -version=1.0.0 -adminact=true -authorizationact=true -dsc=true -ssc=true -instdir=\"" +
           folder + L"\" /D=" + folder,
       {"-dsc=true", "-ssc=true", "-instdir=" + folder_utf8, "/D=" + (temp.path() / "Quill").string(), "Mark"}},
      {"language, extra options and other flags",
       [](CInstaller& runner) {
         runner.set_admin_account(false);
         runner.set_admin_token(false);
         runner.set_desktop_shortcut(false);
         runner.set_language(L"zh-CN");
       },
       L"-demo-delay=1 -x=\"a b\"",
       L" /S -console=show -version=1.0.0 -adminact=false -authorizationact=false -dsc=false -ssc=true "
       L"-inslang=\"zh-CN\" -demo-delay=1 -x=\"a b\" -instdir=\"" +
           folder + L"\" /D=" + folder,
       {"-dsc=false", "-ssc=true", "-inslang=zh-CN", "-demo-delay=1", "-x=a b", "-instdir=" + folder_utf8,
        "/D=" + (temp.path() / "Quill").string(), "Mark"}},
      {"no folder: neither -instdir nor /D",
       [](CInstaller& runner) { runner.set_install_dir(L""); },
       L"",
       L" /S -console=show -version=1.0.0 -adminact=true -authorizationact=true -dsc=true -ssc=true",
       {"-dsc=true", "-ssc=true"}},
  };

  // Every case runs the same script, which rewrites args_file, so each case reads only its own
  // arguments.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    CInstaller runner(recorder.callback(), Quoted(package), folder, true, true, true, kFastPoll);
    // The extra options are set before configure runs. The expected tails show them placed after
    // -inslang and before -instdir.
    runner.set_inst_cmd(c.inst_cmd);
    c.configure(runner);
    runner.Start();
    ASSERT_TRUE(Finishes(runner));
    EXPECT_EQ(runner.command_line(), Quoted(package) + c.expected_tail);

    // What the package itself receives, cut by the Windows rules.
    const std::vector<std::string> arguments = Lines(ReadFile(args_file).value_or(""));
    // The five leading arguments are /S, -console=show, -version=1.0.0, -adminact and
    // -authorizationact. The last two vary by case and are skipped by the comparisons. For
    // example, the first case expects 5 + 5 = 10 lines.
    ASSERT_EQ(arguments.size(), 5 + c.expected_arguments_tail.size());
    EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 3),
              (std::vector<std::string>{"/S", "-console=show", "-version=1.0.0"}));
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 5, arguments.end()), c.expected_arguments_tail);
    // The script prints no verdict and ends, yet the run still closes with 2003.
    EXPECT_EQ(recorder.codes(), (std::vector<std::int32_t>{2001, 2002, 2003}));
  }
}

TEST(CInstallerTest, PackageThatCannotBeStartedFailsWithTwo) {
  TempDir temp;
  const fs::path script = temp.path() / "ok.sh";
  WriteScript(script, "echo State=Success\n");
  const fs::path garbage = temp.path() / "garbage.exe";
  // Fourteen bytes that begin with the ELF magic but are not a loadable program. Unlike the other
  // fixtures, this file is given execute permission.
  WriteFile(garbage,
            std::string("\x7F"
                        "ELF not really",
                        14),
            fs::perms(0755));
  // A directory whose name looks like a package, so the path exists but cannot be started.
  fs::create_directories(temp.path() / "a folder.exe");

  // The command line ends in `-instdir="<dir>" /D=<dir>`: a folder of `fit`
  // characters makes it 1022 or 1023 characters long, one more makes it 1024 or 1025.
  const std::wstring base = Quoted(script) +
                            L" /S -console=show -version=1.0.0 -adminact=true -authorizationact=true "
                            L"-dsc=true -ssc=true -instdir=\"\" /D=";
  // The folder appears twice, inside -instdir's quotes and after /D=, so the length is base.size()
  // + 2 * n. For example, with a base of 200 characters, fit is 411 and the line is 1022 long; 412
  // makes it 1024. An odd base gives 1023 and 1025 instead.
  const std::size_t fit = (1023 - base.size()) / 2;

  struct Case {
    const char* name;
    fs::path package;
    std::wstring install_dir;
  };
  const std::vector<Case> cases = {
      {"missing package", temp.path() / "missing.exe", L""},
      {"a folder", temp.path() / "a folder.exe", L""},
      {"not a program", garbage, L""},
      {"command line of 1024 characters or more", script, std::wstring(fit + 1, L'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every way of failing to start ends alike: the start and zero-progress reports, then 2004
    // with value 2 and empty text.
    EXPECT_EQ(RunOnce(c.package, c.install_dir),
              (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {2004, 2.0, L""}}));
  }
  // One character fewer still starts and succeeds, so the limit falls at 1024.
  EXPECT_EQ(RunOnce(script, std::wstring(fit, L'd')).back(), (Report{2003, 0.0, L""}));
}

TEST(CInstallerTest, SilentPackageExitingWithOneCountsAsSuccessWithTheRealPollInterval) {
  TempDir temp;
  const fs::path package = temp.path() / "silent.exe";
  WriteScript(package, "exit 1\n");
  Recorder recorder;
  // There is no poll argument here, so the runner's default interval is used.
  CInstaller runner(recorder.callback(), Quoted(package), L"");
  runner.Start();
  ASSERT_TRUE(Finishes(runner));
  // With no verdict line in the output, the run ends with 2003 carrying value 1.0. The grandchild
  // test below shows the same after an exit of 0.
  EXPECT_EQ(recorder.reports(), (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {2003, 1.0, L""}}));
  // The file was written 0644, so 0744 means only the owner's execute bit was added.
  EXPECT_TRUE(fs::status(package).permissions() == fs::perms(0744)) << "owner execute permission granted";
}

TEST(CInstallerTest, LinesStraddlingTwoReadsAreSeenWhole) {
  TempDir temp;
  // Written in one go, the output arrives in reads of 1024 bytes: the progress line
  // straddles the first boundary and the failure verdict the second.
  std::string output = std::string(1000, '#') + "\n" + std::string(18, '#') + "\n";
  // 1001 + 19 = 1020, so the 14-byte progress line takes bytes 1020 to 1033, across 1024.
  // Likewise, the verdict starts at 2044 and crosses 2048.
  ASSERT_EQ(output.size(), 1020u);
  output += "Progress=42.5\n";
  output += std::string(1009, '#') + "\n";
  ASSERT_EQ(output.size(), 2044u);
  output += "State=Fail\n";
  WriteFile(temp.path() / "output.txt", output);
  const fs::path package = temp.path() / "split.exe";
  WriteScript(package, "cat '" + (temp.path() / "output.txt").string() + "'\n");

  // The filler lines hold no key and raise no report.
  EXPECT_EQ(
      RunOnce(package),
      (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {2002, 42.5, L""}, {2004, 0.0, L"安装包安装失败"}}));
}

TEST(CInstallerTest, EncodeSwitchesTheCodePageFromTheNextRead) {
  ScopedLocale locale("C");  // the ANSI code page is ASCII here
  TempDir temp;
  const std::string filler = std::string(1100, '#') + "\n";
  const std::string gbk = "\xB0\xB2\xD7\xB0\xC4\xBF\xC2\xBC";  // 安装目录
  std::string output;
  // Within the read that carries it, an Encode line changes nothing yet.
  output += "Encode=936\nMessage=" + gbk + "\n" + filler;
  // The filler pushes this line into a later read, where 936 is in force and it decodes correctly.
  output += "InstPath=" + gbk + "\n";
  output += "Encode=UTF8\n" + filler + "Message=\xE5\xAE\x8C\xE6\x88\x90\n";  // 完成
  // Under the "C" locale, ACP is ASCII, so the two bytes become two U+FFFD.
  output += "Encode=ACP\n" + filler + "Message=\xC3\xA9\n";
  output += "State=Success\n";
  WriteFile(temp.path() / "output.txt", output);
  const fs::path package = temp.path() / "encode.exe";
  WriteScript(package, "cat '" + (temp.path() / "output.txt").string() + "'\n");

  Recorder recorder;
  CInstaller runner(recorder.callback(), Quoted(package), L"", true, true, true, kFastPoll);
  runner.Start();
  ASSERT_TRUE(Finishes(runner));
  EXPECT_EQ(recorder.reports(), (std::vector<Report>{{2001, 0.0, L""},
                                                     {2002, 0.0, L""},
                                                     {3009, 0.0, std::wstring(8, L'\uFFFD')},
                                                     {3000, 0.0, L"安装目录"},
                                                     {3009, 0.0, L"完成"},
                                                     {3009, 0.0, L"\uFFFD\uFFFD"},
                                                     {2003, 0.0, L""}}));
  // ACP was the last Encode line, so the run leaves the code page at 0.
  EXPECT_EQ(runner.code_page(), 0);

  // The code page outlives the run: the next run starts with it.
  const fs::path second = temp.path() / "second.exe";
  // The second fixture only announces 936. The third prints GBK bytes without an Encode line.
  WriteScript(second, "echo Encode=936\n");
  const fs::path third = temp.path() / "third.exe";
  WriteScript(third, "printf 'Message=\\260\\262\\327\\260\\n'\n");
  CInstaller reused(recorder.callback(), Quoted(second), L"", true, true, true, kFastPoll);
  reused.Start();
  ASSERT_TRUE(Finishes(reused));
  EXPECT_EQ(reused.code_page(), 936);
  // Cleared so that only the second run's reports are compared. The recorder is shared by both
  // runners.
  recorder.clear();
  // The same runner again, with a package that now writes GBK without announcing it.
  fs::copy_file(third, second, fs::copy_options::overwrite_existing);
  reused.Start();
  ASSERT_TRUE(Finishes(reused));
  EXPECT_EQ(recorder.reports(),
            (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {3009, 0.0, L"安装"}, {2003, 1.0, L""}}));
}

TEST(CInstallerTest, AFailureInAStatefulCodePageWithoutALineFeedIsSeen) {
  TempDir temp;
  // The verdict arrives in a read of its own, after the Encode line's, decoded from
  // code page 1258 and not ended by a line feed.
  const std::string output = "Encode=1258\n" + std::string(1100, '#') + "\nState=Fail";
  WriteFile(temp.path() / "output.txt", output);
  const fs::path package = temp.path() / "vietnamese.exe";
  WriteScript(package, "cat '" + (temp.path() / "output.txt").string() + "'\n");

  EXPECT_EQ(RunOnce(package),
            (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {2004, 0.0, L"安装包安装失败"}}));
}

TEST(CInstallerTest, LastWordsInThePipeWhenThePackageEndsAreRead) {
  TempDir temp;
  const fs::path pid_file = temp.path() / "pid";
  const fs::path package = temp.path() / "late.exe";
  // The pid file gets the shell's own pid through $$, which the hook below watches.
  WriteScript(package, "echo $$ > '" + pid_file.string() + "'\necho Progress=0.5\nsleep 0.2\necho State=Fail\n");
  Recorder recorder;
  // Hold the run inside the progress report until the package has ended (a zombie,
  // as nobody has reaped it yet): its verdict is then waiting in the pipe.
  recorder.on_report = [&](std::int32_t code, double value) {
    // The hook runs on the reporting thread, so waiting here stops the run from reading further
    // until the package is a zombie.
    if (code != 2002 || value != 0.5) return;
    Eventually([&] {
      const std::string pid = ReadFile(pid_file).value_or("");
      return !pid.empty() && platform::testing::ProcessState(std::stoi(pid)) == 'Z';
    });
  };
  CInstaller runner(recorder.callback(), Quoted(package), L"", true, true, true, kFastPoll);
  runner.Start();
  ASSERT_TRUE(Finishes(runner));
  // The Fail line was written after the progress line but is still reported, so the run reads what
  // remains in the pipe after the package has ended.
  EXPECT_EQ(
      recorder.reports(),
      (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {2002, 0.5, L""}, {2004, 0.0, L"安装包安装失败"}}));
}

TEST(CInstallerTest, GrandchildHoldingThePipeDoesNotHoldTheRun) {
  TempDir temp;
  const fs::path pid_file = temp.path() / "grandchild.pid";
  const fs::path package = temp.path() / "parent.exe";
  // The package ends a little after its last line, while the run waits for more.
  WriteScript(package, "sleep 60 &\necho $! > '" + pid_file.string() + "'\necho Progress=0.5\nsleep 0.3\n");
  const std::vector<Report> reports = RunOnce(package);
  const pid_t grandchild = static_cast<pid_t>(std::stol(ReadFile(pid_file).value_or("0")));
  ASSERT_GT(grandchild, 0);
  // IsAlive treats a zombie as dead, so this confirms the grandchild really still runs.
  EXPECT_TRUE(IsAlive(grandchild)) << "the run ended while the grandchild still held the pipe";
  ::kill(grandchild, SIGKILL);
  // No verdict was printed, so the run ends with 2003 and value 1.0, even though the pipe's writer
  // still lives.
  EXPECT_EQ(reports, (std::vector<Report>{{2001, 0.0, L""}, {2002, 0.0, L""}, {2002, 0.5, L""}, {2003, 1.0, L""}}));
}

// The demo package, installed through the runner.
class DemoPackageTest : public ::testing::Test {
 protected:
  // The demo is copied into a "download" folder without execute permission. The target folder's
  // name holds a blank and non-ASCII characters.
  void SetUp() override {
    package_ = temp_.path() / "download" / "__Package_Quillmark.exe";
    CopyDemoPackage(package_);
    folder_ = temp_.path() / "Quill Mark 安装";
  }
  // Kills whatever the demo left running, including after a failed or hung test.
  void TearDown() override { KillDemoProcesses(pid_file_, package_); }

  // Starts a run with the demo options `options` (as extra package options).
  std::unique_ptr<CInstaller> Start(const std::wstring& options) {
    // The runner is returned so a test can watch it while it still runs. Its callback writes into
    // recorder_, which is a fixture member and outlives the runner.
    auto runner = std::make_unique<CInstaller>(recorder_.callback(), Quoted(package_), Wide(folder_), false, true, true,
                                               kFastPoll);
    runner->set_language(L"zh-CN");
    runner->set_inst_cmd(options);
    runner->Start();
    return runner;
  }

  std::vector<Report> Install(const std::wstring& options) {
    std::unique_ptr<CInstaller> runner = Start(options);
    // On a timeout the demo's processes are killed and the reports gathered so far are returned.
    if (!Finishes(*runner)) {
      ADD_FAILURE() << "the run did not end; the package is killed";
      KillDemoProcesses(pid_file_, package_);
    }
    return recorder_.reports();
  }

  std::vector<Report> SuccessfulInstallReports() const {
    const std::wstring folder = Wide(folder_);
    // The demo's full sequence. Value 2.0 for 3005 is UserStartup by the key table in the parse
    // test.
    return {{2001, 0.0, L""},
            {2002, 0.0, L""},
            {2002, 0.05, L""},
            {2002, 0.35, L""},
            {2002, 0.6, L""},
            {2002, 0.8, L""},
            {3000, 0.0, folder},
            {3001, 0.0, folder + L"/quillmarkapp.exe"},
            {3003, 0.0, folder + L"/uninst.ep"},
            {3005, 2.0, L""},
            {2002, 1.0, L""},
            {2003, 0.0, L""}};
  }

  TempDir temp_;
  fs::path package_;
  fs::path folder_;
  // Members are initialized in declaration order, so this line may use temp_. In the same way,
  // pid_env_ can use pid_file_.
  fs::path pid_file_ = temp_.path() / "demo.pid";
  // Tells the demo where to note its pids and words, for the fixture's lifetime.
  ScopedEnv pid_env_{"QUILLMARK_DEMO_PID_FILE", pid_file_.c_str()};
  Recorder recorder_;
};

TEST_F(DemoPackageTest, InstallsTheProductIntoAFolderWithBlanks) {
  ScopedLocale locale("C.UTF-8");
  EXPECT_EQ(Install(L""), SuccessfulInstallReports());
  EXPECT_TRUE(fs::is_regular_file(folder_ / "quillmarkapp.exe"));
  EXPECT_TRUE(fs::is_regular_file(folder_ / "uninst.ep"));
  const std::string config = ReadFile(folder_ / "config.ini").value_or("");
  // The configuration the demo writes shows that the language, shortcut choices and folder reached
  // it.
  EXPECT_NE(config.find("[Install]\nLanguage=zh-CN\n"), std::string::npos) << config;
  EXPECT_NE(config.find("DesktopShortcut=false\nQuickLaunchShortcut=true\n"), std::string::npos) << config;
  EXPECT_NE(config.find("InstallDir=" + folder_.string() + "\n"), std::string::npos) << config;
}

TEST_F(DemoPackageTest, SpeaksGbkAfterAnnouncingIt) {
  ScopedLocale locale("C");  // without the switch, the folder's name would not decode
  // The folder name is non-ASCII, so these reports match only if the switch to 936 was followed.
  EXPECT_EQ(Install(L"-demo-encode=936"), SuccessfulInstallReports());
}

TEST_F(DemoPackageTest, FailuresEndTheRunWithTheirReport) {
  ScopedLocale locale("C.UTF-8");
  struct Case {
    std::wstring options;
    Report last;
  };
  const std::vector<Case> cases = {
      {L"-demo-fail=state", {2004, 0.0, L"安装包安装失败"}},
      {L"-demo-fail=error -demo-exit=0", {2004, 1000.0, L"演示安装包按要求失败 (the demo package failed on purpose)"}},
      {L"-demo-fail=error -demo-encode=utf8",
       {2004, 1000.0, L"演示安装包按要求失败 (the demo package failed on purpose)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.options));
    // recorder_ is shared by every install in the loop, so it is cleared before each one.
    recorder_.clear();
    const std::vector<Report> reports = Install(c.options);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), c.last);
    // A failing run must raise no success report at any point, not just end with a failure.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const Report& r) { return r.code == 2003; }), 0);
  }
}

TEST_F(DemoPackageTest, FloodOfBothOutputsDoesNotBlockThePackage) {
  ScopedLocale locale("C.UTF-8");
  // Passes only if the runner keeps taking the demo's output, so the demo gets through to its
  // verdict.
  EXPECT_EQ(Install(L"-demo-flood=2000000"), SuccessfulInstallReports());
}

TEST_F(DemoPackageTest, PackageThatNeverEndsAfterItsVerdictRunsUntilKilled) {
  ScopedLocale locale("C.UTF-8");
  std::unique_ptr<CInstaller> runner = Start(L"-demo-hang");
  // The demo says "hanging" only after 256 KiB more output after its verdict have
  // been taken from the pipe.
  ASSERT_TRUE(Eventually([&] { return DemoSaid(pid_file_, "hanging"); }, kRunLimit));
  EXPECT_TRUE(runner->IsRunning()) << "the run waits for the package to end";
  EXPECT_EQ(recorder_.reports(), SuccessfulInstallReports());

  // Only killing the package ends the run. The verdict already given stays the only one.
  const pid_t package = DemoPid(pid_file_, "package");
  ASSERT_GT(package, 0);
  ASSERT_EQ(::kill(package, SIGKILL), 0);
  EXPECT_TRUE(Finishes(*runner));
  EXPECT_EQ(recorder_.reports(), SuccessfulInstallReports()) << "no second verdict";
}

TEST_F(DemoPackageTest, GrandchildLeftBehindDoesNotHoldTheRun) {
  ScopedLocale locale("C.UTF-8");
  // The grandchild is still alive after the run ends. TearDown kills it.
  EXPECT_EQ(Install(L"-demo-grandchild=60"), SuccessfulInstallReports());
  const pid_t grandchild = DemoPid(pid_file_, "grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(IsAlive(grandchild));
}

}  // namespace
