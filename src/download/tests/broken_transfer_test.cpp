// Both curl downloaders against a server that breaks its responses the way a real
// network does: a response header cut off inside a line, a body cut off where only
// the closing of the connection marks its end (libcurl sees no error in either), a
// body cut off short of its Content-Length, and a response that stalls after its
// header. Whatever happens, a run ends with the package byte for byte or with a
// reported failure: never a wrong file with DL_CODE_SUCCESS.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/download/curl_downloader.h"
#include "src/download/mt_curl_downloader.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"

namespace download_test {
namespace {

using download_server::Behaviour;
using download_server::LoopbackDownloadServer;
using download_server::Md5Hex;

using MakeDownloader = std::function<std::unique_ptr<CDownloader>(StageCallback, std::wstring, std::wstring)>;

struct DownloaderKind {
  const char* name;
  MakeDownloader make;
};

// Short pauses and a one-second low-speed window; the multi-part downloader fetches
// the package in two ranges.
std::vector<DownloaderKind> Downloaders() {
  return {
      {"single stream",
       [](StageCallback callback, std::wstring url, std::wstring target) -> std::unique_ptr<CDownloader> {
         return std::make_unique<CCurlDownloader>(
             std::move(callback), std::move(url), std::move(target),
             CCurlDownloader::Timing{.retry_pause = 20ms, .low_speed_time = std::chrono::seconds(1)});
       }},
      {"multi-part",
       [](StageCallback callback, std::wstring url, std::wstring target) -> std::unique_ptr<CDownloader> {
         CMTCurlDownloader::Tuning tuning;
         tuning.retry_pause = 20ms;
         tuning.finish_poll = 20ms;
         tuning.low_speed_time = std::chrono::seconds(1);
         tuning.range_unit = 512 * 1024;
         return std::make_unique<CMTCurlDownloader>(std::move(callback), std::move(url), std::move(target), tuning);
       }},
  };
}

struct Outcome {
  std::vector<StageCode> codes;  // without progress and the owner's own marks
  double final_value = 0.0;
  bool exact = false;  // the target holds the package byte for byte
};

// Runs one download as the pipeline controller would, to its end.
Outcome RunDownload(const DownloaderKind& kind, const std::string& url, const TempFolder& folder,
                    const std::string& package) {
  Owner owner;
  {
    const std::unique_ptr<CDownloader> downloader = kind.make(owner.Callback(), Wide(url), folder.Package().wstring());
    owner.Attach(*downloader);
    downloader->Start();
    EXPECT_TRUE(owner.WaitForEnds()) << "the download never ended";
  }
  Outcome outcome;
  for (const StageCode code : owner.Codes()) {
    if (code != kStartReturned) outcome.codes.push_back(code);
  }
  ExpectWellFormedRuns(owner.Codes());
  if (!owner.Reports().empty()) outcome.final_value = owner.Reports().back().value;
  outcome.exact = fs::exists(folder.Package()) && ReadFile(folder.Package()) == package;
  return outcome;
}

bool Succeeded(const Outcome& outcome) {
  return std::count(outcome.codes.begin(), outcome.codes.end(), DL_CODE_SUCCESS) > 0;
}

class BrokenTransferTest : public ::testing::Test {
 protected:
  // Publishes `package` on the raw port with `behaviour`. With a reference, the URL
  // redirects to "/files/<md5>/package.exe"; without, it is "/files/v1/package.exe".
  std::string Publish(const std::string& package, const Behaviour& behaviour, bool with_reference) {
    const std::string path =
        with_reference ? "/files/" + Md5Hex(package) + "/package.exe" : std::string("/files/v1/package.exe");
    server_.AddContent(path, package, behaviour);
    if (!with_reference) return server_.RawUrl(path);
    server_.AddRedirect("/software/199", server_.RawUrl(path));
    return server_.Url("/software/199");
  }

  LoopbackDownloadServer server_;
};

TEST_F(BrokenTransferTest, EveryRunEndsWithThePackageOrAReportedFailure) {
  enum class Fault { kHeaderCut, kBodyCutAtClose, kBodyCutShortOfLength };
  const char* const fault_names[] = {"header cut mid-line", "body cut, end marked by the close",
                                     "body cut short of Content-Length"};
  const std::string package = MakePackage();
  // Fixed, so that a failure can be repeated; every case prints what it drew.
  std::mt19937 random(20261212);
  for (const DownloaderKind& kind : Downloaders()) {
    for (const bool with_reference : {true, false}) {
      for (const Fault fault : {Fault::kHeaderCut, Fault::kBodyCutAtClose, Fault::kBodyCutShortOfLength}) {
        for (int draw = 0; draw < 4; ++draw) {
          Behaviour behaviour;
          std::uint64_t offset = 0;
          switch (fault) {
            case Fault::kHeaderCut:
              // Inside the status line or a header line; every header is longer.
              offset = std::uniform_int_distribution<std::uint64_t>(1, 100)(random);
              behaviour.cut_header_after = offset;
              break;
            case Fault::kBodyCutAtClose:
              offset = std::uniform_int_distribution<std::uint64_t>(0, 500000)(random);
              behaviour.close_delimited = true;
              behaviour.drop_after = offset;
              break;
            case Fault::kBodyCutShortOfLength:
              offset = std::uniform_int_distribution<std::uint64_t>(0, 500000)(random);
              behaviour.drop_after = offset;
              break;
          }
          // The first 1 to 3 GETs break, or every one of them.
          const int faulty_gets_choices[] = {1, 2, 3, -1};
          behaviour.faulty_gets = faulty_gets_choices[std::uniform_int_distribution<int>(0, 3)(random)];
          SCOPED_TRACE(std::string(kind.name) + ", " + (with_reference ? "with" : "without") + " a reference, " +
                       fault_names[static_cast<int>(fault)] + " at " + std::to_string(offset) + ", faulty GETs " +
                       std::to_string(behaviour.faulty_gets));

          TempFolder folder;
          const Outcome outcome = RunDownload(kind, Publish(package, behaviour, with_reference), folder, package);
          if (Succeeded(outcome)) {
            EXPECT_TRUE(outcome.exact) << "DL_CODE_SUCCESS with a wrong file";
          } else {
            EXPECT_EQ(outcome.codes.back(), DL_CODE_FAIL);
          }
          if (behaviour.faulty_gets > 0) {
            // A few broken connections are within every retry budget: each attempt
            // resumes, and the package arrives whole.
            EXPECT_EQ(outcome.codes.back(), DL_CODE_SUCCESS);
            EXPECT_TRUE(outcome.exact);
          } else if (fault == Fault::kHeaderCut || offset == 0) {
            EXPECT_FALSE(Succeeded(outcome)) << "a server that never sends a byte of the package";
          }
        }
      }
    }
  }
}

// A response that stops after its header: the low-speed rule ends the attempt
// (result 28), and the next one fetches the package.
TEST_F(BrokenTransferTest, AServerThatStallsAfterTheHeaderDoesNotHoldTheDownload) {
  const std::string package = MakePackage();
  Behaviour stall;
  stall.stall_after = 0;  // until the server stops
  stall.faulty_gets = 1;
  for (const DownloaderKind& kind : Downloaders()) {
    SCOPED_TRACE(kind.name);
    server_.AddContent("/files/v1/package.exe", package, stall);
    server_.ClearLog();
    TempFolder folder;
    const Outcome outcome = RunDownload(kind, server_.Url("/files/v1/package.exe"), folder, package);
    EXPECT_EQ(outcome.codes.back(), DL_CODE_SUCCESS);
    EXPECT_TRUE(outcome.exact);
  }
}

// The installer's own window (less than 1 byte per second for 5 seconds), and the
// cost of a stall: 2 points of the budget, as any failure other than 18.
TEST_F(BrokenTransferTest, AStallEndsTheSingleStreamTransferWithTheInstallersWindow) {
  const std::string package = MakePackage();
  Behaviour stall;
  stall.stall_after = 0;
  stall.faulty_gets = 1;
  server_.AddContent("/files/v1/package.exe", package, stall);
  TempFolder folder;
  const DownloaderKind installer{
      "single stream, installer's timing",
      [](StageCallback callback, std::wstring url, std::wstring target) -> std::unique_ptr<CDownloader> {
        return std::make_unique<CCurlDownloader>(std::move(callback), std::move(url), std::move(target));
      }};
  const Outcome outcome = RunDownload(installer, server_.Url("/files/v1/package.exe"), folder, package);
  EXPECT_EQ(outcome.codes, (std::vector<StageCode>{DL_CODE_START, DL_CODE_MESSAGE, DL_CODE_SUCCESS}));
  EXPECT_TRUE(outcome.exact);
  EXPECT_EQ(server_.Requests("GET", "/files/v1/package.exe").size(), 2u);

  // A server that stalls every transfer: six attempts, then the time-out is reported.
  stall.faulty_gets = -1;
  server_.SetBehaviour("/files/v1/package.exe", stall);
  server_.ClearLog();
  TempFolder again;
  const Outcome stalled = RunDownload(Downloaders().front(), server_.Url("/files/v1/package.exe"), again, package);
  EXPECT_EQ(stalled.codes, (std::vector<StageCode>{DL_CODE_START, DL_CODE_FAIL}));
  EXPECT_EQ(stalled.final_value, static_cast<double>(CURLE_OPERATION_TIMEDOUT));
  EXPECT_EQ(server_.Requests("GET", "/files/v1/package.exe").size(), 6u);
}

}  // namespace
}  // namespace download_test
