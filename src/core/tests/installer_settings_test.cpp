/*
 * Tests InstallerSettings in three ways: LoadConfiguration reading the ini file beside a given
 * executable path, ApplyArguments applied to a list of arguments, and the ${ROUTE} and language
 * helpers. There are two sets of defaults. With no file the built-in values stand, and when the
 * file exists each missing key takes its own default (IsCheckNet differs between the two). The
 * process test runs a copy of core_probe next to a real configuration file and reads its printed
 * "key=value" lines, so loading at startup and the command line are checked together.
 */
#include "src/core/installer_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "testing/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using tarvex_test::ScopedEnv;
using tarvex_test::TempDir;
namespace fs = std::filesystem;

// The host comes from the compile-time definition TARVEX_DOWNLOAD_HOST, so this is the URL
// expected when nothing overrides it.
const std::wstring kDefaultUrl = L"http://" + platform::Utf8ToWide(TARVEX_DOWNLOAD_HOST) + L"/software/199";

// A settings record loaded from `ini` (no file when nothing) beside a fake executable.
InstallerSettings LoadWith(std::optional<std::string> ini) {
  TempDir temp;
  if (ini) tarvex_test::WriteFile(temp.path() / "TarvexInstallerConfig.ini", *ini);
  InstallerSettings settings;
  settings.LoadConfiguration(temp.path() / "QuillmarkSetup.exe");
  return settings;
}

TEST(InstallerSettingsTest, WithoutFileTheBuiltInDefaultsStand) {
  const auto settings = LoadWith(std::nullopt);
  // Contrast with FileWithOnlyTheSectionUsesTheKeyDefaults: with no file, IsCheckNet is false.
  EXPECT_FALSE(settings.IsCheckNet);
  EXPECT_TRUE(settings.IsEnableAppAnalytics);
  EXPECT_EQ(settings.DownloadScale, 0.7);
  EXPECT_EQ(settings.DownloadType, 1);
  EXPECT_EQ(settings.DlAppNameSuffix, L".downloader");
  EXPECT_EQ(settings.DownloadUrl, kDefaultUrl);
  EXPECT_EQ(settings.InstallerFileName, L"QuillmarkSetup.exe");
  EXPECT_EQ(settings.ProductName, L"Quillmark");
  EXPECT_EQ(settings.ProductVersion, L"1.7.9");
  EXPECT_EQ(settings.AbGroup, L"IN");
  EXPECT_TRUE(settings.CurlReady);
}

TEST(InstallerSettingsTest, FileWithOnlyTheSectionUsesTheKeyDefaults) {
  const auto settings = LoadWith("[Install]\n");
  EXPECT_TRUE(settings.IsCheckNet) << "the key's default \"true\" applies when the file exists";
  EXPECT_TRUE(settings.IsEnableAppAnalytics);
  EXPECT_EQ(settings.DownloadScale, 0.7);
  EXPECT_EQ(settings.DownloadType, 1);
  EXPECT_EQ(settings.DownloadUrl, kDefaultUrl);
}

TEST(InstallerSettingsTest, FileValues) {
  // The section name and the keys match regardless of case, and spaces around "=" and before a
  // number are skipped. "3abc" keeps its leading digits, and only the exact lower-case "true"
  // counts. An empty value clears the suffix, InstCmd keeps everything after its first "=", and
  // ProductName and unknown keys are ignored.
  const auto settings = LoadWith(
      "[install]\r\n"
      "downloadurl = http://127.0.0.1:8080/${ROUTE}/199\r\n"
      "DownloadType=3abc\r\n"
      "IsCheckNet=True\r\n"
      "IsEnableAppAnalytics=false\r\n"
      "DlAppNameSuffix=\r\n"
      "m_DlAppVersion=2.0.1\r\n"
      "DownloadScale=  0.25xyz\r\n"
      "InstCmd=-a=1 -b\r\n"
      "ProductName=Other\r\n"
      "UnknownKey=whatever\r\n");
  // ${ROUTE} is replaced while the file is read. The expected route is the non-XP one that
  // RouteTest gives for version 6 and above.
  EXPECT_EQ(settings.DownloadUrl, L"http://127.0.0.1:8080/download_silent/199");
  EXPECT_EQ(settings.DownloadType, 3);
  EXPECT_FALSE(settings.IsCheckNet) << "only the exact text true counts";
  EXPECT_FALSE(settings.IsEnableAppAnalytics);
  EXPECT_EQ(settings.DlAppNameSuffix, L"");
  EXPECT_EQ(settings.m_DlAppVersion, L"2.0.1");
  EXPECT_EQ(settings.DownloadScale, 0.25);
  EXPECT_EQ(settings.InstCmd, L"-a=1 -b");
  EXPECT_EQ(settings.ProductName, L"Quillmark") << "the product name is never configurable";
}

TEST(InstallerSettingsTest, MalformedFileValues) {
  const struct {
    const char* ini;
    int type;
    double scale;
  } cases[] = {
      {"[Install]\nDownloadType=abc\nDownloadScale=abc\n", 0, 0.0},
      {"[Install]\nDownloadType=99999999999\nDownloadScale=1e999\n", 0, 0.0},
      {"[Install]\nDownloadScale=nan\n", 1, 0.0},
      {"[Install]\nDownloadScale=-0.5\n", 1, 0.0},
      {"[Install]\nDownloadScale=1\n", 1, 1.0},
      {"[Install]\nDownloadScale=\n", 1, 0.0},
  };
  for (const auto& c : cases) {
    const auto settings = LoadWith(c.ini);
    EXPECT_EQ(settings.DownloadType, c.type) << c.ini;
    EXPECT_EQ(settings.DownloadScale, c.scale) << c.ini;
  }
}

TEST(InstallerSettingsTest, JunkAndOverlongValuesDoNotLoseOtherSettings) {
  using namespace std::string_literals;
  // The std::string literal suffix keeps the embedded "\x00", so the junk line before the section
  // contains a real NUL byte.
  std::string ini = "\x01\x02\xff\xfe binary junk \x00\x80 line\n[Install]\n"s;
  ini += "DlAppNameSuffix=" + std::string(400, 's') + "\n";
  ini += "m_DlAppVersion=\xC3\x28 broken utf-8\n";
  ini += "DownloadType=2\n[Other]\nDownloadType=3\n";
  const auto settings = LoadWith(ini);
  EXPECT_EQ(settings.DownloadType, 2);
  // 400 characters are cut to 259, which fits a 260-character buffer with its terminator.
  EXPECT_EQ(settings.DlAppNameSuffix, std::wstring(259, L's')) << "kept to the 260-character buffer";
  // A value that is not valid UTF-8 loads as empty instead of as partial text.
  EXPECT_EQ(settings.m_DlAppVersion, L"");
  // The key is absent but the file exists, so the key default true applies. The DownloadType=3
  // under [Other] did not replace the 2 from [Install].
  EXPECT_TRUE(settings.IsCheckNet);

  // A file with no [Install] section still counts as present: the key defaults apply (IsCheckNet
  // true, DownloadType 1), and [Other]'s values are ignored.
  const auto other_section = LoadWith("[Other]\nIsCheckNet=false\nDownloadType=3\n");
  EXPECT_TRUE(other_section.IsCheckNet);
  EXPECT_EQ(other_section.DownloadType, 1);
}

TEST(InstallerSettingsTest, CommandLineTable) {
  struct Case {
    std::vector<std::wstring> arguments;
    std::function<void(const InstallerSettings&)> check;
  };
  // The table shows these rules. Option names are matched exactly and in lower case, and the first
  // occurrence of an option wins. DownloadType takes a leading signed integer and gives 0 for text
  // or for a value outside int, such as 4294967297. A DownloadScale that is text, nan, inf,
  // overflowing, empty or 2 leaves the value unchanged. A bare "-ischecknet" or any value other
  // than "true" gives false. Language indexes outside 0 to 2 give 0, and ${ROUTE} is replaced
  // everywhere in the URL.
  const Case cases[] = {
      {{L"setup", L"-downloadtype=abc"}, [](auto& s) { EXPECT_EQ(s.DownloadType, 0); }},
      {{L"setup", L"-downloadtype=3", L"-ischecknet=false"},
       [](auto& s) {
         EXPECT_EQ(s.DownloadType, 3);
         EXPECT_FALSE(s.IsCheckNet);
       }},
      {{L"setup", L"-downloadtype= -2x"}, [](auto& s) { EXPECT_EQ(s.DownloadType, -2); }},
      {{L"setup", L"-downloadtype=4294967297"}, [](auto& s) { EXPECT_EQ(s.DownloadType, 0); }},
      {{L"setup", L"-downloadscale=0.5"}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.5); }},
      {{L"setup", L"-downloadscale=abc"}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.3); }},
      {{L"setup", L"-downloadscale=nan"}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.3); }},
      {{L"setup", L"-downloadscale=inf"}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.3); }},
      {{L"setup", L"-downloadscale=1e999"}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.3); }},
      {{L"setup", L"-downloadscale=2"}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.3); }},
      {{L"setup", L"-downloadscale="}, [](auto& s) { EXPECT_EQ(s.DownloadScale, 0.3); }},
      {{L"setup", L"-ischecknet"}, [](auto& s) { EXPECT_FALSE(s.IsCheckNet); }},
      {{L"setup", L"-ischecknet=true", L"-ischecknet=false"}, [](auto& s) { EXPECT_TRUE(s.IsCheckNet); }},
      {{L"setup", L"-ISCHECKNET=false"}, [](auto& s) { EXPECT_TRUE(s.IsCheckNet); }},
      {{L"setup", L"-isenableappanalytics=TRUE"}, [](auto& s) { EXPECT_FALSE(s.IsEnableAppAnalytics); }},
      {{L"setup", L"-instcmd=-x=1 -y=2"}, [](auto& s) { EXPECT_EQ(s.InstCmd, L"-x=1 -y=2"); }},
      {{L"setup", L"-dlappnamesuffix=.beta", L"-dlappversion=3.1"},
       [](auto& s) {
         EXPECT_EQ(s.DlAppNameSuffix, L".beta");
         EXPECT_EQ(s.m_DlAppVersion, L"3.1");
       }},
      {{L"setup", L"-downloadurl="}, [](auto& s) { EXPECT_EQ(s.DownloadUrl, L""); }},
      {{L"setup", L"-downloadurl=http://h/${ROUTE}/a/${ROUTE}"},
       [](auto& s) { EXPECT_EQ(s.DownloadUrl, L"http://h/download_silent/a/download_silent"); }},
      {{L"setup", L"-language=2"}, [](auto& s) { EXPECT_EQ(s.LanguageIndex, 2); }},
      {{L"setup", L"-language=zh"}, [](auto& s) { EXPECT_EQ(s.LanguageIndex, 0); }},
      {{L"setup", L"-language=7"}, [](auto& s) { EXPECT_EQ(s.LanguageIndex, 0); }},
      {{L"setup", L"plain", L"-unknown=1", L"-downloadtype"}, [](auto& s) { EXPECT_EQ(s.DownloadType, 0); }},
  };
  for (const auto& c : cases) {
    InstallerSettings settings;
    // Non-default starting values make a rejected argument visible as "unchanged" rather than as a
    // default.
    settings.IsCheckNet = true;
    settings.DownloadScale = 0.3;
    settings.ApplyArguments(c.arguments);
    // Labels each failure with the case's last argument.
    SCOPED_TRACE(platform::WideToUtf8(c.arguments.back()));
    c.check(settings);
  }
}

TEST(RouteTest, XpSystemsTakeTheXpRoute) {
  const struct {
    const char* version;
    const wchar_t* expected;
  } cases[] = {
      {"5.1.2600", L"http://h/download_silent_xp/a/download_silent_xp"},
      {"5.3.0", L"http://h/download_silent_xp/a/download_silent_xp"},
      {"4.0.1381", L"http://h/download_silent_xp/a/download_silent_xp"},  // "XP-"
      {"6.0.6002", L"http://h/download_silent/a/download_silent"},
      {"10.0.19045", L"http://h/download_silent/a/download_silent"},
  };
  for (const auto& c : cases) {
    ScopedEnv version("TARVEX_WINDOWS_VERSION", c.version);
    EXPECT_EQ(RouteSubstitute(L"http://h/${ROUTE}/a/${ROUTE}"), c.expected) << c.version;
  }
  // Text with no ${ROUTE} is returned unchanged.
  EXPECT_EQ(RouteSubstitute(L"http://h/plain"), L"http://h/plain");
}

TEST(LanguageTableTest, CodesAndIndexes) {
  EXPECT_EQ(LanguageCodeOf(0), L"en-US");
  EXPECT_EQ(LanguageCodeOf(1), L"zh-CN");
  EXPECT_EQ(LanguageCodeOf(2), L"zh-TW");
  // Indexes outside 0 to 2 give an empty code. The reverse lookup is case-sensitive, so "zh-cn"
  // gives -1.
  EXPECT_EQ(LanguageCodeOf(3), L"");
  EXPECT_EQ(LanguageCodeOf(-1), L"");
  EXPECT_EQ(LanguageIndexOf(L"zh-TW"), 2);
  EXPECT_EQ(LanguageIndexOf(L"zh-cn"), -1);
}

// The real thing: a process whose configuration file lies beside its executable is
// configured before main() runs, then applies its own command line.
std::map<std::string, std::string> RunProbe(const fs::path& probe, const std::string& arguments) {
  // The command goes through the shell. The probe path is wrapped in single quotes, and the caller
  // quotes each argument itself, so an argument with spaces arrives whole.
  const std::string command = "'" + probe.string() + "' settings " + arguments;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::map<std::string, std::string> values;
  char line[2048];
  // If popen fails the pipe is null and the map comes back empty, so every later lookup yields "".
  // Each line is split at its first "=", so a value may contain more "=" signs.
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return values;
}

TEST(InstallerSettingsProcessTest, ConfigurationBesideTheExecutableThenCommandLine) {
  TempDir temp;
  const fs::path probe = temp.path() / "QuillmarkSetup";
  // The copy's name is what InstallerFileName must report, and the ini file must sit in the same
  // folder for the probe to load it.
  fs::copy_file(CORE_PROBE_PATH, probe);
  tarvex_test::WriteFile(temp.path() / "TarvexInstallerConfig.ini",
                         "[Install]\nDownloadType=2\nDownloadScale=0.6\nm_DlAppVersion=1.0\n");
  // Version 5.1 selects the XP route for the ${ROUTE} in the -downloadurl argument.
  ScopedEnv version("TARVEX_WINDOWS_VERSION", "5.1.2600");

  auto values = RunProbe(probe,
                         "-downloadtype=3 -downloadtype=1 -downloadscale=nan "
                         "'-instcmd=/x=\"a b\"' '-downloadurl=http://h/${ROUTE}/p' -language=1");
  EXPECT_EQ(values["InstallerFileName"], "QuillmarkSetup");
  EXPECT_EQ(values["DownloadType"], "3") << "the first occurrence wins";
  // The file's 0.6 survives the rejected nan and is printed with %.17g, which shows the nearest
  // double as 0.59999999999999998. The 0.7 default below shows the same way.
  EXPECT_EQ(values["DownloadScale"], "0.59999999999999998") << "an unusable scale keeps the file's value";
  EXPECT_EQ(values["m_DlAppVersion"], "1.0");
  EXPECT_EQ(values["InstCmd"], "/x=\"a b\"");
  EXPECT_EQ(values["DownloadUrl"], "http://h/download_silent_xp/p");
  EXPECT_EQ(values["LanguageIndex"], "1");
  // The file exists but lacks IsCheckNet, so the key default true applies. After the file is
  // removed it falls back to the built-in false.
  EXPECT_EQ(values["IsCheckNet"], "1");

  fs::remove(temp.path() / "TarvexInstallerConfig.ini");
  values = RunProbe(probe, "");
  EXPECT_EQ(values["IsCheckNet"], "0");
  EXPECT_EQ(values["DownloadType"], "1");
  EXPECT_EQ(values["DownloadScale"], "0.69999999999999996");
}

}  // namespace
