/*
 * Connects the pipeline controller's reports to analytics and to the front end's sink, and lets
 * another thread wait for a run to end. The constructor routes every report into OnReport.
 * OnReport sends the funnel events through ReportFunnel, passes the report to the sink, then
 * records a final code once per run. run_, bumped by Start, keeps a final report from ending a
 * later run. The mutex also guards the AB group, the download clock and the folder that worker
 * threads read.
 */
#include "src/ui/install_session.h"

#include <utility>

#include "analytics/tracker/installer_analytics.h"
#include "platform/clock.h"
#include "src/core/installer_settings.h"
#include "src/install/download_installer.h"

namespace ui {

bool IsFinalReport(StageCode code) {
  return code == StageCode::IST_CODE_SUCCESS || code == StageCode::IST_CODE_FAIL || code == StageCode::DL_CODE_FAIL ||
         code == StageCode::UNIST_CODE_FAIL || code == StageCode::UNIST_CODE_ERROR;
}

InstallSession::InstallSession(ReportSink sink, PipelineConfig config) : sink_(std::move(sink)) {
  // The controller's own settings are all given by Configure before a Start.
  pipeline_ = std::make_unique<CDownloadInstaller>(
      [this](StageCode code, double value, const wchar_t* text) { OnReport(code, value, text); }, InstallOptions{},
      std::move(config));
}

InstallSession::~InstallSession() = default;

void InstallSession::Configure(const InstallOptions& options) {
  {
    std::lock_guard lock(mutex_);
    // This is copied under the lock because a worker reading a DL_CODE_FAIL report uses it.
    install_dir_ = options.install_dir;
  }
  pipeline_->SetSettings(options);
}

void InstallSession::Start() {
  {
    std::lock_guard lock(mutex_);
    ++run_;
    // Clearing the final code together with the new run number means WaitForEnd blocks until this
    // run's own final report.
    final_code_.reset();
  }
  // This is called outside the lock, because reports may arrive at once and OnReport takes the
  // same mutex.
  pipeline_->Start();
}

void InstallSession::ReportDownloaderStarted() {
  if (ClaimDownloaderStarted(false)) SendTask(L"下载器启动", 0);
}

std::wstring InstallSession::AbGroup() const {
  std::lock_guard lock(mutex_);
  return ab_group_;
}

double InstallSession::DownloadSeconds() const {
  std::lock_guard lock(mutex_);
  if (!download_started_at_) return 0;
  // Ticks are milliseconds since the last DL_CODE_START, so 2500 ticks give 2.5.
  return static_cast<double>(platform::TickCount64() - *download_started_at_) / 1000.0;
}

StageCode InstallSession::WaitForEnd() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return final_code_.has_value(); });
  return *final_code_;
}

void InstallSession::OnReport(StageCode code, double value, const wchar_t* text) {
  std::uint64_t run = 0;
  {
    std::lock_guard lock(mutex_);
    // The run is captured before the sink runs, because the sink may call Start.
    run = run_;
  }
  PipelineReport report{code, value, text ? text : L""};
  ReportFunnel(report);
  // The report is moved into the sink, so the funnel events must be built from it before this
  // line.
  if (sink_) sink_(std::move(report));
  if (!IsFinalReport(code)) return;
  std::lock_guard lock(mutex_);
  // A Start from inside the sink has begun the next run, which this report did not end.
  if (run_ == run && !final_code_) {
    final_code_ = code;
    ended_.notify_all();
  }
}

void InstallSession::ReportFunnel(const PipelineReport& report) {
  switch (report.code) {
    case StageCode::DL_CODE_START:
      // The settings' AB group is copied only when this claim wins. After an earlier
      // ReportDownloaderStarted the group stays "IN" for the rest of the session.
      if (ClaimDownloaderStarted(true)) SendTask(L"下载器启动", 0);
      {
        std::lock_guard lock(mutex_);
        // Every DL_CODE_START restarts the clock, including a retry's.
        download_started_at_ = platform::TickCount64();
      }
      SendTask(L"开始下载大包", 0);
      break;
    case StageCode::DL_CODE_SUCCESS: SendTask(L"大包下载完毕", static_cast<float>(DownloadSeconds())); break;
    case StageCode::DL_CODE_FAIL: {
      std::wstring install_dir;
      {
        std::lock_guard lock(mutex_);
        install_dir = install_dir_;
      }
      DownloadFailureReason(report, install_dir, AbGroup());
      break;
    }
    case StageCode::DL_CODE_MESSAGE: ErrorDetailReason(report, true, AbGroup()); break;
    case StageCode::IST_CODE_SUCCESS: SendTask(L"安装成功", 0); break;
    case StageCode::IST_CODE_FAIL: ErrorDetailReason(report, false, AbGroup()); break;
    default: break;
  }
}

bool InstallSession::ClaimDownloaderStarted(bool copy_ab_group) {
  std::lock_guard lock(mutex_);
  // Test and set happen under one lock, so two threads cannot both send the event.
  if (downloader_started_sent_) return false;
  downloader_started_sent_ = true;
  if (copy_ab_group) ab_group_ = InstallerSettings::Instance().AbGroup;
  return true;
}

void InstallSession::SendTask(const wchar_t* name, float elapsed) {
  tarvex::analytics::ReportTaskEvent(name, elapsed, L"", {{L"AB", AbGroup()}});
}

}  // namespace ui
