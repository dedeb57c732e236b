/*
 * Tests CCurlDownloader against a loopback HTTP server whose behaviour per path is set by each
 * test: error statuses, bodies cut short or throttled, ignored ranges, or a missing length. A test
 * publishes a package, usually behind a redirect to a path whose segment before the file name is a
 * digest. It runs the download through an Owner that records stage codes and reports. Then it
 * checks the code sequence, the final report's value, the requests the server logged and what
 * remains in the temporary folder. Looping tests give each case a fresh Owner and clear the server
 * log, so counts never carry over between cases.
 */
#include "src/download/curl_downloader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <optional>

#include "platform/unique_fd.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"

namespace download_test {
namespace {

using download_server::Behaviour;
using download_server::LoopbackDownloadServer;
using download_server::Md5Hex;

// Retries 20 ms apart instead of 500, so that a run of twelve attempts stays short.
const CCurlDownloader::Timing kQuick{.retry_pause = std::chrono::milliseconds(20)};

// A port on 127.0.0.1 that nothing listens on: bound, learned and closed again.
int RefusingPort() {
  platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the zero-initialisation, so bind lets the system choose a free port.
  // A failed bind returns 0, which puts port 0 in the URL.
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // probe closes its socket on return, so the port read back has no listener by the time a test
  // connects to it.
  return ntohs(address.sin_port);
}

class CurlDownloaderTest : public ::testing::Test {
 protected:
  // Publishes `package` behind "/software/199", redirecting to a URL whose segment in
  // front of the file name is `digest` (the package's own MD5 unless given).
  std::string Publish(const std::string& package, Behaviour behaviour = {},
                      std::optional<std::string> digest = std::nullopt) {
    // final_path_ holds the redirect target, so Gets() counts GETs of the package itself and not
    // of "/software/199".
    final_path_ = PublishPackage(server_, package, behaviour, digest);
    return server_.Url("/software/199");
  }

  // Runs one download to its end as the pipeline controller would, then releases the
  // downloader (which deletes its partial file).
  void Download(const std::string& url, const CCurlDownloader::Timing& timing = kQuick,
                std::optional<fs::path> target = std::nullopt) {
    CCurlDownloader downloader(owner_->Callback(), Wide(url), target.value_or(folder_.Package()).wstring(), timing);
    // The owner needs the downloader attached to start the re-download from inside a DL_CODE_RETRY
    // report, which the digest-mismatch sequences expect.
    owner_->Attach(downloader);
    downloader.Start();
    // A failed ASSERT here only returns from this helper, so the calling test goes on to its own
    // checks.
    ASSERT_TRUE(owner_->WaitForEnds()) << "the download never ended";
  }

  // Returns 0 when nothing was published, because final_path_ is then empty.
  std::size_t Gets() const { return server_.Requests("GET", final_path_).size(); }

  TempFolder folder_;
  LoopbackDownloadServer server_;
  std::unique_ptr<Owner> owner_ = std::make_unique<Owner>();
  std::string final_path_;
};

// The retry budget is 12 points. A broken body costs 1 point, so there are 12 GETs. An HTTP error
// costs 2, so there are 6. Either way, exactly one DL_CODE_FAIL follows a single DL_CODE_START.
TEST_F(CurlDownloaderTest, RetryBudgetDependsOnTheKindOfFailure) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::size_t attempts;
    double result;
  };
  Behaviour drop;  // every transfer breaks mid-body: code 18 costs 1 point of 12
  drop.drop_after = 65536;
  Behaviour error;  // every transfer gets status 500: code 22 costs 2
  error.get_status = 500;
  const Case cases[] = {
      {"connection dropped", drop, 12, CURLE_PARTIAL_FILE},
      {"HTTP error", error, 6, CURLE_HTTP_RETURNED_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Owner per case keeps the previous case's codes and reports out of these checks.
    owner_ = std::make_unique<Owner>();
    Download(Publish(MakePackage(), c.behaviour));

    EXPECT_EQ(Gets(), c.attempts);
    EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
    EXPECT_EQ(owner_->Reports().back().value, c.result);
    EXPECT_EQ(owner_->Reports().back().text, kCurlReportText);
    EXPECT_EQ(server_.Requests("HEAD", "/software/199").size(), 1u) << "resolved once, then retried";
    if (c.result == static_cast<double>(CURLE_PARTIAL_FILE)) {
      // Each attempt resumes where the partial file ends.
      const auto gets = server_.Requests("GET", final_path_);
      for (std::size_t i = 0; i < gets.size(); ++i) {
        // Every transfer breaks after 65536 bytes, so attempt i asks from i * 65536: the second
        // GET sends "bytes=65536-" and the twelfth sends "bytes=720896-".
        EXPECT_EQ(gets[i].range, i == 0 ? "" : "bytes=" + std::to_string(i * 65536) + "-");
      }
    }
    EXPECT_TRUE(fs::is_empty(folder_.path())) << "the partial file goes with the downloader";
    // Clearing the log makes the next case's request counts start from zero.
    server_.ClearLog();
  }
}

// A 404 on HEAD leaves the size unknown. Such a failure costs 2 points, which gives 6 attempts
// with no GET at all.
TEST_F(CurlDownloaderTest, SizeFailuresCostTwoPointsAndCreateNoFile) {
  Behaviour missing;
  missing.head_status = 404;
  Download(Publish(MakePackage(), missing));

  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner_->Reports().back().value, CurlClient::kResultSizeUnknown);
  EXPECT_EQ(Gets(), 0u);
  // Each of the 6 attempts asks the redirecting URL twice (HEAD, then the URL alone)
  // and the failing final URL three times.
  EXPECT_EQ(server_.Requests("HEAD", "/software/199").size(), 12u);
  EXPECT_EQ(server_.Requests("HEAD", final_path_).size(), 18u);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(CurlDownloaderTest, ResumesAfterADroppedConnectionWithTheRealPause) {
  const std::string package = MakePackage();
  Behaviour drop_once;
  drop_once.drop_after = 300000;
  drop_once.faulty_gets = 1;

  // Timing{} keeps the downloader's own retry pause instead of kQuick's 20 ms, so this run waits
  // that pause once between its two GETs.
  Download(Publish(package, drop_once), CCurlDownloader::Timing{});

  const auto gets = server_.Requests("GET", final_path_);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].range, "");
  // The first GET broke after 300000 bytes, so the retry resumes exactly there.
  EXPECT_EQ(gets[1].range, "bytes=300000-");
  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_SUCCESS}));
  EXPECT_EQ(owner_->Reports().front().value, 1.0);
  EXPECT_EQ(owner_->Reports().back().text, kCurlReportText);
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  // After a success the partial file, named after the package with ".part" appended, is gone.
  EXPECT_FALSE(fs::exists(folder_.Package().string() + ".part"));
}

TEST_F(CurlDownloaderTest, DigestMismatchDownloadsTwiceThenFails) {
  struct Case {
    const char* name;
    std::string digest;
  };
  const std::string package = MakePackage();
  std::string upper = Md5Hex(package);
  // The upper-cased digest names the right bytes, yet this case expects a mismatch, so the digest
  // comparison does not fold case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"wrong digest", Md5Hex("another package")},
      {"upper-case digest", upper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_unique<Owner>();
    Download(Publish(package, {}, c.digest));

    EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_RETRY, kStartReturned,
                                                       DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_FAIL}));
    for (const auto& notice : owner_->With(DL_CODE_MESSAGE)) EXPECT_EQ(notice.text, kCurlMd5MismatchNotice);
    // Neither the retry report nor the final failure report of a mismatch carries a curl code;
    // both carry 0.
    EXPECT_EQ(owner_->With(DL_CODE_RETRY)[0].value, 0.0);
    EXPECT_EQ(owner_->With(DL_CODE_FAIL)[0].value, 0.0);
    EXPECT_EQ(owner_->With(DL_CODE_FAIL)[0].text, kCurlReportText);
    ExpectWellFormedRuns(owner_->Codes());
    const auto gets = server_.Requests("GET", final_path_);
    ASSERT_EQ(gets.size(), 2u) << "one re-download, no third";
    EXPECT_EQ(gets[1].range, "") << "the re-download starts from an empty partial file";
    EXPECT_EQ(server_.Requests("HEAD", "/software/199").size(), 1u) << "the re-download skips resolution";
    EXPECT_TRUE(ReadFile(folder_.Package()) == package) << "the checked file stays for the owner to delete";
    server_.ClearLog();
  }
}

TEST_F(CurlDownloaderTest, WithoutAReferenceThePackageIsAcceptedAfterANotice) {
  const std::string package = MakePackage();
  const std::string digest = Md5Hex(package);
  // None of these paths has a 32-character segment before the file name: there is a version, no
  // segment at all, 31 characters and 33 characters. Each must end in the no-reference notice
  // followed by success.
  const std::vector<std::string> paths = {
      "/files/v1.2.3/package.exe",
      "/package.exe",
      "/files/" + digest.substr(1) + "/package.exe",
      "/files/" + digest + "0/package.exe",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    owner_ = std::make_unique<Owner>();
    server_.AddContent(path, package);
    // This URL is fetched directly, with no redirect in front of it.
    Download(server_.Url(path));

    EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_SUCCESS}));
    EXPECT_EQ(owner_->With(DL_CODE_MESSAGE)[0].text, kCurlNoUrlMd5Notice);
    EXPECT_EQ(owner_->With(DL_CODE_MESSAGE)[0].value, 0.0);
    EXPECT_TRUE(ReadFile(folder_.Package()) == package);
    // Removing the target means the next path's download does not start with a finished package
    // already in place.
    fs::remove(folder_.Package());
  }
}

TEST_F(CurlDownloaderTest, ProgressAtMostOncePerSecondAndNeverAboveTheWhole) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> head_length;
    StageCode final_code;
  };
  // The package is 1572864 bytes. At 655360 bytes per second it takes about 2.4 s, which leaves
  // room for at least two reports in different seconds.
  const std::size_t size = 1536 * 1024;
  const Case cases[] = {
      {"honest size", std::nullopt, DL_CODE_SUCCESS},
      // The server announces less than it sends: the share passes 100 % and is dropped.
      // A body longer than the size learned is not the package, and never accepted.
      {"size announced too small", 1048577, DL_CODE_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_unique<Owner>();
    // This removes the package left by the previous case, so each case starts with an empty
    // target.
    fs::remove(folder_.Package());
    Behaviour throttled;
    throttled.bytes_per_second = 640 * 1024;  // a little over two seconds
    throttled.head_length = c.head_length;
    server_.AddContent("/files/v1/package.exe", MakePackage(size), throttled);
    Download(server_.Url("/files/v1/package.exe"));

    ASSERT_EQ(owner_->Codes().back(), c.final_code);
    if (c.final_code == DL_CODE_FAIL) {
      // The body outgrew the size learned from HEAD, so the run ends with CURLE_FILESIZE_EXCEEDED
      // and keeps no package.
      EXPECT_EQ(owner_->Reports().back().value, static_cast<double>(CURLE_FILESIZE_EXCEEDED));
      EXPECT_FALSE(fs::exists(folder_.Package()));
    }
    const auto progress = owner_->With(DL_CODE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_GT(progress[i].value, 0.0);
      EXPECT_LE(progress[i].value, 1.0);
      EXPECT_EQ(progress[i].text, L"");
      if (i > 0) {
        EXPECT_NE(progress[i].second, progress[i - 1].second) << "two reports in one calendar second";
        // A refused body is deleted and fetched again from its start.
        if (c.final_code == DL_CODE_SUCCESS) {
          // The rise is only required on success, because in the failing case each refused body
          // restarts the share from zero.
          EXPECT_GE(progress[i].value, progress[i - 1].value);
        }
      }
    }
  }
}

TEST_F(CurlDownloaderTest, TwoStartsFromTheOwnerRunOneAfterTheOther) {
  const std::string package = MakePackage();
  server_.AddContent("/files/v1/package.exe", package);
  // With retries off, the owner never calls Start by itself, so the only two runs are the two
  // started below.
  owner_->set_retry_on_request(false);
  {
    CCurlDownloader downloader(owner_->Callback(), Wide(server_.Url("/files/v1/package.exe")),
                               folder_.Package().wstring(), kQuick);
    downloader.Start();
    // The second Start comes while the first run may still be working. The expected codes show the
    // two runs one after the other, never interleaved.
    downloader.Start();
    ASSERT_TRUE(owner_->WaitForEnds(2));
  }
  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_SUCCESS, DL_CODE_START,
                                                     DL_CODE_MESSAGE, DL_CODE_SUCCESS}));
  EXPECT_EQ(server_.Requests("GET", "/files/v1/package.exe").size(), 2u);
  // One HEAD across two runs: the second run reuses the resolution of the first.
  EXPECT_EQ(server_.Requests("HEAD", "/files/v1/package.exe").size(), 1u);
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
}

TEST_F(CurlDownloaderTest, ARetryRequestedInsideTheReportRunsOnAFreshWorker) {
  Download(Publish(MakePackage(), {}, Md5Hex("another package")));

  const auto reports = owner_->Reports();
  std::vector<std::uint32_t> start_threads;
  for (const auto& report : reports) {
    // Each report records the thread it arrived on. Only the start reports are kept, one per run.
    if (report.code == DL_CODE_START) start_threads.push_back(report.thread);
  }
  ASSERT_EQ(start_threads.size(), 2u);
  EXPECT_NE(start_threads[0], start_threads[1]);
  // The first run does not execute on the test thread, so Start returns before the download works.
  EXPECT_NE(start_threads[0], platform::CurrentThreadId());
  // The owner's Start() returned inside the report before the second run began.
  EXPECT_EQ(owner_->Codes()[3], kStartReturned);
  EXPECT_EQ(owner_->Codes()[4], DL_CODE_START);
}

TEST_F(CurlDownloaderTest, DestroyingTheDownloaderStopsTheTransferWithoutRetrying) {
  Behaviour slow;
  slow.bytes_per_second = 100 * 1024;  // ten seconds for the package
  const std::string url = Publish(MakePackage(), slow);
  {
    // This uses the default Timing and no Attach, because no retry is expected.
    CCurlDownloader downloader(owner_->Callback(), Wide(url), folder_.Package().wstring());
    downloader.Start();
    // Waiting for a progress report ensures the transfer is under way when the destructor runs at
    // the end of this scope.
    ASSERT_TRUE(owner_->WaitFor(DL_CODE_PROGRESS));
  }
  EXPECT_EQ(owner_->Codes(), (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(owner_->Reports().back().value, static_cast<double>(CURLE_ABORTED_BY_CALLBACK));
  // Only one GET was made, so destruction ended the run without another attempt.
  EXPECT_EQ(Gets(), 1u);
  EXPECT_TRUE(fs::is_empty(folder_.path()));
}

// Bad input and faults: every run ends with exactly one terminal report, and a package
// that does not match its reference is never reported as a success.
TEST_F(CurlDownloaderTest, EveryFaultEndsEachRunOnce) {
  const std::string package = MakePackage();
  const std::string right = Md5Hex(package);
  struct Case {
    const char* name;
    std::string path;    // published at /files/<digest>/package.exe unless empty
    std::string digest;  // in the URL
    std::size_t size;    // of the published package
    Behaviour behaviour;
    std::string url;          // instead of the published one
    bool unwritable = false;  // the target's folder is a file
    bool occupied = false;    // a non-empty folder sits at the target path
    std::vector<StageCode> codes;
    double value;  // of the final report
  };
  Behaviour no_length;
  no_length.announce_length = false;
  Behaviour head_404;
  head_404.head_status = 404;
  Behaviour drop_always;
  drop_always.drop_after = 65536;
  Behaviour drop_once;
  drop_once.drop_after = 500000;
  drop_once.faulty_gets = 1;
  Behaviour drop_then_whole;  // a server that forgets ranges after a broken transfer
  drop_then_whole.drop_after = 500000;
  drop_then_whole.ignore_range = true;
  // These are the code sequences shared by several cases. mismatch is one checked download, a
  // retry started by the owner, and a second failing check.
  const std::vector<StageCode> fail = {DL_CODE_START, DL_CODE_FAIL};
  const std::vector<StageCode> success = {DL_CODE_START, DL_CODE_SUCCESS};
  const std::vector<StageCode> mismatch = {DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_RETRY, kStartReturned,
                                           DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_FAIL};
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The two size cases put the smallest accepted package at 1048576 bytes; one byte less fails
  // with the same final value as a failed resolution.
  const std::vector<Case> cases = {
      {"unreachable host",
       "",
       right,
       kPackageSize,
       {},
       "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/software/199",
       false,
       false,
       fail,
       -998},
      {"404 on HEAD", "", right, kPackageSize, head_404, "", false, false, fail, -998},
      {"no Content-Length", "", right, kPackageSize, no_length, "", false, false, fail, -998},
      {"1048575 bytes", "", "", 1048575, {}, "", false, false, fail, -998},
      {"1048576 bytes", "", "", 1048576, {}, "", false, false, success, 0},
      {"unwritable target folder", "", right, kPackageSize, {}, "", true, false, fail, -996},
      {"connection dropped on every attempt", "", right, kPackageSize, drop_always, "", false, false, fail, 18},
      {"connection dropped once", "", right, kPackageSize, drop_once, "", false, false, success, 0},
      {"range ignored after a drop", "", right, kPackageSize, drop_then_whole, "", false, false, fail,
       CURLE_RANGE_ERROR},
      {"wrong digest", "", Md5Hex("x"), kPackageSize, {}, "", false, false, mismatch, 0},
      {"upper-case digest", "", upper, kPackageSize, {}, "", false, false, mismatch, 0},
      // The package cannot be moved into place nor read back there, so it cannot be
      // verified. The re-download finds the complete partial file and the server
      // refuses to resume past its end (416).
      {"target path taken by a folder",
       "",
       right,
       kPackageSize,
       {},
       "",
       false,
       true,
       {DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_RETRY, kStartReturned, DL_CODE_START, DL_CODE_FAIL},
       CURLE_HTTP_RETURNED_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_unique<Owner>();
    // Each case gets its own temporary folder, so a blocked or leftover target never reaches the
    // next case.
    TempFolder folder;
    // The default size reuses package, so "right" is its real digest.
    const std::string published = c.size == kPackageSize ? package : MakePackage(c.size);
    // An empty digest in a case stands for the published package's own MD5.
    const std::string digest = c.digest.empty() ? Md5Hex(published) : c.digest;
    const std::string url = c.url.empty() ? Publish(published, c.behaviour, digest) : c.url;
    fs::path target = folder.Package();
    if (c.unwritable) {
      // A regular file named "file" sits where the target's folder should be, so the target path
      // cannot be created beneath it.
      WriteFile(folder.path() / "file", "");
      target = folder.path() / "file" / "package.exe";
    }
    if (c.occupied) {
      // A non-empty folder at the target path keeps the finished package from being moved there or
      // read back.
      fs::create_directories(target / "inside");
    }

    Download(url, kQuick, target);

    const auto codes = owner_->Codes();
    EXPECT_EQ(codes, c.codes);
    ExpectWellFormedRuns(codes);
    EXPECT_EQ(owner_->Reports().back().value, c.value);
    // This is true only when the URL carries the package's real MD5 and nothing blocks the target.
    // A success without it would mean a package was accepted unverified.
    const bool verified = digest == Md5Hex(published) && !c.occupied;
    if (codes.back() == DL_CODE_SUCCESS) {
      EXPECT_TRUE(verified);
      EXPECT_TRUE(ReadFile(target) == published);
    }
    server_.ClearLog();
  }
}

}  // namespace
}  // namespace download_test
