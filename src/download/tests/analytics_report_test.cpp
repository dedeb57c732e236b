// The curl client reports a failing size query to analytics; here with a real tracker
// and the loopback collector.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "analytics/collector/loopback_collector.h"
#include "analytics/tracker/installer_analytics.h"
#include "src/core/installer_settings.h"
#include "src/download/curl_client.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"
#include "testing/scoped_env.h"

namespace download_test {
namespace {

using tarvex_test::ScopedEnv;

TEST(CurlClientAnalytics, AFailingSizeStatusIsReportedByEachResolutionStep) {
  TempFolder folder;
  analytics_collector::LoopbackCollector collector;
  // The tracker's data home and endpoint point into the temp folder and at the loopback collector
  // while these guards live.
  const ScopedEnv data_home("XDG_DATA_HOME", (folder.path() / "data").string());
  const ScopedEnv endpoint("TARVEX_ANALYTICS_URL", collector.Url());
  // A copy restored after shutdown, so enabling analytics here does not carry into other tests.
  const InstallerSettings saved = InstallerSettings::Instance();
  InstallerSettings::Instance().IsEnableAppAnalytics = true;
  download_server::LoopbackDownloadServer server;
  download_server::Behaviour missing;
  missing.head_status = 404;
  server.AddContent("/package.exe", MakePackage(), missing);

  tarvex::analytics::InitAnalytics();
  {
    CurlClient client(Wide(server.Url("/package.exe")), folder.Package().wstring(), nullptr, nullptr);
    EXPECT_EQ(client.Start(), CurlClient::kResultSizeUnknown);
  }
  tarvex::analytics::ShutdownAnalytics();  // flushes what is queued
  InstallerSettings::Instance() = saved;

  // Records arrive asynchronously, so the test waits up to ten seconds for both before reading
  // them.
  ASSERT_TRUE(collector.WaitForRecords(2, std::chrono::seconds(10)));
  const auto records = collector.Records();
  ASSERT_EQ(records.size(), 2u) << "the HEAD request and the length request of the resolved URL";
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
}  // namespace download_test
