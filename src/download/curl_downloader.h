// CCurlDownloader: the single-stream downloader, the installer's default.
//
// It fetches the package in one HTTP stream through a CurlClient, retries a failed
// transfer on a budget, checks the result against the MD5 reference in the resolved
// URL, and asks its owner for one complete re-download when the check fails.
//
// Reports of one run, all from the worker thread, in this order:
//   DL_CODE_START (1.0)
//   DL_CODE_PROGRESS (fraction) while the measured speed is above 0, at most once a
//     calendar second; a fraction above 1.0 is dropped
//   then one of:
//   - DL_CODE_FAIL (last result, kCurlReportText) when the retry budget is used up;
//   - DL_CODE_MESSAGE (kCurlMd5MismatchNotice) followed by DL_CODE_RETRY (0.0) the
//     first time the package does not match its reference, DL_CODE_FAIL (0.0) after
//     that. A package that cannot be read back at the target path counts as not
//     matching: it cannot be verified;
//   - DL_CODE_MESSAGE (kCurlNoUrlMd5Notice), when the resolved URL carries no
//     reference, followed by DL_CODE_SUCCESS: such a package is accepted unchecked;
//   - DL_CODE_SUCCESS (0.0, kCurlReportText).
//
// Retry budget (RetryBudget): kRetryBudget points per run. A failed attempt with
// result 18 (the connection broke mid-body; the next attempt resumes from the partial
// file) costs 1, any other failure 2, so a run makes at most 12 attempts, or 6 when
// every failure is of another kind. Attempts are kRetryPause apart. A transfer that ends without error but short
// of the package size counts as a broken connection (result 18), and a transfer that
// receives less than 1 byte per second for 5 seconds as a time-out (result 28); see
// CurlClient.
//
// After a failed check the file stays at the target path; a re-download replaces it.
// The partial file of an earlier installer run is deleted at construction and the
// client deletes its own on destruction, so partial data never carries over.
#pragma once

#include <chrono>
#include <string>

#include "src/download/curl_client.h"
#include "src/download/downloader.h"
#include "src/download/run_sequencer.h"

class CCurlDownloader : public CDownloader {
 public:
  static constexpr int kRetryBudget = 12;
  static constexpr std::chrono::milliseconds kRetryPause{500};

  // Waits that tests may shorten.
  struct Timing {
    std::chrono::milliseconds retry_pause = kRetryPause;
    std::chrono::seconds connect_timeout = CurlClient::kConnectTimeout;
    std::chrono::seconds low_speed_time = CurlClient::kLowSpeedTime;
  };

  CCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path);
  CCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path, Timing timing);

  // Makes a transfer in progress stop and the run end with DL_CODE_FAIL without
  // further attempts, then waits for the run to end. Must not be called from inside a
  // report (on the downloader's own worker).
  ~CCurlDownloader() override;

  // Installs the observer of the client's failing size statuses (CurlClient). Call it
  // before the first Start(), on the owner's thread.
  void set_size_status_observer(CurlClient::SizeStatusObserver observer) {
    client_.set_size_status_observer(std::move(observer));
  }

  // See CDownloader::Start. From inside a report (the owner's DL_CODE_RETRY handler)
  // it returns at once and the new run begins after the current one has returned.
  // When no thread can be made, DL_CODE_START and DL_CODE_FAIL (0.0) are reported on
  // the calling thread.
  void Start() override;

 private:
  // The client's progress hook.
  static void ForwardProgress(void* owner, double speed, double unused, double percent);
  // The body of one run.
  void dlThreadFun();
  void Report(StageCode code, double value, const wchar_t* text) const { callback_(code, value, text); }

  const StageCallback callback_;
  const std::wstring target_path_;
  const std::wstring url_;
  const std::chrono::milliseconds retry_pause_;
  CurlClient client_;
  // Only the worker of the current run touches it; runs are ordered by thread joins.
  bool md5_retry_done_ = false;
  RunSequencer runs_;  // last: its destructor waits for the run before the rest goes
};
