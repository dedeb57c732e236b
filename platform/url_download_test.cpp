/*
 * Runs the download service against loopback servers it starts itself and checks three things
 * after each call: the result code, the bytes on disk, and which names are left in the target
 * folder. LoopbackServer (plain http) and UntrustedHttpsServer each run cpp-httplib on a thread of
 * their own for the life of one test. Recorder supplies the progress function, records every
 * notification on the calling thread, and can refuse one status. Most fixtures own a fresh
 * TempFolder, so an empty folder after a failure shows that no temporary file or partial target
 * was left.
 */
#include "platform/url_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "testing/curl_environment.h"
#include "testing/files.h"
#include "testing/self_signed_certificate.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process-wide set-up that the service expects of its host program.
[[maybe_unused]] ::testing::Environment* const curl_environment = tarvex_test::AddCurlEnvironment();

// One recorded progress call. The text is copied into a wstring because the view passed to the
// progress function is valid only during that call.
struct Notification {
  std::uint64_t progress;
  std::uint64_t progress_max;
  std::uint32_t status;
  std::wstring text;
};

// Records every notification; answers false at the first one with `stop_at` status.
class Recorder {
 public:
  // The default of 0 matches no kBindStatus constant, so a default Recorder never aborts.
  explicit Recorder(std::uint32_t stop_at = 0) : stop_at_(stop_at) {}

  // The lambda captures `this`, so the Recorder must outlive the DownloadUrlToFile call that uses
  // the function. It returns false exactly when `status` equals `stop_at_`.
  DownloadProgressFunction Function() {
    return [this](std::uint64_t progress, std::uint64_t progress_max, std::uint32_t status, std::wstring_view text) {
      // `caller_` is the thread that built the Recorder, which in each test is also the thread
      // that calls DownloadUrlToFile.
      if (std::this_thread::get_id() != caller_) foreign_thread_ = true;
      notifications_.push_back({progress, progress_max, status, std::wstring(text)});
      return status != stop_at_;
    };
  }

  const std::vector<Notification>& notifications() const { return notifications_; }
  bool foreign_thread() const { return foreign_thread_; }

  std::vector<std::uint32_t> Statuses() const {
    std::vector<std::uint32_t> statuses;
    for (const auto& notification : notifications_) statuses.push_back(notification.status);
    return statuses;
  }

  // Returns copies, in the order they arrived, so the tests can check that progress rises within
  // one status.
  std::vector<Notification> WithStatus(std::uint32_t status) const {
    std::vector<Notification> found;
    for (const auto& notification : notifications_) {
      if (notification.status == status) found.push_back(notification);
    }
    return found;
  }

 private:
  std::uint32_t stop_at_;
  std::thread::id caller_ = std::this_thread::get_id();
  std::vector<Notification> notifications_;
  bool foreign_thread_ = false;
};

// The bytes vary from position to position and include zero bytes, so comparing with ReadFile
// checks content and not just length. For example, i=1 gives 131 and i=7 gives (917+1)&0xFF = 150.
std::string MakeBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return body;
}

// For ASCII text only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

using tarvex_test::ReadFile;
using tarvex_test::WriteFile;

// A set compares regardless of order. directory_iterator also lists names that start with ".", so
// a leftover temporary file beside the target shows up here.
std::set<std::string> FolderEntries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A folder of its own under the temporary directory, removed with its contents.
class TempFolder : public tarvex_test::TempDir {
 public:
  TempFolder() : TempDir("url-download-test") {}
};

// The download server: cpp-httplib on 127.0.0.1, an ephemeral port, with the routes
// the tests need, including ones that misbehave.
class LoopbackServer {
 public:
  // 307217 bytes. The extra 17 make the size not a multiple of 1024, and the size is large enough
  // to arrive in several blocks.
  static constexpr std::size_t kPackageSize = 300 * 1024 + 17;

  LoopbackServer() : package_(MakeBody(kPackageSize)) {
    // Every route is registered before the bind below, so no request can reach a route that is
    // still missing.
    server_.Get("/package", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(package_, "application/octet-stream");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("", "application/octet-stream");
    });
    server_.Get("/moved",
                [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/package"); });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    server_.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/hostname");
    });
    // The status is captured by value, so each route keeps its own number after the loop moves on.
    for (const int status : {401, 403, 410, 500}) {
      server_.Get("/status/" + std::to_string(status), [status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content("error page", "text/plain");
      });
    }
    // Announces the whole package, sends a third of it and hangs up.
    server_.Get("/dropped", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(package_.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call writes 307217/3 = 102405 bytes and returns
                                      // true. The next call has offset > 0 and returns false,
                                      // which closes the connection short of the announced length.
                                      if (offset > 0) return false;
                                      sink.write(package_.data(), package_.size() / 3);
                                      return true;
                                    });
    });
    // Sends the headers, then nothing until the test ends.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(package_.size(), "application/octet-stream",
                                    [this](std::size_t, std::size_t, httplib::DataSink&) {
                                      // Blocks the server's handler thread until the destructor
                                      // sets `released_`, for at most 20 s, then returns false to
                                      // end the response with no body bytes sent.
                                      std::unique_lock lock(mutex_);
                                      released_signal_.wait_for(lock, 20s, [this] { return released_; });
                                      return false;
                                    });
    });
    // A chunked body: no length announced.
    server_.Get("/unsized", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // Chunks of up to 50000 bytes: six full ones, then 307217 − 300000 = 7217. sink.done()
            // is called only after the last chunk.
            const std::size_t size = std::min<std::size_t>(50000, package_.size() - offset);
            sink.write(package_.data() + offset, size);
            if (offset + size == package_.size()) sink.done();
            return true;
          });
    });

    // Port 0 is never returned. A failure is reported as a negative value, which the check below
    // turns into an exception so the fixture fails before any test runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      // `released_` is set before stop() so that a /stall handler still waiting wakes at once.
      // Without it, join() could wait up to 20 s.
      released_ = true;
    }
    released_signal_.notify_all();
    server_.stop();
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  const std::string& package() const { return package_; }

 private:
  const std::string package_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
};

class UrlDownloadTest : public ::testing::Test {
 protected:
  // The name is the same in every test. The fixture's folder is new for each test, so no earlier
  // test leaves a file there.
  fs::path Target() const { return folder_.path() / "__Package_Quillmark.exe"; }

  TempFolder folder_;
  // Declared after `folder_`, so the server stops before the folder is removed.
  LoopbackServer server_;
};

TEST_F(UrlDownloadTest, DownloadsTheExactBytesWithRisingProgress) {
  // A file is already at the target, so the test also checks that a successful call replaces it.
  WriteFile(Target(), "an older package");
  Recorder recorder;

  ASSERT_EQ(DownloadUrlToFile(server_.Url("/package"), Target(), recorder.Function()), kDownloadOk);

  EXPECT_EQ(ReadFile(Target()), server_.package());
  // Only the target name remains, which shows the temporary file was renamed and not left beside
  // the target.
  EXPECT_EQ(FolderEntries(folder_.path()), std::set<std::string>{Target().filename().string()});
  EXPECT_FALSE(recorder.foreign_thread());

  const auto statuses = recorder.Statuses();
  // Six covers FindingResource, Connecting, SendingRequest, MimeTypeAvailable, BeginDownloadData
  // and EndDownloadData, with at least one DownloadingData that ASSERT_GE below requires.
  ASSERT_GE(statuses.size(), 6u);
  EXPECT_EQ(statuses[0], kBindStatusFindingResource);
  EXPECT_EQ(recorder.notifications()[0].text, L"127.0.0.1");
  EXPECT_EQ(statuses[1], kBindStatusConnecting);
  EXPECT_EQ(recorder.notifications()[1].text, L"127.0.0.1");
  EXPECT_EQ(statuses[2], kBindStatusSendingRequest);
  EXPECT_EQ(statuses[3], kBindStatusMimeTypeAvailable);
  EXPECT_EQ(recorder.notifications()[3].text, L"application/octet-stream");
  EXPECT_EQ(statuses[4], kBindStatusBeginDownloadData);
  EXPECT_EQ(statuses.back(), kBindStatusEndDownloadData);

  const std::uint64_t size = server_.package().size();
  const auto begin = recorder.WithStatus(kBindStatusBeginDownloadData);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].progress, 0u);
  EXPECT_EQ(begin[0].progress_max, size);
  EXPECT_EQ(begin[0].text, Wide(server_.Url("/package")));

  const auto downloading = recorder.WithStatus(kBindStatusDownloadingData);
  ASSERT_GE(downloading.size(), 2u) << "a 300 KiB body arrives in several blocks";
  std::uint64_t previous = 0;
  for (const auto& notification : downloading) {
    // Strictly greater: each DownloadingData notification follows a block written to the file, so
    // progress can never repeat.
    EXPECT_GT(notification.progress, previous);
    EXPECT_EQ(notification.progress_max, size);
    previous = notification.progress;
  }
  EXPECT_EQ(previous, size);
  const auto& end = recorder.notifications().back();
  EXPECT_EQ(end.progress, size);
  EXPECT_EQ(end.progress_max, size);
}

TEST_F(UrlDownloadTest, FollowsARedirectAndNamesItsTarget) {
  Recorder recorder;

  ASSERT_EQ(DownloadUrlToFile(server_.Url("/moved"), Target(), recorder.Function()), kDownloadOk);

  EXPECT_EQ(ReadFile(Target()), server_.package());
  const auto redirects = recorder.WithStatus(kBindStatusRedirecting);
  ASSERT_EQ(redirects.size(), 1u);
  // The Location header "/package" is relative, yet the notification carries the full URL on the
  // same host and port.
  EXPECT_EQ(redirects[0].text, Wide(server_.Url("/package")));
  const auto begin = recorder.WithStatus(kBindStatusBeginDownloadData);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].text, Wide(server_.Url("/package")));
}

TEST_F(UrlDownloadTest, ServerFailuresLeaveNothingBehind) {
  struct Case {
    const char* path;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"/missing", kInetResourceNotFound},
      {"/status/410", kInetResourceNotFound},
      {"/status/401", kInetAuthenticationRequired},
      {"/status/403", kInetDownloadFailure},
      {"/status/500", kInetDownloadFailure},
      {"/dropped", kInetDownloadFailure},
      {"/loop", kInetRedirectFailed},
      {"/to-file", kInetRedirectFailed},
  };
  // All cases share one folder with no target in it, so the folder must still be empty after every
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // nullptr makes an empty std::function, which runs the transfer with no notifications.
    const std::int32_t result = DownloadUrlToFile(server_.Url(c.path), Target(), nullptr);
    // The names are compared first so that a failure message shows readable codes rather than
    // negative numbers.
    EXPECT_EQ(DownloadResultName(result), DownloadResultName(c.expected));
    EXPECT_EQ(result, c.expected);
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
  }
}

TEST_F(UrlDownloadTest, AbortAtAnyStageKeepsTheOldTarget) {
  for (const std::uint32_t stop_at :
       {kBindStatusFindingResource, kBindStatusConnecting, kBindStatusSendingRequest, kBindStatusBeginDownloadData,
        kBindStatusDownloadingData, kBindStatusEndDownloadData}) {
    SCOPED_TRACE(stop_at);
    // Rewritten in each round, so a round that wrongly replaced the target would be caught in that
    // same round.
    WriteFile(Target(), "an older package");
    Recorder recorder(stop_at);

    EXPECT_EQ(DownloadUrlToFile(server_.Url("/package"), Target(), recorder.Function()), kDownloadAborted);

    EXPECT_EQ(ReadFile(Target()), "an older package");
    EXPECT_EQ(FolderEntries(folder_.path()), std::set<std::string>{Target().filename().string()});
    ASSERT_FALSE(recorder.notifications().empty());
    // The last recorded status is the refused one, so no notification was sent after false was
    // returned.
    EXPECT_EQ(recorder.notifications().back().status, stop_at) << "nothing is notified after a stop";
  }
}

TEST_F(UrlDownloadTest, AnExceptionFromTheProgressFunctionReachesTheCaller) {
  const DownloadProgressFunction throwing = [](std::uint64_t, std::uint64_t, std::uint32_t status,
                                               std::wstring_view) -> bool {
    if (status == kBindStatusDownloadingData) throw std::runtime_error("window gone");
    return true;
  };

  // The exception passes through the service to the caller. The folder check below shows the
  // temporary file is removed on that path too.
  EXPECT_THROW(DownloadUrlToFile(server_.Url("/package"), Target(), throwing), std::runtime_error);
  EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

TEST_F(UrlDownloadTest, UnannouncedLengthGivesAZeroMaximumThroughout) {
  Recorder recorder;

  ASSERT_EQ(DownloadUrlToFile(server_.Url("/unsized"), Target(), recorder.Function()), kDownloadOk);

  EXPECT_EQ(ReadFile(Target()), server_.package());
  for (const auto& notification : recorder.notifications()) {
    // /unsized announces no length, so every notification, EndDownloadData included, must carry a
    // maximum of 0.
    EXPECT_EQ(notification.progress_max, 0u) << "status " << notification.status;
  }
  ASSERT_FALSE(recorder.WithStatus(kBindStatusEndDownloadData).empty());
  EXPECT_EQ(recorder.WithStatus(kBindStatusEndDownloadData)[0].progress, server_.package().size());
}

TEST_F(UrlDownloadTest, AnEmptyBodyMakesAnEmptyFile) {
  Recorder recorder;

  ASSERT_EQ(DownloadUrlToFile(server_.Url("/empty"), Target(), recorder.Function()), kDownloadOk);

  EXPECT_TRUE(fs::exists(Target()));
  EXPECT_EQ(fs::file_size(Target()), 0u);
  const auto statuses = recorder.Statuses();
  ASSERT_GE(statuses.size(), 2u);
  // With no body bytes there is no DownloadingData, so Begin is followed directly by End.
  EXPECT_EQ(statuses[statuses.size() - 2], kBindStatusBeginDownloadData);
  EXPECT_EQ(statuses.back(), kBindStatusEndDownloadData);
}

TEST_F(UrlDownloadTest, AStalledServerIsNoticed) {
  // A one-second window. /stall sends no body bytes, so the average speed is 0 and below 1 byte a
  // second once the window passes.
  const DownloadLimits quick{30s, 1, 1s};

  EXPECT_EQ(DownloadUrlToFile(server_.Url("/stall"), Target(), nullptr, quick), kInetConnectionTimeout);
  EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

TEST(UrlDownload, RefusedConnectionIsCannotConnect) {
  // A port that was just free: bind it, learn it, close it.
  int port = 0;
  {
    // The address is zeroed, so sin_port is 0 and bind picks a free port. getsockname then reports
    // it. The socket never listens and is closed when `probe` goes out of scope, so a connect to
    // that port is refused.
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(probe);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  TempFolder folder;
  Recorder recorder;

  EXPECT_EQ(DownloadUrlToFile("http://127.0.0.1:" + std::to_string(port) + "/package", folder.path() / "package",
                              recorder.Function()),
            kInetCannotConnect);

  EXPECT_TRUE(FolderEntries(folder.path()).empty());
  // FindingResource comes before the connect, and Connecting needs a connection that was made, so
  // a refused connect stops the notifications after the first one.
  EXPECT_EQ(recorder.Statuses(), std::vector<std::uint32_t>{kBindStatusFindingResource});
}

TEST(UrlDownload, FileUrlWithABlankAndNonAsciiNameIsCopied) {
  TempFolder folder;
  const fs::path source_folder = folder.path() / "source dir";
  fs::create_directory(source_folder);
  const fs::path source = source_folder / "paquet é.bin";
  const std::string content = MakeBody(100000);
  WriteFile(source, content);
  const fs::path target = folder.path() / "package";
  Recorder recorder;

  ASSERT_EQ(DownloadUrlToFile("file://" + source.string(), target, recorder.Function()), kDownloadOk);

  EXPECT_EQ(ReadFile(target), content);
  // FindingResource is sent for http(s) only.
  EXPECT_TRUE(recorder.WithStatus(kBindStatusFindingResource).empty());
  const auto end = recorder.WithStatus(kBindStatusEndDownloadData);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].progress, content.size());
  EXPECT_EQ(end[0].progress_max, content.size());
}

TEST(UrlDownload, RequestsThatCannotStartNeverNotify) {
  TempFolder folder;
  struct Case {
    std::string url;
    fs::path target;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"", folder.path() / "package", kInetInvalidUrl},
      {"not a url", folder.path() / "package", kInetInvalidUrl},
      {"http://exa mple/package", folder.path() / "package", kInetInvalidUrl},
      {"ftp://127.0.0.1/package", folder.path() / "package", kInetUnknownProtocol},
      {"nosuchscheme://127.0.0.1/package", folder.path() / "package", kInetUnknownProtocol},
      {"file:///nonexistent-folder/package", folder.path() / "package", kInetResourceNotFound},
      {"file:///etc/hostname", folder.path() / "no such folder" / "package", kDownloadPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Recorder recorder;
    const std::int32_t result = DownloadUrlToFile(c.url, c.target, recorder.Function());
    EXPECT_EQ(DownloadResultName(result), DownloadResultName(c.expected));
    EXPECT_EQ(result, c.expected);
    // Also shows that the missing "no such folder" is not created.
    EXPECT_TRUE(FolderEntries(folder.path()).empty());
    EXPECT_TRUE(recorder.notifications().empty());
  }
}

TEST(UrlDownload, StatusTextIsDecodedFromUtf8) {
  TempFolder folder;
  // The Recorder refuses the first notification, so the call returns before any name lookup. An
  // .invalid host is therefore never looked up.
  Recorder recorder(kBindStatusFindingResource);  // stops before any name lookup

  EXPECT_EQ(DownloadUrlToFile("http://b\xC3\xBC"
                              "cher.invalid/package",
                              folder.path() / "package", recorder.Function()),
            kDownloadAborted);

  ASSERT_EQ(recorder.notifications().size(), 1u);
  // The expected text is the host part of the UTF-8 URL above, decoded into a wide string.
  EXPECT_EQ(recorder.notifications()[0].text, L"b\u00FCcher.invalid");
}

// ---- https: the certificate is checked ----

// An https server on 127.0.0.1 whose certificate is self-signed, made at start, so
// that no trust store holds it.
class UntrustedHttpsServer {
 public:
  UntrustedHttpsServer() {
    // `certificate_` is declared before `server_`, so it is already built when the body runs. In
    // reverse, the server is destroyed before the certificate.
    server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate(), certificate_.key());
    server_->Get("/package", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("secret package", "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the https server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  ~UntrustedHttpsServer() {
    server_->stop();
    thread_.join();
  }

  UntrustedHttpsServer(const UntrustedHttpsServer&) = delete;
  UntrustedHttpsServer& operator=(const UntrustedHttpsServer&) = delete;

  int port() const { return port_; }

 private:
  tarvex_test::SelfSignedCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// The self-signed certificate is in no trust store, so verification fails before any body arrives
// and the folder stays empty.
TEST(UrlDownload, HttpsRefusesAnUntrustedCertificate) {
  UntrustedHttpsServer server;
  TempFolder folder;

  EXPECT_EQ(DownloadUrlToFile("https://127.0.0.1:" + std::to_string(server.port()) + "/package",
                              folder.path() / "package", nullptr),
            kInetInvalidCertificate);
  EXPECT_TRUE(FolderEntries(folder.path()).empty());
}

}  // namespace
}  // namespace platform
