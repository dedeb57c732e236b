// The curl client tells its owner's observer the status of every size request that
// fails, and nothing when the size is learned.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "src/download/curl_client.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"

namespace download_test {
namespace {

// Each case serves one package whose HEAD request answers with the given status, then checks what
// Start returns and which statuses the observer received, in order.
TEST(CurlClientSizeStatus, EachResolutionStepTellsTheObserverItsFailingStatus) {
  struct Case {
    const char* name;
    int head_status;
    std::int32_t result;
    // A failing HEAD status shows up twice, once for each request, and a found package reports
    // nothing.
    std::vector<long> observed;
  };
  const std::vector<Case> cases = {
      // The HEAD request, then the length request of the resolved URL.
      {"missing", 404, CurlClient::kResultSizeUnknown, {404, 404}},
      {"server error", 503, CurlClient::kResultSizeUnknown, {503, 503}},
      {"found", 200, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    download_server::LoopbackDownloadServer server;
    download_server::Behaviour behaviour;
    behaviour.head_status = c.head_status;
    server.AddContent("/package.exe", MakePackage(), behaviour);

    // The observer writes observed under this mutex, and the check below reads it under the same
    // mutex.
    std::mutex mutex;
    std::vector<long> observed;
    CurlClient client(Wide(server.Url("/package.exe")), folder.Package().wstring(), nullptr, nullptr);
    client.set_size_status_observer([&](long status) {
      std::lock_guard lock(mutex);
      observed.push_back(status);
    });
    // Start returns 0 when the size is learned, and kResultSizeUnknown when both requests fail.
    EXPECT_EQ(client.Start(), c.result);
    std::lock_guard lock(mutex);
    EXPECT_EQ(observed, c.observed);
  }
}

// With no observer set, the failing size is still refused, and no file is left in the folder.
TEST(CurlClientSizeStatus, AClientWithoutObserverStillRefusesAnUnknownSize) {
  TempFolder folder;
  download_server::LoopbackDownloadServer server;
  download_server::Behaviour missing;
  missing.head_status = 404;
  server.AddContent("/package.exe", MakePackage(), missing);
  CurlClient client(Wide(server.Url("/package.exe")), folder.Package().wstring(), nullptr, nullptr);
  EXPECT_EQ(client.Start(), CurlClient::kResultSizeUnknown);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace download_test
