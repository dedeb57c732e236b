// CurlClient: the libcurl wrapper under the single-stream downloader.
//
// It resolves the final URL and the size of the package with HEAD requests, downloads
// the body into a partial file (the target path followed by ".part") with resume,
// turns libcurl's transfer progress into at most one percentage per calendar second,
// and renames the partial file onto the target on success.
//
// Results of Start():
//   0                       the package is at the target path
//   kResultSizeUnknown      the remote size could not be learned, or is below
//                           MIN_PACKAGE_SIZE; no file was created
//   kResultNoHandle         no easy handle could be made; no file was created
//   kResultPartNotWritable  the partial file could not be opened for appending
//   a libcurl result code   the transfer failed, e.g. 18 (connection broke mid-body),
//                           22 (HTTP status 400 or more), 28 (time-out, or less than
//                           the low-speed limit for the low-speed time), 42 (stopped);
//                           the partial file keeps what arrived, for the next Start()
//                           to resume from
//   CURLE_PARTIAL_FILE      also when libcurl saw no error but the partial file holds
//                           less than the size learned by the resolution: the
//                           connection closed inside the response header, or inside
//                           a body that only the close delimits. It is resumed like
//                           any broken connection
//   CURLE_FILESIZE_EXCEEDED the response went on past the size learned by the
//                           resolution; the partial file is deleted, so the next
//                           Start() begins from scratch
//   OR of option codes      an option was refused; nothing was transferred
//
// So the target is only ever replaced by a file of exactly the resolved size.
//
// The resolved URL and the size survive from one Start() to the next, so a retry
// skips the HEAD requests once both are known.
//
// Threads: every operation runs on the owner's worker thread, and the progress hook
// is called there too, inside the transfer. Only RequestStop() (and the destructor)
// may be called from another thread. The process must have called curl_global_init.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/handle_owners.h"

class CurlClient {
 public:
  // Called with (owner, speed in bytes per second, always 0.0, percent done).
  using ProgressHook = void (*)(void* owner, double speed, double unused, double percent);

  // The smallest package this client downloads: a remote size below it counts as
  // unknown.
  static constexpr std::int64_t MIN_PACKAGE_SIZE = 1048576;

  static constexpr std::int32_t kResultSizeUnknown = -998;
  static constexpr std::int32_t kResultNoHandle = -997;
  static constexpr std::int32_t kResultPartNotWritable = -996;

  // Time allowed to connect, for the HEAD requests and the transfer alike.
  static constexpr std::chrono::seconds kConnectTimeout{60};
  // A transfer that receives fewer than kLowSpeedLimit bytes per second for
  // kLowSpeedTime fails with result 28, so a server that keeps the connection open
  // and sends nothing cannot stall the download.
  static constexpr long kLowSpeedLimit = 1;
  static constexpr std::chrono::seconds kLowSpeedTime{5};
  // libcurl's receive buffer for the package transfer (its default is 16 KiB). Larger
  // blocks mean fewer reads from the socket and fewer writes to the file; it changes
  // nothing but speed.
  static constexpr long kReceiveBufferSize = 256 * 1024;

  // The waits of the requests; tests may shorten them.
  struct Limits {
    std::chrono::seconds connect_timeout{kConnectTimeout};
    long low_speed_limit = kLowSpeedLimit;
    std::chrono::seconds low_speed_time{kLowSpeedTime};
  };

  using EasyHandle = platform::CurlEasy;

  // Told the status of a size request that failed: an HTTP status outside 200 to 399,
  // or 0 when none could be queried. Called on the worker thread, inside Start().
  using SizeStatusObserver = std::function<void(long status)>;

  // `owner` is handed back to `progress_hook`; neither is owned.
  CurlClient(std::wstring url, std::wstring target_path, void* owner, ProgressHook progress_hook);
  CurlClient(std::wstring url, std::wstring target_path, void* owner, ProgressHook progress_hook, Limits limits);

  // Stops a transfer in progress at its next progress call and deletes the partial
  // file.
  ~CurlClient();

  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // Installs the observer of failing size statuses (none at construction). Call it
  // before the first Start(), on the owner's thread.
  void set_size_status_observer(SizeStatusObserver observer) { size_status_observer_ = std::move(observer); }

  // Downloads the package into the partial file, resuming where it ends, and moves it
  // onto the target on success. Blocks; returns one of the results above.
  std::int32_t Start();

  // Makes the transfer in progress, and every later one, abort at its next progress
  // call (result 42). Any thread may call.
  void RequestStop() { stop_requested_.store(true); }
  bool stop_requested() const { return stop_requested_.load(); }

  // The libcurl transfer-info callback (CURLOPT_XFERINFOFUNCTION); `clientp` is the
  // client. Returns 1 to abort the transfer, 0 to go on.
  static int ProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                              curl_off_t ulnow);

  // A handle on which a HEAD request that follows redirects was performed (or
  // attempted), for the caller's queries; null when none could be made.
  EasyHandle Head(const std::string& url);
  // The content length known to a performed handle; -1 when the server sent none or
  // the status is not from 200 to 399.
  std::int64_t GetDownloadFileLength(CURL* handle);
  // The content length of an already resolved URL, by a fresh HEAD request that does
  // not follow redirects; -1 when the server sent none. A failing status is reported
  // but does not change the result.
  std::int64_t GetDownloadFileLength_Str(const std::string& url);
  // The URL after all redirects; `url` itself when none could be learned.
  std::string GetRealUrl_Str(const std::string& url);

  // State for the owner, read on the worker thread between transfers.
  const std::string& real_url() const { return real_url_; }  // UTF-8; empty until known
  std::int64_t file_length() const { return file_length_; }  // -1 until known
  std::int64_t resume_from() const { return resume_from_; }  // partial size at the last start
  const std::wstring& target_path() const { return target_path_; }
  const std::wstring& part_path() const { return part_path_; }

 private:
  // The status check shared by both length operations: true for a status from 200 to
  // 399; otherwise the observer is told the status (0 when it could not be queried).
  bool CheckLengthStatus(CURLcode status_query, long status) const;
  EasyHandle NewResolutionHandle(const std::string& url);
  // Sets the transfer's options and performs it into `file`, resuming after what the
  // partial file already holds. Returns libcurl's result, the OR of refused options,
  // or CURLE_FILESIZE_EXCEEDED when the response went on past the resolved size.
  std::int32_t Transfer(CURL* easy, std::FILE* file, const std::string& part_path);
  // The result of a transfer that libcurl saw end without error, by the size of the
  // closed partial file: 0 when it holds the whole package, CURLE_PARTIAL_FILE when
  // less.
  std::int32_t CheckCompleteness(const std::string& part_path) const;

  const std::wstring url_;
  const std::wstring target_path_;
  const std::wstring part_path_;
  void* const owner_;
  const ProgressHook progress_hook_;
  const long connect_timeout_seconds_;
  const long low_speed_limit_;
  const long low_speed_time_seconds_;
  SizeStatusObserver size_status_observer_;

  std::int64_t file_length_ = -1;
  std::int64_t resume_from_ = -1;
  std::int64_t last_progress_second_ = 0;
  std::atomic<bool> stop_requested_{false};
  std::string real_url_;
  CURL* transfer_ = nullptr;  // the package transfer in progress, for the speed query
};
