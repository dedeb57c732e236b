/*
 * End-to-end tests of the installer's analytics functions against a loopback collector. The
 * fixture points XDG_DATA_HOME at a temporary folder and TARVEX_ANALYTICS_URL at the collector, so
 * each tracker gets a fresh folder and a local endpoint. The tests cover building from the
 * settings, which events only queue and which flush, persistence of identity and staged records
 * across runs, the on/off switch, asynchronous sending after a failed upload, a real crashing
 * child process, and reports racing a shutdown. The destructor restores the settings.
 */
#include "analytics/tracker/installer_analytics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "analytics/collector/loopback_collector.h"
#include "analytics/core/staging_queue.h"
#include "analytics/tracker/analytics_tracker_impl.h"
#include "analytics/tracker/tests/tracker_test_support.h"
#include "platform/child_process.h"
#include "platform/profile_file.h"
#include "src/core/installer_settings.h"

namespace tarvex::analytics {
namespace {

namespace fs = std::filesystem;
using analytics_collector::LoopbackCollector;
using analytics_core::Sdk;
using tarvex_test::QueuedRecords;
using tarvex_test::ScopedEnv;
using tarvex_test::TempDir;

// The upper bound for records that arrive from send threads or from a tracker's destruction.
constexpr std::chrono::seconds kWait{10};

// The installer's analytics functions with the installer's own settings, pointed at a
// loopback collector through the environment, with the tracker's folder in a
// temporary folder.
class InstallerAnalyticsTest : public testing::Test {
 protected:
  // The ScopedEnv members read root_ and collector_, which are declared before them and so are
  // built first.
  InstallerAnalyticsTest()
      : data_home_("XDG_DATA_HOME", (root_.path() / "data").c_str()),
        url_("TARVEX_ANALYTICS_URL", collector_.Url().c_str()),
        settings_(InstallerSettings::Instance()) {
    InstallerSettings::Instance().IsEnableAppAnalytics = true;
  }
  // The flag is re-enabled first because ShutdownAnalytics does nothing while it is off. Otherwise
  // a tracker left by a test would carry into the next one.
  ~InstallerAnalyticsTest() override {
    InstallerSettings::Instance().IsEnableAppAnalytics = true;
    ShutdownAnalytics();
    InstallerSettings::Instance() = settings_;
  }

  // Unwraps the published wrapper to reach the implementation's diagnostics. It relies on a
  // tracker having been initialised.
  AnalyticsTrackerImpl& Implementation() {
    auto* wrapper = dynamic_cast<AnalyticsTrackerWrapper*>(CurrentTracker().get());
    return *dynamic_cast<AnalyticsTrackerImpl*>(wrapper->implementation());
  }

  TempDir root_;
  LoopbackCollector collector_;
  ScopedEnv data_home_, url_;
  InstallerSettings settings_;
};

// The expected values come from the test build's InstallerSettings. The staging file sits under
// <XDG_DATA_HOME>/TXLocal/<appName>/.
TEST_F(InstallerAnalyticsTest, InitBuildsTheTrackerFromTheSettings) {
  InitAnalytics();
  ASSERT_TRUE(CurrentTracker());
  AnalyticsTrackerImpl& tracker = Implementation();
  EXPECT_EQ(tracker.serverUrl(), collector_.Url());
  ASSERT_TRUE(Sdk::instance);
  const auto& common = Sdk::instance->super_properties;
  EXPECT_EQ(common.Find("tx_app_id")->text, "Quillmark.downloader");
  EXPECT_EQ(common.Find("$app_version")->text, "1.7.9");
  EXPECT_EQ(common.Find("tx_app_store")->text, "analytics_tracker_tests") << "the installer's own file name";
  EXPECT_EQ(common.Find("tx_dlapp_id")->text, "Quillmark");
  EXPECT_EQ(common.Find("tx_dlapp_version"), nullptr);
  EXPECT_EQ(tracker.stagingPath(),
            (root_.path() / "data/TXLocal/Quillmark.downloader/Quillmark.downloader_TXSStaging.txt").string());
}

// Marking the last send as successful before init makes the crash's flush run synchronously on
// this thread, so Records() can be read without waiting.
TEST_F(InstallerAnalyticsTest, ATaskEventWaitsForTheNextFlushingEvent) {
  analytics_core::SetLastSendOk(true);
  InitAnalytics();
  ReportTaskEvent(L"开始下载大包", 0, L"", {{L"AB", L"IN"}});
  auto queued = QueuedRecords();
  ASSERT_EQ(queued.size(), 1u);
  const Json::Value& properties = queued[0]["properties"];
  EXPECT_EQ(queued[0]["event"].asString(), "TxEventTask");
  EXPECT_EQ(properties["tx_task_name"].asString(), "开始下载大包");
  EXPECT_EQ(properties["tx_task_elapsed"].asDouble(), 0.0);
  EXPECT_EQ(properties["tx_task_result"].asString(), "Success");
  EXPECT_EQ(properties["txc_ab"].asString(), "IN");
  EXPECT_EQ(properties["tx_app_id"].asString(), "Quillmark.downloader");
  // A task event only queues a record and sends nothing on its own.
  EXPECT_EQ(collector_.BatchCount(), 0u) << "nothing is sent for a task event";

  // The crash path: a task event, then the crash event, which flushes at once and on
  // this thread because the last upload succeeded.
  ReportTaskEvent(L"崩溃退出", 0, L"", {{L"AB", L"IN"}});
  // The crash flushes all three records in queue order and leaves the queue empty.
  ReportCrash();
  const auto received = collector_.Records();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].value["properties"]["tx_task_name"].asString(), "开始下载大包");
  EXPECT_EQ(received[1].value["properties"]["tx_task_name"].asString(), "崩溃退出");
  EXPECT_EQ(received[2].value["event"].asString(), "AppCrashed");
  EXPECT_EQ(received[2].value["properties"]["app_crashed_reason"].asString(), "崩溃");
  EXPECT_TRUE(QueuedRecords().empty());
}

// Nothing forces a synchronous send here, so the test waits. The destruction triggered by shutdown
// flushes the pending records.
TEST_F(InstallerAnalyticsTest, TheFunnelArrivesWithTheStoredIdentityAtShutdown) {
  InitAnalytics();
  const std::string state_file = Implementation().state().stateFilePath;
  ReportClickEvent({{L"AB", L"IN"}}, L"立即安装");
  ReportViewEvent({{L"AB", L"IN"}});
  ReportTaskEvent(L"安装成功", 0, L"", {{L"AB", L"IN"}});
  ShutdownAnalytics();
  ASSERT_TRUE(collector_.WaitForRecords(3, kWait));
  // The identity the records must carry is the one written to the state file, section Base, key
  // DistinctId.
  const std::string stored_id = platform::ProfileFile(state_file).GetStringA("Base", "DistinctId", "", 128);
  ASSERT_FALSE(stored_id.empty());
  const auto received = collector_.Records();
  const struct {
    const char* event;
    const char* key;
    const char* value;
  } expected[] = {
      {"TxEventClick", "tx_name", "立即安装"},
      {"TxEventView", "tx_name", "安装中"},
      {"TxEventTask", "tx_task_name", "安装成功"},
  };
  ASSERT_EQ(received.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json::Value& record = received[i].value;
    EXPECT_EQ(record["event"].asString(), expected[i].event);
    EXPECT_EQ(record["type"].asString(), "track");
    EXPECT_EQ(record["distinct_id"].asString(), stored_id);
    EXPECT_EQ(record["properties"][expected[i].key].asString(), expected[i].value);
    EXPECT_EQ(record["properties"]["txc_ab"].asString(), "IN");
    EXPECT_EQ(record["properties"]["tx_sdk"].asString(), "WindowsCPP");
    EXPECT_EQ(record["properties"]["$os"].asString(), "Windows");
  }
}

// A login is stored as isLogined "OK". The next init with the same endpoint restores the login id,
// while PrimaryDistinctId keeps the anonymous one. A different endpoint reverts to the anonymous
// id and stores the new URL.
TEST_F(InstallerAnalyticsTest, TheIdentitySurvivesRunsAndAnEndpointChangeOnlyLogsOut) {
  InitAnalytics();
  const std::string first_id = Implementation().state().DistinctId;
  const std::string state_file = Implementation().state().stateFilePath;
  Implementation().trackLogin({.loginId = "user-7"}, true, "", TxContextProperties{});
  ShutdownAnalytics();
  EXPECT_EQ(platform::ProfileFile(state_file).GetStringA("Base", "isLogined", "", 128), "OK");

  InitAnalytics();  // same endpoint: the login stays
  EXPECT_EQ(Implementation().state().DistinctId, "user-7");
  EXPECT_EQ(Implementation().state().PrimaryDistinctId, first_id);
  EXPECT_EQ(Sdk::instance->distinct_id, "user-7");
  EXPECT_TRUE(Sdk::instance->is_login_id);
  ShutdownAnalytics();

  LoopbackCollector other;
  ScopedEnv moved("TARVEX_ANALYTICS_URL", other.Url().c_str());
  InitAnalytics();
  EXPECT_EQ(Implementation().state().DistinctId, first_id) << "back to the anonymous id";
  EXPECT_EQ(Implementation().state().UserId, "");
  EXPECT_FALSE(Sdk::instance->is_login_id);
  EXPECT_EQ(platform::ProfileFile(state_file).GetStringA("Base", "URL", "", 128), other.Url());
  ShutdownAnalytics();
}

// "" is refused by returning false, "in" by a throw that AttachAbGroup catches, and "Other" is
// never read. All five events are still queued.
TEST_F(InstallerAnalyticsTest, TheAbGroupGoesOnlyWhenTheRuleAcceptsIt) {
  InitAnalytics();
  ReportTaskEvent(L"a", 1.5f, L"1.code=404；", {{L"AB", L""}});
  ReportTaskEvent(L"b", 0, L"", {{L"AB", L"in"}});
  ReportTaskEvent(L"c", 0, L"", {{L"Other", L"IN"}});
  ReportClickEvent({{L"AB", L"IN"}}, L"立即安装");
  ReportViewEvent({{L"AB", L"IN"}});
  const auto queued = QueuedRecords();
  ASSERT_EQ(queued.size(), 5u) << "a refused group does not stop the event";
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(queued[i]["properties"].isMember("txc_ab")) << i;
  EXPECT_EQ(queued[0]["properties"]["tx_reason"].asString(), "1.code=404；");
  EXPECT_FLOAT_EQ(queued[0]["properties"]["tx_task_elapsed"].asFloat(), 1.5f);
  EXPECT_EQ(queued[3]["event"].asString(), "TxEventClick");
  EXPECT_EQ(queued[3]["properties"]["tx_click_type"].asString(), "Button");
  EXPECT_EQ(queued[3]["properties"]["txc_ab"].asString(), "IN");
  EXPECT_EQ(queued[4]["event"].asString(), "TxEventView");
  EXPECT_EQ(queued[4]["properties"]["tx_name"].asString(), "安装中");
  EXPECT_EQ(queued[4]["properties"]["txc_ab"].asString(), "IN");
}

// This runs before any InitAnalytics, so these calls meet an empty handle and must do nothing.
TEST_F(InstallerAnalyticsTest, NothingHappensWithoutATrackerOrWithAnalyticsOff) {
  ReportTaskEvent(L"libcurl初始化失败", 0, L"", {{L"AB", L"IN"}});
  ReportCrash();
  ShutdownAnalytics();
  EXPECT_FALSE(CurrentTracker());

  InstallerSettings::Instance().IsEnableAppAnalytics = false;
  InitAnalytics();
  EXPECT_FALSE(CurrentTracker());
  EXPECT_FALSE(fs::exists(root_.path() / "data"));

  InstallerSettings::Instance().IsEnableAppAnalytics = true;
  InitAnalytics();
  ASSERT_TRUE(CurrentTracker());
  // With analytics switched off after start-up, the report is skipped and so is the shutdown. The
  // tracker remains until the fixture re-enables analytics and shuts it down.
  InstallerSettings::Instance().IsEnableAppAnalytics = false;  // switched off after start-up
  ReportTaskEvent(L"x", 0, L"", {});
  EXPECT_TRUE(QueuedRecords().empty());
  ShutdownAnalytics();
  EXPECT_TRUE(CurrentTracker()) << "the shutdown is skipped as well";
}

// With every answer 500, the synchronous flush makes three attempts and clears LastSendOk. After
// the faults are cleared, the next crash sends on a thread, which the trace channel announces.
TEST_F(InstallerAnalyticsTest, AfterAFailedUploadEventsReturnAtOnceAndSendOnAThread) {
  tarvex_test::TraceCapture trace("installer-analytics");
  ASSERT_TRUE(trace.ok());
  analytics_core::SetLastSendOk(true);
  InitAnalytics();
  collector_.AnswerStatus(500);
  ReportTaskEvent(L"t", 0, L"", {});
  ReportCrash();  // a synchronous flush: three attempts, each answered 500
  EXPECT_FALSE(analytics_core::LastSendOk());
  EXPECT_EQ(collector_.RecordCount(), 0u);
  EXPECT_EQ(collector_.BatchCount(), 3u);
  collector_.ClearFaults();
  ReportCrash();  // now on a send thread
  std::optional<std::string> line;
  // Reads trace lines until the announcement appears or the capture runs out.
  do {
    line = trace.Next();
  } while (line && *line != "[Analytics] Sending messages asynchronously");
  EXPECT_TRUE(line) << "the debug channel announces the asynchronous send";
  ASSERT_TRUE(collector_.WaitForRecords(3, kWait));
  const auto received = collector_.Records();
  // The failed batch went back to the head of the queue, so the first task event arrives first.
  EXPECT_EQ(received[0].value["event"].asString(), "TxEventTask") << "the failed batch went back to the head";
}

TEST_F(InstallerAnalyticsTest, RecordsLeftAtShutdownAreSentFirstByTheNextRun) {
  // Port 1 on loopback refuses connections, so the shutdown's flush fails and the records stay in
  // the staging file.
  ScopedEnv unreachable("TARVEX_ANALYTICS_URL", "http://127.0.0.1:1/sa?project=pc");
  InitAnalytics();
  ReportTaskEvent(L"第一次", 0, L"", {});
  ReportClickEvent({}, L"立即安装");
  const std::string staging = Implementation().stagingPath();
  ShutdownAnalytics();  // three refused flush attempts, then the staging file
  std::ifstream file(staging);
  std::string first_line;
  ASSERT_TRUE(std::getline(file, first_line));
  EXPECT_NE(first_line.find("第一次"), std::string::npos);

  // The next run talks to the collector, with the same identity folder. Its endpoint
  // differs from the stored one, which resets the identity but keeps the records.
  {
    // The block scopes the endpoint to the second run's init. The tracker created here keeps that
    // URL after the ScopedEnv is restored.
    ScopedEnv reachable("TARVEX_ANALYTICS_URL", collector_.Url().c_str());
    analytics_core::SetLastSendOk(true);
    InitAnalytics();
    ReportTaskEvent(L"第二次", 0, L"", {});  // marks records as pending
    ReportCrash();
  }
  // The two staged records from the first run come before the two from this run.
  ASSERT_TRUE(collector_.WaitForRecords(4, kWait));
  const auto received = collector_.Records();
  EXPECT_EQ(received[0].value["properties"]["tx_task_name"].asString(), "第一次");
  EXPECT_EQ(received[1].value["event"].asString(), "TxEventClick");
  EXPECT_EQ(received[2].value["properties"]["tx_task_name"].asString(), "第二次");
  EXPECT_EQ(received[3].value["event"].asString(), "AppCrashed");
}

// A real crash: the crash filter's events and the funnel still queued used to go to
// an upload thread that the re-raised signal killed at once.
TEST_F(InstallerAnalyticsTest, ACrashedRunsEventsAreStagedAndSentFirstByTheNextRun) {
  // before and after bracket the child's whole run, so they also bound the time of the crash.
  const auto before = std::chrono::system_clock::now();
  auto started = platform::ChildProcess::Start("\"" CRASH_PROBE_PATH "\"");
  ASSERT_TRUE(started.process) << started.error;
  // The test expects Wait to report death by the fault as 128 + SIGSEGV.
  EXPECT_EQ(started.process->Wait(), 128 + SIGSEGV);
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(collector_.BatchCount(), 0u) << "the crashed run uploads nothing";

  // This run takes the records from the staging file the crashed child's crash save wrote, and
  // sends them ahead of its own.
  InitAnalytics();
  const std::string staging = Implementation().stagingPath();
  ReportClickEvent({}, L"立即体验");
  ShutdownAnalytics();  // the click is pending: the shutdown flushes
  EXPECT_FALSE(fs::exists(staging + ".crash")) << "the crash save's file goes with the tracker";

  ASSERT_TRUE(collector_.WaitForRecords(5, kWait));
  const auto received = collector_.Records();
  ASSERT_EQ(received.size(), 5u);
  const struct {
    const char* event;
    const char* key;
    const char* value;
  } expected[] = {
      {"TxEventTask", "tx_task_name", "开始下载大包"}, {"TxEventClick", "tx_name", "立即安装"},
      {"TxEventTask", "tx_task_name", "崩溃退出"},     {"AppCrashed", "app_crashed_reason", "崩溃"},
      {"TxEventClick", "tx_name", "立即体验"},
  };
  // All five records share the last one's distinct id, so the crashed run and this one used the
  // same identity.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].value["event"].asString(), expected[i].event);
    EXPECT_EQ(received[i].value["properties"][expected[i].key].asString(), expected[i].value);
    EXPECT_EQ(received[i].value["distinct_id"].asString(), received[4].value["distinct_id"].asString());
  }
  EXPECT_EQ(received[2].value["properties"]["txc_ab"].asString(), "IN");
  EXPECT_EQ(received[2].value["properties"]["tx_task_result"].asString(), "Success");
  const auto milliseconds = [](std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  };
  // Records 2 and 3 are the prepared crash events, stamped with the time of the crash rather than
  // the time they were rendered.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_GE(received[i].value["time"].asInt64(), milliseconds(before)) << "the time of the crash";
    EXPECT_LE(received[i].value["time"].asInt64(), milliseconds(after)) << "the time of the crash";
  }
  // After a successful send, the staging file is left empty.
  std::ifstream file(staging);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), "");
}

// The reporter keeps sending while the handle is emptied. Because each report holds its own copy,
// the tracker and the SDK core are destroyed only after the last report's copy is released.
TEST_F(InstallerAnalyticsTest, ReportsFromOtherThreadsMayRaceTheShutdown) {
  InitAnalytics();
  std::atomic<bool> stop{false};
  std::thread reporter([&] {
    while (!stop.load()) ReportTaskEvent(L"下载失败原因", 0, L"1.获取文件大小的状态码为=404；", {{L"AB", L"IN"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ShutdownAnalytics();
  stop.store(true);
  reporter.join();
  EXPECT_FALSE(CurrentTracker());
  EXPECT_FALSE(Sdk::instance);
}

}  // namespace
}  // namespace tarvex::analytics
