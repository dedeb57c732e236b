// InstallSession: the installer's logic between the pipeline and a front end, shared
// by the installer window and the headless tx-install.
//
// It owns the pipeline controller (CDownloadInstaller) and receives its stage reports
// on the stages' worker threads. For each report it first sends the install funnel's
// analytics events, then hands the report to the front end's sink:
//   1001  "下载器启动" the first time only (copying AbGroup of the settings into the
//         session's AB group first), then "开始下载大包"; the download clock starts
//   1003  "大包下载完毕" with the seconds the download clock shows
//   1004  "下载失败原因" with the download-failure reason measured now in the
//         installation folder (DownloadFailureReason)
//   1006  "下载失败原因" with the error-detail reason
//   2003  "安装成功"
//   2004  "安装失败原因" with the error-detail reason
// Every other code sends nothing. Every event carries "AB" = AbGroup(), which is "IN"
// until the first 1001. The events are sent before the sink runs, so a front end that
// reacts to a report (a dialog, a retry) always follows its events.
//
// A run ends with a final report: 2003, 2004, 1004, 5004 or 5005. After it the session
// may be configured and started again (the retry after a failed download); it keeps
// its controller, and with it the stages the first Start built.
//
// Threads: construct, Configure, Start and destroy on the owner's thread (the window's
// UI thread, a program's main thread). Start may also be called from inside the sink
// for a final report. The sink runs on the stages' worker threads, one report at a
// time in pipeline order. AbGroup, DownloadSeconds, ReportDownloaderStarted and
// WaitForEnd may be called from any thread. The destructor waits for the stages'
// workers (and so for a sink call in progress); it must not run inside the sink.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/ui/install_records.h"

class CDownloadInstaller;

namespace ui {

// What one installation is asked to do, in the order the controller takes it.
struct InstallParameters {
  std::wstring download_url;
  std::wstring old_uninstaller;  // the previous version's uninstall entry; "" for none
  std::wstring install_dir;
  bool desktop_shortcut = true;
  bool quick_launch = true;
  bool admin_account = true;
  bool elevated = true;
  std::wstring language;  // language code of the package ("" for its own choice)
};

// The codes that end a run: 2003, 2004, 1004, 5004, 5005.
bool IsFinalReport(std::int32_t code);

class InstallSession {
 public:
  // Receives every report after its funnel events; owns the report it is given.
  using ReportSink = std::function<void(PipelineReport report)>;

  // Builds the controller; nothing runs before Start. AbGroup is read from the
  // process-wide settings at the first 1001.
  explicit InstallSession(ReportSink sink);
  ~InstallSession();

  InstallSession(const InstallSession&) = delete;
  InstallSession& operator=(const InstallSession&) = delete;

  // Stores the parameters of the next Start.
  void Configure(const InstallParameters& parameters);

  // Starts a run with the last configured parameters. Returns at once; the run's
  // reports reach the sink.
  void Start();

  // Sends "下载器启动" unless it has been sent already (by a 1001 or an earlier call),
  // without copying AbGroup: the window's answer to message 1224.
  void ReportDownloaderStarted();

  // The value of the "AB" property of the session's events.
  std::wstring AbGroup() const;

  // Seconds since the last 1001; 0 before the first one. The clock keeps running
  // after 1003 (the window's progress text reads it during the install stage).
  double DownloadSeconds() const;

  // Waits until the run of the last Start has ended, and returns its final code; at
  // once with the code when it has ended already. A Start made from inside the
  // final report's sink begins a new run, which WaitForEnd then waits for.
  std::int32_t WaitForEnd();

 private:
  void OnReport(std::int32_t code, double value, const wchar_t* text);
  // Sends the funnel events of `report`; on the reporting thread.
  void ReportFunnel(const PipelineReport& report);
  // Marks "下载器启动" as sent; true when it had not been sent before.
  bool ClaimDownloaderStarted(bool copy_ab_group);
  void SendTask(const wchar_t* name, float elapsed);

  const ReportSink sink_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::wstring install_dir_;  // of the configured parameters: the failure reason's folder
  std::wstring ab_group_ = L"IN";
  bool downloader_started_sent_ = false;
  std::optional<std::uint64_t> download_started_at_;  // tick of the last 1001
  std::uint64_t run_ = 0;                             // counts Starts
  std::int32_t final_code_ = 0;                       // of run_; 0 while it runs

  // Last, so that it goes first: its destructor waits for the workers that call
  // OnReport, which uses everything above.
  std::unique_ptr<CDownloadInstaller> pipeline_;
};

}  // namespace ui
