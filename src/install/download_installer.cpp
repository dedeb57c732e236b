#include "src/install/download_installer.h"

#include <system_error>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "src/core/debug_log.h"
#include "src/core/installer_settings.h"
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


void DeleteFile(const std::wstring& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove(platform::NativePath(path), ignored);
}

}  // namespace

CDownloadInstaller::CDownloadInstaller(StageCallback window_callback, std::wstring url,
                                       std::wstring old_uninstaller_path, std::wstring install_dir,
                                       bool desktop_shortcut, bool quick_launch_shortcut, bool admin_account)
    : window_callback_(std::move(window_callback)),
      url_(std::move(url)),
      old_uninstaller_path_(std::move(old_uninstaller_path)),
      install_dir_(std::move(install_dir)),
      desktop_shortcut_(desktop_shortcut),
      quick_launch_shortcut_(quick_launch_shortcut),
      admin_account_(admin_account) {}

CDownloadInstaller::~CDownloadInstaller() {
  // Pipeline order: a stage that is still running may start the next one from its
  // final report, so the next one must outlive it.
  uninstaller_.reset();
  downloader_.reset();
  runner_.reset();
}

void CDownloadInstaller::SetSettings(std::wstring url, std::wstring old_uninstaller_path, std::wstring install_dir,
                                     bool desktop_shortcut, bool quick_launch_shortcut, bool admin_account,
                                     bool admin_token, std::wstring language) {
  std::lock_guard lock(settings_mutex_);
  url_ = std::move(url);
  old_uninstaller_path_ = std::move(old_uninstaller_path);
  install_dir_ = std::move(install_dir);
  desktop_shortcut_ = desktop_shortcut;
  quick_launch_shortcut_ = quick_launch_shortcut;
  admin_account_ = admin_account;
  admin_token_ = admin_token;
  language_ = std::move(language);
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
  return install_dir_;
}

std::unique_ptr<CDownloader> CDownloadInstaller::MakeDownloader() {
  StageCallback handler = [this](std::int32_t code, double value, const wchar_t* text) {
    OnDownloadReport(code, value, text);
  };
  switch (InstallerSettings::Instance().DownloadType) {
    case 2:
      return std::make_unique<CWinDownloader>(std::move(handler), url_, package_path_);
    case 3:
      return std::make_unique<CMTCurlDownloader>(std::move(handler), url_, package_path_);
    default:
      return std::make_unique<CCurlDownloader>(std::move(handler), url_, package_path_);
  }
}

void CDownloadInstaller::Start() {
  {
    // The stages are started below without the lock: a stage may report, and so take
    // it, on the calling thread. Only the owner's thread touches the old uninstaller's
    // path.
    std::lock_guard settings(settings_mutex_);
    package_path_ = PackagePathFor(install_dir_);
    DEBUG_LOG(L"DL_TYPE=%d\r\n", InstallerSettings::Instance().DownloadType);
    if (!downloader_) downloader_ = MakeDownloader();
    if (!runner_) {
      runner_ = std::make_unique<CInstaller>(
          [this](std::int32_t code, double value, const wchar_t* text) { OnInstallReport(code, value, text); },
          L"\"" + package_path_ + L"\"", install_dir_);
    }
    runner_->set_install_dir(install_dir_);
    runner_->set_desktop_shortcut(desktop_shortcut_);
    runner_->set_quick_launch_shortcut(quick_launch_shortcut_);
    runner_->set_admin_account(admin_account_);
    runner_->set_admin_token(admin_token_);
    runner_->set_language(language_);
  }

  std::error_code error;
  if (!old_uninstaller_path_.empty() && fs::exists(platform::NativePath(old_uninstaller_path_), error)) {
    const std::wstring copy_path = UninstallerCopyPath();
    const std::wstring old_dir = platform::WidePath(platform::NativePath(old_uninstaller_path_).parent_path());
    // The copy's result is not examined: the uninstaller reports a missing copy itself.
    // It is made afresh, never through what stood at its name, in the private folder.
    if (!copy_path.empty()) platform::CopyFileExclusive(platform::NativePath(old_uninstaller_path_), platform::NativePath(copy_path), 0700);
    uninstaller_ = std::make_unique<UnInstaller>(
        [this](std::int32_t code, double value, const wchar_t* text) { OnUninstallReport(code, value, text); },
        copy_path, old_dir);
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

void CDownloadInstaller::OnDownloadReport(std::int32_t code, double value, const wchar_t* text) {
  // A final report is the owner's cue to start again (the window's retry), perhaps
  // from inside the report: the package files go before the owner hears of it.
  if (code == DL_CODE_FAIL) {
    DeletePackageFiles();
    DEBUG_LOG(L"DL_CODE_FAIL\r\n");
  }
  window_callback_(code, value, text);
  switch (code) {
    case DL_CODE_START: {
      const std::wstring folder = install_dir();
      Utils::CreateDirectories(folder);
      // The downloaders refuse such a folder themselves; this says why.
      std::wstring reason;
      if (!Utils::IsPrivateFolder(folder, reason)) {
        DEBUG_LOG(L"install folder %ls refused: %ls\r\n", folder.c_str(), reason.c_str());
      }
      DEBUG_LOG(L"DL_CODE_START\r\n");
      break;
    }
    case DL_CODE_PROGRESS:
      DEBUG_LOG(L"DL_CODE_PROGRESS\r\n");
      break;
    case DL_CODE_SUCCESS:
      DEBUG_LOG(L"DOWNLOAD_SUCCESS\r\n");
      runner_->Start();
      DEBUG_LOG(L"DL_CODE_SUCCESS\r\n");
      break;
    case DL_CODE_RETRY:
      DEBUG_LOG(L"DL_CODE_RETRY\r\n");
      downloader_->Start();
      break;
    default:
      break;
  }
}

void CDownloadInstaller::OnUninstallReport(std::int32_t code, double value, const wchar_t* text) {
  window_callback_(code, value, text);
  switch (code) {
    case UNIST_CODE_PROGRESS:
      DEBUG_LOG(L"UNIST_CODE_PROGRESS\r\n");
      break;
    case UNIST_CODE_SUCCESS:
      DEBUG_LOG(L"UNIST_CODE_SUCCESS\r\n");
      if (runner_) downloader_->Start();
      break;
    case UNIST_CODE_FAIL:
      DEBUG_LOG(L"UNIST_CODE_FAIL\r\n");
      break;
    case UNIST_CODE_ERROR:
      DEBUG_LOG(L"UNIST_CODE_ERROR\r\n");
      break;
    default:
      break;
  }
}

void CDownloadInstaller::OnInstallReport(std::int32_t code, double value, const wchar_t* text) {
  // As for a failed download: the package is gone before the owner hears the verdict.
  if (code == IST_CODE_SUCCESS || code == IST_CODE_FAIL) DeletePackageFiles();
  window_callback_(code, value, text);
  switch (code) {
    case IST_CODE_START:
      DEBUG_LOG(L"IST_CODE_START\r\n");
      break;
    case IST_CODE_PROGRESS:
      DEBUG_LOG(L"IST_CODE_PROGRESS=%f\r\n", value);
      break;
    case IST_CODE_SUCCESS:
      DEBUG_LOG(L"INSTALL_SUCCESS\r\n");
      break;
    case IST_CODE_FAIL:
      DEBUG_LOG(L"IST_CODE_FAIL\r\n");
      break;
    default:
      break;
  }
}
