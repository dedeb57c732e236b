// CWinDownloader: the system downloader (download type 2).
//
// It leaves the transfer to the platform's URL download service: one blocking call per
// attempt, with a bind-status callback object that turns the service's progress
// notifications into DL_CODE_PROGRESS reports. It has no resume, no URL or size
// resolution and no integrity check.
//
// Reports of one run, all from the worker thread:
//   DL_CODE_START (1.0)
//   DL_CODE_PROGRESS (progress / maximum) for every notification that carries a
//     maximum, of every attempt
//   DL_CODE_SUCCESS (0.0, kSystemReportText) as soon as an attempt succeeds, or
//   DL_CODE_FAIL (the last result code, kSystemReportText) after kAttempts failed
//     attempts, each followed by a pause of kAttemptPause.
// It never reports DL_CODE_RETRY.
//
// The URL is escaped with Utils::EscapeUrl (UTF-8, a blank as "+", other bytes outside
// 33 to 126 as upper-case percent escapes) unless it begins with "file:///", which is
// passed unchanged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url_download.h"
#include "src/download/downloader.h"
#include "src/download/run_sequencer.h"

class CWinDownloader : public CDownloader {
 public:
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::milliseconds kAttemptPause{1000};

  // Waits that tests may shorten.
  struct Timing {
    std::chrono::milliseconds attempt_pause = kAttemptPause;
    platform::DownloadLimits limits = platform::kDefaultDownloadLimits;
  };

  // The service's progress notifications, turned into reports. It lives inside the
  // downloader and is used by the worker only, except RequestAbort().
  class CBindCallback {
   public:
    CBindCallback() = default;
    // Makes a transfer in progress abort at its next notification.
    ~CBindCallback();

    CBindCallback(const CBindCallback&) = delete;
    CBindCallback& operator=(const CBindCallback&) = delete;

    void SetProgressCallback(StageCallback callback) { progress_callback_ = std::move(callback); }

    // A notification of the service. False (abort) once an abort was requested; no
    // report for a notification without a maximum.
    bool OnProgress(std::uint64_t progress, std::uint64_t progress_max, std::uint32_t status_code,
                    std::wstring_view status_text);

    // Any thread may call.
    void RequestAbort() { abort_requested_.store(true); }
    bool abort_requested() const { return abort_requested_.load(); }

   private:
    StageCallback progress_callback_;
    std::atomic<bool> abort_requested_{false};
  };

  CWinDownloader(StageCallback callback, std::wstring url, std::wstring target_path);
  CWinDownloader(StageCallback callback, std::wstring url, std::wstring target_path, Timing timing);

  // Aborts a transfer in progress (the run then ends with DL_CODE_FAIL without further
  // attempts) and waits for the run to end. Must not be called from inside a report.
  ~CWinDownloader() override;

  // See CDownloader::Start. Every call runs the whole download again on a new worker,
  // so the owner can retry after DL_CODE_FAIL. When no thread can be made,
  // DL_CODE_START and DL_CODE_FAIL (0.0) are reported on the calling thread.
  void Start() override;

 private:
  // The body of one run.
  void DownloadBody();
  void Report(StageCode code, double value, const wchar_t* text) const { callback_(code, value, text); }

  CBindCallback bind_callback_;
  const StageCallback callback_;
  const std::wstring target_path_;
  const std::wstring url_;
  const Timing timing_;
  RunSequencer runs_;  // last: its destructor waits for the run before the rest goes
};
