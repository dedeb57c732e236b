/*
 * Tests AnalyticsTrackerImpl end to end against a refusing loopback server, so every record it
 * emits stays in the SDK core's queue, where QueuedRecords reads it. The fixture points
 * XDG_DATA_HOME into a temporary folder and fixes the Windows version and locale, which keeps the
 * state file, staging file and common properties predictable. Each test creates a tracker and
 * calls init before tracking. Queued waits for the tracker's send threads before reading, because
 * a batch being sent is out of the queue until its refused upload puts it back. The tests cover
 * init output, repair of stored ids, refusals, property order, login and payment, threaded sends
 * with staging at shutdown, the wrapper, locale changes and the endpoint override.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "analytics/core/staging_queue.h"
#include "analytics/tracker/analytics_tracker_impl.h"
#include "analytics/tracker/tests/tracker_test_support.h"
#include "platform/profile_file.h"

namespace tarvex::analytics {
namespace {

namespace fs = std::filesystem;
using analytics_core::Sdk;
using tarvex_test::QueuedRecords;
using tarvex_test::RefusalOf;
using tarvex_test::ScopedEnv;
using tarvex_test::TempDir;

// Port 1 on loopback refuses at once, so every upload fails fast.
constexpr const char* kRefusingServer = "http://127.0.0.1:1/sa?project=pc";

// These are the fields init requires. appName also names the folder and prefixes the file names
// under data/TXLocal, as the init test checks.
TrackerConfig InstallerConfig() {
  TrackerConfig config;
  config.appName = "Quillmark.downloader";
  config.appVersion = "1.7.9";
  config.appStore = "QuillmarkSetup.exe";
  config.dlAppId = "Quillmark";
  config.serverUrl = kRefusingServer;
  return config;
}

// A tracker whose folders live in a temporary folder and whose uploads are refused.
class TrackerImplTest : public testing::Test {
 protected:
  // The data home lies inside root_, so all state lands in the temporary folder. Clearing
  // TARVEX_WINDOWS_VERSION gives "$os_version":"10", and LANG plus the empty LC_ALL fixes the
  // locale properties to zh_CN. The bin folder is made because the tracker's executable path lies
  // in it.
  TrackerImplTest()
      : data_home_("XDG_DATA_HOME", (root_.path() / "data").c_str()),
        windows_("TARVEX_WINDOWS_VERSION", nullptr),
        lang_("LANG", "zh_CN.UTF-8"),
        lc_all_("LC_ALL", nullptr) {
    fs::create_directories(root_.path() / "bin");
  }
  // Runs after the test body's tracker has been destroyed, so every test checks that destroying a
  // tracker, whether or not its init was refused, clears Sdk::instance.
  ~TrackerImplTest() override { EXPECT_FALSE(Sdk::instance) << "the tracker shuts the SDK core down"; }

  // Builds the tracker without calling init, so refusal tests can observe init itself.
  std::unique_ptr<AnalyticsTrackerImpl> MakeTracker(const TrackerConfig& config = InstallerConfig()) {
    return std::make_unique<AnalyticsTrackerImpl>(
        config, TrackerEnvironment{root_.path() / "bin" / "installer", std::chrono::milliseconds(500)});
  }
  std::unique_ptr<AnalyticsTrackerImpl> InitTracker(const TrackerConfig& config = InstallerConfig()) {
    auto tracker = MakeTracker(config);
    tracker->init();
    return tracker;
  }
  // Polls every 2 ms with no timeout, so a send thread that never ends hangs the test rather than
  // failing it.
  static void WaitForSendThreads(AnalyticsTrackerImpl& tracker) {
    while (tracker.pendingSendThreads() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The queue once the tracker's send threads are done: a batch in flight is out of
  // the queue until its refused upload puts it back.
  static std::vector<Json::Value> Queued(AnalyticsTrackerImpl& tracker) {
    WaitForSendThreads(tracker);
    return QueuedRecords();
  }
  // The keys an event added beyond the common properties.
  static std::set<std::string> OwnKeys(const Json::Value& record) {
    // Dereferences Sdk::instance, so it is only usable while an initialised tracker is alive.
    std::set<std::string> keys;
    for (const auto& key : record["properties"].getMemberNames()) {
      if (!Sdk::instance->super_properties.Find(key)) keys.insert(key);
    }
    return keys;
  }

  // root_ is declared before the ScopedEnv members and is therefore constructed first.
  // data_home_'s initialiser reads root_.path(), which relies on this order.
  TempDir root_;
  ScopedEnv data_home_, windows_, lang_, lc_all_;
};

// dlAppVersion is set only to check that it reaches tx_dlapp_version. Screen height and width are
// checked as keys only, because their values come from the host.
TEST_F(TrackerImplTest, InitPublishesTheCommonPropertiesAndTheIdentity) {
  auto config = InstallerConfig();
  config.dlAppVersion = "2.0";
  auto tracker = InitTracker(config);
  ASSERT_TRUE(Sdk::instance);
  EXPECT_EQ(Sdk::instance->distinct_id, tracker->state().DistinctId);
  EXPECT_FALSE(Sdk::instance->is_login_id);
  const std::string common = Sdk::instance->super_properties.ToJsonText();
  for (const char* expected :
       {R"("tx_app_id":"Quillmark.downloader")", R"("$app_id":"Quillmark.downloader")", R"("$app_version":"1.7.9")",
        R"("tx_app_store":"QuillmarkSetup.exe")", R"("tx_edition":"china")", R"("tx_dlapp_id":"Quillmark")",
        R"("tx_dlapp_version":"2.0")", R"("tx_app_platform":"Windows")", R"("tx_track_type":"Client")",
        R"("tx_sdk_version":"3.3.8")", R"("tx_sdk":"WindowsCPP")", R"("$os":"Windows")", R"("$os_version":"10")",
        R"("tx_l10n_locale":"zh_CN")", R"("tx_l10n_language":"zh")", R"("tx_l10n_country":"CN")",
        R"("$screen_height":)", R"("$screen_width":)"}) {
    EXPECT_NE(common.find(expected), std::string::npos) << expected << " in " << common;
  }
  // The user id joins the common properties only after a login.
  EXPECT_EQ(common.find("tx_user_id"), std::string::npos);

  // The trailing slash lets the file names below be appended directly, giving
  // data/TXLocal/<appName>/<appName>_TXS*.
  const std::string folder = (root_.path() / "data" / "TXLocal" / "Quillmark.downloader").string() + "/";
  EXPECT_EQ(tracker->stagingPath(), folder + "Quillmark.downloader_TXSStaging.txt");
  EXPECT_TRUE(fs::exists(folder + "Quillmark.downloader_TXSLog.txt")) << "the journal is created empty";
  // Init writes the install source into [UninstallInfo] and the endpoint into [Base] of this
  // INI-style state file.
  const platform::ProfileFile state(folder + "Quillmark.downloader_TXSConfigure.ini");
  EXPECT_EQ(state.GetStringA("UninstallInfo", "AppStore", "", 128), "QuillmarkSetup.exe");
  EXPECT_EQ(state.GetStringA("Base", "URL", "", 128), kRefusingServer);
  ASSERT_NE(tracker->getTrackLogger(), nullptr);
}

// A stored id with a control byte used to pass the load and then be refused by every
// record, which went out without "distinct_id".
TEST_F(TrackerImplTest, EveryRecordCarriesAUsableDistinctIdWhateverTheStateFileHeld) {
  // Every state file also names the refusing server, so uploads fail whether the URL comes from
  // the file or from the config.
  const std::string endpoint = std::string("URL=") + kRefusingServer + "\n";
  const struct {
    const char* name;
    std::string base;
    // A null value means the test checks only that the id is acceptable UTF-8, not what it is.
    const char* kept;  // the stored id that stays, or null for a fresh one
  } cases[] = {
      {"control byte",
       "DistinctId=AB\x01"
       "CD\nPrimaryDistinctId=AB\x01"
       "CD\n",
       nullptr},
      {"escape byte, primary missing", "DistinctId=\x1b[31m\n", nullptr},
      {"delete byte", "DistinctId=\x7f\nPrimaryDistinctId=\x7f\n", nullptr},
      {"broken UTF-8", "DistinctId=id-\xc3\x28\nPrimaryDistinctId=id-\xc3\x28\n", nullptr},
      {"login id with a control byte", "DistinctId=U\x02\nPrimaryDistinctId=P\nUserId=U\x02\nisLogined=OK\n", nullptr},
      {"usable UTF-8 id", "DistinctId=设备-1\nPrimaryDistinctId=设备-1\n", "设备-1"},
      {"tab is usable", "DistinctId=a\tb\nPrimaryDistinctId=a\tb\n", "a\tb"},
  };
  // The same path that init creates, so a planted file is what init loads.
  const std::string state_file =
      (root_.path() / "data" / "TXLocal" / "Quillmark.downloader" / "Quillmark.downloader_TXSConfigure.ini").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated on each pass because the previous pass removed the whole data folder.
    fs::create_directories(fs::path(state_file).parent_path());
    tarvex_test::WriteFile(state_file, "[Base]\n" + c.base + endpoint);
    auto tracker = InitTracker();
    // One click is enough, since each record must carry the id, which is the property the stored
    // bad ids used to break.
    tracker->trackClick({.name = "立即安装"}, {});
    const auto records = Queued(*tracker);
    ASSERT_FALSE(records.empty());
    const std::string id = tracker->state().DistinctId;
    EXPECT_TRUE(analytics_core::IsAcceptableUtf8(id)) << id;
    if (c.kept != nullptr) {
      EXPECT_EQ(id, c.kept);
    }
    // Even the case that stored isLogined=OK ends logged out, because its login id is also
    // unusable.
    EXPECT_FALSE(tracker->state().isLogined);
    EXPECT_EQ(platform::ProfileFile(state_file).GetStringA("Base", "DistinctId", "", 128), id)
        << "the replacement is stored";
    for (const auto& record : records) {
      ASSERT_TRUE(record.isMember("distinct_id")) << record.toStyledString();
      EXPECT_EQ(record["distinct_id"].asString(), id);
    }
    // The tracker is destroyed before its folder is removed, and Sdk::instance is cleared, so the
    // next case starts from a fresh init.
    tracker.reset();
    fs::remove_all(root_.path() / "data");
  }
}

// Each blanked field makes init refuse before it creates the data folder, the journal logger or
// the SDK core. RefusalOf returns the refusal's message paired with the name of the function that
// raised it.
TEST_F(TrackerImplTest, InitRefusalsStopBeforeAnythingIsTouched) {
  const struct {
    void (*blank)(TrackerConfig&);
    const char* message;
  } cases[] = {
      {[](TrackerConfig& c) { c.appName.clear(); }, "appName is empty"},
      {[](TrackerConfig& c) { c.appVersion.clear(); }, "appVersion is empty"},
      {[](TrackerConfig& c) { c.appStore.clear(); }, "appStore is empty"},
  };
  for (const auto& c : cases) {
    auto config = InstallerConfig();
    c.blank(config);
    auto tracker = MakeTracker(config);
    EXPECT_EQ(RefusalOf([&] { tracker->init(); }), std::make_pair(std::string(c.message), std::string("init")));
    EXPECT_FALSE(fs::exists(root_.path() / "data")) << "no folder or state file";
    EXPECT_EQ(tracker->getTrackLogger(), nullptr);
    EXPECT_FALSE(Sdk::instance);
    // Later events are still validated, then dropped without output.
    AnalyticsTrackerWrapper wrapper(std::move(tracker));
    // Although the click has no name, nothing is printed here. The initialised wrapper in a later
    // test prints a line for the same call.
    testing::internal::CaptureStdout();
    wrapper.trackClick(TxEventClick{}, TxContextProperties{});
    wrapper.trackTask(TxEventTask{.name = "安装成功"}, TxContextProperties{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// Edition is checked after the SDK core is created. The core therefore exists but has no common
// properties, and an event still queues as one bare record.
TEST_F(TrackerImplTest, AnUnknownEditionStopsInitAfterTheSdkCore) {
  auto config = InstallerConfig();
  config.edition = 2;
  auto tracker = MakeTracker(config);
  EXPECT_EQ(RefusalOf([&] { tracker->init(); }).first, "Unknown edition [2]!");
  ASSERT_TRUE(Sdk::instance);
  EXPECT_TRUE(Sdk::instance->super_properties.Find("tx_app_id") == nullptr) << "events go without common properties";
  tracker->trackTask(TxEventTask{.name = "x"}, TxContextProperties{});
  EXPECT_EQ(Queued(*tracker).size(), 1u);
}

// Each case pairs a call with the refusal it must cause. The function field is the name the
// refusal reports, which can be an inner helper such as toString or userType rather than the track
// method. Out-of-range integers cast to the enums, such as TxClickType{5}, reach the unknown-value
// branches.
TEST_F(TrackerImplTest, RefusedRecordsQueueNothing) {
  auto tracker = InitTracker();
  const TxContextProperties none;
  // These are valid baselines. Each case copies one and breaks a single field, so only that field
  // causes the refusal.
  TxEventOrder order{.txSuitId = "suit", .txCurrency = TxCurrency::CNY, .originalAmount = 10, .paidAmount = 8};
  TxEventPayment payment{.txOrderId = "o1",
                         .currency = TxCurrency::USD,
                         .paidAmount = 8,
                         .paidPlatform = TxPaidPlatform::PayPal,
                         .result = TxResult::Success};
  const TxEventAppOpenNotification notification{.msgTitle = "hi", .planID = "p", .planType = "t"};
  const struct {
    const char* function;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"trackClick", [&] { tracker->trackClick({}, none); }, "txEventClick.name is empty"},
      {"toString", [&] { tracker->trackClick({.name = "n", .clickType = TxClickType{5}}, none); },
       "Unknown ClickType [5]!"},
      {"trackView", [&] { tracker->trackView({}, none); }, "txEventView.name is empty"},
      {"trackCashier", [&] { tracker->trackCashier({}, none); }, "txEventCashier.tx_cashier_name is empty"},
      {"toString", [&] { tracker->trackShare({.result = TxResult{4}}, none); }, "Unknown task result [4]!"},
      {"trackTask", [&] { tracker->trackTask({}, none); }, "txEventTask.name is empty"},
      {"trackFile", [&] { tracker->trackFile({}, none); }, "txEventFile.aname is empty"},
      {"toString", [&] { tracker->trackFile({.aname = "a", .io = TxIoType{7}}, none); }, "the io type is invalid"},
      {"trackOrder",
       [&] {
         auto o = order;
         o.txSuitId.clear();
         tracker->trackOrder(o, none);
       },
       "txEventOrder.txSuitId is empty"},
      {"trackOrder",
       [&] {
         auto o = order;
         o.txCurrency.reset();
         tracker->trackOrder(o, none);
       },
       "txEventOrder.txCurrency is nullptr"},
      {"trackOrder",
       [&] {
         auto o = order;
         o.originalAmount = 0;
         tracker->trackOrder(o, none);
       },
       "txEventOrder.originalAmount is less than zero"},
      {"trackOrder",
       [&] {
         auto o = order;
         o.paidAmount = 0;
         tracker->trackOrder(o, none);
       },
       "txEventOrder.paidAmount is not above zero"},
      {"trackPayment",
       [&] {
         auto p = payment;
         p.txOrderId.clear();
         tracker->trackPayment(p, none);
       },
       "txEventPayment.txOrderId is empty"},
      {"trackPayment",
       [&] {
         // Negative amounts appear in the message with six decimals: -1 becomes "-1.000000".
         auto p = payment;
         p.paidAmount = -1;
         tracker->trackPayment(p, none);
       },
       "paidAmount = -1.000000 is invalid"},
      {"trackPayment",
       [&] {
         auto p = payment;
         p.originalAmount = -2.5;
         tracker->trackPayment(p, none);
       },
       "originalAmount = -2.500000 is invalid"},
      {"trackPayment",
       [&] {
         // Only Success and Fail pass this check. Cancelled and a missing result both give the
         // same message.
         auto p = payment;
         p.result = TxResult::Cancelled;
         tracker->trackPayment(p, none);
       },
       "txEventPayment.result is invalid"},
      {"trackPayment",
       [&] {
         auto p = payment;
         p.result.reset();
         tracker->trackPayment(p, none);
       },
       "txEventPayment.result is invalid"},
      {"trackPayment",
       [&] {
         auto p = payment;
         p.currency.reset();
         tracker->trackPayment(p, none);
       },
       "txEventPayment.currency is nullptr"},
      {"trackPayment",
       [&] {
         auto p = payment;
         p.paidPlatform.reset();
         tracker->trackPayment(p, none);
       },
       "txEventPayment.paidPlatform is nullptr"},
      {"userType", [&] { tracker->trackLogin({.loginId = "U", .userType = TxUserType{12}}, true, "", none); },
       "Unknown user type [12]!"},
      {"toString", [&] { tracker->trackUpdate({.operation = TxUpdateOp{9}}, none); }, "Unknown TxUpdateOp [9]!"},
      {"toString", [&] { tracker->trackUpdate({.result = TxUpdateResult{6}}, none); }, "Unknown TxUpdateResult [6]!"},
      {"trackUpdate", [&] { tracker->trackUpdate({.operation = TxUpdateOp::DownloadEnd, .elapsed = 1.0f}, none); },
       "Unknown updateResultInfo info"},
      {"trackUpdate",
       [&] { tracker->trackUpdate({.operation = TxUpdateOp::DownloadEnd, .result = TxUpdateResult::Success}, none); },
       "invalid elapsed info"},
      {"trackUpdate",
       [&] { tracker->trackUpdate({.operation = TxUpdateOp::UpgrateEnd, .result = TxUpdateResult::Fail}, none); },
       "invalid elapsed info"},
      {"trackAppOpenNotification", [&] { tracker->trackAppOpenNotification(nullptr, none); },
       "&appOpenNotification is nullptr"},
      {"trackAppOpenNotification",
       [&] {
         auto n = notification;
         n.planID.clear();
         tracker->trackAppOpenNotification(&n, none);
       },
       "planID is emptry"},
      {"trackAppOpenNotification",
       [&] {
         auto n = notification;
         n.planType.clear();
         tracker->trackAppOpenNotification(&n, none);
       },
       "planType is emptry"},
      {"trackAppOpenNotification",
       [&] {
         auto n = notification;
         n.msgTitle.clear();
         tracker->trackAppOpenNotification(&n, none);
       },
       "msgTitle is emptry"},
  };
  // Captured so the check below shows that the refused login with user type 12 did not switch the
  // identity.
  const std::string identity = tracker->state().DistinctId;
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalOf(c.call), std::make_pair(c.message, std::string(c.function)));
  }
  WaitForSendThreads(*tracker);
  // Refusals leave nothing behind: no record, no pending count and no changed identity.
  EXPECT_TRUE(Queued(*tracker).empty());
  EXPECT_EQ(tracker->state().pendingCount.load(), 0);
  EXPECT_EQ(tracker->state().DistinctId, identity);
}

// Each call below queues exactly one record in call order, so index i is the i-th call.
TEST_F(TrackerImplTest, EventsPutTheirOwnKeysThenTheContext) {
  auto tracker = InitTracker();
  TxContextProperties context;
  // The context applies only to Click, Task and Launch. Launch is tracked without it, and
  // uninstall is given it but is not one of these types.
  context.setProperty({TxEventType::Click, TxEventType::Task, TxEventType::Launch}, "txc_ab", "IN");
  tracker->trackClick({.name = "立即安装", .clickType = TxClickType::Button}, context);
  tracker->trackClick({.name = "默认"}, TxContextProperties{});
  tracker->trackTask({.name = "开始下载大包", .elapsed = 0.0f, .result = TxResult::Success}, context);
  tracker->trackTask({.name = "t", .result = TxResult::Unknown}, TxContextProperties{});
  tracker->trackTask({.name = "t", .result = TxResult::Cancelled}, TxContextProperties{});
  tracker->trackLaunch(TxContextProperties{});
  tracker->trackCrash("崩溃");
  tracker->trackUninstall("", context);
  tracker->trackUpdate({.operation = TxUpdateOp::UpgrateEnd, .result = TxUpdateResult::Success, .elapsed = 2.5f},
                       TxContextProperties{});
  const auto records = Queued(*tracker);
  ASSERT_EQ(records.size(), 9u);
  using Keys = std::set<std::string>;
  EXPECT_EQ(records[0]["event"].asString(), "TxEventClick");
  EXPECT_EQ(OwnKeys(records[0]), (Keys{"tx_name", "tx_click_type", "$is_first_time", "txc_ab"}));
  EXPECT_EQ(records[0]["properties"]["tx_click_type"].asString(), "Button");
  EXPECT_EQ(records[0]["properties"]["txc_ab"].asString(), "IN");
  // Records built with no clickType still carry "Others".
  EXPECT_EQ(records[1]["properties"]["tx_click_type"].asString(), "Others") << "the record's default click type";
  EXPECT_EQ(records[2]["event"].asString(), "TxEventTask");
  EXPECT_EQ(OwnKeys(records[2]),
            (Keys{"tx_task_name", "tx_task_elapsed", "tx_task_result", "$is_first_time", "txc_ab"}));
  // An elapsed time of 0 is still sent, while a result of Unknown is dropped, as the next record
  // shows.
  EXPECT_EQ(records[2]["properties"]["tx_task_elapsed"].asDouble(), 0.0);
  EXPECT_EQ(records[2]["properties"]["tx_task_result"].asString(), "Success");
  EXPECT_FALSE(records[3]["properties"].isMember("tx_task_result")) << "Unknown is left out";
  EXPECT_EQ(records[4]["properties"]["tx_task_result"].asString(), "Cancelled");
  EXPECT_EQ(records[5]["event"].asString(), "TxEventLaunch");
  EXPECT_EQ(OwnKeys(records[5]), Keys{}) << "a launch without context carries only the common properties";
  EXPECT_EQ(records[6]["event"].asString(), "AppCrashed");
  EXPECT_EQ(OwnKeys(records[6]), Keys{"app_crashed_reason"});
  EXPECT_EQ(records[7]["event"].asString(), "TxEventUninstall");
  EXPECT_EQ(OwnKeys(records[7]), Keys{}) << "uninstall is not filed under the task's context";
  // Update records carry tx_elapsed, here 2.5, under a key that differs from the task's
  // tx_task_elapsed.
  EXPECT_EQ(OwnKeys(records[8]), (Keys{"tx_update_op", "tx_update_result", "$is_first_time", "tx_elapsed"}));
  WaitForSendThreads(*tracker);
}

// Activity queues its event followed by ten profile records. The context is written first, so
// preset keys such as $os overwrite a context value of the same name.
TEST_F(TrackerImplTest, ActivityPutsTheContextFirstAndQueuesTheProfile) {
  auto tracker = InitTracker();
  TxContextProperties context;
  context.setProperty({TxEventType::Activity}, "$os", "overridden");
  tracker->trackActivity(context);
  const auto records = Queued(*tracker);
  ASSERT_EQ(records.size(), 11u) << "the event and ten profile records";
  const Json::Value& properties = records[0]["properties"];
  EXPECT_EQ(records[0]["event"].asString(), "TxEventActivity");
  EXPECT_EQ(properties["$os"].asString(), "Windows") << "presets are put after the context";
  EXPECT_EQ(properties["$user_agent"].asString(), "Mozilla/5.0(Windows 10; Win64;)");
  EXPECT_EQ(properties["$ios_install_source"].asString(), "android_id=123##imei=1234##mac=123");
  // Spot checks only: index 1 is the first set_once profile, index 3 the first profile_set and
  // index 10 the last set_once.
  EXPECT_EQ(records[1]["type"].asString(), "profile_set_once");
  EXPECT_TRUE(records[1]["properties"].isMember("$first_visit_time"));
  EXPECT_EQ(records[3]["type"].asString(), "profile_set");
  EXPECT_TRUE(records[3]["properties"].isMember("tx_last_visit_date"));
  EXPECT_EQ(records[10]["type"].asString(), "profile_set_once");
  EXPECT_TRUE(records[10]["properties"].isMember("$ios_install_source"));
  WaitForSendThreads(*tracker);
}

// The first login queues TxEventLogin and a $SignUp whose original_id is the anonymous id.
// DistinctId and UserId become the login id, while PrimaryDistinctId keeps the anonymous one. The
// SDK core switches to the login id, gains tx_user_id, and the state file records isLogined and
// the VIP level.
TEST_F(TrackerImplTest, LoginSwitchesTheIdentityOnceAndPaymentRaisesTheLevel) {
  auto tracker = InitTracker();
  const std::string anonymous = tracker->state().DistinctId;
  tracker->trackLogin({.loginId = "U", .userType = TxUserType::Email, .vipLevel = 2}, true, "", TxContextProperties{});
  auto records = Queued(*tracker);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event"].asString(), "TxEventLogin");
  // The user type is sent in lower case: Email becomes "email".
  EXPECT_EQ(records[0]["properties"]["tx_type"].asString(), "email");
  EXPECT_EQ(records[1]["event"].asString(), "$SignUp");
  EXPECT_EQ(records[1]["original_id"].asString(), anonymous);
  EXPECT_EQ(tracker->state().DistinctId, "U");
  EXPECT_EQ(tracker->state().UserId, "U");
  EXPECT_EQ(tracker->state().PrimaryDistinctId, anonymous);
  EXPECT_EQ(Sdk::instance->distinct_id, "U");
  EXPECT_TRUE(Sdk::instance->is_login_id);
  ASSERT_NE(Sdk::instance->super_properties.Find("tx_user_id"), nullptr);
  const platform::ProfileFile state(tracker->state().stateFilePath);
  EXPECT_EQ(state.GetStringA("Base", "isLogined", "", 128), "OK");
  EXPECT_EQ(state.GetStringA("Base", "UserVipLevel", "", 128), "2");

  // While logged in, a second login queues only its event and keeps the identity "U", but it still
  // updates the VIP level to 3.
  tracker->trackLogin({.loginId = "V", .vipLevel = 3}, false, "again", TxContextProperties{});
  EXPECT_EQ(Queued(*tracker).size(), 3u) << "no second sign-up while logged in";
  EXPECT_EQ(tracker->state().DistinctId, "U");
  EXPECT_EQ(tracker->state().UserVipLevel, 3);

  TxEventPayment payment{.txOrderId = "o1",
                         .currency = TxCurrency::USD,
                         .paidAmount = 8,
                         .paidPlatform = TxPaidPlatform::PayPal,
                         .result = TxResult::Fail};
  // A failed payment leaves the level alone but still queues its event and profile records.
  tracker->trackPayment(payment, TxContextProperties{});
  EXPECT_EQ(tracker->state().UserVipLevel, 3) << "a failed payment changes nothing";
  payment.result = TxResult::Success;
  // An original amount of 0 is accepted, since only negative amounts are refused.
  payment.originalAmount = 0;
  tracker->trackPayment(payment, TxContextProperties{});
  // The successful payment sets the level to 1, replacing the login's 3, and stores it in the
  // state file.
  EXPECT_EQ(tracker->state().UserVipLevel, 1);
  EXPECT_EQ(state.GetStringA("Base", "UserVipLevel", "", 128), "1");
  records = Queued(*tracker);
  // Three login records, then five records from each payment.
  ASSERT_EQ(records.size(), 3u + 5u + 5u);
  EXPECT_EQ(records[3]["event"].asString(), "TxEventPayment");
  EXPECT_EQ(records[4]["type"].asString(), "profile_increment");
  // These records belong to the failed payment, whose tx_consumption equals its paidAmount of 8.
  EXPECT_EQ(records[5]["type"].asString(), "profile_increment");
  EXPECT_DOUBLE_EQ(records[5]["properties"]["tx_consumption"].asDouble(), 8.0);
  WaitForSendThreads(*tracker);
}

TEST_F(TrackerImplTest, FailingUploadsSendOnAThreadAndShutdownStagesTheQueue) {
  // A failed last send makes the tracker send on a thread, which the trace line "Sending messages
  // asynchronously" confirms.
  analytics_core::SetLastSendOk(false);
  tarvex_test::TraceCapture trace("tracker-async");
  ASSERT_TRUE(trace.ok());
  std::string staging;
  {
    auto tracker = InitTracker();
    staging = tracker->stagingPath();
    tracker->trackClick({.name = "立即安装"}, TxContextProperties{});
    EXPECT_EQ(trace.Next(), "[Analytics] Sending messages asynchronously");
    WaitForSendThreads(*tracker);
    EXPECT_EQ(tracker->state().pendingCount.load(), 2) << "one for the click, one for its send step";
    // Unlike the click, the crash is flushed immediately.
    tracker->trackCrash("崩溃");  // flushes at once, on a thread because the last upload failed
    EXPECT_EQ(trace.Next(), "[Analytics] Sending messages asynchronously");
    WaitForSendThreads(*tracker);
    EXPECT_GT(tracker->state().pendingCount.load(), 0) << "the refused upload leaves the records pending";
    EXPECT_FALSE(analytics_core::LastSendOk());
  }
  std::ifstream file(staging);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // The staging file holds one JSON record per line, in the order they were queued.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("event":"TxEventClick")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("event":"AppCrashed")"), std::string::npos);
}

// Twenty tasks and an uninstall with the failed-send flag set leave send threads running when
// reset destroys the tracker.
TEST_F(TrackerImplTest, ShutdownWaitsForSendThreadsThatAreStillRunning) {
  analytics_core::SetLastSendOk(false);
  auto tracker = InitTracker();
  for (int i = 0; i < 20; ++i) tracker->trackTask({.name = "t" + std::to_string(i)}, TxContextProperties{});
  tracker->trackUninstall("x", TxContextProperties{});
  // Destroying the tracker with sends in flight must neither crash nor leave a
  // thread behind that touches it (the sanitizer build checks the latter).
  tracker.reset();
  EXPECT_FALSE(Sdk::instance);
}

// After init, the wrapper turns each refusal into a "Failed to <function>" line on stdout instead
// of letting it reach the caller. Its logger getter still returns null.
TEST_F(TrackerImplTest, TheWrapperStopsRefusalsAndReportsThemOnlyWithAJournal) {
  AnalyticsTrackerWrapper wrapper(InitTracker());
  testing::internal::CaptureStdout();
  wrapper.trackClick({}, TxContextProperties{});
  wrapper.trackAppOpenNotification(nullptr, TxContextProperties{});
  wrapper.trackPayment({}, TxContextProperties{});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Failed to trackClick\nFailed to trackAppOpenNotification\nFailed to trackPayment\n");
  EXPECT_EQ(wrapper.getTrackLogger(), nullptr);
  EXPECT_FALSE(wrapper.getPrimaryDistinctId().empty());

  // A wrapper around no tracker accepts calls without output and reports an empty primary id.
  AnalyticsTrackerWrapper empty(nullptr);
  empty.trackClick({}, TxContextProperties{});
  EXPECT_EQ(empty.getPrimaryDistinctId(), "");
}

TEST_F(TrackerImplTest, SetLocaleReplacesTheLocalisationProperties) {
  auto tracker = InitTracker();
  tracker->setLocale("en_US");
  const std::string common = Sdk::instance->super_properties.ToJsonText();
  // The expected substring relies on the three keys appearing next to each other, in this order,
  // in ToJsonText's output.
  EXPECT_NE(common.find(R"("tx_l10n_country":"US","tx_l10n_language":"en","tx_l10n_locale":"en_US")"),
            std::string::npos)
      << common;
  tracker->setLocale("en");
  EXPECT_NE(Sdk::instance->super_properties.ToJsonText().find(R"("tx_l10n_locale":"zh_CN")"), std::string::npos)
      << "a locale without an underscore gives the system's";
}

// With TARVEX_ANALYTICS_URL unset, the built-in endpoint is an https URL ending in the 14
// characters "/sa?project=pc". When the variable is set, its value is returned as is.
TEST(DefaultEndpointTest, TheEnvironmentOverridesTheBuildSetting) {
  {
    ScopedEnv url("TARVEX_ANALYTICS_URL", nullptr);
    const std::string endpoint = DefaultCollectionEndpoint();
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
    EXPECT_EQ(endpoint.substr(endpoint.size() - 14), "/sa?project=pc");
  }
  ScopedEnv url("TARVEX_ANALYTICS_URL", "http://127.0.0.1:8080/sa?project=pc");
  EXPECT_EQ(DefaultCollectionEndpoint(), "http://127.0.0.1:8080/sa?project=pc");
}

}  // namespace
}  // namespace tarvex::analytics
