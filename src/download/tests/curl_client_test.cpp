/*
 * Drives CurlClient against the loopback server and the local file system. Each test publishes a
 * package and builds a client that writes into a fresh temp folder, with a hook that records every
 * progress report with its speed, percent and calendar second. It then calls Start and checks the
 * returned code, the finished file, the ".part" file beside it and the HEAD and GET requests the
 * server logged. A result of 0 means success; failures come back as libcurl codes or the client's
 * own kResult constants. Some tests call the size probes and ProgressCallback directly, without a
 * transfer.
 */
#include "src/download/curl_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "platform/codepage.h"
#include "src/download/server/download_server.h"
#include "src/download/tests/test_support.h"

namespace download_test {
namespace {

using download_server::Behaviour;
using download_server::LoopbackDownloadServer;

// Records the progress hook's calls.
struct HookCalls {
  // second comes from time(nullptr) and lets a test check that reports fall in distinct calendar
  // seconds.
  struct Call {
    double speed;
    double percent;
    std::time_t second;
  };
  // The third argument is asserted to be 0 on every call; the test reads calls under the same
  // mutex.
  static void Hook(void* owner, double speed, double unused, double percent) {
    EXPECT_EQ(unused, 0.0);
    auto& calls = *static_cast<HookCalls*>(owner);
    std::lock_guard lock(calls.mutex);
    calls.calls.push_back({speed, percent, std::time(nullptr)});
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

class CurlClientTest : public ::testing::Test {
 protected:
  // Every client made here downloads into the fixture's package path and reports to hook_.
  CurlClient MakeClient(const std::string& url) {
    return CurlClient(Wide(url), folder_.Package().wstring(), &hook_, &HookCalls::Hook);
  }

  TempFolder folder_;
  LoopbackDownloadServer server_;
  HookCalls hook_;
};

TEST_F(CurlClientTest, SizeBelowTheFloorOrUnknownCreatesNoFile) {
  struct Case {
    const char* name;
    std::size_t size;
    Behaviour behaviour;
    std::int32_t result;
  };
  Behaviour no_length;
  no_length.announce_length = false;
  Behaviour missing;
  missing.head_status = 404;
  // The floor lies between 1048575 and 1048576 bytes: one byte less is refused like a missing or
  // unreadable size.
  const Case cases[] = {
      {"1048575 bytes", 1048575, {}, CurlClient::kResultSizeUnknown},
      {"no Content-Length", kPackageSize, no_length, CurlClient::kResultSizeUnknown},
      {"404 on HEAD", kPackageSize, missing, CurlClient::kResultSizeUnknown},
      {"1048576 bytes", 1048576, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = MakePackage(c.size);
    server_.AddContent("/package.exe", package, c.behaviour);
    std::int32_t result = 0;
    {
      CurlClient client = MakeClient(server_.Url("/package.exe"));
      result = client.Start();
      EXPECT_EQ(result, c.result);
      if (result == 0) {
        EXPECT_EQ(client.file_length(), static_cast<std::int64_t>(c.size));
        EXPECT_TRUE(ReadFile(folder_.Package()) == package);
        // Removing the finished package lets the emptiness check below cover the success case too.
        fs::remove(folder_.Package());
      }
    }
    EXPECT_TRUE(fs::is_empty(folder_.path())) << "no package and no partial file";
    if (result != 0) {
      // A refused size stops before any GET is sent.
      EXPECT_TRUE(server_.Requests("GET", "/package.exe").empty());
    }
    server_.ClearLog();
  }
}

TEST_F(CurlClientTest, LengthStatusCheckTakes399AsGoodAnd400AsBad) {
  struct Case {
    int status;
    std::int64_t length;
  };
  const std::string package = MakePackage();
  // 399 still counts as good, so the length read is that of the 11-byte status text; from 400 on
  // the result is -1.
  const Case cases[] = {
      {200, static_cast<std::int64_t>(package.size())},
      {399, 11},  // the length of the short text body that the server sends with it
      {400, -1},
      {404, -1},
  };
  // One client serves every case; only the server's behaviour changes.
  CurlClient client = MakeClient(server_.Url("/package.exe"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Behaviour behaviour;
    behaviour.head_status = c.status;
    server_.AddContent("/package.exe", package, behaviour);
    // Head returns an owning handle to the finished HEAD transfer, which GetDownloadFileLength
    // then queries.
    const CurlClient::EasyHandle handle = client.Head(server_.Url("/package.exe"));
    ASSERT_TRUE(handle);
    EXPECT_EQ(client.GetDownloadFileLength(handle.get()), c.length);
    // The second resolution step keeps what it learned even with a bad status.
    EXPECT_EQ(client.GetDownloadFileLength_Str(server_.Url("/package.exe")), c.status == 200 ? c.length : 11);
  }
}

TEST_F(CurlClientTest, ResolvesRedirectsOnceAndDownloadsAgainWithoutHeadRequests) {
  const std::string package = MakePackage();
  const std::string final_path = "/files/" + download_server::Md5Hex(package) + "/package.exe";
  server_.AddContent(final_path, package);
  server_.AddRedirect("/software/199", final_path);
  CurlClient client = MakeClient(server_.Url("/software/199"));

  ASSERT_EQ(client.Start(), 0);
  EXPECT_EQ(client.real_url(), server_.Url(final_path));
  EXPECT_EQ(client.file_length(), static_cast<std::int64_t>(package.size()));
  // The first Start sends one HEAD that follows the redirect and yields both the final URL and the
  // length.
  const std::size_t heads = server_.Requests("HEAD", final_path).size();
  EXPECT_EQ(heads, 1u) << "the first resolution learned both URL and size";

  fs::remove(folder_.Package());
  // The second Start reuses what it resolved, so the HEAD counts on both paths stay unchanged.
  ASSERT_EQ(client.Start(), 0);

  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  EXPECT_EQ(server_.Requests("HEAD", final_path).size(), heads);
  EXPECT_EQ(server_.Requests("HEAD", "/software/199").size(), 1u);
  const auto gets = server_.Requests("GET", final_path);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].range, "") << "the partial file was new and empty";
  EXPECT_FALSE(fs::exists(client.part_path()));
}

TEST_F(CurlClientTest, AResumedTransferAsksForTheRestAndCountsWhatIsOnDisk) {
  // Five MiB on disk of a six MiB package; the rest arrives over about two seconds so
  // that progress is reported.
  const std::size_t size = 6 * 1048576;
  // 5 * 1048576 = 5242880, the offset the logged Range must start from.
  const std::size_t on_disk = 5 * 1048576;
  const std::string package = MakePackage(size);
  Behaviour throttled;
  // The missing 1048576 bytes at 524288 bytes per second take about two seconds, spanning more
  // than one calendar second of reports.
  throttled.bytes_per_second = 512 * 1024;
  server_.AddContent("/package.exe", package, throttled);
  // The partial file sits at the package path plus ".part"; its size is the resume offset.
  WriteFile(fs::path(folder_.Package().string() + ".part"), package.substr(0, on_disk));
  CurlClient client = MakeClient(server_.Url("/package.exe"));

  ASSERT_EQ(client.Start(), 0);

  EXPECT_EQ(client.resume_from(), static_cast<std::int64_t>(on_disk));
  const auto gets = server_.Requests("GET", "/package.exe");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, "bytes=5242880-");
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
  std::lock_guard lock(hook_.mutex);
  ASSERT_FALSE(hook_.calls.empty());
  // 100 * 5242880 / 6291456 is about 83.33, so the first report falls between 83.33 and 88.33
  // percent: bytes already on disk count toward it.
  const double starting_share = 100.0 * on_disk / size;
  EXPECT_GE(hook_.calls.front().percent, starting_share);
  EXPECT_LT(hook_.calls.front().percent, starting_share + 5.0);
  for (std::size_t i = 1; i < hook_.calls.size(); ++i) {
    EXPECT_NE(hook_.calls[i].second, hook_.calls[i - 1].second) << "one call per calendar second";
    EXPECT_GE(hook_.calls[i].percent, hook_.calls[i - 1].percent);
  }
}

TEST_F(CurlClientTest, ResumeOffsetsBeyondFourGibibytes) {
  // Sparse files: a package of 5 GiB and 64 KiB on the server, 5 GiB of it on disk.
  const std::uint64_t on_disk = 5ull << 30;
  const std::uint64_t size = on_disk + 65536;
  const fs::path served = folder_.path() / "served.bin";
  { std::ofstream out(served, std::ios::binary); }
  // resize_file extends the empty file to 5 GiB of zeros without writing them.
  fs::resize_file(served, on_disk);
  {
    std::ofstream out(served, std::ios::binary | std::ios::app);
    // The same call rebuilds these 65536 bytes for the comparison below.
    out << MakePackage(65536, 3);
  }
  ASSERT_EQ(fs::file_size(served), size);
  const fs::path part = folder_.Package().string() + ".part";
  { std::ofstream out(part, std::ios::binary); }
  // The partial file matches the served file's zero-filled start, so only the 65536-byte tail has
  // to travel.
  fs::resize_file(part, on_disk);
  server_.AddFile("/package.exe", served);
  CurlClient client = MakeClient(server_.Url("/package.exe"));

  ASSERT_EQ(client.Start(), 0);

  EXPECT_EQ(client.file_length(), static_cast<std::int64_t>(size));
  EXPECT_EQ(client.resume_from(), static_cast<std::int64_t>(on_disk));
  const auto gets = server_.Requests("GET", "/package.exe");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, "bytes=" + std::to_string(on_disk) + "-");
  ASSERT_EQ(fs::file_size(folder_.Package()), size);
  std::ifstream in(folder_.Package(), std::ios::binary);
  // Reads back only the tail past the 5 GiB mark.
  in.seekg(static_cast<std::streamoff>(on_disk));
  std::string tail(65536, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_TRUE(tail == MakePackage(65536, 3));
}

TEST_F(CurlClientTest, FailedTransfersKeepThePartialFile) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::int32_t result;
    std::uintmax_t part_size;
  };
  Behaviour drop;
  // The length is announced, so a cut after 100000 bytes ends with CURLE_PARTIAL_FILE and those
  // 100000 bytes kept.
  drop.drop_after = 100000;
  Behaviour error;
  // The client turns a 500 into CURLE_HTTP_RETURNED_ERROR and keeps no byte of it, leaving an
  // empty partial file.
  error.get_status = 500;
  const Case cases[] = {
      {"dropped mid-body", drop, CURLE_PARTIAL_FILE, 100000},
      {"status 500", error, CURLE_HTTP_RETURNED_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AddContent("/package.exe", MakePackage(), c.behaviour);
    CurlClient client = MakeClient(server_.Url("/package.exe"));
    EXPECT_EQ(client.Start(), c.result);
    // A failed transfer never becomes the package; only the partial file remains.
    EXPECT_FALSE(fs::exists(folder_.Package()));
    ASSERT_TRUE(fs::exists(client.part_path()));
    EXPECT_EQ(fs::file_size(client.part_path()), c.part_size);
  }
  EXPECT_TRUE(fs::is_empty(folder_.path())) << "the client deletes its partial file when it goes";
}

// The partial file is never written through a link standing at its name, nor in a
// folder that other users may write to (they could swap the package under it).
TEST_F(CurlClientTest, UnwritableOrUnsafePartialFileIsReportedWithoutATransfer) {
  server_.AddContent("/package.exe", MakePackage());
  const fs::path victim = folder_.path() / "victim";
  // The link case points the partial file's name at this file; its bytes must survive.
  WriteFile(victim, "the victim's own bytes");
  struct Case {
    const char* name;
    fs::path target;
    std::function<void()> prepare;
  };
  const fs::path linked = folder_.path() / "linked" / "package.exe";
  const fs::path shared = folder_.path() / "shared" / "package.exe";
  const std::vector<Case> cases = {
      {"a file where the folder should be", folder_.path() / "file" / "package.exe",
       [&] { WriteFile(folder_.path() / "file", "not a folder"); }},
      {"a link at the partial file's name", linked,
       [&] {
         fs::create_directories(linked.parent_path());
         // The link sits at "package.exe.part", the exact name the client writes to.
         fs::create_symlink(victim, linked.string() + ".part");
       }},
      {"a folder that others may write to", shared,
       [&] {
         fs::create_directories(shared.parent_path());
         // Mode 0777 lets every user write into the folder.
         fs::permissions(shared.parent_path(), fs::perms(0777));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearLog();
    c.prepare();
    CurlClient client(Wide(server_.Url("/package.exe")), c.target.wstring(), &hook_, &HookCalls::Hook);
    // Each case ends before any transfer: no GET reaches the server and the package never appears.
    EXPECT_EQ(client.Start(), CurlClient::kResultPartNotWritable);
    EXPECT_TRUE(server_.Requests("GET", "/package.exe").empty());
    EXPECT_EQ(ReadFile(victim), "the victim's own bytes");
    EXPECT_FALSE(fs::exists(c.target));
  }
}

TEST_F(CurlClientTest, FileUrlWithNonAsciiNameIsDownloaded) {
  // A non-ASCII file name; Utf8ToWide turns the UTF-8 file URL into the wide string the
  // constructor takes.
  const fs::path source = folder_.path() / "paquet-\xC3\xA9t\xC3\xA9.bin";
  const std::string package = MakePackage();
  WriteFile(source, package);
  CurlClient client(platform::Utf8ToWide("file://" + source.string()), folder_.Package().wstring(), &hook_,
                    &HookCalls::Hook);

  ASSERT_EQ(client.Start(), 0);
  EXPECT_TRUE(ReadFile(folder_.Package()) == package);
}

TEST_F(CurlClientTest, ProgressCallbackStopsOnRequestAndCallsTheHookOncePerSecond) {
  CurlClient client = MakeClient(server_.Url("/package.exe"));
  // Without a known package size the share comes from libcurl's own counts.
  for (int i = 1; i <= 2000; ++i) {
    // dlnow runs from 501 to 2500 of a 1000000 total; 0 lets the transfer continue.
    EXPECT_EQ(CurlClient::ProgressCallback(&client, 1000000, 500 + i, 0, 0), 0);
  }
  {
    std::lock_guard lock(hook_.mutex);
    ASSERT_GE(hook_.calls.size(), 1u);
    ASSERT_LE(hook_.calls.size(), 2u) << "2000 calls within at most two calendar seconds";
    // The first call carries 501 of 1000000 bytes: 100 * 501 / 1000000 = 0.0501 percent.
    EXPECT_NEAR(hook_.calls.front().percent, 0.0501, 1e-9);
    EXPECT_EQ(hook_.calls.front().speed, 0.0) << "no transfer, no measured speed";
  }
  // After RequestStop the callback returns 1, and a non-zero return makes libcurl abort the
  // transfer.
  client.RequestStop();
  EXPECT_EQ(CurlClient::ProgressCallback(&client, 1000000, 900000, 0, 0), 1);
}

}  // namespace
}  // namespace download_test
