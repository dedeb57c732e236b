/*
 * Checks the loopback download server from the client side. Each test builds a package with
 * MakeBody and publishes it with AddContent, AddRedirect or AddFolder and a Behaviour. It then
 * fetches the package through Fetch and compares the Reply's status, lower-cased headers and body.
 * Table-driven tests re-add the same path with a new Behaviour on every pass, and each later fetch
 * sees that latest one. The server's request log, read with Requests and emptied with ClearLog,
 * lets tests count HEAD and GET requests and check the Range and target each one carried, on both
 * the HTTP port (Url) and the hand-written raw port (RawUrl).
 */
#include "src/download/server/download_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "platform/handle_owners.h"
#include "testing/curl_environment.h"
#include "testing/temp_dir.h"

namespace download_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The call registers the curl environment with Google Test during static initialisation; the
// constant exists only so that the call runs, and [[maybe_unused]] silences the unused-variable
// warning.
[[maybe_unused]] ::testing::Environment* const curl_environment = tarvex_test::AddCurlEnvironment();

// Builds a deterministic body whose byte values follow the index, so a range or resume that starts
// at the wrong offset compares unequal to the expected slice.
std::string MakeBody(std::size_t size) {
  std::string body(size, '\0');
  // Byte i is (i * 131 + i / 7) mod 256: i = 1 gives 131, i = 7 gives (917 + 1) & 0xFF = 150.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return body;
}

// Status stays 0 when no response arrived, and result holds libcurl's verdict separately, so a
// reply can carry status 200 and still fail with CURLE_PARTIAL_FILE.
struct Reply {
  CURLcode result = CURLE_OK;
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string effective_url;

  bool Has(const std::string& name) const { return headers.count(name) != 0; }
  // Returns "" for an absent header, so a test expecting "" cannot tell absent from empty; Has
  // makes that distinction.
  std::string Header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One request with libcurl, the client the downloaders use.
// `body_bytes`, when given, counts the body bytes as they arrive, for a test that
// must wait for them on another thread.
Reply Fetch(const std::string& url, bool head = false, const std::string& range = "", bool follow = false,
            std::atomic<std::size_t>* body_bytes = nullptr) {
  Reply reply;
  platform::CurlEasy handle(curl_easy_init());
  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // CURLOPT_NOBODY makes libcurl send a HEAD request and read no body.
  if (head) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  // libcurl sends this as "Range: bytes=<range>", which is why the log holds "bytes=100-199" for
  // "100-199".
  if (!range.empty()) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  // With following on, every response of the chain goes through the header callback into one map,
  // so a later header overwrites an earlier one of the same name.
  if (follow) curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  struct BodySink {
    std::string* body;
    std::atomic<std::size_t>* counted;
  } sink{&reply.body, body_bytes};
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  // The unary + turns the captureless lambda into a plain function pointer, the type
  // curl_easy_setopt's variadic argument must carry.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
        auto* to = static_cast<BodySink*>(out);
        to->body->append(data, size * count);
        // The count rises only after the bytes are appended; the waiting thread reads only the
        // count, and reads the body after joining.
        if (to->counted != nullptr) to->counted->fetch_add(size * count);
        // Returning fewer bytes than were passed would make libcurl abort the transfer with a
        // write error.
        return size * count;
      });
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(
      easy, CURLOPT_HEADERFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
        // libcurl passes one complete header line per call, the status line and the closing blank
        // line included; neither has a colon, so both are skipped.
        const std::string line(data, size * count);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          // "Content-Length" is stored as "content-length", so lookups ignore the server's
          // capitalisation.
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          // "Content-Length: 11\r\n" yields "11". For a value made only of CR and LF,
          // find_last_not_of returns npos, npos + 1 wraps to 0 and the value becomes empty.
          value.erase(value.find_last_not_of("\r\n") + 1);
          (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
        }
        return size * count;
      });
  // The result is stored rather than checked, since several tests expect a failed transfer.
  reply.result = curl_easy_perform(easy);
  // Read even after a failure, so a body cut short still reports the status line that arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective != nullptr) reply.effective_url = effective;
  return reply;
}

class DownloadServerTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kSize = 200000;
  const std::string package_ = MakeBody(kSize);
  LoopbackDownloadServer server_;
};

TEST_F(DownloadServerTest, HeadAnnouncesTheLengthOrWhatTheTestAsks) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    long status;
    std::string length;  // "" when no Content-Length is expected
  };
  Behaviour no_length;
  no_length.announce_length = false;
  Behaviour other_length;
  other_length.head_length = 1048575;
  Behaviour missing;
  missing.head_status = 404;
  const Case cases[] = {
      {"plain", {}, 200, std::to_string(kSize)},
      {"no length", no_length, 200, ""},
      {"other length", other_length, 200, "1048575"},
      {"404", missing, 404, "11"},  // "status 404\n"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Re-adding the path replaces the previous case's behaviour; the log is not cleared, so the
    // four HEAD requests add up below.
    server_.AddContent("/package.exe", package_, c.behaviour);
    const Reply reply = Fetch(server_.Url("/package.exe"), /*head=*/true);
    EXPECT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    if (c.length.empty()) {
      EXPECT_FALSE(reply.Has("content-length"));
    } else {
      EXPECT_EQ(reply.Header("content-length"), c.length);
    }
    // A HEAD reply has no body even when it announces a length or carries a 404.
    EXPECT_TRUE(reply.body.empty());
  }
  EXPECT_EQ(server_.Requests("HEAD", "/package.exe").size(), 4u);
  EXPECT_TRUE(server_.Requests("GET", "/package.exe").empty()) << "a HEAD request never reads the body";
}

// The raw port writes its responses by hand, so it can break them where an HTTP
// library never would. libcurl sees no error when the header or a body that only the
// close delimits is cut off: that is the fault the downloaders must notice.
TEST_F(DownloadServerTest, RawPortServesThePathsAndBreaksResponsesByHand) {
  struct Case {
    const char* name;
    bool head;
    std::string range;
    Behaviour behaviour;
    CURLcode result;
    long status;
    std::string length;  // "" when no Content-Length is expected
    std::string body;
  };
  Behaviour cut_header;
  // The response ends 30 bytes into its header: the status line survives but no Content-Length
  // does, and libcurl still reports CURLE_OK with an empty body.
  cut_header.cut_header_after = 30;
  Behaviour cut_at_close;
  // With close_delimited no length is announced, so a close after 1000 bytes looks to libcurl like
  // a normal end: CURLE_OK with 1000 bytes.
  cut_at_close.close_delimited = true;
  cut_at_close.drop_after = 1000;
  Behaviour cut_short;
  // Here the full length is announced, so the same cut after 1000 bytes yields CURLE_PARTIAL_FILE.
  cut_short.drop_after = 1000;
  Behaviour other_length;
  other_length.head_length = 1048575;
  const std::string size = std::to_string(kSize);
  // "GET past the end" starts at byte 200000, one past the last, and gets 416 with Content-Length
  // 0.
  const std::vector<Case> cases = {
      {"HEAD", true, "", {}, CURLE_OK, 200, size, ""},
      {"HEAD announcing another length", true, "", other_length, CURLE_OK, 200, "1048575", ""},
      {"GET", false, "", {}, CURLE_OK, 200, size, package_},
      {"GET with a range", false, "100-199", {}, CURLE_OK, 206, "100", package_.substr(100, 100)},
      {"GET past the end", false, size + "-", {}, CURLE_OK, 416, "0", ""},
      {"header cut mid-line", false, "", cut_header, CURLE_OK, 200, "", ""},
      {"body cut, end marked by the close", false, "", cut_at_close, CURLE_OK, 200, "", package_.substr(0, 1000)},
      {"body cut short of its length", false, "", cut_short, CURLE_PARTIAL_FILE, 200, size, package_.substr(0, 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AddContent("/package.exe", package_, c.behaviour);
    const Reply reply = Fetch(server_.RawUrl("/package.exe"), c.head, c.range);
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(reply.status, c.status);
    if (c.length.empty()) {
      EXPECT_FALSE(reply.Has("content-length"));
    } else {
      EXPECT_EQ(reply.Header("content-length"), c.length);
    }
    // EXPECT_TRUE on the comparison keeps a failure from printing two 200000-byte strings.
    EXPECT_TRUE(reply.body == c.body);
  }
  // The unpublished path's GET is logged under its own path, so it does not count below.
  EXPECT_EQ(Fetch(server_.RawUrl("/elsewhere.exe")).status, 404);
  const auto gets = server_.Requests("GET", "/package.exe");
  // Six of the eight cases are GETs; the two HEAD cases are logged under HEAD.
  ASSERT_EQ(gets.size(), 6u) << "the raw port logs its requests too";
  // gets[1] is the "GET with a range" case, logged with libcurl's "bytes=" prefix.
  EXPECT_EQ(gets[1].range, "bytes=100-199");
}

TEST_F(DownloadServerTest, RangesAndResumeOffsets) {
  struct Case {
    std::string range;
    long status;
    std::string content_range;
    std::string body;
  };
  const std::string size = std::to_string(kSize);
  const std::vector<Case> cases = {
      {"", 200, "", package_},
      {"10-", 206, "bytes 10-" + std::to_string(kSize - 1) + "/" + size, package_.substr(10)},
      {"10-19", 206, "bytes 10-19/" + size, package_.substr(10, 10)},
      {"-5", 206, "bytes " + std::to_string(kSize - 5) + "-" + std::to_string(kSize - 1) + "/" + size,
       package_.substr(kSize - 5)},
      {std::to_string(kSize - 1) + "-", 206,
       "bytes " + std::to_string(kSize - 1) + "-" + std::to_string(kSize - 1) + "/" + size, package_.substr(kSize - 1)},
      {size + "-", 416, "bytes */" + size, ""},
      {std::to_string(kSize + 1000) + "-", 416, "bytes */" + size, ""},
  };
  server_.AddContent("/package.exe", package_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Reply reply = Fetch(server_.Url("/package.exe"), false, c.range);
    EXPECT_EQ(reply.result, CURLE_OK);
    EXPECT_EQ(reply.status, c.status);
    // The 200 case expects "", which Header returns when Content-Range is absent.
    EXPECT_EQ(reply.Header("content-range"), c.content_range);
    EXPECT_EQ(reply.Header("content-length"), std::to_string(c.body.size()));
    EXPECT_TRUE(reply.body == c.body);
  }
  const auto logged = server_.Requests("GET", "/package.exe");
  // One logged GET per case, in order; the first carries no Range header.
  ASSERT_EQ(logged.size(), cases.size());
  EXPECT_EQ(logged[0].range, "");
  EXPECT_EQ(logged[1].range, "bytes=10-");
}

TEST_F(DownloadServerTest, GetFaults) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string range;
    CURLcode result;
    long status;
    std::size_t received;
  };
  Behaviour drop;
  // The length is announced, so a cut after 70000 bytes is CURLE_PARTIAL_FILE; with range "100-"
  // the 206 body is also cut at 70000 bytes.
  drop.drop_after = 70000;
  Behaviour error;
  // Fetch sets no CURLOPT_FAILONERROR, so a 500 is CURLE_OK with an 11-byte text body.
  error.get_status = 500;
  Behaviour ignore_range;
  ignore_range.ignore_range = true;
  Behaviour throttled;
  // At 1000000 bytes per second the 200000-byte body takes about 0.2 s.
  throttled.bytes_per_second = 1000000;
  Behaviour stall_briefly;
  stall_briefly.stall_after = 1000;
  stall_briefly.stall_for = 200ms;
  Behaviour chunked;
  chunked.announce_length = false;
  const Case cases[] = {
      {"drop after 70000 bytes", drop, "", CURLE_PARTIAL_FILE, 200, 70000},
      {"drop after 70000 bytes of a range", drop, "100-", CURLE_PARTIAL_FILE, 206, 70000},
      {"status 500", error, "", CURLE_OK, 500, 11},
      {"ignored range", ignore_range, "100-", CURLE_OK, 200, kSize},
      {"throttled", throttled, "", CURLE_OK, 200, kSize},
      {"brief stall", stall_briefly, "", CURLE_OK, 200, kSize},
      {"chunked", chunked, "", CURLE_OK, 200, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.AddContent("/package.exe", package_, c.behaviour);
    const Reply reply = Fetch(server_.Url("/package.exe"), false, c.range);
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body.size(), c.received);
    // Only successful 200 replies must hold the whole package; the 500 body is status text and the
    // ranged cases start later.
    if (c.status == 200 && c.result == CURLE_OK) {
      EXPECT_TRUE(reply.body == package_);
    }
  }
}

TEST_F(DownloadServerTest, FaultsCanBeLimitedToTheFirstRequests) {
  Behaviour behaviour;
  behaviour.get_status = 503;
  // Limits the 503 to the first two GETs; later GETs are served normally.
  behaviour.faulty_gets = 2;
  server_.AddContent("/package.exe", package_, behaviour);

  EXPECT_EQ(Fetch(server_.Url("/package.exe"), true).status, 200) << "HEAD does not count";
  EXPECT_EQ(Fetch(server_.Url("/package.exe")).status, 503);
  EXPECT_EQ(Fetch(server_.Url("/package.exe")).status, 503);
  const Reply third = Fetch(server_.Url("/package.exe"));
  EXPECT_EQ(third.status, 200);
  EXPECT_TRUE(third.body == package_);
}

TEST_F(DownloadServerTest, RedirectsToADigestFolder) {
  const std::string digest = Md5Hex(package_);
  // An MD5 digest is 16 bytes, written as 32 hex digits.
  ASSERT_EQ(digest.size(), 32u);
  server_.AddContent("/files/" + digest + "/package.exe", package_);
  server_.AddRedirect("/software/199", "/files/" + digest + "/package.exe");

  // A HEAD with following on lands in the digest folder and reports the package's length there.
  const Reply reply = Fetch(server_.Url("/software/199"), true, "", /*follow=*/true);

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.effective_url, server_.Url("/files/" + digest + "/package.exe"));
  EXPECT_EQ(reply.Header("content-length"), std::to_string(kSize));
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(DownloadServerTest, LogKeepsTheRawTarget) {
  // Published under the decoded path, with a space and non-ASCII bytes.
  server_.AddContent("/a b/\xC3\xA9.exe", package_);

  const Reply reply = Fetch(server_.Url("/a+b/%C3%A9.exe"));
  EXPECT_EQ(reply.status, 404) << "a \"+\" in a path is a plus sign, not a blank";
  EXPECT_EQ(Fetch(server_.Url("/a%20b/%C3%A9.exe")).status, 200);

  // With no arguments Requests returns every logged request in arrival order, the 404 included.
  const auto logged = server_.Requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].method, "GET");
  // target keeps the path as sent on the request line; path holds the percent-decoded form matched
  // against published content.
  EXPECT_EQ(logged[0].target, "/a+b/%C3%A9.exe");
  EXPECT_EQ(logged[1].target, "/a%20b/%C3%A9.exe");
  EXPECT_EQ(logged[1].path, "/a b/\xC3\xA9.exe");
  server_.ClearLog();
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DownloadServerTest, ServesAFolderButNothingOutsideIt) {
  const tarvex_test::TempDir temp("download-server-test");
  const fs::path& folder = temp.path();
  fs::create_directory(folder / "inside");
  std::ofstream(folder / "inside" / "package.exe", std::ios::binary) << package_;
  std::ofstream(folder / "secret.txt") << "secret";
  // Maps the "/files/" prefix onto the "inside" folder; secret.txt lies one level above it.
  server_.AddFolder("/files/", folder / "inside");

  const Reply found = Fetch(server_.Url("/files/package.exe"), false, "5-");
  EXPECT_EQ(found.status, 206);
  EXPECT_TRUE(found.body == package_.substr(5));
  // %2E%2E decodes to "..", which would climb out of the folder; the server answers 404 instead of
  // serving secret.txt.
  EXPECT_EQ(Fetch(server_.Url("/files/%2E%2E/secret.txt")).status, 404);
  EXPECT_EQ(Fetch(server_.Url("/files/missing.exe")).status, 404);
}

TEST(DownloadServer, StopReleasesAResponseThatStallsForEver) {
  // On the heap so the test can destroy the server while the client thread is still inside a
  // transfer.
  auto server = std::make_unique<LoopbackDownloadServer>();
  Behaviour stall;
  // No stall_for is set, so after 100 bytes the response waits until the server goes away.
  stall.stall_after = 100;
  server->AddContent("/package.exe", MakeBody(5000), stall);
  Reply reply;
  // The client takes the URL before it starts: the server is destroyed under it.
  const std::string url = server->Url("/package.exe");
  std::atomic<std::size_t> received{0};
  std::thread client([&] { reply = Fetch(url, false, "", false, &received); });
  // The stall has begun once the first 100 bytes are in.
  while (received.load() < 100) std::this_thread::sleep_for(10ms);

  // Destroying the server must end the stalled response, or the join below would block
  // indefinitely.
  server.reset();
  client.join();

  // Only 100 of the announced 5000 bytes arrived, so libcurl reports a partial file.
  EXPECT_EQ(reply.result, CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply.body.size(), 100u);
}

}  // namespace
}  // namespace download_server
