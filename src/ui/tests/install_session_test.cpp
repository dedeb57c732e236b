#include "src/ui/install_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "analytics/collector/loopback_collector.h"
#include "analytics/tracker/installer_analytics.h"
#include "src/core/thread.h"
#include "src/download/server/download_server.h"
#include "src/install/tests/install_test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using install_test::ScopedEnv;
using install_test::ScopedLocale;
using install_test::TempDir;
using install_test::Wide;

// A task event as the collector received it.
struct TaskEvent {
  std::string name;
  std::string reason;
  std::string ab;
  double elapsed = 0;
};

std::ostream& operator<<(std::ostream& out, const TaskEvent& event) {
  return out << event.name << " [" << event.reason << "] AB=" << event.ab << " " << event.elapsed;
}

// The reports a sink received, from whatever thread.
class SinkLog {
 public:
  void Add(const PipelineReport& report) {
    std::lock_guard lock(mutex_);
    codes_.push_back(report.code);
  }
  std::vector<StageCode> codes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StageCode> codes_;
};

// The pipeline against a loopback download server, with the installer's analytics
// going to a loopback collector. The package is the demo program padded to 2 MiB.
class InstallSessionTest : public testing::Test {
 protected:
  InstallSessionTest() {
    fs::create_directories(temp_.path() / "tmp");
    package_ = temp_.path() / "QuillmarkSetup.exe";
    install_test::CopyDemoPackage(package_);
    fs::resize_file(package_, std::max<std::uintmax_t>(fs::file_size(package_), 2 * 1024 * 1024));
    md5_ = download_server::Md5Hex(install_test::ReadFile(package_).value());
    install_dir_ = temp_.path() / "Quill mark";
    InstallerSettings& settings = InstallerSettings::Instance();
    settings.IsEnableAppAnalytics = true;
    settings.DownloadType = 1;
    settings.AbGroup = L"IN";
  }
  ~InstallSessionTest() override {
    tarvex::analytics::ShutdownAnalytics();
    InstallerSettings::Instance() = saved_;
  }

  // "/software/199" leads to the package under the digest `digest`.
  void Publish(const std::string& digest, download_server::Behaviour behaviour = {}) {
    server_.AddFile("/" + digest + "/QuillmarkSetup.exe", package_, behaviour);
    server_.AddRedirect("/software/199", "/" + digest + "/QuillmarkSetup.exe");
  }

  // The pipeline configuration of the settings, with `inst_cmd` as the package options.
  static PipelineConfig Config(std::wstring inst_cmd = L"") {
    PipelineConfig config = PipelineConfig::FromSettings(InstallerSettings::Instance());
    config.inst_cmd = std::move(inst_cmd);
    return config;
  }

  InstallOptions Parameters() const {
    InstallOptions parameters;
    parameters.url = platform::Utf8ToWide(server_.Url("/software/199"));
    parameters.install_dir = Wide(install_dir_);
    parameters.admin_account = false;
    parameters.elevated = false;
    parameters.language = L"en-US";
    return parameters;
  }

  // The task events received once the tracker has sent everything, which it does
  // when it shuts down.
  std::vector<TaskEvent> TaskEvents(std::size_t expected) {
    tarvex::analytics::ShutdownAnalytics();
    std::vector<TaskEvent> events;
    EXPECT_TRUE(install_test::Eventually(
        [&] {
          events.clear();
          for (const auto& record : collector_.Records()) {
            if (record.value["event"].asString() != "TxEventTask") continue;
            const Json::Value& properties = record.value["properties"];
            events.push_back({properties["tx_task_name"].asString(), properties["tx_reason"].asString(),
                              properties["txc_ab"].asString(), properties["tx_task_elapsed"].asDouble()});
          }
          return events.size() >= expected;
        },
        std::chrono::seconds(20)));
    return events;
  }

  static std::vector<std::string> Names(const std::vector<TaskEvent>& events) {
    std::vector<std::string> names;
    for (const TaskEvent& event : events) names.push_back(event.name);
    return names;
  }

  const InstallerSettings saved_ = InstallerSettings::Instance();
  TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", (temp_.path() / "tmp").c_str()};
  ScopedEnv pid_env_{"QUILLMARK_DEMO_PID_FILE", (temp_.path() / "demo.pid").c_str()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (temp_.path() / "data").c_str()};
  ScopedLocale locale_{"C.UTF-8"};
  analytics_collector::LoopbackCollector collector_;
  ScopedEnv analytics_url_{"TARVEX_ANALYTICS_URL", collector_.Url().c_str()};
  download_server::LoopbackDownloadServer server_;
  fs::path package_;
  std::string md5_;
  fs::path install_dir_;
  SinkLog log_;
};

// The window's retry: the download fails (the package is not on the server yet), and
// the front end starts again from inside the failure's report, with the same session
// and controller.
TEST_F(InstallSessionTest, AFailedDownloadIsReportedAndARetryFromTheReportInstalls) {
  tarvex::analytics::InitAnalytics();
  server_.AddRedirect("/software/199", "/" + md5_ + "/QuillmarkSetup.exe");
  // The second run's download is throttled, so that the clock has something to show.
  download_server::Behaviour throttled;
  throttled.bytes_per_second = 4 * 1024 * 1024;
  std::chrono::steady_clock::time_point retried_at;
  bool retried = false;
  InstallSession* started = nullptr;
  InstallSession session(
      [&](PipelineReport report) {
        log_.Add(report);
        if (report.code == StageCode::DL_CODE_FAIL && !retried) {
          retried = true;
          Publish(md5_, throttled);
          retried_at = std::chrono::steady_clock::now();
          started->Start();
        }
      },
      Config());
  started = &session;
  EXPECT_EQ(session.DownloadSeconds(), 0.0) << "no download yet";
  session.Configure(Parameters());
  session.Start();
  EXPECT_EQ(session.WaitForEnd(), StageCode::IST_CODE_SUCCESS) << "the end of the retried run, not the failure";
  const double run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - retried_at).count();
  EXPECT_TRUE(fs::is_regular_file(install_dir_ / "quillmarkapp.exe"));

  const std::vector<StageCode> codes = log_.codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), StageCode::IST_CODE_SUCCESS);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), StageCode::DL_CODE_FAIL), 1);
  EXPECT_GE(session.DownloadSeconds(), 0.4) << "the clock keeps running after the download";

  std::vector<TaskEvent> events = TaskEvents(6);
  // The download engine's own notices about the size query are not the session's.
  std::erase_if(events, [](const TaskEvent& event) { return event.reason.starts_with("1.获取文件大小的状态码为="); });
  const std::vector<std::string> expected = {"下载器启动",   "开始下载大包", "下载失败原因",
                                             "开始下载大包", "大包下载完毕", "安装成功"};
  ASSERT_EQ(Names(events), expected);
  for (const TaskEvent& event : events) EXPECT_EQ(event.ab, "IN") << event;
  // The failure, measured in the installation folder, which the probe can write.
  EXPECT_TRUE(std::regex_match(events[2].reason,
                               std::regex("1\\.code=-?[0-9]+；2\\.msg=LibCurl；3\\.缓存磁盘容量=[0-9]+\\.[0-9]{2}G；"
                                          "4\\.缓存读写权限=可读；5\\.服务器连接状态code=[0-9]+")))
      << events[2];
  // 2 MiB at 4 MiB/s: at least about half a second, and no more than the retried run took.
  EXPECT_GE(events[4].elapsed, 0.4) << events[4];
  EXPECT_LE(events[4].elapsed, run_seconds) << events[4];
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 4) {
      EXPECT_EQ(events[i].elapsed, 0.0) << events[i];
    }
    if (i != 2) {
      EXPECT_EQ(events[i].reason, "") << events[i];
    }
  }
}

// A package whose digest does not match: the integrity notice (1006) is reported with
// the error-detail reason each time, the re-download (1005) restarts the clock, and the
// final failure carries the measured reason.
TEST_F(InstallSessionTest, IntegrityNoticesAndTheFinalFailureAreReported) {
  tarvex::analytics::InitAnalytics();
  Publish("0123456789abcdef0123456789abcdef");
  InstallSession session([&](PipelineReport report) { log_.Add(report); }, Config());
  session.Configure(Parameters());
  session.Start();
  EXPECT_EQ(session.WaitForEnd(), StageCode::DL_CODE_FAIL);
  EXPECT_FALSE(fs::exists(install_dir_ / "quillmarkapp.exe"));

  const std::vector<TaskEvent> events = TaskEvents(6);
  const std::vector<std::string> expected = {"下载器启动",   "开始下载大包", "下载失败原因",
                                             "开始下载大包", "下载失败原因", "下载失败原因"};
  ASSERT_EQ(Names(events), expected);
  EXPECT_EQ(events[2].reason, ":1.code=0；2.msg=curl文件md5校验失败");
  EXPECT_EQ(events[4].reason, events[2].reason) << "the re-download's notice";
  EXPECT_TRUE(events[5].reason.starts_with("1.code=")) << events[5];
  EXPECT_NE(events[5].reason.find("4.缓存读写权限=可读"), std::string::npos) << events[5];
}

// Without a thread for the download the run fails at once, inside Start: its end is
// known before Start returns, and the next Start installs.
TEST_F(InstallSessionTest, ARunWithoutADownloadThreadEndsInsideStart) {
  tarvex::analytics::InitAnalytics();
  Publish(md5_);
  InstallSession session([&](PipelineReport report) { log_.Add(report); }, Config());
  session.Configure(Parameters());
  {
    Utils::RefuseThreadCreation refuse(L"ABDEF");
    session.Start();
    EXPECT_EQ(log_.codes(), (std::vector<StageCode>{StageCode::DL_CODE_START, StageCode::DL_CODE_FAIL}));
    EXPECT_EQ(session.WaitForEnd(), StageCode::DL_CODE_FAIL);
  }
  session.Start();
  EXPECT_EQ(session.WaitForEnd(), StageCode::IST_CODE_SUCCESS);

  const std::vector<TaskEvent> events = TaskEvents(6);
  const std::vector<std::string> expected = {"下载器启动",   "开始下载大包", "下载失败原因",
                                             "开始下载大包", "大包下载完毕", "安装成功"};
  ASSERT_EQ(Names(events), expected);
  EXPECT_TRUE(events[2].reason.starts_with("1.code=0；2.msg=LibCurl；3.缓存磁盘容量=")) << events[2];
}

// "AB" is "IN" until the first 1001 copies the configured group; when message 1224 sent
// "下载器启动" first, nothing copies it.
TEST_F(InstallSessionTest, TheAbGroupIsCopiedByTheFirstDownloadStartOnly) {
  Publish(md5_);
  InstallerSettings::Instance().AbGroup = L"B7";
  const struct {
    const char* name;
    bool message_1224_first;
    const char* ab;
  } cases[] = {{"1001 first", false, "B7"}, {"1224 first", true, "IN"}};
  std::size_t received = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarvex::analytics::InitAnalytics();
    fs::remove_all(install_dir_);
    {
      InstallSession session([&](PipelineReport report) { log_.Add(report); }, Config(L"-demo-fail=state"));
      EXPECT_EQ(session.AbGroup(), L"IN");
      if (c.message_1224_first) session.ReportDownloaderStarted();
      session.Configure(Parameters());
      session.Start();
      EXPECT_EQ(session.WaitForEnd(), StageCode::IST_CODE_FAIL);
      EXPECT_EQ(session.AbGroup(), platform::Utf8ToWide(c.ab));
      session.ReportDownloaderStarted();  // a second trigger sends nothing
    }
    std::vector<TaskEvent> events = TaskEvents(received + 4);
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(received));
    received += events.size();
    const std::vector<std::string> expected = {"下载器启动", "开始下载大包", "大包下载完毕", "安装失败原因"};
    ASSERT_EQ(Names(events), expected);
    EXPECT_EQ(events[0].ab, c.message_1224_first ? "IN" : "B7");
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].ab, c.ab) << events[i];
    EXPECT_EQ(events[3].reason, ":1.code=0；2.msg=安装包安装失败");
  }
}

}  // namespace
}  // namespace ui
