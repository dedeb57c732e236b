#include "src/install/download_installer.h"

#include <cwchar>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "analytics/tracker/installer_analytics.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "src/core/debug_log.h"
#include "src/core/utils.h"
#include "src/download/curl_downloader.h"
#include "src/download/mt_curl_downloader.h"
#include "src/download/win_downloader.h"

namespace {

namespace fs = std::filesystem;

// The package file the controller deleted last. Stages follow one another, so one
// thread at a time writes it; the lock keeps a reader on another thread safe.
std::mutex previous_package_mutex;
std::wstring previous_package_path;

// The single-stream downloader's failing size status, as the analytics event the
// installer has always sent for it.
void ReportSizeStatus(long status) {
  wchar_t reason[200];
  std::swprintf(reason, std::size(reason), L"1.获取文件大小的状态码为=%ld；", status);
  tarvex::analytics::ReportTaskEvent(L"下载失败原因", 0.0f, reason, {{L"AB", L"IN"}});
}

void DeleteFile(const std::wstring& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove(platform::NativePath(path), ignored);
}

}  // namespace

PipelineConfig PipelineConfig::FromSettings(const InstallerSettings& settings) {
  return {.download_type = settings.DownloadType, .inst_cmd = settings.InstCmd, .curl_ready = settings.CurlReady};
}

CDownloadInstaller::CDownloadInstaller(StageCallback window_callback, InstallOptions options, PipelineConfig config)
    : window_callback_(std::move(window_callback)), config_(std::move(config)), options_(std::move(options)) {}

CDownloadInstaller::~CDownloadInstaller() {
  // Pipeline order: a stage that is still running may start the next one from its
  // final report, so the next one must outlive it.
  uninstaller_.reset();
  downloader_.reset();
  runner_.reset();
}

void CDownloadInstaller::SetSettings(InstallOptions options) {
  std::lock_guard lock(settings_mutex_);
  options_ = std::move(options);
}

std::wstring CDownloadInstaller::PackagePathFor(const std::wstring& install_dir) {
  std::wstring path = install_dir;
  if (path.empty() || path.back() != L'/') path += L'/';
  return path + L"__Package_Quillmark.exe";
}

std::wstring CDownloadInstaller::UninstallerCopyPath() {
  const std::wstring temp = Utils::GetTempFolder();
  if (temp.empty()) return {};
  return temp + L"Quillmark_un_asa.exe";
}

std::wstring CDownloadInstaller::PreviousPackagePath() {
  std::lock_guard lock(previous_package_mutex);
  return previous_package_path;
}

std::wstring CDownloadInstaller::package_path() const {
  std::lock_guard lock(settings_mutex_);
  return package_path_;
}

std::wstring CDownloadInstaller::install_dir() const {
  std::lock_guard lock(settings_mutex_);
  return options_.install_dir;
}

std::unique_ptr<CDownloader> CDownloadInstaller::MakeDownloader() {
  StageCallback handler = [this](StageCode code, double value, const wchar_t* text) {
    OnDownloadReport(code, value, text);
  };
  switch (config_.download_type) {
    case 2: return std::make_unique<CWinDownloader>(std::move(handler), options_.url, package_path_);
    case 3:
      return std::make_unique<CMTCurlDownloader>(std::move(handler), options_.url, package_path_, config_.curl_ready);
    default: {
      auto downloader = std::make_unique<CCurlDownloader>(std::move(handler), options_.url, package_path_);
      downloader->set_size_status_observer(&ReportSizeStatus);
      return downloader;
    }
  }
}

void CDownloadInstaller::Start() {
  std::wstring old_uninstaller_path;
  {
    // The stages are started below without the lock: a stage may report, and so take
    // it, on the calling thread.
    std::lock_guard settings(settings_mutex_);
    package_path_ = PackagePathFor(options_.install_dir);
    old_uninstaller_path = options_.old_uninstaller_path;
    DEBUG_LOG(L"DL_TYPE=%d\r\n", config_.download_type);
    if (!downloader_) downloader_ = MakeDownloader();
    if (!runner_) {
      runner_ = std::make_unique<CInstaller>(
          [this](StageCode code, double value, const wchar_t* text) { OnInstallReport(code, value, text); },
          L"\"" + package_path_ + L"\"", options_.install_dir);
    }
    runner_->set_install_dir(options_.install_dir);
    runner_->set_desktop_shortcut(options_.desktop_shortcut);
    runner_->set_quick_launch_shortcut(options_.quick_launch_shortcut);
    runner_->set_admin_account(options_.admin_account);
    runner_->set_admin_token(options_.elevated);
    runner_->set_language(options_.language);
    runner_->set_inst_cmd(config_.inst_cmd);
  }

  std::error_code error;
  if (!old_uninstaller_path.empty() && fs::exists(platform::NativePath(old_uninstaller_path), error)) {
    const std::wstring copy_path = UninstallerCopyPath();
    const std::wstring old_dir = platform::WidePath(platform::NativePath(old_uninstaller_path).parent_path());
    // The copy's result is not examined: the uninstaller reports a missing copy itself.
    // It is made afresh, never through what stood at its name, in the private folder.
    if (!copy_path.empty()) {
      platform::CopyFileExclusive(platform::NativePath(old_uninstaller_path), platform::NativePath(copy_path), 0700);
    }
    uninstaller_ = std::make_unique<UnInstaller>(
        [this](StageCode code, double value, const wchar_t* text) { OnUninstallReport(code, value, text); }, copy_path,
        old_dir);
    uninstaller_->Start();
    return;
  }
  downloader_->Start();
}

void CDownloadInstaller::DeletePackageFiles() {
  const std::wstring package = package_path();
  DeleteFile(package);
  std::lock_guard lock(previous_package_mutex);
  DeleteFile(previous_package_path);
  previous_package_path = package;
}

// The trace names a report by its code name; Name() gives a view of a terminated
// literal, so its data() may go to "%ls".

void CDownloadInstaller::OnDownloadReport(StageCode code, double value, const wchar_t* text) {
  // A final report is the owner's cue to start again (the window's retry), perhaps
  // from inside the report: the package files go before the owner hears of it.
  if (code == StageCode::DL_CODE_FAIL) {
    DeletePackageFiles();
    DEBUG_LOG(L"%ls\r\n", Name(code).data());
  }
  window_callback_(code, value, text);
  switch (code) {
    case StageCode::DL_CODE_START: {
      const std::wstring folder = install_dir();
      Utils::CreateDirectories(folder);
      // The downloaders refuse such a folder themselves; this says why.
      std::wstring reason;
      if (!Utils::IsPrivateFolder(folder, reason)) {
        DEBUG_LOG(L"install folder %ls refused: %ls\r\n", folder.c_str(), reason.c_str());
      }
      DEBUG_LOG(L"%ls\r\n", Name(code).data());
      break;
    }
    case StageCode::DL_CODE_PROGRESS: DEBUG_LOG(L"%ls\r\n", Name(code).data()); break;
    case StageCode::DL_CODE_SUCCESS:
      DEBUG_LOG(L"DOWNLOAD_SUCCESS\r\n");
      runner_->Start();
      DEBUG_LOG(L"%ls\r\n", Name(code).data());
      break;
    case StageCode::DL_CODE_RETRY:
      DEBUG_LOG(L"%ls\r\n", Name(code).data());
      downloader_->Start();
      break;
    default: break;
  }
}

void CDownloadInstaller::OnUninstallReport(StageCode code, double value, const wchar_t* text) {
  window_callback_(code, value, text);
  switch (code) {
    case StageCode::UNIST_CODE_PROGRESS: DEBUG_LOG(L"%ls\r\n", Name(code).data()); break;
    case StageCode::UNIST_CODE_SUCCESS:
      DEBUG_LOG(L"%ls\r\n", Name(code).data());
      if (runner_) downloader_->Start();
      break;
    case StageCode::UNIST_CODE_FAIL: DEBUG_LOG(L"%ls\r\n", Name(code).data()); break;
    case StageCode::UNIST_CODE_ERROR: DEBUG_LOG(L"%ls\r\n", Name(code).data()); break;
    default: break;
  }
}

void CDownloadInstaller::OnInstallReport(StageCode code, double value, const wchar_t* text) {
  // As for a failed download: the package is gone before the owner hears the verdict.
  if (code == StageCode::IST_CODE_SUCCESS || code == StageCode::IST_CODE_FAIL) DeletePackageFiles();
  window_callback_(code, value, text);
  switch (code) {
    case StageCode::IST_CODE_START: DEBUG_LOG(L"%ls\r\n", Name(code).data()); break;
    case StageCode::IST_CODE_PROGRESS: DEBUG_LOG(L"IST_CODE_PROGRESS=%f\r\n", value); break;
    case StageCode::IST_CODE_SUCCESS: DEBUG_LOG(L"INSTALL_SUCCESS\r\n"); break;
    case StageCode::IST_CODE_FAIL: DEBUG_LOG(L"%ls\r\n", Name(code).data()); break;
    default: break;
  }
}
