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
// (by DownloadType: 2 system, 3 multi-part, anything else single-stream) and the runner
// are created by the first Start and reused by later ones; the downloader keeps the URL
// and package path of that first start. The old uninstaller runs from a copy in the
// temporary folder ("Quillmark_un_asa.exe"), because it removes the folder it lives in.
//
// Threads: construct, set and Start on the owner's thread, or from inside a final
// report. The owner's callback runs on the stages' worker threads; the settings that
// the stages' handlers read are guarded by a lock. The destructor must not run on a stage's thread; it
// destroys the stages in pipeline order (uninstaller, downloader, runner), each of which
// waits for its worker, so that a stage still running can start the next one safely.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "src/download/downloader.h"
#include "src/install/installer.h"
#include "src/install/stage_report.h"
#include "src/install/uninstaller.h"

class CDownloadInstaller {
 public:
  CDownloadInstaller(StageCallback window_callback, std::wstring url, std::wstring old_uninstaller_path,
                     std::wstring install_dir, bool desktop_shortcut, bool quick_launch_shortcut, bool admin_account);
  ~CDownloadInstaller();

  CDownloadInstaller(const CDownloadInstaller&) = delete;
  CDownloadInstaller& operator=(const CDownloadInstaller&) = delete;

  // Stores the values of the next Start.
  void SetSettings(std::wstring url, std::wstring old_uninstaller_path, std::wstring install_dir,
                   bool desktop_shortcut, bool quick_launch_shortcut, bool admin_account, bool admin_token,
                   std::wstring language);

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
  void OnDownloadReport(std::int32_t code, double value, const wchar_t* text);
  void OnUninstallReport(std::int32_t code, double value, const wchar_t* text);
  void OnInstallReport(std::int32_t code, double value, const wchar_t* text);
  // Deletes the package and the one deleted before it, and remembers the package.
  void DeletePackageFiles();
  std::unique_ptr<CDownloader> MakeDownloader();
  std::wstring install_dir() const;

  StageCallback window_callback_;
  // Guards the settings below: the owner's thread writes them (SetSettings, Start)
  // while a stage's thread may read them in its handler.
  mutable std::mutex settings_mutex_;
  std::wstring url_;
  std::wstring old_uninstaller_path_;
  std::wstring install_dir_;
  std::wstring package_path_;
  std::wstring language_;
  bool desktop_shortcut_ = true;
  bool quick_launch_shortcut_ = true;
  bool admin_account_ = true;
  bool admin_token_ = false;

  // Created on the owner's thread by Start; used by the stages' threads afterwards.
  std::unique_ptr<UnInstaller> uninstaller_;
  std::unique_ptr<CDownloader> downloader_;
  std::unique_ptr<CInstaller> runner_;
};
