// The downloaders when the system has no thread to spare (Utils::RefuseThreadCreation):
// the run that cannot begin is reported as begun and failed, on the owner's thread,
// and the owner's next Start works once threads can be made again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/thread_info.h"
#include "src/core/thread.h"
#include "src/download/curl_downloader.h"
#include "src/download/mt_curl_downloader.h"
#include "src/download/run_sequencer.h"
#include "src/download/tests/test_support.h"
#include "src/download/win_downloader.h"

namespace download_test {
namespace {

using download_server::LoopbackDownloadServer;

using MakeDownloader = std::function<std::unique_ptr<CDownloader>(StageCallback, std::wstring, std::wstring)>;

struct Kind {
  const char* name;
  const wchar_t* report_text;
  MakeDownloader make;
};

CMTCurlDownloader::Tuning QuickTuning() {
  CMTCurlDownloader::Tuning tuning;
  tuning.retry_pause = 20ms;
  tuning.finish_poll = 20ms;
  tuning.range_unit = 512 * 1024;  // two ranges
  return tuning;
}

std::unique_ptr<CDownloader> MakeMultiPart(StageCallback callback, std::wstring url, std::wstring target) {
  return std::make_unique<CMTCurlDownloader>(std::move(callback), std::move(url), std::move(target), QuickTuning());
}

std::vector<Kind> Kinds() {
  return {
      {"single stream", kCurlReportText,
       [](StageCallback callback, std::wstring url, std::wstring target) -> std::unique_ptr<CDownloader> {
         return std::make_unique<CCurlDownloader>(std::move(callback), std::move(url), std::move(target));
       }},
      {"system", kSystemReportText,
       [](StageCallback callback, std::wstring url, std::wstring target) -> std::unique_ptr<CDownloader> {
         return std::make_unique<CWinDownloader>(std::move(callback), std::move(url), std::move(target));
       }},
      {"multi-part", kCurlReportText, &MakeMultiPart},
  };
}

// The codes without progress and the owner's own marks.
std::vector<std::int32_t> Outcome(const Owner& owner) {
  std::vector<std::int32_t> codes;
  for (const std::int32_t code : owner.Codes()) {
    if (code != kStartReturned) codes.push_back(code);
  }
  return codes;
}

TEST(NoThread, ARunThatCannotBeginIsReportedAsFailedAndTheNextStartWorks) {
  LoopbackDownloadServer server;
  const std::string package = MakePackage(2 * 1048576);
  PublishPackage(server, package);
  const std::wstring url = Wide(server.Url("/software/199"));
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TempFolder folder;
    Owner owner;
    const std::unique_ptr<CDownloader> downloader = kind.make(owner.Callback(), url, folder.Package().wstring());
    owner.Attach(*downloader);
    {
      Utils::RefuseThreadCreation refuse(L"ABDEF");
      downloader->Start();
      EXPECT_GE(refuse.refused(), 1u);
      // Both reports were made before Start returned, on the owner's own thread.
      const std::vector<Report> reports = owner.Reports();
      ASSERT_EQ(reports.size(), 2u);
      EXPECT_EQ(reports[0].code, DL_CODE_START);
      EXPECT_EQ(reports[0].value, 1.0);
      EXPECT_EQ(reports[0].text, L"");
      EXPECT_EQ(reports[1].code, DL_CODE_FAIL);
      EXPECT_EQ(reports[1].value, 0.0);
      EXPECT_EQ(reports[1].text, kind.report_text);
      for (const Report& report : reports) EXPECT_EQ(report.thread, platform::CurrentThreadId());
      EXPECT_FALSE(fs::exists(folder.Package())) << "nothing was downloaded";
    }
    downloader->Start();
    ASSERT_TRUE(owner.WaitForEnds(2));
    const std::vector<std::int32_t> codes = Outcome(owner);
    ExpectWellFormedRuns(codes);
    EXPECT_EQ(codes.back(), DL_CODE_SUCCESS);
    EXPECT_TRUE(ReadFile(folder.Package()) == package) << "the retried download is whole";
  }
}

// The multi-part downloader's own threads: a range that gets no thread stays pending
// and fails the run (the downloader's one re-download fails the same way); without a
// thread to wait for the ranges, the worker waits itself.
TEST(NoThread, TheMultiPartDownloaderWithoutRangeOrFinishingThreads) {
  LoopbackDownloadServer server;
  const std::string package = MakePackage(2 * 1048576);
  PublishPackage(server, package);
  const std::wstring url = Wide(server.Url("/software/199"));
  {
    TempFolder folder;
    Owner owner;
    const std::unique_ptr<CDownloader> downloader = MakeMultiPart(owner.Callback(), url, folder.Package().wstring());
    owner.Attach(*downloader);
    Utils::RefuseThreadCreation refuse(L"mtcurl-range");
    downloader->Start();
    ASSERT_TRUE(owner.WaitForEnds(1));
    const std::vector<std::int32_t> expected = {DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_FAIL};
    EXPECT_EQ(Outcome(owner), expected);
    EXPECT_EQ(owner.With(DL_CODE_FAIL).front().value, CMTCurlDownloader::kRangePending);
    EXPECT_EQ(refuse.refused(), 4u) << "two ranges in each of the two runs";
    for (const auto& request : server.Requests()) EXPECT_EQ(request.range, "") << "no range was requested";
    EXPECT_FALSE(fs::exists(folder.Package()));
  }
  {
    TempFolder folder;
    Owner owner;
    const std::unique_ptr<CDownloader> downloader = MakeMultiPart(owner.Callback(), url, folder.Package().wstring());
    owner.Attach(*downloader);
    Utils::RefuseThreadCreation refuse(L"mtcurl-finish");
    downloader->Start();
    ASSERT_TRUE(owner.WaitForEnds(1));
    EXPECT_EQ(Outcome(owner).back(), DL_CODE_SUCCESS);
    EXPECT_EQ(refuse.refused(), 1u);
    EXPECT_TRUE(ReadFile(folder.Package()) == package);
  }
}

// A Start from inside a run that gets no thread starts nothing; the run in progress
// still ends, and a later Start works.
TEST(NoThread, TheSequencerStartsNothingWithoutAThread) {
  std::atomic<int> runs{0};
  std::atomic<bool> inner_started{true};
  {
    RunSequencer* self = nullptr;
    RunSequencer sequencer(L"seq-test", [&] {
      if (++runs == 1) {
        Utils::RefuseThreadCreation refuse(L"seq-test");
        inner_started = self->Start();
      }
    });
    self = &sequencer;
    {
      Utils::RefuseThreadCreation refuse(L"seq-test");
      EXPECT_FALSE(sequencer.Start());
    }
    EXPECT_EQ(runs.load(), 0) << "nothing was started";
    EXPECT_TRUE(sequencer.Start());
    EXPECT_TRUE(sequencer.Start()) << "waits for the first run, then begins the next";
  }
  EXPECT_EQ(runs.load(), 2) << "the refused request added no run";
  EXPECT_FALSE(inner_started.load());
}

}  // namespace
}  // namespace download_test
