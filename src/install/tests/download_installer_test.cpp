#include "src/install/download_installer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "analytics/collector/loopback_collector.h"
#include "analytics/tracker/installer_analytics.h"
#include "src/core/installer_settings.h"
#include "src/download/server/download_server.h"
#include "src/install/tests/install_test_support.h"

namespace install_test {
namespace {

namespace fs = std::filesystem;
using download_server::LoopbackDownloadServer;
using enum StageCode;

constexpr std::chrono::seconds kPipelineLimit{60};

bool IsFinal(std::int32_t code) {
  const StageCode finals[] = {IST_CODE_SUCCESS, IST_CODE_FAIL, DL_CODE_FAIL, UNIST_CODE_FAIL, UNIST_CODE_ERROR};
  return std::any_of(std::begin(finals), std::end(finals), [&](StageCode stop) { return code == CodeNumber(stop); });
}

// The demo package published as the download server publishes packages: "/software/199"
// redirects to "/<md5>/QuillmarkSetup.exe". The package is the demo program padded to
// 2 MiB, because the downloaders refuse packages under 1 MiB.
class PipelineTest : public testing::Test {
 protected:
  PipelineTest() {
    fs::create_directories(temp_.path() / "tmp");
    package_ = temp_.path() / "QuillmarkSetup.exe";
    CopyDemoPackage(package_);
    fs::resize_file(package_, std::max<std::uintmax_t>(fs::file_size(package_), 2 * 1024 * 1024));
    const std::string md5 = download_server::Md5Hex(ReadFile(package_).value());
    server_.AddFile("/" + md5 + "/QuillmarkSetup.exe", package_);
    server_.AddRedirect("/software/199", "/" + md5 + "/QuillmarkSetup.exe");
    install_dir_ = temp_.path() / "Quill mark";
  }
  // Runs the pipeline until it stops and returns its reports; the controller is
  // destroyed before the reports are read.
  std::vector<Report> Run(const std::wstring& url, const std::wstring& old_uninstaller = L"") {
    {
      CDownloadInstaller pipeline(recorder_.callback(), {}, config_);
      InstallOptions options = OptionsFor(url, install_dir_);
      options.old_uninstaller_path = old_uninstaller;
      options.language = L"en-US";
      pipeline.SetSettings(std::move(options));
      pipeline.Start();
      EXPECT_TRUE(Eventually(
          [&] {
            const auto codes = recorder_.codes();
            return std::any_of(codes.begin(), codes.end(), IsFinal);
          },
          kPipelineLimit));
      package_path_ = pipeline.package_path();
    }
    return recorder_.reports();
  }
  // The choices of a user without an administrator account, in `folder`.
  static InstallOptions OptionsFor(const std::wstring& url, const fs::path& folder) {
    InstallOptions options;
    options.url = url;
    options.install_dir = Wide(folder);
    options.admin_account = false;
    return options;
  }
  std::wstring PackageUrl() const { return platform::Utf8ToWide(server_.Url("/software/199")); }

  static std::size_t IndexOf(const std::vector<std::int32_t>& codes, std::int32_t code) {
    return static_cast<std::size_t>(std::find(codes.begin(), codes.end(), code) - codes.begin());
  }

  TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", (temp_.path() / "tmp").c_str()};
  ScopedEnv pid_env_{"QUILLMARK_DEMO_PID_FILE", (temp_.path() / "demo.pid").c_str()};
  ScopedLocale locale_{"C.UTF-8"};
  PipelineConfig config_;  // what the installer's configuration would give the pipeline
  LoopbackDownloadServer server_;
  fs::path package_;
  fs::path install_dir_;
  std::wstring package_path_;
  Recorder recorder_;
};

TEST_F(PipelineTest, EachDownloadTypeDownloadsVerifiesAndInstalls) {
  const struct {
    std::int32_t type;
    const wchar_t* success_text;
    bool ranged;
  } cases[] = {
      {1, L"LibCurl", false},           {0, L"LibCurl", false}, {4, L"LibCurl", false},
      {2, L"URLDownloadToFile", false}, {3, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    config_.download_type = c.type;
    recorder_.clear();
    server_.ClearLog();
    fs::remove_all(install_dir_);
    const auto reports = Run(PackageUrl());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().code, CodeNumber(DL_CODE_START)) << "no previous version: the download comes first";
    EXPECT_EQ(reports.back(), (Report{CodeNumber(IST_CODE_SUCCESS), 0.0, L""}));
    const auto codes = recorder_.codes();
    const std::size_t downloaded = IndexOf(codes, CodeNumber(DL_CODE_SUCCESS));
    ASSERT_LT(downloaded, codes.size());
    if (c.success_text) {
      EXPECT_EQ(reports[downloaded].text, c.success_text);
    }
    EXPECT_EQ(codes[downloaded + 1], CodeNumber(IST_CODE_START))
        << "the runner starts from the download's final report";
    EXPECT_EQ(package_path_, Wide(install_dir_ / "__Package_Quillmark.exe"));
    EXPECT_FALSE(fs::exists(install_dir_ / "__Package_Quillmark.exe")) << "the package is gone after 2003";
    EXPECT_TRUE(fs::is_regular_file(install_dir_ / "quillmarkapp.exe"));
    bool any_range = false;
    for (const auto& request : server_.Requests()) {
      if (request.method == "GET") any_range = any_range || !request.range.empty();
    }
    EXPECT_EQ(any_range, c.ranged) << "only the multi-part downloader asks for byte ranges";
  }
}

// An earlier installation made by the demo package itself, in `old_folder`.
void InstallOldVersion(const fs::path& old_folder, const fs::path& setup) {
  CopyDemoPackage(setup);
  fs::permissions(setup, fs::perms(0755));
  auto install = platform::ChildProcess::Start("\"" + setup.string() + "\" /S /D=" + old_folder.string());
  ASSERT_TRUE(install.process.has_value());
  ASSERT_EQ(install.process->Wait(), 0);
  ASSERT_TRUE(fs::exists(old_folder / "uninst.ep"));
}

TEST_F(PipelineTest, APreviousVersionIsRemovedBeforeTheDownloadStarts) {
  const fs::path old_folder = temp_.path() / "Old Quill mark";
  InstallOldVersion(old_folder, temp_.path() / "old" / "setup.exe");

  const auto reports = Run(PackageUrl(), Wide(old_folder / "uninst.ep"));
  const auto codes = recorder_.codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), CodeNumber(UNIST_CODE_PROGRESS));
  const std::size_t removed = IndexOf(codes, CodeNumber(UNIST_CODE_SUCCESS));
  ASSERT_LT(removed, codes.size());
  EXPECT_EQ(codes[removed + 1], CodeNumber(DL_CODE_START)) << "the download starts from the uninstaller's success";
  for (std::size_t i = 0; i < removed; ++i) EXPECT_EQ(codes[i], CodeNumber(UNIST_CODE_PROGRESS));
  EXPECT_EQ(codes.back(), CodeNumber(IST_CODE_SUCCESS));
  EXPECT_FALSE(fs::exists(old_folder)) << "the old product is gone";
  EXPECT_TRUE(fs::exists(temp_.path() / "tmp" / "~TarvexTemp.92482B06FB471E17" / "Quillmark_un_asa.exe"))
      << "the uninstaller ran from its copy in the temporary folder";
}

// What another user left in a folder: each entry's name with its link target or
// a hash of its content, so that any write into it shows.
std::string Snapshot(const fs::path& folder) {
  std::string listing;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    listing += entry.path().filename().string() + "=";
    listing += entry.is_symlink() ? "->" + fs::read_symlink(entry.path()).string()
                                  : std::to_string(std::hash<std::string>{}(ReadFile(entry.path()).value_or("")));
    listing += "\n";
  }
  return listing;
}

// The previous version's uninstaller runs from a copy in the temporary folder. Where
// another user got to that folder first, the copy must neither land in their folder
// nor go through their link, and their program must never run.
TEST_F(PipelineTest, TheOldUninstallerRunsFromAPrivateTemporaryFolder) {
  const std::string temp_name = "~TarvexTemp.92482B06FB471E17";
  struct Case {
    const char* name;
    const char* base;    // the temporary folder ($TMPDIR)
    bool other_user;     // the case needs another user (and so root)
    std::string script;  // run as nobody: $1 the installer's temporary folder, $2 a
                         // folder of nobody's, $3 the victim file, $4 the marker file
  };
  const std::vector<Case> cases = {
      {"a blank in the temporary folder", "t m p", false, ""},
      {"another user's world-writable folder with their program under the copy's name", "tmp", true,
       "mkdir -m 777 \"$1\" && printf '#!/bin/sh\\ntouch \"%s\"\\n' \"$4\" >\"$1/Quillmark_un_asa.exe\" && "
       "chmod 777 \"$1/Quillmark_un_asa.exe\""},
      {"the folder is another user's link to their folder", "tmp", true, "mkdir -m 777 \"$2\" && ln -s \"$2\" \"$1\""},
      {"a link under the copy's name points at a victim file", "tmp", true,
       "mkdir -m 777 \"$1\" && ln -s \"$3\" \"$1/Quillmark_un_asa.exe\""},
  };
  // nobody must reach the temporary folders, as every user reaches /tmp.
  fs::permissions(temp_.path(), fs::perms(0755));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_user && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to act as the user nobody\n", c.name);
      continue;
    }
    const fs::path work = temp_.path() / ("case" + std::to_string(++round));
    const fs::path base = work / c.base;
    fs::create_directories(base);
    fs::permissions(work, fs::perms(0755));
    fs::permissions(base, fs::perms(01777));  // like /tmp
    const fs::path planted = base / temp_name;
    const fs::path theirs = base / "nobodys";
    const fs::path victim = work / "victim";
    const fs::path marker = work / "their-program-ran";
    WriteFile(victim, "the victim's own bytes");
    if (c.other_user) {
      ASSERT_EQ(platform::testing::RunShellAsOtherUser(c.script, {planted, theirs, victim, marker}), 0);
    }
    const auto their_files = [&] { return c.other_user ? Snapshot(planted) + Snapshot(theirs) : std::string(); };
    const std::string theirs_before = their_files();

    const fs::path old_folder = work / "Old Quill mark";
    InstallOldVersion(old_folder, work / "old" / "setup.exe");
    ScopedEnv tmpdir("TMPDIR", base.c_str());
    recorder_.clear();
    fs::remove_all(install_dir_);
    const auto reports = Run(PackageUrl(), Wide(old_folder / "uninst.ep"));

    const auto codes = recorder_.codes();
    EXPECT_LT(IndexOf(codes, CodeNumber(UNIST_CODE_SUCCESS)), codes.size()) << "the old version's uninstaller ran";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().code, CodeNumber(IST_CODE_SUCCESS));
    EXPECT_FALSE(fs::exists(old_folder)) << "the old product is gone";
    EXPECT_EQ(ReadFile(victim), "the victim's own bytes");
    EXPECT_FALSE(fs::exists(marker)) << "the other user's program ran";
    EXPECT_EQ(their_files(), theirs_before) << "something was written into their folder";

    // The copy that ran lies in a folder of this user that nobody else may write to.
    int private_copies = 0;
    for (const auto& entry : fs::directory_iterator(base)) {
      const fs::path copy = entry.path() / "Quillmark_un_asa.exe";
      struct stat folder {
      }, file{};
      if (!entry.path().filename().string().starts_with(temp_name) || ::lstat(entry.path().c_str(), &folder) != 0 ||
          ::lstat(copy.c_str(), &file) != 0) {
        continue;
      }
      if (S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() && (folder.st_mode & 022) == 0 &&
          S_ISREG(file.st_mode) && file.st_uid == ::geteuid()) {
        ++private_copies;
      }
    }
    EXPECT_EQ(private_copies, 1);
  }
}

// An installation folder that another user may write to is refused before anything
// is written into it, and links planted there under the names of the package's
// partial and part files are never written through.
TEST_F(PipelineTest, NoDownloadIntoAFolderOfAnotherUserNorThroughTheirLinks) {
  TARVEX_SKIP_UNLESS_ROOT();
  fs::permissions(temp_.path(), fs::perms(0755));
  const fs::path shared = temp_.path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(01777));
  const fs::path victim = temp_.path() / "victim";
  WriteFile(victim, "the victim's own bytes");
  install_dir_ = shared / "Quillmark";
  ASSERT_EQ(platform::testing::RunShellAsOtherUser("mkdir -m 777 \"$1\" && for name in .part _0 _1; do "
                                                   "ln -s \"$2\" \"$1/__Package_Quillmark.exe$name\" || exit 1; done",
                                                   {install_dir_, victim}),
            0);

  for (const std::int32_t type : {1, 3, 2}) {
    SCOPED_TRACE(type);
    config_.download_type = type;
    recorder_.clear();
    const auto reports = Run(PackageUrl());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().code, CodeNumber(DL_CODE_FAIL)) << "the folder is refused like one that cannot be written";
    EXPECT_EQ(ReadFile(victim), "the victim's own bytes");
    for (const auto& entry : fs::directory_iterator(install_dir_)) {
      struct stat info {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode) && info.st_uid != 0) << entry.path() << " was written by the installer";
    }
  }
}

TEST_F(PipelineTest, AFailedUninstallStopsThePipeline) {
  const fs::path old_folder = temp_.path() / "old";
  fs::create_directories(old_folder);
  const fs::path uninstaller = old_folder / "uninst.ep";
  WriteFile(uninstaller, "#!/bin/sh\necho 'Progress=0.5'\necho 'State=Fail'\n");
  const auto reports = Run(PackageUrl(), Wide(uninstaller));
  EXPECT_EQ(reports.back(), (Report{CodeNumber(UNIST_CODE_ERROR), 0.0, L"安装包卸载失败"}));
  EXPECT_TRUE(server_.Requests().empty()) << "nothing was downloaded";
}

TEST_F(PipelineTest, AFailingPackageIsDeletedAfterItsVerdict) {
  config_.inst_cmd = L"-demo-fail=state";
  const auto reports = Run(PackageUrl());
  EXPECT_EQ(reports.back().code, CodeNumber(IST_CODE_FAIL));
  EXPECT_FALSE(fs::exists(install_dir_ / "__Package_Quillmark.exe"));
  EXPECT_EQ(CDownloadInstaller::PreviousPackagePath(), Wide(install_dir_ / "__Package_Quillmark.exe"));
}

// The owner may start again as soon as it hears a final report, even from inside it:
// the package file must be gone by then, and remembered as the one deleted last.
TEST_F(PipelineTest, ThePackageIsGoneBeforeAFinalReportReachesTheOwner) {
  config_.download_type = 1;
  server_.AddFile("/0123456789abcdef0123456789abcdef/QuillmarkSetup.exe", package_);
  server_.AddRedirect("/software/200", "/0123456789abcdef0123456789abcdef/QuillmarkSetup.exe");
  struct Case {
    const char* name;
    const char* url_path;
    std::wstring inst_cmd;
    std::int32_t final_code;
  };
  const std::vector<Case> cases = {
      {"download fails for good (wrong digest twice)", "/software/200", L"", CodeNumber(DL_CODE_FAIL)},
      {"package fails", "/software/199", L"-demo-fail=state", CodeNumber(IST_CODE_FAIL)},
      {"package succeeds", "/software/199", L"", CodeNumber(IST_CODE_SUCCESS)},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.inst_cmd = c.inst_cmd;
    // A folder per case: the package deleted last is remembered process-wide.
    install_dir_ = temp_.path() / ("case " + std::to_string(index++));
    const fs::path package = install_dir_ / "__Package_Quillmark.exe";
    recorder_.clear();
    std::optional<bool> present_at_report;
    std::wstring previous_at_report;
    recorder_.on_report = [&](std::int32_t code, double) {
      if (code != c.final_code) return;
      present_at_report = fs::exists(package);
      previous_at_report = CDownloadInstaller::PreviousPackagePath();
    };
    const auto reports = Run(platform::Utf8ToWide(server_.Url(c.url_path)));
    recorder_.on_report = nullptr;
    ASSERT_EQ(reports.back().code, c.final_code);
    EXPECT_EQ(present_at_report, false);
    EXPECT_EQ(previous_at_report, Wide(package));
  }
}

// The window retries as soon as the failure reaches it, on its own thread, while the
// stage that reported may still be returning from the report. Nothing of the first
// start may still be in use then (ThreadSanitizer sees it when it is).
TEST_F(PipelineTest, ARetryAsSoonAsTheFailureArrivesStartsCleanly) {
  config_.download_type = 1;
  server_.AddFile("/0123456789abcdef0123456789abcdef/QuillmarkSetup.exe", package_);
  server_.AddRedirect("/software/200", "/0123456789abcdef0123456789abcdef/QuillmarkSetup.exe");
  const std::wstring wrong_url = platform::Utf8ToWide(server_.Url("/software/200"));
  auto failures = [&] {
    const auto codes = recorder_.codes();
    return std::count(codes.begin(), codes.end(), CodeNumber(DL_CODE_FAIL));
  };
  const fs::path second_dir = temp_.path() / "second";
  {
    CDownloadInstaller pipeline(recorder_.callback(), {}, config_);
    pipeline.SetSettings(OptionsFor(wrong_url, install_dir_));
    pipeline.Start();
    ASSERT_TRUE(Eventually([&] { return failures() == 1; }, kPipelineLimit));
    pipeline.SetSettings(OptionsFor(wrong_url, second_dir));
    pipeline.Start();
    ASSERT_TRUE(Eventually([&] { return failures() == 2; }, kPipelineLimit));
    EXPECT_EQ(pipeline.package_path(), Wide(second_dir / "__Package_Quillmark.exe"));
  }
  EXPECT_FALSE(fs::exists(install_dir_ / "__Package_Quillmark.exe"));
  EXPECT_EQ(CDownloadInstaller::PreviousPackagePath(), Wide(second_dir / "__Package_Quillmark.exe"));
}

TEST_F(PipelineTest, AFailedDownloadDeletesThePackageAndARetryElsewhereStillCleansUp) {
  // A wrong digest in the URL: the single-stream downloader asks for one re-download
  // (1005, which the controller answers), then fails for good.
  config_.download_type = 1;
  server_.AddFile("/0123456789abcdef0123456789abcdef/QuillmarkSetup.exe", package_);
  server_.AddRedirect("/software/200", "/0123456789abcdef0123456789abcdef/QuillmarkSetup.exe");
  const std::wstring wrong_url = platform::Utf8ToWide(server_.Url("/software/200"));
  {
    CDownloadInstaller pipeline(recorder_.callback(), {}, config_);
    pipeline.SetSettings(OptionsFor(wrong_url, install_dir_));
    pipeline.Start();
    ASSERT_TRUE(
        Eventually([&] { return !recorder_.codes().empty() && recorder_.codes().back() == CodeNumber(DL_CODE_FAIL); },
                   kPipelineLimit));
    const auto codes = recorder_.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CodeNumber(DL_CODE_START)), 2) << "one retry, asked for with 1005";
    EXPECT_EQ(std::count(codes.begin(), codes.end(), CodeNumber(DL_CODE_RETRY)), 1);
    const fs::path first_package = install_dir_ / "__Package_Quillmark.exe";
    EXPECT_FALSE(fs::exists(first_package));
    EXPECT_EQ(CDownloadInstaller::PreviousPackagePath(), Wide(first_package));

    // The user retries with another folder: the downloader keeps its first package
    // path, so the file it makes there is still cleaned up through the one remembered.
    recorder_.clear();
    const fs::path second_dir = temp_.path() / "second";
    pipeline.SetSettings(OptionsFor(wrong_url, second_dir));
    pipeline.Start();
    ASSERT_TRUE(
        Eventually([&] { return !recorder_.codes().empty() && recorder_.codes().back() == CodeNumber(DL_CODE_FAIL); },
                   kPipelineLimit));
    EXPECT_EQ(pipeline.package_path(), Wide(second_dir / "__Package_Quillmark.exe"));
    EXPECT_FALSE(fs::exists(first_package)) << "the file actually downloaded went with the previous path";
  }
}

// The single-stream downloader tells the pipeline of every failing size status, and
// the pipeline sends each as the analytics event "下载失败原因" (here with a real
// tracker and the loopback collector).
TEST_F(PipelineTest, AFailingSizeStatusIsSentAsTheDownloadFailureEvent) {
  analytics_collector::LoopbackCollector collector;
  const std::string data_folder = (temp_.path() / "data").string();
  const std::string endpoint_url = collector.Url();
  const ScopedEnv data_home("XDG_DATA_HOME", data_folder.c_str());
  const ScopedEnv endpoint("TARVEX_ANALYTICS_URL", endpoint_url.c_str());
  const InstallerSettings saved = InstallerSettings::Instance();
  InstallerSettings::Instance().IsEnableAppAnalytics = true;
  download_server::Behaviour missing;
  missing.head_status = 404;
  server_.AddContent("/missing.exe", std::string(2 * 1024 * 1024, 'x'), missing);

  tarvex::analytics::InitAnalytics();
  const auto reports = Run(platform::Utf8ToWide(server_.Url("/missing.exe")));
  tarvex::analytics::ShutdownAnalytics();  // flushes what is queued
  InstallerSettings::Instance() = saved;

  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, CodeNumber(DL_CODE_FAIL));
  // Each attempt asks twice (the HEAD request, then the length request of the
  // resolved URL); an unknown size costs 2 of the budget of 12: 6 attempts.
  constexpr std::size_t kEvents = 2 * 6;
  ASSERT_TRUE(collector.WaitForRecords(kEvents, std::chrono::seconds(10)));
  const auto records = collector.Records();
  ASSERT_EQ(records.size(), kEvents);
  for (const auto& record : records) {
    const Json::Value& properties = record.value["properties"];
    EXPECT_EQ(record.value["event"].asString(), "TxEventTask");
    EXPECT_EQ(properties["tx_task_name"].asString(), "下载失败原因");
    EXPECT_EQ(properties["tx_reason"].asString(), "1.获取文件大小的状态码为=404；");
    EXPECT_EQ(properties["tx_task_elapsed"].asDouble(), 0.0);
    EXPECT_EQ(properties["txc_ab"].asString(), "IN");
  }
}

}  // namespace
}  // namespace install_test
