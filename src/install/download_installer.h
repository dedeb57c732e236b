// CDownloadInstaller: the install pipeline. It chains three stages: remove a previous
// version (only when its uninstaller exists), download the package, run the package.
//
// Every stage reports through the controller, which hands each report on unchanged to
// the owner's callback and then reacts on the reporting stage's own thread:
//   1001  create the installation folder          1005  start the downloader again
//   1003  start the package runner                5003  start the downloader
//   1004, 2003, 2004  delete the package file, and the one an earlier start left behind
// The controller reports nothing of its own. After 1004, 2004, 5004 or 5005 the
// pipeline stops. The package files of a final report (1004, 2003, 2004) are deleted
// before the report is handed on, so an owner that starts again in response, even
// from inside the report, never races the cleanup.
//
// The package is downloaded to "<install_dir>/__Package_Quillmark.exe". The downloader
// (by the configured download type: 2 system, 3 multi-part, anything else
// single-stream) and the runner are created by the first Start and reused by later
// ones; the downloader keeps the URL and package path of that first start. A failing
// size status of the single-stream downloader is sent as the analytics event
// "下载失败原因". The old uninstaller runs from a copy in the
// temporary folder ("Quillmark_un_asa.exe"), because it removes the folder it lives in.
//
// Threads: construct, set and Start on the owner's thread, or from inside a final
// report. The owner's callback runs on the stages' worker threads; the settings that
// the stages' handlers read are guarded by a lock. The destructor must not run on a stage's thread; it
// destroys the stages in pipeline order (uninstaller, downloader, runner), each of which
// waits for its worker, so that a stage still running can start the next one safely.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "src/core/installer_settings.h"
#include "src/core/stage_report.h"
#include "src/download/downloader.h"
#include "src/install/installer.h"
#include "src/install/uninstaller.h"

// The user's choices for one installation: what to fetch, what to remove first and
// how the package is to install itself.
struct InstallOptions {
  std::wstring url;                   // the package's download URL
  std::wstring old_uninstaller_path;  // a previous version's uninstaller; "" for none
  std::wstring install_dir;           // the installation folder
  bool desktop_shortcut = true;
  bool quick_launch_shortcut = true;
  bool admin_account = true;  // the user at the console has an administrator account
  bool elevated = false;      // this process runs with administrator rights
  std::wstring language;      // the package's language code; "" for its own default
};

// What the pipeline takes from the installer's configuration. The entry point and the
// window read it from InstallerSettings (FromSettings); the stages never do.
struct PipelineConfig {
  std::int32_t download_type = 1;  // 2 system, 3 multi-part, anything else single-stream
  std::wstring inst_cmd;           // extra package options; "" for none
  bool curl_ready = true;          // libcurl was set up by the entry point

  static PipelineConfig FromSettings(const InstallerSettings& settings);
};

class CDownloadInstaller {
 public:
  // `options` are the choices until SetSettings replaces them; `config` holds for the
  // controller's life.
  CDownloadInstaller(StageCallback window_callback, InstallOptions options, PipelineConfig config);
  ~CDownloadInstaller();

  CDownloadInstaller(const CDownloadInstaller&) = delete;
  CDownloadInstaller& operator=(const CDownloadInstaller&) = delete;

  // Stores the choices of the next Start.
  void SetSettings(InstallOptions options);

  // Builds the stages that do not exist yet and starts the first one. Returns at once.
  void Start();

  // The package path of the last Start. Any thread may call.
  std::wstring package_path() const;

  // The package file the controller deleted last, process-wide; "" until then.
  static std::wstring PreviousPackagePath();

  // "<install_dir>/__Package_Quillmark.exe"
  static std::wstring PackagePathFor(const std::wstring& install_dir);
  // "<temporary folder>Quillmark_un_asa.exe", or "" without a temporary folder.
  static std::wstring UninstallerCopyPath();

 private:
  void OnDownloadReport(StageCode code, double value, const wchar_t* text);
  void OnUninstallReport(StageCode code, double value, const wchar_t* text);
  void OnInstallReport(StageCode code, double value, const wchar_t* text);
  // Deletes the package and the one deleted before it, and remembers the package.
  void DeletePackageFiles();
  std::unique_ptr<CDownloader> MakeDownloader();
  std::wstring install_dir() const;

  StageCallback window_callback_;
  const PipelineConfig config_;
  // Guards the choices and the package path: the owner's thread writes them
  // (SetSettings, Start) while a stage's thread may read them in its handler.
  mutable std::mutex settings_mutex_;
  InstallOptions options_;
  std::wstring package_path_;

  // Created on the owner's thread by Start; used by the stages' threads afterwards.
  std::unique_ptr<UnInstaller> uninstaller_;
  std::unique_ptr<CDownloader> downloader_;
  std::unique_ptr<CInstaller> runner_;
};
