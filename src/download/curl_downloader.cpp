/*
 * Runs the single-stream download on a worker thread started by runs_. Each run reports its start,
 * calls the client until a transfer succeeds or the retry budget is spent, then compares the
 * target's MD5 with the reference taken from the resolved URL. The client's progress reaches the
 * owner through a static hook that casts the owner pointer back. md5_retry_done_ outlives a run,
 * so only the first mismatch asks for a re-download.
 */
#include "src/download/curl_downloader.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "src/core/debug_log.h"
#include "src/core/utils.h"
#include "src/download/curl_transfer.h"

CCurlDownloader::CCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path)
    : CCurlDownloader(std::move(callback), std::move(url), std::move(target_path), Timing{}) {}

// client_ is built from the members url_ and target_path_, which are declared before it and so
// already hold the moved values. The low-speed limit stays the client's constant; only the waits
// come from timing.
CCurlDownloader::CCurlDownloader(StageCallback callback, std::wstring url, std::wstring target_path, Timing timing)
    : callback_(std::move(callback)),
      target_path_(std::move(target_path)),
      url_(std::move(url)),
      retry_pause_(timing.retry_pause),
      client_(url_, target_path_, this, &CCurlDownloader::ForwardProgress,
              CurlClient::Limits{.connect_timeout = timing.connect_timeout,
                                 .low_speed_limit = CurlClient::kLowSpeedLimit,
                                 .low_speed_time = timing.low_speed_time}),
      runs_(L"ABDEF", [this] { dlThreadFun(); }) {
  // A new installer run never resumes a partial file left by an earlier one.
  std::remove(Utils::WideToMultiByte(target_path_ + L".part", platform::kCodePageAnsi).c_str());
}

CCurlDownloader::~CCurlDownloader() { client_.RequestStop(); }

void CCurlDownloader::Start() {
  if (runs_.Start()) return;
  Report(StageCode::DL_CODE_START, 1.0, L"");
  Report(StageCode::DL_CODE_FAIL, 0.0, kCurlReportText);
}

void CCurlDownloader::ForwardProgress(void* owner, double speed, double, double percent) {
  // No progress while nothing is measured yet; a share above the whole is nonsense.
  if (speed > 0.0 && percent <= 100.0) {
    static_cast<CCurlDownloader*>(owner)->Report(StageCode::DL_CODE_PROGRESS, percent / 100.0, L"");
  }
}

void CCurlDownloader::dlThreadFun() {
  Report(StageCode::DL_CODE_START, 1.0, L"");

  std::int32_t result = client_.Start();
  // Each run gets a fresh budget. For example, three results of 18 and then results of 28 leave
  // 12, 11, 10, 9, then 7, 5, 3, 1 and -1: the last 28 ends the run with that result.
  RetryBudget budget(kRetryBudget);
  while (result != 0) {
    // A downloader that is going away does not try again.
    if (!budget.Charge(result) || client_.stop_requested()) {
      Report(StageCode::DL_CODE_FAIL, static_cast<double>(result), kCurlReportText);
      return;
    }
    DEBUG_LOG(L"CurlDownLoader Code=%d\r\n", result);
    platform::SleepMs(static_cast<std::uint32_t>(retry_pause_.count()));
    result = client_.Start();
  }

  const std::string reference = IntegrityReference(client_.real_url());
  if (!reference.empty()) {
    const std::string digest = Utils::GetFileMd5(Utils::WideToMultiByte(target_path_, platform::kCodePageAnsi));
    // A package that cannot be read back cannot be verified, and is not accepted.
    if (digest != reference) {
      Report(StageCode::DL_CODE_MESSAGE, 0.0, kCurlMd5MismatchNotice);
      // The flag is still set from an earlier run, so a second mismatch fails the run instead of
      // asking for another re-download.
      if (md5_retry_done_) {
        Report(StageCode::DL_CODE_FAIL, 0.0, kCurlReportText);
      } else {
        md5_retry_done_ = true;
        Report(StageCode::DL_CODE_RETRY, 0.0, kCurlReportText);
      }
      return;
    }
  } else {
    Report(StageCode::DL_CODE_MESSAGE, 0.0, kCurlNoUrlMd5Notice);
  }
  Report(StageCode::DL_CODE_SUCCESS, 0.0, kCurlReportText);
}
