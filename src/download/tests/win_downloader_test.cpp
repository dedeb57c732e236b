/*
 * Checks CWinDownloader against a loopback HTTP server. Each test publishes content with a chosen
 * Behaviour, runs a download into a temporary folder, and compares the Owner's recorded reports,
 * the server's request log and the written file with what the header promises. The fixture's
 * Download helper builds the downloader, starts it and waits for one DL_CODE_SUCCESS or
 * DL_CODE_FAIL. Leaving the helper destroys the downloader, which waits for its run, so every
 * check after it sees a finished run. Tests that need several runs or their own callback build the
 * downloader themselves.
 */
#include "src/download/win_downloader.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/codepage.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"

namespace download_test {
namespace {

using download_server::Behaviour;
using download_server::LoopbackDownloadServer;

// A 20 ms pause instead of the default 1000 ms keeps the waits after failing attempts to tens of
// milliseconds, while the transfer limits stay the real ones.
const CWinDownloader::Timing kQuick{.attempt_pause = std::chrono::milliseconds(20),
                                    .limits = platform::kDefaultDownloadLimits};

class WinDownloaderTest : public ::testing::Test {
 protected:
  void Download(const std::wstring& url, const CWinDownloader::Timing& timing = kQuick) {
    // Attach lets the Owner answer a DL_CODE_RETRY report with Start(); the header says this
    // downloader never sends one.
    CWinDownloader downloader(owner_->Callback(), url, folder_.Package().wstring(), timing);
    owner_->Attach(downloader);
    downloader.Start();
    // ASSERT returns from this helper only, so after a hang the calling test still runs its own
    // checks.
    ASSERT_TRUE(owner_->WaitForEnds()) << "the download never ended";
  }

  TempFolder folder_;
  LoopbackDownloadServer server_;
  // It is held by pointer so that a test can swap in a fresh Owner, with an empty report list and
  // end count, for each of several downloads.
  std::unique_ptr<Owner> owner_ = std::make_unique<Owner>();
};

TEST_F(WinDownloaderTest, DownloadsWithProgressOfTheWhole) {
  const std::string package = MakePackage();
  server_.AddContent("/files/package.exe", package);

  // The default Timing is used here, so the real limits are covered; a successful first attempt
  // never reaches the pause.
  Download(Wide(server_.Url("/files/package.exe")), CWinDownloader::Timing{});

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_EQ(owner_->Reports().front().value, 1.0);
  EXPECT_EQ(owner_->Reports().back().value, 0.0);
  EXPECT_EQ(owner_->Reports().back().text, kSystemReportText);
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  const auto progress = owner_->With(DL_CODE_PROGRESS);
  ASSERT_GE(progress.size(), 2u) << "every notification with a maximum is reported";
  // Progress within a single attempt must never fall, and since the whole length was announced,
  // the last fraction is exactly 1.0.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].value, progress[i - 1].value);
  EXPECT_EQ(progress.back().value, 1.0);
}

TEST_F(WinDownloaderTest, NetworkUrlsAreEscapedAndFileUrlsPassedUnchanged) {
  const std::string package = MakePackage();
  // The escaped blank arrives as a plus sign, which a server takes literally.
  server_.AddContent("/files/new+version/\xC3\xA9t\xC3\xA9.exe", package);
  const fs::path source = folder_.path() / "source folder" / "\xC3\xA9t\xC3\xA9 package.exe";
  fs::create_directories(source.parent_path());
  WriteFile(source, package);

  struct Case {
    const char* name;
    std::wstring url;
    std::string target;  // as the server sees it; "" for a local file
  };
  const Case cases[] = {
      {"blank and non-ASCII", Wide(server_.Url("/files/new version/")) + L"\u00E9t\u00E9.exe",
       "/files/new+version/%C3%A9t%C3%A9.exe"},
      {"reserved characters stay", Wide(server_.Url("/files/new%20version/")) + L"\u00E9t\u00E9.exe?a=b&c=d",
       "/files/new%20version/%C3%A9t%C3%A9.exe?a=b&c=d"},
      {"file URL", L"file://" + platform::Utf8ToWide(source.string()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new Owner, no package file and an empty request log, so its checks
    // see only its own download.
    owner_ = std::make_unique<Owner>();
    fs::remove(folder_.Package());
    server_.ClearLog();

    Download(c.url);

    if (c.target.empty()) {
      EXPECT_EQ(owner_->Codes().back(), DL_CODE_SUCCESS);
      EXPECT_TRUE(ReadFile(folder_.Package()) == package);
      EXPECT_TRUE(server_.Requests().empty());
    } else {
      const auto requests = server_.Requests();
      ASSERT_FALSE(requests.empty());
      // Only the first request's target is compared; whether that download succeeds is not checked
      // here.
      EXPECT_EQ(requests[0].target, c.target);
    }
  }
}

TEST_F(WinDownloaderTest, ThreeFailedAttemptsEndWithTheLastCode) {
  Download(Wide(server_.Url("/missing.exe")));

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  // The failure value is the third attempt's result code, and exactly three GETs show that no
  // attempt was skipped or added.
  EXPECT_EQ(owner_->Reports().back().value, static_cast<double>(platform::kInetResourceNotFound));
  EXPECT_EQ(owner_->Reports().back().text, kSystemReportText);
  EXPECT_EQ(server_.Requests("GET", "/missing.exe").size(), 3u);
  EXPECT_FALSE(fs::exists(folder_.Package()));
}

TEST_F(WinDownloaderTest, SuccessOnALaterAttemptIncludesTheProgressOfEveryAttempt) {
  const std::string package = MakePackage();
  Behaviour drop_once;
  // The first GET is cut after 600000 of the 1052672 bytes; the second GET is served whole.
  drop_once.drop_after = 600000;
  drop_once.faulty_gets = 1;
  server_.AddContent("/package.exe", package, drop_once);

  Download(Wide(server_.Url("/package.exe")));

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_EQ(server_.Requests("GET", "/package.exe").size(), 2u);
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  // The progress falls back to the start when the second attempt begins.
  const auto progress = owner_->With(DL_CODE_PROGRESS);
  bool restarted = false;
  // Any fraction lower than the one before it shows that the second attempt's progress was
  // reported from its beginning.
  for (std::size_t i = 1; i < progress.size(); ++i) restarted = restarted || progress[i].value < progress[i - 1].value;
  EXPECT_TRUE(restarted);
}

TEST_F(WinDownloaderTest, NoLengthMeansNoProgressReports) {
  Behaviour chunked;
  chunked.announce_length = false;
  server_.AddContent("/package.exe", MakePackage(), chunked);

  Download(Wide(server_.Url("/package.exe")));

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  // Without an announced length no notification may produce a progress report.
  EXPECT_TRUE(owner_->With(DL_CODE_PROGRESS).empty());
}

TEST_F(WinDownloaderTest, AStalledAttemptTimesOutAndTheNextSucceeds) {
  Behaviour stall_once;
  // Right after the headers: libcurl averages the speed over several seconds, so a
  // stall after data would take that long to notice.
  stall_once.stall_after = 0;
  stall_once.faulty_gets = 1;
  const std::string package = MakePackage();
  server_.AddContent("/package.exe", package, stall_once);
  CWinDownloader::Timing quick_stall = kQuick;
  // A one-second low-speed window makes the stalled first attempt fail after about a second.
  quick_stall.limits.low_speed_window = std::chrono::seconds(1);

  Download(Wide(server_.Url("/package.exe")), quick_stall);

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_EQ(server_.Requests("GET", "/package.exe").size(), 2u);
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
}

TEST_F(WinDownloaderTest, StartsAgainAfterAFailureEvenFromInsideTheReport) {
  const std::string package = MakePackage();
  std::unique_ptr<CWinDownloader> downloader;
  bool retried = false;
  // The owner answers the first failure at once from the report, as a user retry would.
  const StageCallback record = owner_->Callback();
  // The wrapper forwards every report to the Owner. On the first DL_CODE_FAIL it publishes the
  // package and calls Start() while still inside that report, on the worker thread. The retried
  // flag keeps any later failure from retrying again.
  downloader = std::make_unique<CWinDownloader>(
      [&](StageCode code, double value, const wchar_t* text) {
        record(code, value, text);
        if (code == DL_CODE_FAIL && !retried) {
          retried = true;
          server_.AddContent("/package.exe", package);
          downloader->Start();
        }
      },
      Wide(server_.Url("/package.exe")), folder_.Package().wstring(), kQuick);
  downloader->Start();
  // The two ends are the failed first run and the successful run started from inside it; reset
  // then waits for that second run.
  ASSERT_TRUE(owner_->WaitForEnds(2));
  downloader.reset();

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL, DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);

  // And once more from the owner's own thread, after the run has ended.
  CWinDownloader again(owner_->Callback(), Wide(server_.Url("/package.exe")), folder_.Package().wstring(), kQuick);
  again.Start();
  ASSERT_TRUE(owner_->WaitForEnds(3));
  // A second Start() after the end runs the whole download again. Ends are counted over the same
  // Owner, hence 3 and then 4.
  again.Start();
  ASSERT_TRUE(owner_->WaitForEnds(4));
  EXPECT_EQ(server_.Requests("GET", "/package.exe").size(), 6u);  // 3 failed, then 3 successes
}

TEST_F(WinDownloaderTest, DestroyingTheDownloaderAbortsWithoutFurtherAttempts) {
  Behaviour slow;
  // At 100 KiB per second the 1052672-byte package takes about ten seconds, which leaves time to
  // destroy the downloader mid-transfer.
  slow.bytes_per_second = 100 * 1024;
  server_.AddContent("/package.exe", MakePackage(), slow);
  {
    CWinDownloader downloader(owner_->Callback(), Wide(server_.Url("/package.exe")), folder_.Package().wstring());
    downloader.Start();
    ASSERT_TRUE(owner_->WaitFor(DL_CODE_PROGRESS));
  }
  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner_->Reports().back().value, static_cast<double>(platform::kDownloadAborted));
  EXPECT_EQ(server_.Requests("GET", "/package.exe").size(), 1u);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

}  // namespace
}  // namespace download_test
