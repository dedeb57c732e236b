/*
 * Runs each download on a worker thread owned by runs_. Each Start() has the sequencer run
 * DownloadBody, which makes up to kAttempts blocking calls to platform::DownloadUrlToFile and
 * routes the service's progress notifications through bind_callback_. The abort flag in
 * bind_callback_ is the only link between the owner's thread and a running transfer: the
 * destructor sets it, the next notification returns false, and the retry loop stops.
 */
#include "src/download/win_downloader.h"

#include <filesystem>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "src/core/debug_log.h"
#include "src/core/utils.h"

CWinDownloader::CBindCallback::~CBindCallback() { RequestAbort(); }

bool CWinDownloader::CBindCallback::OnProgress(std::uint64_t progress, std::uint64_t progress_max, std::uint32_t,
                                               std::wstring_view) {
  // Returning false makes the service end the transfer; the flag is checked before anything is
  // reported.
  if (abort_requested()) return false;
  // A maximum of 0 lets the transfer go on without a report. Otherwise, for example, 524288 of
  // 1052672 bytes reports about 0.498.
  if (progress_max == 0) return true;
  // Whole 64-bit counts: a package above 4 GiB still reports a sensible fraction.
  if (progress_callback_) {
    progress_callback_(StageCode::DL_CODE_PROGRESS, static_cast<double>(progress) / static_cast<double>(progress_max),
                       L"");
  }
  return true;
}

CWinDownloader::CWinDownloader(StageCallback callback, std::wstring url, std::wstring target_path)
    : CWinDownloader(std::move(callback), std::move(url), std::move(target_path), Timing{}) {}

CWinDownloader::CWinDownloader(StageCallback callback, std::wstring url, std::wstring target_path, Timing timing)
    : callback_(std::move(callback)),
      target_path_(std::move(target_path)),
      url_(std::move(url)),
      timing_(timing),
      runs_(L"ABDEF", [this] { DownloadBody(); }) {}

// The flag is set before runs_, the last member, is destroyed and waits for the run; without it
// the wait would last through every remaining attempt.
CWinDownloader::~CWinDownloader() { bind_callback_.RequestAbort(); }

void CWinDownloader::Start() {
  // When the sequencer cannot start a worker, this run's START and FAIL (0.0) are reported here,
  // on the caller's thread.
  if (runs_.Start()) return;
  Report(StageCode::DL_CODE_START, 1.0, L"");
  Report(StageCode::DL_CODE_FAIL, 0.0, kSystemReportText);
}

void CWinDownloader::DownloadBody() {
  // This is set again on every run, from the worker, before any notification can arrive.
  bind_callback_.SetProgressCallback(callback_);
  Report(StageCode::DL_CODE_START, 1.0, L"");

  const std::wstring url = url_.starts_with(L"file:///") ? url_ : Utils::EscapeUrl(url_);
  const std::string service_url = platform::WideToUtf8(url);
  const std::filesystem::path target = Utils::WideToMultiByte(target_path_, platform::kCodePageAnsi);
  const platform::DownloadProgressFunction on_progress = [this](std::uint64_t progress, std::uint64_t progress_max,
                                                                std::uint32_t status, std::wstring_view text) {
    return bind_callback_.OnProgress(progress, progress_max, status, text);
  };

  std::int32_t result = platform::kDownloadFailed;
  // Each pass overwrites result, so the final DL_CODE_FAIL carries the last attempt's code.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = platform::DownloadUrlToFile(service_url, target, on_progress, timing_.limits);
    if (result == platform::kDownloadOk) {
      Report(StageCode::DL_CODE_SUCCESS, 0.0, kSystemReportText);
      return;
    }
    DEBUG_LOG(L"URLDownloadToFile attempt %d: 0x%08X\r\n", attempt, static_cast<unsigned>(result));
    // A downloader that is going away does not try again.
    if (bind_callback_.abort_requested()) break;
    // The pause follows every failed attempt that was not aborted, the last one included, before
    // DL_CODE_FAIL is reported.
    platform::SleepMs(static_cast<std::uint32_t>(timing_.attempt_pause.count()));
  }
  Report(StageCode::DL_CODE_FAIL, static_cast<double>(result), kSystemReportText);
}
