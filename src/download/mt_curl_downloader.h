// CMTCurlDownloader: the multi-part downloader (download type 3).
//
// It splits the package into one or two byte ranges, fetches them at the same time
// with HTTP range requests (each into a part file of its own, resuming from what the
// file already holds), joins the part files into the package once every range is
// complete, and checks the package against the MD5 reference in the resolved URL.
//
// Files, next to the package (the ANSI form of the target path):
//   target "_0", target "_1"   the part files of range 0 and 1. Part "_0" becomes the
//                               package: the other part is appended to it, then it is
//                               renamed onto the target.
// The constructor deletes the target and both part files, so nothing of an earlier
// installer run is resumed; the destructor deletes the part files. Between runs of
// one downloader the part files are kept when the failed run had reported progress
// (the retry resumes them) and deleted when it had not.
//
// Ranges: the package size divided by kRangeUnit (10 MiB), at least 1 and at most 2
// ranges of equal size, the last one taking the remainder. A package below 20 MiB is
// one range. Sizes and positions are 64-bit. A package of fewer than kMinPackageSize
// (256) bytes is refused before any part file exists.
//
// Reports of one run:
//   DL_CODE_START (1.0)                                   worker thread
//   DL_CODE_FAIL (0.0) when the URL, size or status       worker thread
//     cannot be learned, or libcurl is not ready (the owner's `curl_ready`)
//   DL_CODE_PROGRESS (fraction), in steps of at least      a range thread
//     one percentage point and at most once a calendar second across both ranges; the
//     first report of a resumed run counts the bytes already on disk, so a retry
//     reports nothing until it passes the percentage reported before
//   then, from the worker thread, one of:
//   - DL_CODE_SUCCESS (0.0): the package is at the target and matched its reference;
//   - DL_CODE_MESSAGE (kMtCurlNoUrlMd5Notice), DL_CODE_SUCCESS: no 32-character
//     reference in the resolved URL; the package is accepted unchecked;
//   - DL_CODE_MESSAGE (kMtCurlMd5MismatchNotice), then DL_CODE_RETRY (0.0) the first
//     time, DL_CODE_FAIL (0.0) after that: the package did not match (or could not be
//     read back) and was deleted; the retry downloads it from scratch;
//   - DL_CODE_RETRY (the run's error) the first time, DL_CODE_FAIL (the run's error)
//     after that: a range used up its retry budget (the error is that range's last
//     libcurl result), a part file could not be opened (kPartNotWritable), or the
//     parts could not be joined into the package (kJoinFailed).
// DL_CODE_RETRY is sent at most once in the downloader's lifetime.
//
// Each range thread retries its range on a budget (RetryBudget) of kRetryBudget
// points: a failure with result 18 (the connection broke mid-body) costs 1, any other
// failure 2, so a range makes at most 13 or 7 attempts, retry_pause apart. Every attempt continues
// where the part file ends. A range that receives less than kLowSpeedLimit bytes per
// second for kLowSpeedTime fails with result 28 and is retried. An attempt that ends
// without error but short of its range (the connection closed inside the response
// header, or inside a body that only the close delimits) counts as result 18.
//
// A response that carries more than its range is written only up to the range's end
// (the attempt then fails with a write error, and the range counts as complete). A
// server that ignores the Range header of a request that does not begin at byte 0
// answers with bytes of another range: such a body is refused before anything of it
// is written.
//
// TLS certificates and host names are verified (libcurl's defaults) for the
// resolution request and every range.
//
// Threads: a run uses a worker (RunSequencer) and one thread per range; the worker
// starts the ranges, waits for them (joining their threads) and makes the run's
// terminal report. Start() may be called from any thread, including from inside a
// report of this downloader (the owner's DL_CODE_RETRY handler): from there it
// returns at once and the new run begins after the current one has returned; from
// another thread it waits for a run in progress to end. Runs never overlap. The
// process must have called curl_global_init.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/handle_owners.h"
#include "src/core/thread.h"
#include "src/download/downloader.h"
#include "src/download/run_sequencer.h"

class CMTCurlDownloader : public CDownloader {
 public:
  static constexpr std::int64_t kRangeUnit = 10485760;  // 10 MiB
  static constexpr int kMaxRanges = 2;
  static constexpr std::int64_t kMinPackageSize = 256;

  // The first attempt at a range and 12 points of retries.
  static constexpr int kRetryBudget = 13;

  // Run errors of the downloader's own, reported like a libcurl result.
  static constexpr std::int32_t kRangePending = -1;     // a range thread could not be started
  static constexpr std::int32_t kPartNotWritable = -2;  // a part file could not be opened
  static constexpr std::int32_t kJoinFailed = -3;       // the parts could not become the package

  // Waits and sizes that tests may shrink. The defaults are the installer's.
  struct Tuning {
    std::chrono::milliseconds retry_pause{400};  // between two attempts at a range
    std::chrono::milliseconds launch_gap{100};   // between starting the two ranges
    std::chrono::milliseconds finish_poll{200};  // longest wait of the worker between two looks
    std::chrono::seconds connect_timeout{60};
    long low_speed_limit = 1;                // bytes per second ...
    std::chrono::seconds low_speed_time{5};  // ... for this long fails the attempt
    std::int64_t range_unit = kRangeUnit;
  };

  // One byte range of the package, positions inclusive.
  struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
  };

  // The ranges of a package of `file_length` bytes (at least 1): file_length / unit
  // ranges, at least 1 and at most kMaxRanges, of equal size; the last one takes the
  // remainder.
  static std::vector<ByteRange> PlanRanges(std::int64_t file_length, std::int64_t unit = kRangeUnit);

  // Stores the arguments and deletes the target and its two part files. `curl_ready`
  // is the owner's word that libcurl was set up (InstallerSettings::CurlReady); when
  // false every run fails before any request.
  CMTCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path, bool curl_ready = true);
  CMTCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path, Tuning tuning,
                    bool curl_ready = true);

  // Makes the transfers in progress stop, and the run end with DL_CODE_FAIL instead
  // of asking for a retry; then waits for every thread of every run and deletes the
  // part files. A Start() made meanwhile (from that last report) does nothing. Must
  // not be called from inside a report of this downloader.
  ~CMTCurlDownloader() override;

  // See CDownloader::Start. Returns at once. When no thread can be made,
  // DL_CODE_START and DL_CODE_FAIL (0.0) are reported on the calling thread.
  void Start() override;

 private:
  // One byte range of the current run. Its range thread owns it (file, handle,
  // positions) until that thread has decremented running_parts_; only `received` is
  // read by the other range's progress computation meanwhile.
  struct DownloadPartNode {
    platform::UniqueFile file;              // the part file, open for appending
    std::int64_t next_pos = 0;              // package position of the next byte to receive
    std::int64_t last_pos = 0;              // package position of the range's last byte
    platform::CurlEasy handle;              // reused by every attempt at the range
    std::string url;                        // the resolved URL
    std::string part_path;                  // ANSI: the package path, "_", the range index
    std::int32_t status = kRangePending;    // 0 complete, -1 pending, -2 no part file,
                                            // else the libcurl result of the last attempt
    std::atomic<std::int64_t> received{0};  // bytes of the range on disk
    std::int64_t attempt_first = 0;         // next_pos when the current attempt began
    bool body_checked = false;              // the current attempt's response was looked at
  };

  // The body of one run, on the sequencer's worker: the start phase, then the finish.
  void RunBody();
  // The start phase: resolution, part files and range threads, whose threads it adds
  // to `ranges`. False when the run has already ended (DL_CODE_FAIL).
  bool Start_Down(std::vector<std::unique_ptr<Utils::Thread>>& ranges);
  // Resolves `url` (UTF-8, or ANSI for "file:///"): real_url_, file_length_ and
  // md5_reference_. False when the URL, a size of at least kMinPackageSize or a status
  // from 200 to 399 could not be learned.
  bool getRealDownloadUrl(const std::string& url);
  // One range thread: attempts on the budget, then closes the part file.
  void downloadThreadFun(DownloadPartNode& node);
  // One attempt at one range: libcurl's result, or the OR of refused option codes
  // (nothing transferred). 0 means the range is complete.
  std::int32_t downloadExe(DownloadPartNode& node);
  // The finish of a run: waits for the ranges (and joins their threads), joins the
  // parts, checks the package and makes the run's one terminal report.
  void waitForFinishThreadFun(std::vector<std::unique_ptr<Utils::Thread>>& ranges);

  // libcurl callbacks.
  static std::size_t WriteRange(char* data, std::size_t size, std::size_t count, void* node);
  static int Progress(void* downloader, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

  // Appends the other parts to part "_0" and renames it onto the target. False when
  // a part cannot be opened, read or written, or the rename fails.
  bool JoinParts(const std::string& package_path);
  void DeletePartFiles() const;
  void ReleaseNodes() { parts_.clear(); }
  // Ends the run after a failure with `error`: DL_CODE_RETRY once, DL_CODE_FAIL after.
  void ReportRunFailure(std::int32_t error);
  double ReportedPercent();
  void SetReportedPercent(double percent);
  void Report(StageCode code, double value, const wchar_t* text) const { callback_(code, value, text); }

  const StageCallback callback_;
  const std::wstring target_path_;
  const std::wstring url_;
  const Tuning tuning_;
  const bool curl_ready_;
  const std::string package_path_;  // target_path_ in the ANSI code page

  // Run state. Written by a run's worker before its range threads start and read by
  // it after they have ended; runs are ordered by the sequencer.
  std::vector<std::unique_ptr<DownloadPartNode>> parts_;
  std::string real_url_;  // UTF-8; empty until learned
  std::int64_t file_length_ = -1;
  std::string md5_reference_;
  bool md5_retry_done_ = false;
  std::atomic<std::int32_t> running_parts_{0};
  // The last range thread to end wakes the worker, which otherwise looks again every
  // finish_poll.
  std::mutex finish_mutex_;
  std::condition_variable parts_finished_;

  // The progress computation of both range threads, and the percentage that the
  // worker reads and resets.
  std::mutex progress_mutex_;
  double reported_percent_ = 0.0;
  std::int64_t last_progress_second_ = 0;

  std::atomic<bool> stopping_{false};

  RunSequencer runs_;  // last: its workers use everything above
};
