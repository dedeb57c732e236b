/*
 * Tests the UI's post-install bookkeeping and failure texts. WriteInstallRecords stores the
 * install folder and uninstall entry in a registry store kept under XDG_CONFIG_HOME.
 * WriteProductIni writes set.ini and a tracker state file under APPDATA. OpenProduct opens a start
 * page and launches the installed program, and the failure-reason formatters build texts that
 * leave as analytics task events. Record and ini tests use PrivateStoreTest, so both stores live
 * in a temporary root. Failure cases point a variable or folder at a plain file, so folders cannot
 * be created below it.
 */
#include "src/ui/install_records.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "analytics/collector/loopback_collector.h"
#include "analytics/tracker/installer_analytics.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/profile_file.h"
#include "platform/registry.h"
#include "src/core/installer_settings.h"
#include "src/core/utils.h"
#include "src/ui/install_preconditions.h"
#include "src/ui/tests/install_test_support.h"

namespace ui {
namespace {

using namespace ui_test;

// Reads a product value back as text and expects registry type 1 (REG_SZ per the message). A value
// that cannot be read gives the marker "<missing>", so a test can show that a value was left
// unwritten.
std::wstring RegistryText(const wchar_t* name) {
  std::uint32_t type = 0;
  std::wstring text;
  if (!Utils::ReadRegString(name, type, text)) return L"<missing>";
  EXPECT_EQ(type, 1u) << "REG_SZ";
  return text;
}

using InstallRecords = ui_test::PrivateStoreTest;

// One WriteInstallRecords scenario; an empty uninst_ep asks the function to derive the entry as
// uninst.ep inside the install folder.
struct RecordCase {
  const char* name;
  const char* uninst_ep;  // "" for none reported, else below the temporary root
  bool entry_file;        // the entry file exists
  const char* stored_ep;  // the "UnInstallEp" read back (below the root), null: missing
};

TEST_F(InstallRecords, WriteInstallRecordsStoresTheFolderAndAnExistingEntryFile) {
  const RecordCase cases[] = {
      {"derived entry that exists", "", true, "Quill mark/uninst.ep"},
      {"derived entry that is missing", "", false, nullptr},
      {"reported entry that exists", "elsewhere/un.ep", true, "elsewhere/un.ep"},
      {"reported entry that is missing", "elsewhere/un.ep", false, nullptr},
  };
  const fs::path install_dir = root_.path() / "Quill mark";
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no registry store and none of the three folders, so a value or file
    // left by the previous case cannot satisfy this one.
    fs::remove_all(root_.path() / "config");
    fs::remove_all(install_dir);
    fs::remove_all(root_.path() / "elsewhere");
    // Where the entry file should be: the reported path below the root, or the derived uninst.ep
    // in the install folder.
    const fs::path entry = c.uninst_ep[0] ? root_.path() / c.uninst_ep : install_dir / "uninst.ep";
    if (c.entry_file) {
      fs::create_directories(entry.parent_path());
      WriteFile(entry, "entry");
    }
    std::wstring uninst_ep = c.uninst_ep[0] ? Wide(entry) : L"";

    EXPECT_TRUE(WriteInstallRecords(Wide(install_dir), uninst_ep));
    EXPECT_EQ(uninst_ep, Wide(entry)) << "the window's field names the entry file";
    EXPECT_EQ(RegistryText(L"InstallPath"), Wide(install_dir));
    // UnInstallEp is stored only when the entry file exists, whether the path was derived or
    // reported, while InstallPath is stored in all four cases.
    EXPECT_EQ(RegistryText(L"UnInstallEp"), c.stored_ep ? Wide(root_.path() / c.stored_ep) : L"<missing>");
    const auto raw = platform::registry::QueryValue(Utils::kProductRegistryKey, L"InstallPath");
    ASSERT_TRUE(raw);
    // Two bytes per character with no terminator: a 20-character ASCII path gives 40 bytes of
    // data.
    EXPECT_EQ(raw->data.size(), 2 * Wide(install_dir).size()) << "UTF-16 without a terminator";
  }
}

// XDG_CONFIG_HOME names a plain file, so no store can be made below it. The call returns false,
// yet the derived entry path is still handed back.
TEST_F(InstallRecords, AnUnwritableRegistryStoreIsReportedNotFatal) {
  WriteFile(root_.path() / "not-a-folder", "x");
  ScopedEnv broken("XDG_CONFIG_HOME", (root_.path() / "not-a-folder").c_str());
  const fs::path install_dir = root_.path() / "Quillmark";
  fs::create_directories(install_dir);
  WriteFile(install_dir / "uninst.ep", "entry");
  std::wstring uninst_ep;
  EXPECT_FALSE(WriteInstallRecords(Wide(install_dir), uninst_ep));
  EXPECT_EQ(uninst_ep, Wide(install_dir / "uninst.ep"));
}

// Reads "YYYY-MM-DD hh:mm:ss" as local time. tm_year counts from 1900 and tm_mon from 0, so a
// month field of 3 becomes tm_mon 2. tm_isdst -1 lets mktime decide daylight saving, keeping the
// result comparable with std::time.
std::time_t ParseLocalTime(const std::string& text) {
  std::tm fields{};
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
              &fields.tm_min, &fields.tm_sec);
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

TEST_F(InstallRecords, WriteProductIniWritesSetIniAndTheTrackerStateFile) {
  const fs::path install_dir = root_.path() / "Quillmark";
  fs::create_directories(install_dir);
  // The product's own keys must survive.
  WriteFile(install_dir / "set.ini", "[Uninstall]\r\nIsOverride=false\r\n");
  const fs::path state_file = root_.path() / "appdata/TarvexData/Quillmark/TXAnalytics.ini";
  // before and after bracket the call at one-second resolution; UpdateTime, read back as local
  // time, must fall between them.
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(WriteProductIni(Wide(install_dir)));
  const std::time_t after = std::time(nullptr);

  const platform::ProfileFile set_ini(install_dir / "set.ini");
  EXPECT_EQ(set_ini.GetString(L"Install", L"APPStore", L"", 260), Wide(platform::ExecutablePath().filename()));
  EXPECT_EQ(set_ini.GetString(L"Install", L"AppName", L"", 260), L"Quillmark");
  const std::wstring device_id = set_ini.GetString(L"Install", L"DeviceID", L"", 260);
  EXPECT_EQ(device_id.size(), 32u);
  EXPECT_EQ(set_ini.GetString(L"Install", L"TXAnalyticsIni", L"", 260), Wide(state_file));
  EXPECT_EQ(set_ini.GetString(L"Uninstall", L"IsOverride", L"", 20), L"false");
  // After the write, TrackerFolder reports the state file's folder.
  EXPECT_EQ(TrackerFolder(), Wide(state_file.parent_path()));

  const std::string update_time = platform::ProfileFile(state_file).GetStringA("Init", "UpdateTime", "", 64);
  EXPECT_TRUE(std::regex_match(update_time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << update_time;
  const std::time_t written = ParseLocalTime(update_time);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);

  ASSERT_TRUE(WriteProductIni(Wide(install_dir)));
  EXPECT_NE(set_ini.GetString(L"Install", L"DeviceID", L"", 260), device_id) << "a new GUID on every write";
}

TEST_F(InstallRecords, WithoutTrackerFolderSetIniGetsNoStateFilePath) {
  WriteFile(root_.path() / "not-a-folder", "x");
  ScopedEnv broken("APPDATA", (root_.path() / "not-a-folder").c_str());
  const fs::path install_dir = root_.path() / "Quillmark";
  fs::create_directories(install_dir);
  EXPECT_FALSE(WriteProductIni(Wide(install_dir)));
  const platform::ProfileFile set_ini(install_dir / "set.ini");
  EXPECT_EQ(set_ini.GetString(L"Install", L"AppName", L"", 260), L"Quillmark");
  EXPECT_EQ(set_ini.GetString(L"Install", L"TXAnalyticsIni", L"<none>", 260), L"<none>");
}

// The product folder lies below a plain file, so set.ini cannot be written. The state file under
// APPDATA must still get its UpdateTime.
TEST_F(InstallRecords, AnUnwritableProductFolderIsReportedNotFatal) {
  WriteFile(root_.path() / "not-a-folder", "x");
  const fs::path install_dir = root_.path() / "not-a-folder" / "Quillmark";
  EXPECT_FALSE(WriteProductIni(Wide(install_dir)));
  const fs::path state_file = root_.path() / "appdata/TarvexData/Quillmark/TXAnalytics.ini";
  EXPECT_NE(platform::ProfileFile(state_file).GetStringA("Init", "UpdateTime", "", 64), "")
      << "the state file does not depend on the product folder";
}

// Waits for a file that a detached program writes.
std::optional<std::string> WaitForFile(const fs::path& path) {
  // Polls up to 1000 times at 10 ms, about ten seconds. A file that exists but has no complete
  // first line yet is treated like a missing one.
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line)) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

struct OpenCase {
  const char* name;
  const char* start_url;
  bool product_exists;
  bool start_page;
  bool product;
};

// OpenProduct must open the start page through xdg-open only when the address is long enough, and
// start the program only when it exists.
TEST(OpenProduct, OpensALongEnoughStartPageAndAnExistingProduct) {
  TempDir root;
  // The shell hands addresses to xdg-open on PATH: this one notes what it was given.
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  // The fake xdg-open writes its first argument into "opened", which WaitForFile then compares
  // with the address.
  WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + (root.path() / "opened").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  const fs::path product = root.path() / "Quillmark" / "quillmarkapp.exe";
  fs::create_directories(product.parent_path());
  // The fake product records its working directory, so the test can check that it starts inside
  // its own folder.
  WriteFile(product, "#!/bin/sh\npwd > \"" + (root.path() / "started").string() + "\"\n");
  fs::permissions(product, fs::perms(0755));
  // Putting the fake bin first on PATH makes the shell find this xdg-open before any installed
  // one.
  ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

  // "http:x" (six characters) is opened but "http:" (five) is not, so six is the shortest address
  // opened. The product starts only when its file exists, whatever the address.
  const OpenCase cases[] = {
      {"address and product", "http://127.0.0.1/welcome", true, true, true},
      {"six characters", "http:x", false, true, false},
      {"five characters: not opened", "http:", true, false, true},
      {"nothing", "", false, false, false},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the marker files before each case keeps a previous case's output from passing this
    // one.
    fs::remove(root.path() / "opened");
    fs::remove(root.path() / "started");
    const fs::path exe = c.product_exists ? product : root.path() / "missing.exe";
    const OpenedProduct opened = OpenProduct(platform::Utf8ToWide(c.start_url), Wide(exe), nullptr);
    EXPECT_EQ(opened.start_page, c.start_page);
    EXPECT_EQ(opened.product, c.product);
    if (c.start_page) {
      EXPECT_EQ(WaitForFile(root.path() / "opened"), c.start_url);
    }
    if (c.product) {
      // Compared after canonical, so a symlink in the temporary root's path cannot make pwd's
      // output differ.
      EXPECT_EQ(WaitForFile(root.path() / "started"), fs::canonical(product.parent_path()).string());
    }
  }
  // Nothing was started for the cases that open nothing (their files would be there by now).
  EXPECT_FALSE(fs::exists(root.path() / "opened"));
  EXPECT_FALSE(fs::exists(root.path() / "started"));
}

struct FormatCase {
  double value;
  const wchar_t* message;
  double free_gib;
  const wchar_t* permission;
  std::uint32_t network;
  const wchar_t* text;
};

// The code is cut toward zero (28.9 gives 28, -3.7 gives -3), NaN gives 0, and values past the int
// range clamp (1e12 gives 2147483647). Free space is rounded to two decimals (12.345 gives 12.35,
// 0.999 gives 1.00), and the network status prints in decimal (0x20040 gives 131136).
TEST(FailureReasons, DownloadFailureReasonFormat) {
  const FormatCase cases[] = {
      {28.9, L"Timeout was reached", 12.345, L"可读", 0x40,
       L"1.code=28；2.msg=Timeout was reached；3.缓存磁盘容量=12.35G；4.缓存读写权限=可读；5.服务器连接状态code=64"},
      {-3.7, L"", 0, L"无权限", 65536,
       L"1.code=-3；2.msg=；3.缓存磁盘容量=0.00G；4.缓存读写权限=无权限；5.服务器连接状态code=65536"},
      {std::nan(""), L"x", 0.999, L"可读", 0x20040,
       L"1.code=0；2.msg=x；3.缓存磁盘容量=1.00G；4.缓存读写权限=可读；5.服务器连接状态code=131136"},
      {1e12, L"x", 1024, L"可读", 0,
       L"1.code=2147483647；2.msg=x；3.缓存磁盘容量=1024.00G；4.缓存读写权限=可读；5.服务器连接状态code=0"},
      {-1e12, L"x", 0, L"可读", 0,
       L"1.code=-2147483648；2.msg=x；3.缓存磁盘容量=0.00G；4.缓存读写权限=可读；5.服务器连接状态code=0"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatDownloadFailureReason(c.value, c.message, c.free_gib, c.permission, c.network), c.text);
  }
}

TEST(FailureReasons, TheDecimalPointIgnoresTheLocale) {
  // A locale with a decimal comma, compiled into a private folder: the machine may have
  // none installed.
  TempDir root;
  // localedef builds the locale into the temporary folder; if it cannot, the test is skipped
  // rather than failed.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (root.path() / "de_DE.UTF-8").string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  // LOCPATH makes setlocale look in the private folder for the locale just built.
  ScopedEnv locale_path("LOCPATH", root.path().c_str());
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  wchar_t with_comma[16];
  // Formatting with swprintf under the same locale proves that a decimal comma is really in
  // effect, so the later "=2.50G" check means something.
  std::swprintf(with_comma, 16, L"%.2f", 2.5);
  const std::wstring text = FormatDownloadFailureReason(1, L"", 2.5, L"可读", 0);
  // Restored right after the calls, so later tests run under "C" whatever the checks find.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(std::wstring(with_comma), L"2,50") << "the locale in effect uses a decimal comma";
  EXPECT_NE(text.find(L"=2.50G"), std::wstring::npos) << platform::WideToUtf8(text);
}

TEST(FailureReasons, ALongMessageIsShortenedAndTheFiguresSurvive) {
  const std::wstring message(300, L'm');
  const std::wstring text = FormatDownloadFailureReason(7, message, 3, L"可读", 0x40);
  // A 300-character message makes the text longer than kReasonLimit. The message is cut so the
  // text fits exactly, while the code and all later fields stay whole.
  EXPECT_EQ(text.size(), kReasonLimit);
  EXPECT_TRUE(text.starts_with(L"1.code=7；2.msg=mmm"));
  EXPECT_TRUE(text.ends_with(L"mmm；3.缓存磁盘容量=3.00G；4.缓存读写权限=可读；5.服务器连接状态code=64"));

  struct {
    std::size_t message_size;
    std::size_t text_size;
  } detail_cases[] = {{0, 16}, {184, 200}, {185, 200}, {500, 200}};
  for (const auto& c : detail_cases) {
    const std::wstring detail =
        ErrorDetailReasonText({StageCode::IST_CODE_FAIL, 5, std::wstring(c.message_size, L'x')});
    EXPECT_EQ(detail.size(), c.text_size) << c.message_size;
    EXPECT_TRUE(detail.starts_with(L":1.code=5；2.msg=")) << c.message_size;
  }
}

TEST(FailureReasons, ErrorDetailReasonFormat) {
  // Detail texts start with a colon, carry only the code and message, and cut the code toward zero
  // (-2.9 gives -2).
  EXPECT_EQ(ErrorDetailReasonText({StageCode::DL_CODE_MESSAGE, 404, L"HTTP 404"}), L":1.code=404；2.msg=HTTP 404");
  EXPECT_EQ(ErrorDetailReasonText({StageCode::IST_CODE_FAIL, 0, L"安装包安装失败"}),
            L":1.code=0；2.msg=安装包安装失败");
  EXPECT_EQ(ErrorDetailReasonText({StageCode::IST_CODE_FAIL, -2.9, L""}), L":1.code=-2；2.msg=");
}

// "4.缓存读写权限=" and the word that follows it.
std::wstring PermissionOf(const std::wstring& reason) {
  const std::wstring field = L"4.缓存读写权限=";
  const std::size_t start = reason.find(field);
  if (start == std::wstring::npos) return L"<none>";
  const std::size_t end = reason.find(L"；", start);
  return reason.substr(start + field.size(), end - start - field.size());
}

TEST(FailureReasons, TheProbeMeasuresThePackageFolder) {
  TempDir root;
  const fs::path folder = root.path() / "Quillmark";
  const fs::path package = folder / "__Package_Quillmark.exe";
  fs::create_directories(folder);
  const PipelineReport report{StageCode::DL_CODE_FAIL, 28, L"timeout"};

  // A partial package already in the folder; the probe still reports "可读" and deletes the file.
  WriteFile(package, "partial");
  std::wstring reason = DownloadFailureReasonText(report, Wide(folder));
  EXPECT_EQ(PermissionOf(reason), L"可读");
  EXPECT_FALSE(fs::exists(package)) << "the probe is deleted again";
  EXPECT_TRUE(reason.starts_with(L"1.code=28；2.msg=timeout；3.缓存磁盘容量=")) << platform::WideToUtf8(reason);
  EXPECT_TRUE(reason.ends_with(L"5.服务器连接状态code=" + std::to_wstring(Utils::CheckNetwork())));
  // Other programs write to the same volume meanwhile, so the figure is compared loosely.
  const double free_gib = static_cast<double>(*AvailableBytes(Wide(folder))) / (1 << 30);
  const std::wstring field = L"3.缓存磁盘容量=";
  const std::size_t figure = reason.find(field);
  ASSERT_NE(figure, std::wstring::npos);
  EXPECT_NEAR(std::wcstod(reason.c_str() + figure + field.size(), nullptr), free_gib, 0.5);

  // A package path that cannot be deleted (a folder with content) or a folder that
  // does not exist: no permission.
  fs::create_directories(package / "content");
  EXPECT_EQ(PermissionOf(DownloadFailureReasonText(report, Wide(folder))), L"无权限");
  EXPECT_TRUE(fs::exists(package / "content")) << "what cannot be deleted is left alone";
  // A missing folder gives "无权限" and, with no free space known, "0.00G".
  reason = DownloadFailureReasonText(report, Wide(root.path() / "missing"));
  EXPECT_EQ(PermissionOf(reason), L"无权限");
  EXPECT_NE(reason.find(L"3.缓存磁盘容量=0.00G"), std::wstring::npos) << "unknown free space";
}

// The reasons go out as task events through the installer's analytics functions, to a
// loopback collector.
TEST(FailureReasons, TheReasonsArriveAtTheCollectorAsTaskEvents) {
  TempDir root;
  analytics_collector::LoopbackCollector collector;
  ScopedEnv data_home("XDG_DATA_HOME", (root.path() / "data").c_str());
  ScopedEnv url("TARVEX_ANALYTICS_URL", collector.Url().c_str());
  InstallerSettings& settings = InstallerSettings::Instance();
  const InstallerSettings saved = settings;
  settings.IsEnableAppAnalytics = true;
  tarvex::analytics::InitAnalytics();

  const fs::path folder = root.path() / "Quillmark";
  fs::create_directories(folder);
  const std::wstring download = DownloadFailureReason({StageCode::DL_CODE_FAIL, 7, L"connect"}, Wide(folder), L"IN");
  const std::wstring notice = ErrorDetailReason({StageCode::DL_CODE_MESSAGE, 404, L"HTTP 404"}, true, L"IN");
  const std::wstring install = ErrorDetailReason({StageCode::IST_CODE_FAIL, 3, L"安装包安装失败"}, false, L"IN");
  // Records are read only after ShutdownAnalytics, which sends everything still queued.
  tarvex::analytics::ShutdownAnalytics();
  settings = saved;

  ASSERT_TRUE(collector.WaitForRecords(3, std::chrono::seconds(10)));
  const auto records = collector.Records();
  ASSERT_EQ(records.size(), 3u);
  const struct {
    const char* name;
    std::wstring reason;
  } expected[] = {{"下载失败原因", download}, {"下载失败原因", notice}, {"安装失败原因", install}};
  EXPECT_EQ(notice, L":1.code=404；2.msg=HTTP 404");
  EXPECT_EQ(install, L":1.code=3；2.msg=安装包安装失败");
  for (std::size_t i = 0; i < 3; ++i) {
    const Json::Value& properties = records[i].value["properties"];
    EXPECT_EQ(records[i].value["event"].asString(), "TxEventTask");
    EXPECT_EQ(properties["tx_task_name"].asString(), expected[i].name) << i;
    EXPECT_EQ(properties["tx_reason"].asString(), platform::WideToUtf8(expected[i].reason)) << i;
    // Each reason event reports zero elapsed time and carries the AB group passed to the call.
    EXPECT_EQ(properties["tx_task_elapsed"].asDouble(), 0.0) << i;
    EXPECT_EQ(properties["txc_ab"].asString(), "IN") << i;
  }
}

}  // namespace
}  // namespace ui
