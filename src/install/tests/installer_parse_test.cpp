// CInstaller::Parse over the package's key set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/install/installer.h"
#include "src/install/tests/install_test_support.h"

namespace {

using install_test::Recorder;
using install_test::Report;

// One row of the key table: the text given to Parse, the reports it must raise in order, and the
// value Parse must return. The verdict stays 0 unless a State or Error line decides: 1 for
// success, 1000 for a failure.
struct ParseCase {
  const char* name;
  std::wstring text;
  std::vector<Report> reports;
  std::int32_t verdict = 0;
};

// These two lengths sit on either side of the limit the cases show. A value of 771 characters is
// reported as it is, while one of 772 is reported as empty text. A State value that long yields no
// verdict at all.
const std::wstring kLong771(771, L'x');
const std::wstring kLong772(772, L'x');

// Built anew on each call. Where a text holds several verdict lines, the return value follows the
// last one, while every report is still raised in line order.
std::vector<ParseCase> Cases() {
  return {
      {"progress", L"Progress=42.5", {{2002, 42.5, L""}}},
      {"progress not a number", L"Progress=abc", {{2002, 0.0, L""}}},
      {"progress above one passes unchanged", L"Progress=150", {{2002, 150.0, L""}}},
      {"install path", L"InstPath=/opt/Quill Mark", {{3000, 0.0, L"/opt/Quill Mark"}}},
      {"empty install path", L"InstPath=", {{3000, 0.0, L""}}},
      {"carriage return stays in a text", L"InstPath=/opt/q\r\n", {{3000, 0.0, L"/opt/q\r"}}},
      {"value of 771 characters", L"Message=" + kLong771, {{3009, 0.0, kLong771}}},
      {"value of 772 characters is empty", L"Message=" + kLong772, {{3009, 0.0, L""}}},
      {"success", L"State=Success", {{2003, 0.0, L""}}, 1},
      {"success with blanks and CR", L"State= \tSuccess \r", {{2003, 0.0, L""}}, 1},
      {"success in lower case is ignored", L"State=success", {}},
      {"fail", L"State=Fail", {{2004, 0.0, L"安装包安装失败"}}, 1000},
      {"other state ignored", L"State=Running", {}},
      {"overlong state is no verdict", L"State=Success" + kLong772, {}},
      {"error", L"Error=disk full", {{2004, 1000.0, L"disk full"}}, 1000},
      {"empty error is still a failure", L"Error=", {{2004, 1000.0, L""}}, 1000},
      {"install version reports nothing", L"InstallVersion=1.2.3", {}},
      {"exe path", L"ExePath=/opt/q/quillmarkapp.exe", {{3001, 0.0, L"/opt/q/quillmarkapp.exe"}}},
      {"start exe", L"StartExe=/opt/q/a.exe", {{3001, 0.0, L"/opt/q/a.exe"}}},
      {"uninstaller path", L"UninstExePath=/opt/q/un.exe", {{3002, 0.0, L"/opt/q/un.exe"}}},
      {"uninstaller", L"UninstExe=/opt/q/un2.exe", {{3002, 0.0, L"/opt/q/un2.exe"}}},
      {"uninstall entry", L"UninstEp=/opt/q/uninst.ep", {{3003, 0.0, L"/opt/q/uninst.ep"}}},
      {"start url", L"StartUrl=http://example.invalid/a?b=c", {{3004, 0.0, L"http://example.invalid/a?b=c"}}},
      {"non startup", L"StartupStyle=NonStartup", {{3005, 0.0, L""}}},
      {"auto startup", L"StartupStyle=AutoStartup", {{3005, 1.0, L""}}},
      {"user startup trimmed", L"StartupStyle= UserStartup\r", {{3005, 2.0, L""}}},
      {"unknown startup", L"StartupStyle=Sometimes", {{3005, 0.0, L""}}},
      {"top show", L"TopShowDetention=15", {{3007, 15.0, L""}}},
      {"top show -1 as unsigned", L"TopShowDetention=-1", {{3007, 4294967295.0, L""}}},
      {"top show unreadable", L"TopShowDetention=soon", {{3007, 0.0, L""}}},
      {"finish close as spelled", L"FinsihCloseDetention=7", {{3008, 7.0, L""}}},
      {"finish close spelled right is no key", L"FinishCloseDetention=7", {}},
      {"message", L"Message=你好", {{3009, 0.0, L"你好"}}},
      {"keys are case-sensitive", L"progress=5\nSTATE=Success", {}},
      {"a key must begin the line", L" Progress=5\nx State=Success", {}},
      {"a key without its equals sign", L"Progress 5\nState", {}},
      {"unknown keys are ignored", L"Foo=1\nHello world", {}},
      {"reports in line order",
       L"Progress=0.1\nInstPath=/a\nExePath=/a/b\nProgress=1",
       {{2002, 0.1, L""}, {3000, 0.0, L"/a"}, {3001, 0.0, L"/a/b"}, {2002, 1.0, L""}}},
      {"error then success: both, success last",
       L"Error=x\nState=Success",
       {{2004, 1000.0, L"x"}, {2003, 0.0, L""}},
       1},
      {"success then fail: both, failure last",
       L"State=Success\nState=Fail\nMessage=after",
       {{2003, 0.0, L""}, {2004, 0.0, L"安装包安装失败"}, {3009, 0.0, L"after"}},
       1000},
      {"empty text", L"", {}},
  };
}

// Each case gets a fresh Recorder and runner, so no reports and no code page carry over from the
// previous case. Only Parse is called, so the package path is never started.
TEST(CInstallerParseTest, KeyTable) {
  for (const ParseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    CInstaller runner(recorder.callback(), L"\"/nowhere/package\"", L"");
    EXPECT_EQ(runner.Parse(c.text), c.verdict);
    EXPECT_EQ(recorder.reports(), c.reports);
    EXPECT_EQ(runner.code_page(), 0) << "no Encode line, no change";
  }
}

// Parse returns 0 and raises no report for Encode lines; they only set the code page.
TEST(CInstallerParseTest, EncodeLinesSetTheCodePageAndReportNothing) {
  struct Case {
    std::wstring text;
    std::int32_t code_page;
  };
  const std::vector<Case> cases = {
      {L"Encode=UTF8", 65001},  {L"Encode= 936 \r", 936}, {L"Encode=ACP", 0},
      {L"Encode=gibberish", 0}, {L"Encode=", 0},          {L"Encode=936\nEncode=UTF8", 65001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.text));
    Recorder recorder;
    CInstaller runner(recorder.callback(), L"\"/nowhere/package\"", L"");
    // The runner is first set to 1252, so a case expecting 0 proves that ACP, an unknown name and
    // an empty value each reset the page rather than leave 1252 in place. The last case shows that
    // the later Encode line wins.
    runner.Parse(L"Encode=1252");
    EXPECT_EQ(runner.Parse(c.text), 0);
    EXPECT_EQ(runner.code_page(), c.code_page);
    EXPECT_TRUE(recorder.reports().empty());
  }
}

}  // namespace
