// LoopbackDownloadServer: a download server on 127.0.0.1 for tests, benchmarks and
// the demo, with the faults a real network shows.
//
// It serves what the downloaders rely on: HEAD with the package size (or without it),
// redirects (for instance to a URL whose segment in front of the file name is the
// package's MD5, right or wrong), and GET with a single byte range or a resume offset
// ("bytes=N-", "bytes=N-M", "bytes=-N": 206 with Content-Range; an offset at or past
// the end: 416 with "Content-Range: bytes */size"). Bodies are never compressed.
//
// Faults are set per path (Behaviour): a status for HEAD or GET, no Content-Length,
// a HEAD length that differs from the body, a connection dropped after N body bytes,
// a stall, a throttled body, a Range header that is ignored. GET faults can be limited
// to the first N GET requests of the path.
//
// A second port answers with hand-written responses (RawUrl), for the faults that a
// real network shows and an HTTP library never writes: a response header cut off
// inside a line, and a body without Content-Length whose end only the closing of the
// connection marks (so a cut there looks like the end to the client). It serves the
// same paths (no redirects, no folders): HEAD with the length, GET with one byte
// range or a resume offset, each answer on a connection of its own. Of the faults
// it honours head_length, drop_after and the two of its own below.
//
// Every request is logged (method, decoded path, raw target, Range header) for the
// tests' assertions.
//
// Threads: the server answers on its own threads from construction until destruction.
// Every member function may be called from any thread at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/md5.h"
#include "platform/unique_fd.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace download_server {

// The MD5 of `data` as 32 lower-case hexadecimal digits, as packages are published.
using platform::Md5Hex;

// How one path answers. The defaults serve the content plainly.
struct Behaviour {
  // HEAD and GET: false sends the body chunked, without a Content-Length.
  bool announce_length = true;

  // HEAD: the status to answer (with a short text body) instead of 200, and the
  // length to announce instead of the body's.
  int head_status = 200;
  std::optional<std::uint64_t> head_length;

  // GET faults, applied to the first `faulty_gets` GET requests of the path (-1: all).
  int faulty_gets = -1;
  int get_status = 200;                      // another status, with a short text body
  std::optional<std::uint64_t> drop_after;   // close the connection after this many body bytes
  std::optional<std::uint64_t> stall_after;  // stop sending after this many body bytes ...
  std::chrono::milliseconds stall_for{0};    // ... for this long (0: until the server stops)
  std::uint64_t bytes_per_second = 0;        // throttle the body (0: as fast as possible)
  bool ignore_range = false;                 // answer 200 with the whole body

  // GET faults of the raw port only (see above).
  std::optional<std::uint64_t> cut_header_after;  // close after this many bytes of the header
  bool close_delimited = false;                   // no Content-Length: the close ends the body
};

struct LoggedRequest {
  std::string method;
  std::string path;    // percent-decoded
  std::string target;  // as sent on the request line
  std::string range;   // the Range header, "" when absent
};

class LoopbackDownloadServer {
 public:
  // Binds 127.0.0.1 on `port` (0: an ephemeral port) and starts answering. Throws
  // std::runtime_error when the port cannot be bound.
  explicit LoopbackDownloadServer(int port = 0);
  // Releases stalled and throttled responses, stops and joins the server threads.
  ~LoopbackDownloadServer();

  LoopbackDownloadServer(const LoopbackDownloadServer&) = delete;
  LoopbackDownloadServer& operator=(const LoopbackDownloadServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path) const;
  // The same on the raw port.
  std::string RawUrl(std::string_view path) const;

  // Serves `content` at `path` (a decoded path such as "/files/package.exe").
  void AddContent(const std::string& path, std::string content, Behaviour behaviour = {});
  // Serves the file at `path`; it is read at each request, so it may be large.
  void AddFile(const std::string& path, const std::filesystem::path& file, Behaviour behaviour = {});
  // Serves every regular file below `folder` under `prefix` ("/" or "/files/"). Paths
  // with ".." are refused (404).
  void AddFolder(const std::string& prefix, const std::filesystem::path& folder);
  // Answers `path` with a redirect to `location` (absolute, or a path on this server).
  void AddRedirect(const std::string& path, const std::string& location, int status = 302);
  // Replaces the behaviour of a path added before and restarts its GET count.
  void SetBehaviour(const std::string& path, Behaviour behaviour);

  // Called on a server thread with every request as it is logged (the tool prints
  // them). Set it before the first request.
  void SetRequestObserver(std::function<void(const LoggedRequest&)> observer);

  std::vector<LoggedRequest> Requests() const;
  std::vector<LoggedRequest> Requests(std::string_view method, std::string_view path) const;
  void ClearLog();

 private:
  struct Body;
  struct Resource;

  void Handle(const httplib::Request& request, httplib::Response& response);
  void Serve(const httplib::Request& request, httplib::Response& response, Resource& resource);
  // The resource at `path`, or null; the resources of folders are made on request.
  std::shared_ptr<Resource> FindResource(const std::string& path) const;
  // Waits up to `duration` (forever when zero); false when the server is stopping.
  bool Wait(std::chrono::steady_clock::duration duration);
  bool Stopping();
  // The raw port: accepts connections until the server stops, each on a thread.
  void AcceptRaw();
  void ServeRaw(platform::UniqueFd connection);
  void Log(const LoggedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::atomic<bool> listen_returned_{false};

  mutable std::mutex mutex_;
  std::condition_variable stopping_signal_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<Resource>> resources_;
  std::map<std::string, std::pair<std::string, int>> redirects_;
  std::vector<std::pair<std::string, std::filesystem::path>> folders_;
  std::vector<LoggedRequest> log_;
  std::function<void(const LoggedRequest&)> observer_;

  platform::UniqueFd raw_listener_;
  platform::UniqueFd raw_wake_read_;  // readable once the server stops
  platform::UniqueFd raw_wake_write_;
  int raw_port_ = 0;
  std::vector<std::thread> raw_connections_;  // guarded by mutex_

  std::thread raw_thread_;
  std::thread thread_;  // last: it starts after everything above exists
};

}  // namespace download_server
