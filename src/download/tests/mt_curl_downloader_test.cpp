#include "src/download/mt_curl_downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/handle_owners.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"
#include "testing/self_signed_certificate.h"

namespace download_test {
namespace {

using download_server::Behaviour;
using download_server::LoggedRequest;
using download_server::LoopbackDownloadServer;
using download_server::Md5Hex;
using Range = CMTCurlDownloader::ByteRange;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kMiB = 1048576;

// Small ranges, short pauses and a one-second low-speed window, so that faults show
// within a second or two. The 100 ms between the two ranges stays, which keeps range
// 0's first request the first GET the server sees.
constexpr std::int64_t kSmallUnit = 64 * 1024;
CMTCurlDownloader::Tuning Quick() {
  CMTCurlDownloader::Tuning tuning;
  tuning.retry_pause = 20ms;
  tuning.finish_poll = 20ms;
  tuning.connect_timeout = std::chrono::seconds(5);
  tuning.low_speed_time = std::chrono::seconds(1);
  tuning.range_unit = kSmallUnit;
  return tuning;
}

fs::path PartFile(const fs::path& package, int index) { return package.string() + "_" + std::to_string(index); }

// The terminal and notice codes of every run, without progress and without the
// owner's own marks.
std::vector<StageCode> Outcome(const Owner& owner) {
  std::vector<StageCode> codes;
  for (const StageCode code : owner.Codes()) {
    if (code != kStartReturned) codes.push_back(code);
  }
  return codes;
}

std::vector<std::string> RangeHeaders(const std::vector<LoggedRequest>& requests) {
  std::vector<std::string> ranges;
  for (const auto& request : requests) ranges.push_back(request.range);
  return ranges;
}

std::string RangeHeader(std::int64_t first, std::int64_t last) {
  return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

// Progress reports of one run: rising by at least one percentage point, never above
// the whole, at most one per calendar second.
void ExpectProgressSteps(const std::vector<Report>& progress, double floor = 0.0) {
  double previous = floor;
  std::time_t previous_second = 0;
  for (const Report& report : progress) {
    EXPECT_GE(report.value, previous + 0.01 - 1e-9) << "a step of less than one percentage point";
    EXPECT_LE(report.value, 1.0);
    EXPECT_NE(report.second, previous_second) << "two progress reports in one second";
    previous = report.value;
    previous_second = report.second;
  }
}

// Watches the part files while a download runs and keeps the largest size seen.
class PartWatcher {
 public:
  explicit PartWatcher(const fs::path& package)
      : thread_([this, package](std::stop_token stop) {
          while (!stop.stop_requested()) {
            for (int index = 0; index < 2; ++index) {
              std::error_code error;
              const auto size = fs::file_size(PartFile(package, index), error);
              if (!error) largest_[index] = std::max<std::int64_t>(largest_[index], static_cast<std::int64_t>(size));
            }
            std::this_thread::sleep_for(1ms);
          }
        }) {}

  // Stops watching; the sizes seen until then.
  std::int64_t Largest(int index) {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    return largest_[index].load();
  }

 private:
  std::atomic<std::int64_t> largest_[2] = {-1, -1};  // -1: never seen
  std::jthread thread_;
};

class MtCurlDownloaderTest : public ::testing::Test {
 protected:
  // Publishes `package` behind "/software/199", redirecting to a URL whose segment in
  // front of the file name is `digest` (the package's own MD5 unless given).
  std::string Publish(const std::string& package, Behaviour behaviour = {},
                      std::optional<std::string> digest = std::nullopt) {
    final_path_ = PublishPackage(server_, package, behaviour, digest);
    return server_.Url("/software/199");
  }

  std::unique_ptr<CMTCurlDownloader> MakeDownloader(const std::string& url,
                                                    const CMTCurlDownloader::Tuning& tuning = Quick(),
                                                    StageCallback callback = nullptr) {
    auto downloader = std::make_unique<CMTCurlDownloader>(callback ? callback : owner_.Callback(), Wide(url),
                                                          folder_.Package().wstring(), tuning);
    owner_.Attach(*downloader);
    return downloader;
  }

  // Runs a download as the pipeline controller would (a retry is started from inside
  // the DL_CODE_RETRY report) until it has ended.
  void Download(const std::string& url, const CMTCurlDownloader::Tuning& tuning = Quick()) {
    const auto downloader = MakeDownloader(url, tuning);
    downloader->Start();
    ASSERT_TRUE(owner_.WaitForEnds()) << "the download never ended";
  }

  // From the `nth` GET of the published package on (counting from 1), every GET
  // answers `status`.
  void FailGetsFrom(int nth, int status) {
    server_.SetRequestObserver([this, nth, status](const LoggedRequest& request) {
      if (request.method != "GET" || request.path != final_path_) return;
      if (++gets_seen_ == nth) {
        Behaviour failing;
        failing.get_status = status;
        server_.SetBehaviour(final_path_, failing);
      }
    });
  }

  std::vector<LoggedRequest> Gets() const { return server_.Requests("GET", final_path_); }

  TempFolder folder_;
  LoopbackDownloadServer server_;
  Owner owner_;
  std::string final_path_;
  std::atomic<int> gets_seen_{0};
};

TEST(MtCurlRanges, OneRangeBelowTwentyMiBTwoFromThereOn) {
  struct Case {
    std::int64_t size;
    std::vector<Range> ranges;
  };
  const std::vector<Case> cases = {
      {256, {{0, 255}}},
      {15 * kMiB, {{0, 15728639}}},
      {20 * kMiB - 1, {{0, 20 * kMiB - 2}}},
      {20 * kMiB, {{0, 10 * kMiB - 1}, {10 * kMiB, 20 * kMiB - 1}}},
      {25 * kMiB, {{0, 13107199}, {13107200, 26214399}}},
      {21 * kMiB + 1, {{0, 11010047}, {11010048, 22020096}}},  // the second is one byte longer
      {300 * kMiB, {{0, 150 * kMiB - 1}, {150 * kMiB, 300 * kMiB - 1}}},
      // Beyond 32 bits: positions past 2 GiB and 4 GiB stay exact.
      {5 * 1024 * kMiB + 1, {{0, 2560 * kMiB - 1}, {2560 * kMiB, 5 * 1024 * kMiB}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMTCurlDownloader::PlanRanges(c.size), c.ranges) << c.size;
  }
}

// The installer's own constants: 10 MiB units, 100 ms between the ranges, 400 ms
// between attempts, 200 ms polls.
TEST_F(MtCurlDownloaderTest, TwoRangesAreFetchedAtOnceJoinedAndVerified) {
  const std::string package = MakePackage(25 * kMiB, 3);
  Download(Publish(package), CMTCurlDownloader::Tuning{});

  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_EQ(owner_.With(DL_CODE_SUCCESS).at(0).text, L"LibCurl");
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].range, "bytes=0-13107199");
  EXPECT_EQ(gets[1].range, "bytes=13107200-26214399");
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  EXPECT_FALSE(fs::exists(PartFile(folder_.Package(), 0)));
  EXPECT_FALSE(fs::exists(PartFile(folder_.Package(), 1)));
  ExpectProgressSteps(owner_.With(DL_CODE_PROGRESS));
}

// Sizes at the edges and resolution failures: a refused package fails before any part
// file exists and without a single GET.
TEST_F(MtCurlDownloaderTest, SmallestPackageAndResolutionFailures) {
  struct Case {
    const char* name;
    std::size_t size;
    Behaviour behaviour;
    bool curl_ready = true;
    bool succeeds = false;
  };
  Behaviour head_404;
  head_404.head_status = 404;
  Behaviour no_length;
  no_length.announce_length = false;
  Behaviour last_byte_alone;  // 1000-byte blocks 50 ms apart: byte 3000 comes on its own
  last_byte_alone.bytes_per_second = 20000;
  const std::vector<Case> cases = {
      {"255 bytes", 255, {}, true, false},
      {"256 bytes", 256, {}, true, true},
      {"last byte in a block of its own", 3001, last_byte_alone, true, true},
      {"404 on HEAD", 4096, head_404, true, false},
      {"no Content-Length", 4096, no_length, true, false},
      {"libcurl not initialised", 4096, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    LoopbackDownloadServer server;
    Owner owner;
    const std::string package = MakePackage(c.size, 11);
    const std::string path = "/files/" + Md5Hex(package) + "/package.exe";
    server.AddContent(path, package, c.behaviour);
    server.AddRedirect("/software/199", path);

    PartWatcher watcher(folder.Package());
    {
      CMTCurlDownloader downloader(owner.Callback(), Wide(server.Url("/software/199")), folder.Package().wstring(),
                                   Quick(), c.curl_ready);
      downloader.Start();
      ASSERT_TRUE(owner.WaitForEnds());
    }

    if (c.succeeds) {
      EXPECT_EQ(Outcome(owner), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
      EXPECT_TRUE(ReadFile(folder.Package()) == package);
      EXPECT_EQ(server.Requests("GET", path).size(), 1u);
    } else {
      EXPECT_EQ(watcher.Largest(0), -1) << "a part file was made";
      EXPECT_EQ(Outcome(owner), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
      EXPECT_EQ(owner.Reports().back().value, 0.0);
      EXPECT_EQ(owner.Reports().back().text, L"LibCurl");
      EXPECT_TRUE(server.Requests("GET", path).empty());
      EXPECT_TRUE(fs::is_empty(folder.path()));
    }
    if (!c.curl_ready) {
      EXPECT_TRUE(server.Requests().empty());
    }
  }
}

// A server that ignores Range answers every request with the whole package. Range 0
// begins at the package's first byte: it is written up to its last byte, and the
// surplus ends the attempt with a write error. Range 1 would receive the package's
// first bytes: it refuses them and never gets anything.
TEST_F(MtCurlDownloaderTest, AServerThatIgnoresRangesNeverOverfillsAPart) {
  const std::string package = MakePackage(4 * kSmallUnit, 5);
  Behaviour whole;
  whole.ignore_range = true;
  const std::string url = Publish(package, whole);
  PartWatcher watcher(folder_.Package());
  Download(url);

  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner_.With(DL_CODE_RETRY).at(0).value, static_cast<double>(CURLE_WRITE_ERROR));
  EXPECT_EQ(owner_.With(DL_CODE_FAIL).at(0).value, static_cast<double>(CURLE_WRITE_ERROR));
  EXPECT_LE(watcher.Largest(0), 2 * kSmallUnit);
  EXPECT_LE(watcher.Largest(1), 0);
  EXPECT_FALSE(fs::exists(folder_.Package()));
  for (const auto& get : Gets()) EXPECT_TRUE(get.range.starts_with("bytes=")) << "a GET without a range";
}

// A range that stops receiving is cut off by the low-speed window and retried from
// where its part file ends. libcurl measures the speed over the last five seconds, so
// a stall that follows a burst of data is noticed up to five seconds late; the case
// with the installer's own window therefore stalls before the first byte.
struct StallCase {
  const char* name;
  bool installer_window;
  std::int64_t stall_after;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class MtCurlStallTest : public MtCurlDownloaderTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(MtCurlStallTest, AStalledRangeIsRetriedFromWhereItStopped) {
  const StallCase& c = GetParam();
  CMTCurlDownloader::Tuning tuning = Quick();
  if (c.installer_window) {
    const CMTCurlDownloader::Tuning installer;
    tuning.low_speed_limit = installer.low_speed_limit;
    tuning.low_speed_time = installer.low_speed_time;
    tuning.retry_pause = installer.retry_pause;
  }
  const std::string package = MakePackage(4 * kSmallUnit, 9);
  Behaviour stall_once;  // the first GET (range 0) stops sending, for good
  stall_once.stall_after = static_cast<std::uint64_t>(c.stall_after);
  stall_once.faulty_gets = 1;
  Download(Publish(package, stall_once), tuning);

  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  const auto gets = Gets();
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0].range, RangeHeader(0, 2 * kSmallUnit - 1));
  EXPECT_EQ(gets[1].range, RangeHeader(2 * kSmallUnit, 4 * kSmallUnit - 1));
  EXPECT_EQ(gets[2].range, RangeHeader(c.stall_after, 2 * kSmallUnit - 1));
}

INSTANTIATE_TEST_SUITE_P(LowSpeedWindow, MtCurlStallTest,
                         ::testing::Values(StallCase{"OneSecondAfter50000Bytes", false, 50000},
                                           StallCase{"FiveSecondsBeforeTheFirstByte", true, 0}),
                         [](const ::testing::TestParamInfo<StallCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Run 1 receives 40 % of each range at 64 KiB/s, reports progress, and then every
// request fails. The parts stay; run 2 asks each range from its part file's end and
// reports nothing until it passes what run 1 reported.
TEST_F(MtCurlDownloaderTest, AFailureAfterProgressKeepsThePartsAndTheRetryResumesThem) {
  constexpr std::int64_t kRange = 204800;
  constexpr std::int64_t kFirstPart = 81920;
  const std::string package = MakePackage(2 * kRange, 13);
  Behaviour slow_then_drop;
  slow_then_drop.drop_after = kFirstPart;
  slow_then_drop.bytes_per_second = 64 * 1024;
  const std::string url = Publish(package, slow_then_drop);
  FailGetsFrom(3, 503);
  owner_.set_retry_on_request(false);
  // Each progress report beside the bytes that the part files hold at that moment.
  std::mutex mutex;
  std::vector<std::pair<double, std::int64_t>> progress_and_disk;
  const auto on_disk = [&] {
    std::int64_t total = 0;
    for (int index = 0; index < 2; ++index) {
      std::error_code error;
      const auto size = fs::file_size(PartFile(folder_.Package(), index), error);
      if (!error) total += static_cast<std::int64_t>(size);
    }
    return total;
  };
  const auto downloader =
      MakeDownloader(url, Quick(), [&, inner = owner_.Callback()](StageCode code, double value, const wchar_t* text) {
        if (code == DL_CODE_PROGRESS) {
          std::lock_guard lock(mutex);
          progress_and_disk.emplace_back(value, on_disk());
        }
        inner(code, value, text);
      });
  downloader->Start();
  ASSERT_TRUE(owner_.WaitFor(DL_CODE_RETRY));

  const auto first_run = owner_.Reports();
  EXPECT_EQ(first_run.back().value, static_cast<double>(CURLE_HTTP_RETURNED_ERROR));
  const auto progress_before = owner_.With(DL_CODE_PROGRESS);
  ASSERT_FALSE(progress_before.empty()) << "run 1 reported no progress";
  ExpectProgressSteps(progress_before);
  EXPECT_EQ(fs::file_size(PartFile(folder_.Package(), 0)), static_cast<std::uintmax_t>(kFirstPart));
  EXPECT_EQ(fs::file_size(PartFile(folder_.Package(), 1)), static_cast<std::uintmax_t>(kFirstPart));

  server_.SetRequestObserver(nullptr);
  Behaviour slow;
  slow.bytes_per_second = 64 * 1024;
  server_.SetBehaviour(final_path_, slow);
  server_.ClearLog();
  downloader->Start();
  ASSERT_TRUE(owner_.WaitForEnds());

  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  EXPECT_TRUE(server_.Requests("HEAD", final_path_).empty()) << "the retry resolved the URL again";
  EXPECT_THAT(RangeHeaders(Gets()), UnorderedElementsAre(RangeHeader(kFirstPart, kRange - 1),
                                                         RangeHeader(kRange + kFirstPart, 2 * kRange - 1)));
  const auto all_progress = owner_.With(DL_CODE_PROGRESS);
  const std::vector<Report> progress_after(all_progress.begin() + static_cast<std::ptrdiff_t>(progress_before.size()),
                                           all_progress.end());
  ASSERT_FALSE(progress_after.empty()) << "run 2 reported no progress";
  // The bytes on disk count from the first report on: 40 % at least, and a full
  // percentage point above what run 1 had reported.
  EXPECT_GE(progress_after.front().value, 0.4 - 1e-9);
  ExpectProgressSteps(progress_after, progress_before.back().value);
  // Every report counts what the part files hold, give or take what the C runtime still
  // buffers and the blocks that arrive while the report is made (32 KiB, 8 %).
  std::lock_guard lock(mutex);
  for (const auto& [fraction, disk] : progress_and_disk) {
    EXPECT_NEAR(fraction * 2 * kRange, static_cast<double>(disk), 32 * 1024.0);
  }
}

// Run 1 receives 1 KiB of each range (0.5 %, too little to report) before every
// request fails: the parts go, and run 2 asks each range from its beginning.
TEST_F(MtCurlDownloaderTest, AFailureBeforeProgressDeletesThePartsAndTheRetryStartsOver) {
  constexpr std::int64_t kRange = 204800;
  const std::string package = MakePackage(2 * kRange, 17);
  Behaviour drop;
  drop.drop_after = 1024;
  const std::string url = Publish(package, drop);
  FailGetsFrom(3, 503);
  owner_.set_retry_on_request(false);
  const auto downloader = MakeDownloader(url);
  downloader->Start();
  ASSERT_TRUE(owner_.WaitFor(DL_CODE_RETRY));

  EXPECT_TRUE(owner_.With(DL_CODE_PROGRESS).empty());
  EXPECT_FALSE(fs::exists(PartFile(folder_.Package(), 0)));
  EXPECT_FALSE(fs::exists(PartFile(folder_.Package(), 1)));

  server_.SetRequestObserver(nullptr);
  server_.SetBehaviour(final_path_, {});
  server_.ClearLog();
  downloader->Start();
  ASSERT_TRUE(owner_.WaitForEnds());

  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  EXPECT_THAT(RangeHeaders(Gets()),
              UnorderedElementsAre(RangeHeader(0, kRange - 1), RangeHeader(kRange, 2 * kRange - 1)));
}

// A range that fails on every attempt: 7 attempts when each failure costs 2 points,
// 13 when each is a broken transfer (code 18, 1 point); then the one retry, then the
// end.
TEST_F(MtCurlDownloaderTest, RetryBudgetOfARangeDependsOnTheKindOfFailure) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::int32_t result;
    std::size_t attempts;  // per run
  };
  Behaviour status_500;
  status_500.get_status = 500;
  Behaviour drop_at_once;
  drop_at_once.drop_after = 0;
  const std::vector<Case> cases = {
      {"status 500", status_500, CURLE_HTTP_RETURNED_ERROR, 7},
      {"connection dropped", drop_at_once, CURLE_PARTIAL_FILE, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    LoopbackDownloadServer server;
    Owner owner;
    const std::string package = MakePackage(4096, 19);
    const std::string path = "/files/" + Md5Hex(package) + "/package.exe";
    server.AddContent(path, package, c.behaviour);
    {
      CMTCurlDownloader downloader(owner.Callback(), Wide(server.Url(path)), folder.Package().wstring(), Quick());
      owner.Attach(downloader);
      downloader.Start();
      ASSERT_TRUE(owner.WaitForEnds());
    }
    EXPECT_EQ(Outcome(owner), (std::vector<StageCode>{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_FAIL}));
    EXPECT_EQ(owner.With(DL_CODE_RETRY).at(0).value, static_cast<double>(c.result));
    EXPECT_EQ(owner.With(DL_CODE_FAIL).at(0).value, static_cast<double>(c.result));
    EXPECT_EQ(server.Requests("GET", path).size(), 2 * c.attempts);
    ExpectWellFormedRuns(owner.Codes());
  }
}

// The integrity reference in the resolved URL decides the end of a complete download.
TEST_F(MtCurlDownloaderTest, IntegrityOutcomes) {
  const std::string package = MakePackage(4 * kSmallUnit, 23);
  struct Case {
    const char* name;
    std::string segment;
    std::vector<StageCode> codes;
    std::vector<std::wstring> notices;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"matching digest", Md5Hex(package), {DL_CODE_START, DL_CODE_SUCCESS}, {}, true},
      {"no digest", "v1.7.9", {DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_SUCCESS}, {kMtCurlNoUrlMd5Notice}, true},
      {"wrong digest",
       Md5Hex("another package"),
       {DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_RETRY, DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_FAIL},
       {kMtCurlMd5MismatchNotice, kMtCurlMd5MismatchNotice},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    LoopbackDownloadServer server;
    Owner owner;
    const std::string path = "/files/" + c.segment + "/package.exe";
    server.AddContent(path, package);
    server.AddRedirect("/software/199", path);
    {
      CMTCurlDownloader downloader(owner.Callback(), Wide(server.Url("/software/199")), folder.Package().wstring(),
                                   Quick());
      owner.Attach(downloader);
      downloader.Start();
      ASSERT_TRUE(owner.WaitForEnds());
    }
    EXPECT_EQ(Outcome(owner), c.codes);
    std::vector<std::wstring> notices;
    for (const Report& report : owner.With(DL_CODE_MESSAGE)) notices.push_back(report.text);
    EXPECT_EQ(notices, c.notices);
    for (const Report& report : owner.Reports()) {
      if (report.code == DL_CODE_SUCCESS || report.code == DL_CODE_FAIL || report.code == DL_CODE_RETRY) {
        EXPECT_EQ(report.value, 0.0);
        EXPECT_EQ(report.text, L"LibCurl");
      }
    }
    EXPECT_EQ(fs::exists(folder.Package()), c.kept);
    if (c.kept) {
      EXPECT_TRUE(ReadFile(folder.Package()) == package);
    }
    EXPECT_FALSE(fs::exists(PartFile(folder.Package(), 0)));
    EXPECT_FALSE(fs::exists(PartFile(folder.Package(), 1)));
    // One resolution for the whole download; every run from scratch.
    const auto heads = server.Requests("HEAD", path);
    EXPECT_EQ(heads.size(), 1u);
    const auto gets = server.Requests("GET", path);
    ASSERT_EQ(gets.size(), c.kept ? 2u : 4u);
    for (std::size_t run = 0; run < gets.size() / 2; ++run) {
      EXPECT_THAT(
          RangeHeaders({gets[2 * run], gets[2 * run + 1]}),
          UnorderedElementsAre(RangeHeader(0, 2 * kSmallUnit - 1), RangeHeader(2 * kSmallUnit, 4 * kSmallUnit - 1)));
    }
  }
}

// A part file that cannot be opened keeps its range from starting; a package that
// cannot take its place (a folder is in the way) fails the join. Either ends the run
// like a failed range, and a failed join leaves no part behind.
TEST_F(MtCurlDownloaderTest, UnwritableFilesEndTheRunLikeAFailedRange) {
  struct Case {
    const char* name;
    int blocked_part;  // -1: the package path itself
    std::int32_t error;
  };
  const std::vector<Case> cases = {
      {"part _1 is a folder", 1, CMTCurlDownloader::kPartNotWritable},
      {"the package path is a folder", -1, CMTCurlDownloader::kJoinFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    LoopbackDownloadServer server;
    Owner owner;
    const std::string package = MakePackage(4 * kSmallUnit, 29);
    const std::string path = "/files/" + Md5Hex(package) + "/package.exe";
    server.AddContent(path, package);
    const fs::path blocked = c.blocked_part < 0 ? folder.Package() : PartFile(folder.Package(), c.blocked_part);
    fs::create_directories(blocked / "inside");
    {
      CMTCurlDownloader downloader(owner.Callback(), Wide(server.Url(path)), folder.Package().wstring(), Quick());
      owner.Attach(downloader);
      downloader.Start();
      ASSERT_TRUE(owner.WaitForEnds());
    }
    EXPECT_EQ(Outcome(owner), (std::vector<StageCode>{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_FAIL}));
    EXPECT_EQ(owner.With(DL_CODE_RETRY).at(0).value, static_cast<double>(c.error));
    EXPECT_EQ(owner.With(DL_CODE_FAIL).at(0).value, static_cast<double>(c.error));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    if (c.blocked_part < 0) {
      EXPECT_FALSE(fs::exists(PartFile(folder.Package(), 0)));
      EXPECT_FALSE(fs::exists(PartFile(folder.Package(), 1)));
    } else {
      // The range that could not start was never asked for.
      for (const auto& get : server.Requests("GET", path)) EXPECT_EQ(get.range, RangeHeader(0, 2 * kSmallUnit - 1));
    }
  }
}

TEST_F(MtCurlDownloaderTest, DestroyingTheDownloaderStopsTheRangesWithoutRetrying) {
  Behaviour slow;
  slow.bytes_per_second = 32 * 1024;  // half a minute for the package
  const std::string url = Publish(MakePackage(1024 * 1024, 31), slow);
  {
    const auto downloader = MakeDownloader(url);
    downloader->Start();
    ASSERT_TRUE(owner_.WaitFor(DL_CODE_PROGRESS));
  }
  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner_.Reports().back().value, static_cast<double>(CURLE_ABORTED_BY_CALLBACK));
  EXPECT_GE(Gets().size(), 1u);
  EXPECT_LE(Gets().size(), 2u) << "a range was tried again";
  EXPECT_TRUE(fs::is_empty(folder_.path())) << "part files outlived the downloader";
}

// A TLS server whose certificate no one vouches for: a self-signed certificate for
// 127.0.0.1, made fresh for the test.
class UntrustedTlsServer {
 public:
  explicit UntrustedTlsServer(const fs::path& folder) {
    const fs::path cert = folder / "cert.pem";
    const fs::path key = folder / "key.pem";
    tarvex_test::SelfSignedCertificate().WritePem(cert, key);
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    server_->Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++requests_;
      response.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections wait until the loop accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~UntrustedTlsServer() {
    server_->stop();
    thread_.join();
  }

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_.load(); }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Certificates are verified for the resolution request and for every range: an
// untrusted server never sees a request. Without verification the same server answers.
TEST_F(MtCurlDownloaderTest, CertificatesAreVerifiedForResolutionAndRanges) {
  UntrustedTlsServer tls(folder_.path());
  {
    const platform::CurlEasy probe(curl_easy_init());
    const std::string url = tls.Url("/probe");
    curl_easy_setopt(probe.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(probe.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(probe.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(
        probe.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
    ASSERT_EQ(curl_easy_perform(probe.get()), CURLE_OK) << "the TLS server does not answer at all";
    ASSERT_EQ(tls.requests(), 1);
  }

  // Resolution over TLS.
  Download(tls.Url("/software/199"));
  EXPECT_EQ(Outcome(owner_), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner_.Reports().back().value, 0.0);

  // Resolution in the clear, the ranges redirected to TLS.
  httplib::Server plain;
  plain.Get("/package.exe", [&](const httplib::Request& request, httplib::Response& response) {
    if (request.method == "HEAD") {
      response.set_content(std::string(4096, 'x'), "application/octet-stream");
    } else {
      response.set_redirect(tls.Url("/package.exe"));
    }
  });
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread plain_thread([&] { plain.listen_after_bind(); });
  Owner owner;
  {
    CMTCurlDownloader downloader(owner.Callback(), Wide("http://127.0.0.1:" + std::to_string(port) + "/package.exe"),
                                 folder_.Package().wstring(), Quick());
    owner.Attach(downloader);
    downloader.Start();
    EXPECT_TRUE(owner.WaitForEnds());
  }
  plain.stop();
  plain_thread.join();
  EXPECT_EQ(Outcome(owner), (std::vector<StageCode>{DL_CODE_START, DL_CODE_RETRY, DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner.Reports().back().value, static_cast<double>(CURLE_PEER_FAILED_VERIFICATION));
  EXPECT_EQ(tls.requests(), 1) << "a request reached the untrusted server";
}

}  // namespace
}  // namespace download_test
